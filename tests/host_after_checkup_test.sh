#!/bin/sh
# What the guard host does after a checkup, through `host scenario`:
# dismissals narrowed to the kinds still reported, the reconcile of checkup
# holds, the retirement and listing of findings, and a repository successor
# raised in place of its predecessors.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"
now=1800000000

scenario() { printf '{"now":%s,"steps":[%s]}' "$now" "$1" | "$probe" host scenario; }
done_line() { printf '%s\n' "$2" | grep "\"done\":\"$1\"" | sed -n "${3:-1}p"; }
has() { printf '%s\n' "$2" | grep -cF -- "$1" || true; }
id() { printf '00000000-0000-4000-8000-%012d' "$1"; }
file() { printf '{"file":{"_0":"file:///d/%s"}}' "$1"; }
project='{"project":{"root":"file:///w/app/"}}'
# notice ID GUARD KIND RISK SUBJECT [EXTRA]
notice() {
  printf '{"id":"%s","guardID":"%s","kind":"%s","risk":%s,"subject":%s%s}' "$(id "$1")" "$2" "$3" "$4" "$5" "${6:-}"
}
# dismissal GUARD SUBJECT KIND [EXTRA]
dismissal() { printf '["dismissal",{"guardID":"%s","subject":%s,"kind":"%s"%s}]' "$1" "$2" "$3" "${4:-}"; }
# checkup OP FRESH GUARDS KEPT [READ]
checkup() { printf '["%s",{"fresh":[%s],"guards":[%s],"kept":[%s]%s}]' "$1" "$2" "$3" "$4" "${5:-}"; }
label() { printf '"downloads {\\"file\\":{\\"_0\\":\\"file:///d/%s\\"}}"' "$1"; }

# --- Re-scoping dismissals -------------------------------------------------------------
steps="$(dismissal downloads "$(file a)" typeMismatch ',"kinds":["typeMismatch","unsigned","adhocSigned"]'),"
steps="$steps$(dismissal downloads "$(file gone)" typeMismatch),"
steps="$steps$(dismissal downloads "$(file kept)" typeMismatch),"
steps="$steps$(dismissal downloads "$(file unread)" typeMismatch),"
steps="$steps$(dismissal extensions "$(file a)" typeMismatch),"
steps="$steps$(dismissal downloads "$(file stop)" typeMismatch ',"content":"tarnu.projectstop.v1:x"'),"
steps="$steps$(dismissal downloads "$(file stamped)" unsigned ',"stamp":"s"'),"
steps="$steps$(dismissal downloads "$(file lapsed)" unsigned ',"stamp":"s"'),"
fresh="$(notice 1 downloads unsigned 3 "$(file a)"),$(notice 2 downloads adhocSigned 1 "$(file a)"),$(notice 3 downloads other 2 "$(file stamped)")"
read="$(file a),$(file gone),$(file kept),$(file stamped),$(file lapsed),$(file stop)"
out=$(scenario "$steps$(checkup rescope "" "" "") ,$(checkup rescope "$fresh" '"downloads"' "$(file kept)" ",\"read\":[$read]")")
before=$(done_line rescope "$out" 1)
after=$(done_line rescope "$out" 2)
check "no guards change nothing" "8" "$(printf '%s' "$before" | grep -o '"stamped"' | wc -l | tr -d ' ')"
check "A, B, C with B and C reported: kind min(B, C), kinds [B, C]" "1" \
  "$(has "$(label a):{\"guardID\":\"downloads\",\"kind\":\"adhocSigned\",\"kinds\":[\"adhocSigned\",\"unsigned\"]" "$after")"
