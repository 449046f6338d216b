#!/bin/sh
# Checkup runs in a scripted guard host on its test clock: the run's order,
# log lines and sorted result, folder checkups refused at once, throttled
# progress, the bounded wait for the extensions guard, runs that never
# overlap and their cancellation, guards gone while they ran, and project
# rechecks.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

scenario() { printf '%s' "$1" | "$probe" host scenario; }
count() { printf '%s\n' "$2" | grep -c -- "$1" || true; }
id() { printf '00000000-0000-4000-8000-%012d' "$1"; }

pack=plugin.public.x.y
file() { printf '{"file":{"_0":"file:///home/ann/%s"}}' "$1"; }
notice() {  # notice N GUARD RISK CREATED
  printf '{"id":"%s","guardID":"%s","kind":"other","risk":%s,"createdAt":%s,"subject":%s}' \
    "$(id "$1")" "$2" "$3" "$4" "$(file "n$1")"
}
now=1800000000
three="\"settings\":{\"enabled\":[\"downloads\",true,\"repo\",true,\"$pack\",true]}"

# --- Order, log and result -----------------------------------------------------------
out=$(scenario "{$three,\"guards\":[
  {\"id\":\"downloads\",\"checkup\":{}},
  {\"id\":\"repo\",\"checkup\":{\"notices\":[$(notice 1 repo 2 $((now + 10))),$(notice 2 repo 3 $now),$(notice 3 repo 3 $((now + 5)))]}},
  {\"id\":\"$pack\",\"checkup\":{}}],
 \"steps\":[[\"startEnabled\"],[\"checkup\",{\"order\":[\"repo\"],\"events\":true}],
  [\"checkup\",{\"only\":[],\"events\":true}]]}")
check "began lists the caller's order, then the rest" "1" \
  "$(count "\"event\":\"began\",\"guards\":\[\"repo\",\"downloads\",\"$pack\"\]" "$out")"
check "the run's line shows a pack guard as pack" "1" "$(count '"log":"checkup run: repo,downloads,pack"' "$out")"
check "one line per guard" "1" \
  "$(count '"log":"checkup downloads took 0 ms · read 0 · skipped 0 · found 0 · partly false"' "$out")"
check "high sorts first, then newer" "1" \
  "$(count "\"done\":\"checkup\",\"t\":[0-9]*,\"value\":{\"alertHistoryReset\":false,\"checked\":0,\"cut\":{},\"incomplete\":false,\"notRun\":{},\"notices\":\[\"$(id 3)\",\"$(id 2)\",\"$(id 1)\"\]" "$out")"
check "only with no ids visits none" "1" "$(count '"event":"began","guards":\[\],"held":\[\]' "$out")"
check "and is incomplete" "1" "$(count '"done":"checkup","t":[0-9]*,"value":{.*"incomplete":true' "$out")"

# --- Folder checkups refused at once -------------------------------------------------
out=$(scenario "{$three,\"guards\":[{\"id\":\"downloads\",\"checkup\":{\"folders\":true}},{\"id\":\"repo\",\"checkup\":{}}],
 \"steps\":[[\"startEnabled\"],
  [\"folderCheckup\",{\"only\":\"downloads\",\"folders\":[],\"events\":true}],
  [\"folderCheckup\",{\"only\":\"downloads\",\"folders\":[\"downloads\",\"pictures\"],\"events\":true}],
  [\"folderCheckup\",{\"only\":\"repo\",\"folders\":[\"downloads\"],\"events\":true}],
  [\"folderCheckup\",{\"only\":\"downloads\",\"folders\":[\"desktop\",\"documents\",\"downloads\"]}]]}")
check "three refusals, incomplete with the guard in partly" "3" \
  "$(count '"done":"folderCheckup","t":[0-9]*,"value":{.*"incomplete":true,"notRun":{},"notices":\[\],"partly":\["\(downloads\|repo\)"\]' "$out")"
check "a refusal sends no event" "0" "$(count '"event"' "$out")"
check "the three roots are accepted" "1" "$(count '"done":"folderCheckup","t":[0-9]*,"value":{.*"incomplete":false' "$out")"

# --- Progress on the test clock --------------------------------------------------------
out=$(scenario "{$three,\"guards\":[{\"id\":\"downloads\",\"checkup\":{\"ms\":400,
  \"reports\":[[0,1,10,\"files\"],[100,2,10,\"files\"],[200,3,10,\"files\"],[300,10,10,\"files\"]]}}],
 \"steps\":[[\"startEnabled\"],[\"checkup\",{\"events\":true}],[\"advance\",500]]}")
progress=$(printf '%s\n' "$out" | grep '"event":"progress"' | sed 's/.*"done":\([0-9]*\).*"t":\([0-9]*\).*/\2:\1/; s/^{"t":\([0-9]*\),"done":\([0-9]*\).*/\1:\2/' | tr '\n' ' ')
check "reports at 0, 0.1, 0.2 s arrive at 0 and 0.25 s, the final at once" "0:1 250:3 300:10 " "$progress"

# --- The extensions wait ------------------------------------------------------------------
out=$(scenario "{\"settings\":{\"enabled\":[\"extensions\",true]},\"guards\":[{\"id\":\"extensions\",\"start\":\"hang\",\"checkup\":{}}],
 \"steps\":[[\"startEnabled\"],[\"firstCheckup\",{\"allowed\":[\"extensions\"],\"events\":true}],[\"advance\",1000]]}")
check "a starting extensions guard is waited for at most 0.75 s" "1" \
  "$(count '"event":"notRun","guard":"extensions","state":"deferred","t":750' "$out")"

# --- Chaining and cancellation ----------------------------------------------------------
out=$(scenario "{$three,\"guards\":[{\"id\":\"downloads\",\"checkup\":{\"ms\":1000}},{\"id\":\"repo\",\"checkup\":{\"ms\":10}}],
 \"steps\":[[\"startEnabled\"],[\"checkup\",{\"events\":true}],[\"checkup\",{\"only\":\"repo\",\"events\":true}],
  [\"advance\",100],[\"cancel\",{\"step\":1}],[\"advance\",100]]}")
check "a cancelled run stops the guards after the running one" "1" "$(count '"log":"checkup repo stopped before it ran"' "$out")"
check "the running guard is left partly checked" "1" \
  "$(count '"done":"checkup","t":[0-9]*,"value":{.*"incomplete":true,"notRun":{},"notices":\[\],"partly":\["downloads"\],"skipped":0,"stopped":\["repo"\]' "$out")"
order=$(printf '%s\n' "$out" | grep -o '"done":"checkup"\|"event":"began","guards":\[[^]]*\]' | tr '\n' ' ')
check "the second run begins after the first returned" \
  '"event":"began","guards":["downloads","repo"] "done":"checkup" "event":"began","guards":["repo"] "done":"checkup" ' "$order"

# --- Gone or switched off while it ran ---------------------------------------------------
out=$(scenario "{$three,\"guards\":[{\"id\":\"$pack\",\"checkup\":{\"ms\":500}},{\"id\":\"repo\",\"checkup\":{\"ms\":500}}],
 \"steps\":[[\"startEnabled\"],[\"checkup\",{\"only\":\"$pack\"}],[\"uninstall\",\"$pack\"],[\"advance\",600],
  [\"checkup\",{\"only\":\"repo\"}],[\"advance\",100],[\"setEnabled\",\"repo\",false],[\"advance\",500]]}")
check "a pack guard removed while it ran" "1" "$(count '"log":"checkup pack took 500 ms, removed while it ran"' "$out")"
check "a guard switched off while it ran" "1" "$(count '"log":"checkup repo took 500 ms, switched off while it ran"' "$out")"

# --- Rechecks ------------------------------------------------------------------------------
mkdir -p "$tmp/proj"
project() { printf '{"project":{"root":"file://%s/"}}' "$1"; }
shown() {  # shown N ROOT
  printf '{"id":"%s","guardID":"repo","kind":"other","risk":2,"actions":["trustProject"],"occurrence":"%s","subject":%s}' \
    "$(id "$1")" "$(id $(($1 + 50)))" "$(project "$2")"
}
recheck() { printf '["recheck",{"notice":"%s","occurrence":"%s"}]' "$(id "$1")" "$(id $(($1 + 50)))"; }
found() { printf '{"guardID":"repo","kind":"other","risk":%s,"actions":["trustProject"],"subject":%s}' "$1" "$(project "$tmp/proj")"; }

out=$(scenario "{\"guards\":[{\"id\":\"repo\",\"checkup\":{}}],\"steps\":[$(recheck 1)]}")
check "a repository guard that is not on refuses" "1" "$(count '"done":"recheck","t":[0-9]*,"value":{.*"outcome":"refused(guardUnavailable)"' "$out")"

# A shown notice whose project is gone leaves at the next change, so the
# recheck comes right after it was shown.
repo_on="\"settings\":{\"enabled\":[\"repo\",true]}"
out=$(scenario "{$repo_on,\"guards\":[{\"id\":\"repo\",\"checkup\":{}}],
 \"steps\":[[\"startEnabled\"],[\"raise\",\"repo\",$(shown 1 "$tmp/gone")],$(recheck 1)]}")
check "a gone root is missing" "1" "$(count '"done":"recheck","t":[0-9]*,"value":{.*"outcome":"missing"' "$out")"

out=$(scenario "{$repo_on,
 \"guards\":[{\"id\":\"repo\",\"checkup\":{\"recheck\":{\"ms\":100,\"rulesVersion\":1,\"currentRulesVersion\":1,
   \"notices\":[$(found 2),$(found 3)]}}}],
 \"steps\":[[\"startEnabled\"],[\"raise\",\"repo\",$(shown 2 "$tmp/proj")],$(recheck 2),[\"advance\",200]]}")
check "two fresh findings for a shown notice: changed" "1" \
  "$(count '"done":"recheck","t":[0-9]*,"value":{"fresh":\[{"kind":"other","risk":2},{"kind":"other","risk":3}\],"outcome":"complete(changed)"' "$out")"

# A notice of the project raised while the guard scans moves what the
# recheck was admitted against.
out=$(scenario "{$repo_on,
 \"guards\":[{\"id\":\"repo\",\"checkup\":{\"recheck\":{\"ms\":100,\"rulesVersion\":1,\"currentRulesVersion\":1,
   \"notices\":[$(found 2)]}}}],
 \"steps\":[[\"startEnabled\"],[\"raise\",\"repo\",$(shown 2 "$tmp/proj")],$(recheck 2),[\"advance\",50],
  [\"raise\",\"repo\",$(shown 3 "$tmp/proj")],[\"advance\",100]]}")
check "a project that moved during the scan is skipped" "1" \
  "$(count '"done":"recheck","t":100,"value":{.*"outcome":"incomplete(skipped)"' "$out")"

# --- A bad step ---------------------------------------------------------------------------------
set +e
printf '%s' '{"steps":[["checkup",{"onlyy":"repo"}]]}' | "$probe" host scenario >/dev/null 2>&1
status=$?
set -e
check "an unknown label exits 2" "2" "$status"
finish
