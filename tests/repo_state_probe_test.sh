#!/bin/sh
# The repository notice bookkeeping through the probe: replaced copies,
# retirement steps, waiting folds, recovery roots and the full-display
# refresh, over notices in their JSON form; and the work tree lookup.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

# n ID ROOT RISK ACTIONS [EXTRA]: a repository notice about the project ROOT
# (a path), created at second 1000000, its occurrence A0nn for id nn, EXTRA
# added as further members.
n() {
  printf '{"id":"00000000-0000-4000-8000-0000000000%s","guardID":"repo","kind":"other","risk":%s,"title":"T",' "$1" "$3"
  printf '"subject":{"project":{"root":"file://%s/"}},"actions":[%s],"createdAt":1000000,"facts":{},' "$2" "$4"
  printf '"ai":{"none":{}},"reviewed":false,"budgetLane":{"standard":{}},"evidenceWithheldOnSave":false,'
  printf '"occurrence":"00000000-0000-4000-8000-00000000A0%s",' "$1"
  printf '"subjectID":{"device":1,"inode":7,"content":{"size":1,"sec":2,"nsec":0},"volume":"V1"}%s}' "${5:-}"
}
open=',"checkScope":{"openTime":{}}'
trust='"trustProject"'
full="$(n 09 /w/p 2 "$trust")"
c() { printf '{"notice":%s,"source":"%s"}' "$1" "$2"; }

