#!/bin/sh
# The evidence forms the window receives, through the probe: each rendering
# reads and is written back byte for byte, a timeline row needs as many
# values as columns, and a rendering or cell needs exactly one known case.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

for form in \
  '{"code":{"_0":{"firstLine":3,"lines":["a","b"],"highlighted":[4]},"_1":"packSource"}}' \
  '{"table":{"columns":["name","size"],"rows":[[{"text":{"_0":"x"}},{"empty":{}}],[]]}}' \
  '{"timeline":{"sensor":"listener","rows":[{"at":10.5,"columns":["port"],"values":[{"number":{"_0":22}}]}]}}'; do
  check "round trip $form" "$form" "$(printf '%s' "$form" | "$probe" evidence rendered)"
done
check "other members ignored" '{"table":{"columns":[],"rows":[]}}' \
  "$(echo '{"note":1,"table":{"columns":[],"rows":[]}}' | "$probe" evidence rendered)"

status=0
out="$(echo '{"timeline":{"sensor":"listener","rows":[{"columns":["a","b"],"values":[{"empty":{}}]}]}}' |
  "$probe" evidence rendered)" || status=$?
check "width before the instant" '1 {"error":"[json.exception.other_error.599] corrupted value: width"}' "$status $out"

one='{"error":"[json.exception.type_error.302] Invalid number of keys found, expected one."}'
check "two cases" "$one" \
  "$(echo '{"table":{"columns":[],"rows":[]},"timeline":{"sensor":"listener","rows":[]}}' | "$probe" evidence rendered || true)"
check "cell with two cases" "$one" "$(echo '{"flag":{"_0":true},"text":{"_0":"x"}}' | "$probe" evidence cell || true)"
check "cell" '{"code":{"_0":"dev-id"}}' "$(echo '{"code":{"_0":"dev-id"},"x":[]}' | "$probe" evidence cell)"
finish
