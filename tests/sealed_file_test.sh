#!/bin/sh
# Sealed files through the probe: a write reads back, a one-byte change, the
# wrong key and loose permissions read as unverified, a missing file as
# absent, and an over-size body is not written.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"
key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
other=ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
file="$tmp/Tarnu/state"

out="$(printf 'hello "world"\nsecond line' | "$probe" sealed write --key-hex "$key" "$file")"
check "write" '{"written":true}' "$out"
check "file mode" 600 "$(stat -c %a "$file")"
check "folder mode" 700 "$(stat -c %a "$tmp/Tarnu")"
check "size" 90 "$(wc -c < "$file" | tr -d ' ')"

check "read" '{"state":"found","body":"hello \"world\"\nsecond line"}' \
  "$("$probe" sealed read --key-hex "$key" "$file")"
check "wrong key" '{"state":"unverified"}' "$("$probe" sealed read --key-hex "$other" "$file")"
check "missing file" '{"state":"absent"}' "$("$probe" sealed read --key-hex "$key" "$tmp/none")"
check "missing folder" '{"state":"absent"}' "$("$probe" sealed read --key-hex "$key" "$tmp/no/none")"

# Flip one byte of the body in place: "h" becomes "H".
cp "$file" "$tmp/copy"
printf 'H' | dd of="$file" bs=1 seek=65 conv=notrunc 2>/dev/null
check "size after flip" 90 "$(wc -c < "$file" | tr -d ' ')"
check "one byte changed" '{"state":"unverified"}' "$("$probe" sealed read --key-hex "$key" "$file")"

# The untouched copy reads again only while it stays private.
chmod 600 "$tmp/copy"
check "copy" '{"state":"found","body":"hello \"world\"\nsecond line"}' \
  "$("$probe" sealed read --key-hex "$key" "$tmp/copy")"
chmod 644 "$tmp/copy"
check "mode 0644" '{"state":"unverified"}' "$("$probe" sealed read --key-hex "$key" "$tmp/copy")"

# An over-size body is refused with exit status 1, and the old file stays.
printf 'old' | "$probe" sealed write --key-hex "$key" "$file" >/dev/null
before="$(cat "$file")"
status=0
out="$(head -c 8388608 /dev/zero | "$probe" sealed write --key-hex "$key" "$file")" || status=$?
check "over-size write" '{"written":false}' "$out"
check "over-size status" 1 "$status"
check "old file kept" "$before" "$(cat "$file")"
check "no temporary files" "state" "$(ls -A "$tmp/Tarnu")"

finish
echo "sealed file: all checks passed"