check "nothing reported drops it" "0" "$(has "$(label gone)" "$after")"
check "a kept subject stays" "1" "$(has "$(label kept)" "$after")"
check "a subject outside read stays" "1" "$(has "$(label unread)" "$after")"
check "a project stop stays" "1" "$(has "$(label stop)" "$after")"
check "another guard's stays" "1" "$(has '"extensions {' "$after")"
check "a stamped one stays while a kind names it" "1" "$(has "$(label stamped)" "$after")"
check "a stamped one nothing names goes" "0" "$(has "$(label lapsed)" "$after")"
out=$(scenario "$(dismissal downloads "$(file s)" unsigned ',"stamp":"s"'),$(checkup rescope "$(notice 4 downloads other 3 "$(file s)" ',"contentKey":"k"')" '"downloads"' "")")
check "a fresh tag keeps a stamped one whose kind is not reported" "1" "$(has "$(label s)" "$(done_line rescope "$out")")"

# --- Reconciling holds -------------------------------------------------------------------
steps="$(checkup reconcile "$(notice 1 downloads other 3 "$(file held)"),$(notice 2 downloads other 3 "$(file kept)")" '"downloads"' ""),"
steps="$steps$(dismissal downloads "$(file quiet)" typeMismatch),"
steps="$steps$(checkup reconcile "$(notice 3 downloads other 3 "$(file one)")" "" ""),"
steps="$steps$(checkup reconcile "" '"downloads"' "$(file kept)"),"
steps="$steps$(dismissal downloads "$(file two)" typeMismatch),"
steps="$steps$(checkup reconcile "$(notice 4 downloads typeMismatch 3 "$(file two)"),$(notice 5 downloads other 3 "$(file two)"),$(notice 6 downloads other 3 "$(file tie)"),$(notice 7 downloads unsigned 3 "$(file tie)")" "" "")"
out=$(scenario "$steps")
second=$(done_line reconcile "$out" 2)
# The first two were held in the order of their tags, which the host's key decides.
digest=$(printf '%s' "$second" | grep -o '"digest":\[[^]]*\]')
check "an empty guard set releases nothing" "11" "$(has "\"$(id 1)\"" "$digest")$(has "\"$(id 2)\"" "$digest")"
check "and holds the new one last" "1" "$(has "\"$(id 3)\"]" "$digest")"
check "and changes no dismissal" "1" "$(has "$(label quiet)" "$second")"
check "yet holds one undismissed high notice" "1" "$(has "$(label one):\"$(id 3)\"" "$second")"
check "no refresh without the repository guard" "1" "$(has '"refreshProjects":[],"refreshedIDs":[]' "$second")"
third=$(done_line reconcile "$out" 3)
check "an unreported hold leaves, a kept subject's stays" "1" "$(has "\"digest\":[\"$(id 2)\"]" "$third")"
check "the released notice is host-removed" "1" "$(has "\"hostRemoved\":[\"$(id 1)\",\"$(id 3)\"]" "$third")"
fourth=$(done_line reconcile "$out" 4)
check "the undismissed of two wins, on a tie the earlier" "1" "$(has "$(label two):\"$(id 5)\"" "$fourth")"
check "on a tie the earlier" "1" "$(has "$(label tie):\"$(id 6)\"" "$fourth")"

# --- Retiring and listing findings ---------------------------------------------------------
ext='["file","external",'"$(notice 3 downloads other 3 "$(file shown)")"']'
steps="$(checkup reconcile "$(notice 1 downloads other 3 "$(file low)")" "" ""),$ext,"
steps="$steps[\"listFindings\",{\"fresh\":[$(notice 2 downloads other 0 "$(file clean)")],\"guardID\":\"downloads\",\"covered\":[],\"eligible\":[],\"refreshed\":[]}],"
steps="$steps[\"retireSuperseded\",{\"fresh\":[$(notice 4 downloads other 1 "$(file low)")],\"covered\":[$(file low),$(file shown)],\"guardID\":\"downloads\",\"eligible\":[\"$(id 1)\",\"$(id 3)\"]}]"
out=$(scenario "$steps")
retired=$(done_line retireSuperseded "$out")
check "a high notice with only a low fresh finding leaves" "1" "$(has "\"hostRemoved\":[\"$(id 1)\"]" "$retired")"
check "an external one stays" "1" "$(has "\"digest\":[\"$(id 3)\"]" "$retired")"
check "a clean finding is never listed" "1" "$(has '"checkupListed":[]' "$(done_line listFindings "$out")")"

