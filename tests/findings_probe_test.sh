#!/bin/sh
# The finding model through the probe: the golden findings and facts decode
# and encode to the same bytes, and bad input gives the JSON reader's error.
set -eu
probe="$TARNU_BIN/tarnu-probe"
goldens="$TARNU_SOURCE_DIR/core/findings/testdata"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

check "finding with all facts" "$(cat "$goldens/finding_all_facts.json")" \
  "$("$probe" finding decode --dates 1970 < "$goldens/finding_all_facts.json")"
check "finding without optionals" "$(cat "$goldens/finding_no_facts.json")" \
  "$("$probe" finding decode < "$goldens/finding_no_facts.json")"
check "facts" "$(cat "$goldens/facts_all.json")" \
  "$("$probe" facts decode --dates 1970 < "$goldens/facts_all.json")"
check "content-tag facts" "$(cat "$goldens/facts_content_tag.json")" \
  "$("$probe" facts decode --dates 1970 --content-tag < "$goldens/facts_all.json")"

check "risk 4" '{"error":"[json.exception.other_error.599] corrupted value: invalid risk level 4"}' \
  "$(echo '{"kind":"other","risk":4,"title":"t","facts":{}}' | "$probe" finding decode || true)"
check "unknown kind" '{"error":"[json.exception.other_error.599] corrupted value: unknown finding kind \"Other\""}' \
  "$(echo '{"kind":"Other","risk":1,"title":"t","facts":{}}' | "$probe" finding decode || true)"
check "strict fact" '{"error":"[json.exception.type_error.302] type must be number, but is string"}' \
  "$(echo '{"count":"3"}' | "$probe" facts decode || true)"
if echo '{"count":"3"}' | "$probe" facts decode >/dev/null; then
  echo "FAIL exit status: a failed decode exits 0"
  failures=$((failures + 1))
fi
check "forgiving fact" '{}' "$(echo '{"quarantined":"yes"}' | "$probe" facts decode)"

finish
