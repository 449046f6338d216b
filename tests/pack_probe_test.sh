#!/bin/sh
# The pack format through the probe: a manifest decodes to its model with
# every list in document order, and each refusal prints as its one line.
set -eu
probe="$TARNU_BIN/tarnu-probe"
fixtures="$TARNU_SOURCE_DIR/packs/format/testdata"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

check "full manifest" "$(cat "$fixtures/full_manifest.decoded.json")" \
  "$("$probe" pack manifest < "$fixtures/full_manifest.json")"

error() {  # error < manifest: the refusal's description
  "$probe" pack manifest | sed -n 's/^{"error":"\(.*\)","code":.*$/\1/p'
}
digest=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
head='"apiVersion":2,"id":"com.example.pack","version":"1.0.0","minCoreVersion":"1.0.0","catalogVersion":2,"license":"MIT"'
tail='"rules":[],"maxRisk":"low","strings":[]'
file="{\"path\":\"a\",\"size\":1,\"sha256\":\"$digest\"}"

check "bad digest" 'files[2].sha256: invalidValue (64 lowercase hex digits)' \
  "$(printf '{%s,"files":[%s,%s,{"path":"c","size":1,"sha256":"%s"}],%s}' "$head" "$file" "$file" \
      "$(echo "$digest" | tr a-f A-F)" "$tail" | error)"
check "api version" 'apiVersion: unsupportedVersion (3, this Tarnu reads 2)' \
  "$(printf '{"apiVersion":3}' | error)"
check "duplicate key" 'manifest.json: malformedJSON (JSON at byte 10: duplicate key \"a\")' \
  "$(printf '{"a":1,"a":2}' | error)"
if printf '{"apiVersion":3}' | "$probe" pack manifest >/dev/null; then
  echo "FAIL exit status: a refused manifest exits 0"
  failures=$((failures + 1))
fi

# The strict reader keeps member order and tells integers from numbers.
check "json order" '{"value":{"b":1,"a":1.0,"c":[-0.0,0]}}' \
  "$(printf '{"b":1,"a":1.0,"c":[-0,0]}' | "$probe" pack json)"
check "json refusal" '{"error":"JSON at byte 3: unexpected character","offset":3,"reason":"unexpected character"}' \
  "$(printf '[1,]' | "$probe" pack json || true)"
check "json depth" '{"error":"JSON at byte 1: nested deeper than 1","offset":1,"reason":"nested deeper than 1"}' \
  "$(printf '[[]]' | "$probe" pack json --max-depth 1 || true)"

finish