list() { printf '["listFindings",{"fresh":[%s],"guardID":"%s","covered":[%s],"eligible":[%s],"refreshed":[]}]' "$1" "$2" "$3" "$4"; }
steps="$(list "$(notice 1 clipboard other 1 "$(file c)")" clipboard "$(file c)" ""),"
steps="$steps$(list "$(notice 2 plugin.public.x.y other 1 "$(file p)")" plugin.public.x.y "$(file p)" ""),"
steps="$steps$(list "$(notice 3 downloads other 1 "$(file a)"),$(notice 4 downloads other 1 "$(file b)")" downloads "" ""),"
steps="$steps$(list "$(notice 5 downloads other 2 "$(file b)")" downloads "$(file a)" "\"$(id 3)\",\"$(id 4)\"")"
out=$(scenario "$steps")
check "a clipboard checkup lists nothing" "1" "$(has '"digest":[]' "$(done_line listFindings "$out" 1)")"
check "nor a pack checkup" "1" "$(has '"digest":[]' "$(done_line listFindings "$out" 2)")"
last=$(done_line listFindings "$out" 4)
check "an unreported covered row leaves and a medium finding replaces a low row" "1" \
  "$(has "\"checkupListed\":[\"$(id 5)\"],\"digest\":[\"$(id 5)\"]" "$last")"
check "both went through the host's removals" "1" "$(has "\"hostRemoved\":[\"$(id 3)\",\"$(id 4)\"]" "$last")"

# --- A repository successor ---------------------------------------------------------------------
full() {  # ID RISK [FACTS]
  notice "$1" repo other "$2" "$project" ",\"actions\":[\"trustProject\"],\"occurrence\":\"$(id "$1")\"${3:-}"
}
supersede() { printf '["supersede",{"root":"/w/app","successor":%s,"rulesCurrent":%s}]' "$1" "$2"; }
hold_old="$(checkup reconcile "$(full 1 3)" "" ""),"
out=$(scenario "$(supersede "$(full 2 3)" true)")
check "without own held copies: no disposition" '{"disposition":null,"ids":[]' "$(done_line supersede "$out" | grep -o '{"disposition":null,"ids":\[\]')"
covering="$(dismissal repo "$project" other),"
six=',"facts":{"repoFindings":[{"kind":"other","risk":3,"file":"a"},{"kind":"other","risk":3,"file":"b"},{"kind":"other","risk":3,"file":"c"},{"kind":"other","risk":3,"file":"d"},{"kind":"other","risk":3,"file":"e"},{"kind":"other","risk":3,"file":"f"}]}'
out=$(scenario "$hold_old$covering$(supersede "$(full 2 3)" false),$(supersede "$(full 3 3 "$six")" true)")
check "a covering dismissal with a false rules flag changes nothing" "1" \
  "$(has "{\"disposition\":null,\"ids\":[],\"state\":{\"checkupHeld\":{\"repo" "$(done_line supersede "$out" 1)")"
check "nor over more than 5 findings" "1" "$(has "\"disposition\":null" "$(done_line supersede "$out" 2)")"
check "the predecessor still waits" "1" "$(has "\"digest\":[\"$(id 1)\"]" "$(done_line supersede "$out" 2)")"
out=$(scenario "$hold_old$(dismissal repo "$project" other ',"since":1799395199'),$(supersede "$(full 2 2)" true)")
line=$(done_line supersede "$out")
check "an unstamped dismissal older than a week does not cover" "1" "$(has "{\"disposition\":\"replaced\",\"ids\":[\"$(id 1)\"]" "$line")"
check "a medium successor gets no hold and ends the digest" "1" "$(has "\"checkupHeld\":{},\"checkupListed\":[\"$(id 2)\"],\"digest\":[\"$(id 2)\"]" "$line")"
out=$(scenario "$hold_old$(dismissal repo "$project" other ',"stamp":"another version"'),$(supersede "$(full 2 3)" true)")
line=$(done_line supersede "$out")
check "a stamped dismissal that does not cover is deleted" "1" "$(has '"dismissed":{}' "$line")"
check "a high successor is held" "1" "$(has "\"checkupHeld\":{\"repo {\\\"project\\\":{\\\"root\\\":\\\"file:///w/app/\\\"}}\":\"$(id 2)\"}" "$line")"

[ "$failures" -eq 0 ]