# Replaced copies.
copies="[$(c "$(n 01 /w/p 2 '' "$open")" presenter),$(c "$(n 02 /w/p 2 '' "$open")" checkup),$(c "$(n 02 /w/p 2 '' "$open")" held:external),$(c "$(n 03 /w/p 2 '' '')" presenter),$(c "$(n 04 /w/p 2 '' "$open,\"subjectID\":{\"device\":1,\"inode\":7,\"content\":{\"size\":9,\"sec\":2,\"nsec\":0},\"volume\":\"V1\"}")" ownLane),$(c "$(n 05 /w/p 2 '' "$open")" held:community:acme/org.pack)]"
check "replaced" '{"replaced":[0]}' "$(printf '{"copies":%s,"successor":%s}' "$copies" "$full" | "$probe" repo-state replaced)"
for successor in "$(n 09 /w/p 2 '')" "$(n 09 /w/p 2 "$trust" "$open")" \
  "$(n 09 /w/p 2 "$trust" | sed 's/,"subjectID":{[^}]*}[^}]*}//')" \
  "$(n 09 /w/p 2 "$trust" | sed 's/"occurrence":"[^"]*"/"occurrence":null/')"; do
  check "no qualifying successor" '{"replaced":[]}' \
    "$(printf '{"copies":%s,"successor":%s}' "$copies" "$successor" | "$probe" repo-state replaced)"
done

# Retirement steps.
a="$(n 01 /w/a 2 '' "$open")"
moved="$(n 01 /w/b 2 '' "$open")"
ext="[$(c "$(n 02 /w/c 2 '' "$open")" presenter)]"
changed="$(n 01 /w/a 3 '' "$open")"
steps="$(printf '{"steps":[{"op":"recordCopy","notice":%s,"source":"held:own"},{"op":"recordCopy","notice":%s,"source":"held:own"},{"op":"recordCopy","notice":%s,"source":"held:own"},{"op":"replaceExternalCopies","copies":%s},{"op":"replaceExternalCopies","copies":%s},{"op":"hostCopies","copies":[%s,%s]},{"op":"retire","copies":[%s]},{"op":"liveCopies"}]}' \
  "$a" "$a" "$moved" "$ext" "$ext" "$(c "$a" held:own)" "$(c "$changed" held:own)" "$(c "$a" held:own)")"
out="$(printf '%s' "$steps" | "$probe" repo-state retirement)"
renewed="$(printf '%s' "$out" | sed 's/"op":"\([A-Za-z]*\)"[^]]*"renewed":\[\([^]]*\)\]/\n\1 \2\n/g' | grep -E '^[a-zA-Z]+ ' | tr '\n' ';')"
check "renewed roots per step" 'recordCopy "file:///w/a/";recordCopy ;recordCopy "file:///w/a/","file:///w/b/";replaceExternalCopies "file:///w/c/";replaceExternalCopies ;hostCopies "file:///w/a/";retire ;liveCopies ;' "$renewed"
# The retired notice is gone; its id with a changed field is live again.
live="$(printf '%s' "$out" | sed 's/.*"op":"liveCopies","renewed":\[\],"result"://' | grep -o '"id":"[^"]*"\|"risk":[0-9]' | tr '\n' ';')"
check "live copies" '"id":"00000000-0000-4000-8000-000000000001";"risk":3;"id":"00000000-0000-4000-8000-000000000002";"risk":2;' "$live"

# Folds.
fw="$(n 01 /w/app 3 '' ',"contentKey":"k1","facts":{"repoFindings":[{"kind":"other","risk":3,"file":"a"},{"kind":"other","risk":3,"file":"b"}]}')"
fc="$(n 02 /w/app 2 '' "$open"',"contentKey":"k2","facts":{"repoFindings":[{"kind":"other","risk":2,"file":"a"}]}')"
check "absorb" '{"fold":"absorb"}' "$(printf '{"waiting":%s,"copy":%s}' "$fw" "$fc" | "$probe" repo-state fold)"
sw="$(printf '%s' "$fw" | sed 's/"risk":3,"title"/"risk":2,"title"/')"
sc="$(printf '%s' "$fc" | sed 's/"risk":2,"title"/"risk":3,"title"/')"
check "risks swapped" '{"fold":null}' "$(printf '{"waiting":%s,"copy":%s}' "$sw" "$sc" | "$probe" repo-state fold)"
kc="$(printf '%s' "$fc" | sed 's/"k2"/"k1"/')"
check "equal content keys" '{"fold":"replace"}' "$(printf '{"waiting":%s,"copy":%s}' "$fw" "$kc" | "$probe" repo-state fold)"
outer="$(n 01 /w/app 3 '' ',"facts":{"repoFindings":[{"kind":"other","risk":3,"file":"sub/src/x.js"}]}')"
inner="$(n 02 /w/app/sub 3 '' ',"facts":{"repoFindings":[{"kind":"other","risk":3,"file":"src/x.js"}]}')"
check "nested" '{"nested":true}' "$(printf '{"inner":%s,"outer":%s}' "$inner" "$outer" | "$probe" repo-state nested)"
check "not nested in itself" '{"nested":false}' "$(printf '{"inner":%s,"outer":%s}' "$outer" "$outer" | "$probe" repo-state nested)"
check "same" '{"same":true}' "$(printf '{"a":%s,"b":%s}' "$fw" "$fw" | "$probe" repo-state same)"
check "kind-only identity" '{"kind":"other"}' "$(n 01 /w/p 2 '' | "$probe" repo-state identity)"

# Recovery roots: a week old is recent, a second more is not; three
# spellings of one project give one root, the visible copy's.
rec="$(n 01 /w/p 2 "$trust")"
check "a week old" '{"recent":[0],"roots":["file:///w/p/"]}' \
  "$(printf '{"hostCopies":[%s]}' "$(c "$rec" held:own)" | "$probe" repo-state recovery --now 1604800)"
check "a second older" '{"recent":[],"roots":[]}' \
  "$(printf '{"hostCopies":[%s]}' "$(c "$rec" held:own)" | "$probe" repo-state recovery --now 1604801)"
p1="$(n 02 /w/p 2 '' "$open" | sed 's|"file:///w/p/"|"file:///w/p"|')"
p2="$(n 03 /w/p 2 '' "$open")"
p3="$(n 04 /w/p 2 '' "$open" | sed 's|"file:///w/p/"|"file:///w/p/./"|')"
check "one root for three spellings" '{"recent":[],"roots":["file:///w/p"]}' \
  "$(printf '{"hostCopies":[],"copies":[%s,%s,%s]}' "$(c "$p2" checkup)" "$(c "$p1" presenter)" "$(c "$p3" checkup)" | "$probe" repo-state recovery --now 1000000)"

# The full-display refresh: a fresh notice replaces the held one unless
# the project has two fresh notices, its revision was renewed or the
# captured copy left the host.
held="$(n 01 /w/p 2 "$trust")"
fresh="$(n 11 /w/p 2 "$trust")"
other="$(n 12 /w/p 2 "$trust")"
call='"00000000-0000-4000-8000-00000000C001"'
refresh() {  # refresh DISTURB NOTICES
  printf '{"steps":[{"op":"hostCopies","copies":[%s]},{"op":"begin","call":%s}%s,{"op":"resolve","notices":[%s],"full":true}]}' \
    "$(c "$held" held:own)" "$call" "$1" "$2" | "$probe" repo-state refresh | sed 's/.*"replacements":\(.*\),"subjects".*/\1/'
}
check "replacement" '[{"predecessors":["00000000-0000-4000-8000-000000000001"],"successor":"00000000-0000-4000-8000-000000000011"}]' \
  "$(refresh '' "$fresh")"
check "two fresh notices" '[]' "$(refresh '' "$fresh,$other")"
check "a renewed revision" '[]' "$(refresh ",{\"op\":\"recordCopy\",\"notice\":$other,\"source\":\"held:own\"}" "$fresh")"
check "captured copy gone" '[]' "$(refresh ',{"op":"hostCopies","copies":[]}' "$fresh")"

# Bad input exits 2.
for input in '{"copies":[{"notice":{},"source":"held:own"}],"successor":{}}' \
  "{\"copies\":[{\"notice\":$full,\"source\":\"held:nowhere\"}],\"successor\":$full}" '[]' 'not json'; do
  status=0
  printf '%s' "$input" | "$probe" repo-state replaced >/dev/null 2>&1 || status=$?
  check "bad input: $input" 2 "$status"
done
status=0
echo '{"steps":[{"op":"nothing"}]}' | "$probe" repo-state retirement >/dev/null 2>&1 || status=$?
check "unknown step" 2 "$status"

# The work tree lookup answers as before.
mkdir -p "$tmp/watched/repo/.git" "$tmp/watched/repo/pkg/web"
echo 'ref: refs/heads/main' > "$tmp/watched/repo/.git/HEAD"
watched="$(cd "$tmp/watched" && pwd -P)"
out="$("$probe" verdicts worktree --project "$watched/repo/pkg/web" --watched "$watched")"
case "$out" in
  "{\"membership\":{\"key\":\"volume:"*"\",\"relativeProject\":\"pkg/web\",\"root\":\"$watched/repo\"}}") ;;
  "{\"membership\":{\"key\":\""[0-9]*"\",\"relativeProject\":\"pkg/web\",\"root\":\"$watched/repo\"}}") ;;
  *) check "worktree" "a membership of pkg/web" "$out" ;;
esac

finish
