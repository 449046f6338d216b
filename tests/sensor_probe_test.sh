#!/bin/sh
# The sensor values through the probe: column names, the clean-up of a new
# event and scope admission, withheld paths, size classes, the subscriber's
# text and the row of a settled file.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

name40=aaaaaaaaaabbbbbbbbbbccccccccccdddddddddd
check "column" '{"valid":true,"decoded":"file_count"}' "$("$probe" sensor column file_count)"
check "column of 40 bytes" "{\"valid\":true,\"decoded\":\"$name40\"}" "$("$probe" sensor column "$name40")"
bad='"decodeError":"[json.exception.other_error.599] corrupted value: not a column id"}'
for name in File_count file-count "" "${name40}e"; do
  check "column [$name]" "{\"valid\":false,$bad" "$("$probe" sensor column -- "$name")"
done

# A code with a capital is dropped, a code word stays, a long text is cut to
# 199 characters and "…", and the other values pass unchanged.
long="$(printf '%0500d' 0)"
cut="$(printf '%0199d' 0)…"
columns="{\"bad\":{\"code\":\"Developer_id\"},\"good\":{\"code\":\"developer_id\"},\"note\":{\"text\":\"$long\"},\"n\":{\"int\":-3},\"yes\":{\"bool\":true}}"
check "event" \
  "{\"admitted\":true,\"columns\":{\"good\":{\"code\":\"developer_id\"},\"n\":{\"int\":-3},\"note\":{\"text\":\"$cut\"},\"yes\":{\"bool\":true}},\"sensor\":\"pasteCommand\"}" \
  "$(printf '%s' "$columns" | "$probe" sensor event --sensor pasteCommand)"
status=0
echo '{}' | "$probe" sensor event --sensor PasteCommand >/dev/null 2>&1 || status=$?
check "unknown sensor" 2 "$status"
status=0
out="$(echo '{"Bad":{"int":1}}' | "$probe" sensor event --sensor listener)" || status=$?
check "bad column name" '1 {"error":"[json.exception.other_error.599] corrupted value: not a column id"}' "$status $out"

# Admission under the scope's roots (real folders: subjects are resolved).
mkdir -p "$tmp/a/b/c" "$tmp/a/bc"
root="$(cd "$tmp/a/b" && pwd -P)"
admitted() {  # admitted SUBJECT [ROOT...]
  subject="$1"
  shift
  set -- $(for r in "$@"; do printf -- '--root %s ' "$r"; done)
  echo '{}' | "$probe" sensor event --sensor repoSnapshot ${subject:+--subject "$subject"} "$@" |
    sed 's/.*"admitted":\([a-z]*\).*/\1/'
}
check "under the root" true "$(admitted "$tmp/a/b/c" "$root")"
check "the root itself" true "$(admitted "$tmp/a/b" "$root")"
check "beside the root" false "$(admitted "$tmp/a/bc" "$root")"
check "no roots, a subject" false "$(admitted "$tmp/a/b/c")"
check "no roots, no subject" true "$(admitted "")"
check "root /" true "$(admitted "$tmp/a/bc" /)"

# Withheld paths.
path="$(printf '/Users/ann/Library/LaunchAgents/x\ny.plist')"
sum="$(printf '%s' "$path" | sha256sum | cut -d' ' -f1)"
check "omission" \
  "{\"omitted\":true,\"kind\":\"sshKeyFile\",\"fingerprint\":\"$sum\",\"directory\":{\"spelling\":\"/Users/ann/Library/LaunchAgents\"}}" \
  "$(printf '%s' "$path" | "$probe" sensor omission --kind sshKeyFile)"
check "break in a folder" '{}' \
  "$(printf '/a\nb/c' | "$probe" sensor omission --kind persistencePath | sed 's/.*"directory":\({[^}]*}\).*/\1/')"
check "U+2028" true \
  "$(printf '/a/b\342\200\250c' | "$probe" sensor omission --kind listenerExecutable | sed 's/.*"omitted":\([a-z]*\).*/\1/')"
check "tab alone" '{"omitted":false}' "$(printf '/a/b\tc' | "$probe" sensor omission --kind sshKeyFile)"
folder80="/$(printf '%079d' 0)"
check "80-byte folder" "{\"spelling\":\"$folder80\"}" \
  "$(printf '%s/x\n' "$folder80" | "$probe" sensor omission --kind sshKeyFile | sed 's/.*"directory":\({[^}]*}\).*/\1/')"
check "81-byte folder" '{}' \
  "$(printf '%s0/x\n' "$folder80" | "$probe" sensor omission --kind sshKeyFile | sed 's/.*"directory":\({[^}]*}\).*/\1/')"
zeros="$(printf '%064d' 0)"
check "subject without a folder" \
  '"subject":{"kind":"sshKeyFile","identity":{"device":{"_0":{"bytes":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}}},"directory":{}}}' \
  "$(printf 'key\nfile' | "$probe" sensor omission --kind sshKeyFile --device "$zeros" | sed 's/.*\("subject":\)/\1/')"

# Size classes and the subscriber's text.
for pair in -1:tiny 65535:tiny 65536:small 1048576:medium 268435455:large 268435456:huge; do
  check "size ${pair%%:*}" "{\"code\":\"${pair#*:}\"}" "$("$probe" sensor size-class -- "${pair%%:*}")"
done
check "subscriber" '{"description":"repo#7"}' "$("$probe" sensor subscriber --guard repo --generation 7)"

# The settled file's row: a dyn. type gives no type_class; an empty archive
# listing gives 0 and 0.
report='{"url":"file:///tmp/x","scannedAt":0,"duration":0,"identity":{"declaredExtension":"x","declaredType":"public.data","detectedType":"dyn.ah62d4rv4ge80","isBundle":false,"sizeBytes":1048576},"provenance":{"hasQuarantine":false},"signature":{"status":{"developerID":{"team":"T","name":"N"}}},"archiveEntries":[],"findings":[],"incomplete":false,"evicted":false}'
check "settled" \
  '{"archive_entries":{"int":0},"archive_executables":{"int":0},"finding_count":{"int":0},"incomplete":{"bool":false},"is_bundle":{"bool":false},"quarantined":{"bool":false},"risk":{"code":"clean"},"signature_class":{"code":"developer_id"},"size_class":{"code":"medium"},"type_mismatch":{"bool":true}}' \
  "$(printf '%s' "$report" | "$probe" sensor settled)"
status=0
printf '[[[[' | "$probe" sensor settled >/dev/null || status=$?
check "settled of bad input" 1 "$status"

finish
