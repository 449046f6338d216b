#!/bin/sh
# The user's decisions through the guard host on the test clock: switching
# guards off and the rows they leave, the paste guard's toggle intents,
# holds and releases, and the restore over the sealed store in a test home.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"
now=1800000000
key=0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20

scenario() { _script="$1"; shift; printf '%s' "$_script" | "$probe" host scenario "$@"; }
count() { printf '%s\n' "$2" | grep -c -- "$1" || true; }
dump() { printf '%s\n' "$2" | grep '"dump"' | sed -n "$1p"; }
done_line() { printf '%s\n' "$2" | grep "\"done\":\"$1\"" | sed -n "${3:-1}p"; }
id() { printf '00000000-0000-4000-8000-%012d' "$1"; }
# notice ID GUARD RISK SUBJECT [EXTRA]
notice() {
  printf '{"id":"%s","guardID":"%s","kind":"other","risk":%s,"subject":%s%s}' "$(id "$1")" "$2" "$3" "$4" "${5:-}"
}
full_notice() {  # ID GUARD SUBJECT [FACTS]
  printf '{"id":"%s","guardID":"%s","kind":"other","risk":1,"title":"","subject":%s,"actions":[],"createdAt":%s.0,"facts":{%s},"ai":{"none":{}},"reviewed":false,"budgetLane":{"standard":{}},"evidenceWithheldOnSave":false,"occurrence":null}' \
    "$(id "$1")" "$2" "$3" "$now" "${4:-}"
}
seal() {  # HOME BODY
  printf '%s' "$2" | "$probe" host-state save --home "$1" --key "$key" --mark tarnu.saved-once >/dev/null
}
empty_budget='{"presented":[],"alwaysPresented":[]}'

# --- Switching a built-in guard off with two listed notices ------------------------
home="$tmp/switch"
mkdir -p "$home"
touch "$home/d1" "$home/d2"
rows="{\"notice\":$(full_notice 1 downloads "{\"file\":{\"_0\":\"file://$home/d1\"}}"),\"external\":false,\"held\":false,\"listed\":true},"
rows="$rows{\"notice\":$(full_notice 2 downloads "{\"file\":{\"_0\":\"file://$home/d2\"}}"),\"external\":false,\"held\":false,\"listed\":true}"
seal "$home" "{\"version\":1,\"budget\":$empty_budget,\"external\":$empty_budget,\"rows\":[$rows],\"dismissed\":[]}"
out=$(scenario "{\"now\":$now,\"store\":\"sealed\",\"settings\":\"defaults\",\"guards\":[\"downloads\",\"plugin.public.acme.rules\"],\"steps\":[[\"restore\"],[\"dump\"],[\"setEnabled\",\"plugin.public.acme.rules\",true],[\"setEnabled\",\"downloads\",false],[\"dump\"]]}" --home "$home")
check "both rows listed after the restore" "1" "$(dump 1 "$out" | grep -c "\"checkupListed\":\[\"$(id 1)\",\"$(id 2)\"\]")"
check "one guardOff row counting 2" "1" "$(dump 2 "$out" | grep -c '"unlistedCheckup":\[{"checkedAt":[0-9.]*,"count":2,"guardID":"downloads","reason":"guardOff"}\]')"
check "the listed notices left" "1" "$(dump 2 "$out" | grep -c '"digest":\[\]')"
check "a real switch-off raises the epoch" "1" "$(done_line setEnabled "$out" 2 | grep -c '"offEpoch":{"downloads":1}')"
prefs=$(sed -n 's/.*"data": "\(.*\)".*/\1/p' "$home/Library/Preferences/"*.json | while read -r d; do printf '%s' "$d" | base64 -d; echo; done)
check "the preferences hold the switch" "1" "$(printf '%s' "$prefs" | grep -c '"downloads",false')"
check "never a pack id" "0" "$(printf '%s' "$prefs" | grep -c 'plugin\.' || true)"

# --- Paste toggle intents -----------------------------------------------------------
out=$(scenario "{\"now\":$now,\"steps\":[[\"setPasteEnabled\",true],[\"setPasteEnabled\",\"last\"],[\"acknowledgePasteIntent\",\"last\"]]}")
check "an accepted intent raises the revision twice" "1" "$(done_line setPasteEnabled "$out" 1 | grep -c '"pasteRevision":2')"
check "the same ordinal changes nothing" "1" "$(done_line setPasteEnabled "$out" 2 | grep -c '"pasteIntent":1,"pasteRevision":2')"
check "nor does its acknowledgement" "1" "$(done_line acknowledgePasteIntent "$out" | grep -c '"pasteRevision":2')"
check "one publication" "1" "$(count '"call":"checkStatusChanged"' "$out")"

# --- Holds and releases -------------------------------------------------------------------
clip=$(notice 2 clipboard 1 '{"clipboard":{}}')
out=$(scenario "{\"now\":$now,\"settings\":{\"enabled\":[\"clipboard\",true]},\"steps\":[[\"release\",\"$(id 3)\"],[\"hold\",$(notice 3 plugin.public.acme.rules 1 '{"shell":{}}')],[\"setEnabled\",\"clipboard\",false],[\"hold\",$clip],[\"hold\",$(notice 4 downloads 1 '{"shell":{}}')],[\"resolve\",[\"$(id 4)\"]],[\"hold\",$(notice 4 downloads 1 '{"shell":{}}')],[\"hold\",$(notice 3 downloads 1 '{"shell":{}}')],[\"dump\"]]}")
check "policy first, though released" '"policy"' "$(done_line hold "$out" 1 | sed 's/.*"value":\(.*\)}/\1/')"
check "a clipboard notice after switch-off" '"released"' "$(done_line hold "$out" 2 | sed 's/.*"value":\(.*\)}/\1/')"
check "held" 'null' "$(done_line hold "$out" 3 | sed 's/.*"value":\(.*\)}/\1/')"
check "a resolved notice is dropped quietly" 'null' "$(done_line hold "$out" 4 | sed 's/.*"value":\(.*\)}/\1/')"
check "a released id is refused" '"released"' "$(done_line hold "$out" 5 | sed 's/.*"value":\(.*\)}/\1/')"
check "nothing waits" "1" "$(dump 1 "$out" | grep -c '"digest":\[\]')"
check "the resolved notice is host-removed" "1" "$(dump 1 "$out" | grep -c "\"hostRemoved\":\[\"$(id 4)\"\]")"

# --- Acknowledged dismissals and actions --------------------------------------------------
held=$(notice 5 downloads 1 '{"shell":{}}' ',"actions":["dismiss"]')
out=$(scenario "{\"now\":$now,\"guards\":[\"downloads\"],\"steps\":[[\"hold\",$held],[\"dismiss\",\"markHandled\",$held],[\"dismiss\",\"dismiss\",$held],[\"dismiss\",\"dismiss\",$held],[\"perform\",\"revealInFinder\",$held],[\"perform\",\"revealInFinder\",$(notice 6 seeds 1 '{"shell":{}}')],[\"dump\"]]}")
check "markHandled is not a host dismissal" '"notApplicable"' "$(done_line dismiss "$out" 1 | sed 's/.*"value":\(.*\)}/\1/')"
check "a dismissal without a record reaches the occurrence" '"occurrence"' "$(done_line dismiss "$out" 2 | sed 's/.*"value":\(.*\)}/\1/')"
check "a released notice is not dismissed again" '"notApplicable"' "$(done_line dismiss "$out" 3 | sed 's/.*"value":\(.*\)}/\1/')"
check "the guard answers the action" '"notApplicable"' "$(done_line perform "$out" 1 | sed 's/.*"value":\(.*\)}/\1/')"
check "no guard, no action" '"notApplicable"' "$(done_line perform "$out" 2 | sed 's/.*"value":\(.*\)}/\1/')"
check "the dismissed notice left" "1" "$(dump 1 "$out" | grep -c '"digest":\[\]')"

# A dismissal written through the sealed store is persisted: bound to the
# version of the settings entry, until that changes; the next run restores it.
home="$tmp/persisted"
mkdir -p "$home/.cfg"
printf '{}' >"$home/.cfg/settings.json"
agent=$(printf '{"id":"%s","guardID":"agent","kind":"other","risk":1,"title":"","subject":{"agentConfig":{"file":"file://%s/.cfg/settings.json"}},"actions":["dismiss"],"createdAt":%s.0,"facts":{"entry":"hooks"},"ai":{"none":{}},"reviewed":false,"budgetLane":{"standard":{}},"evidenceWithheldOnSave":false,"occurrence":null}' \
  "$(id 7)" "$home" "$now")
seal "$home" "{\"version\":1,\"budget\":$empty_budget,\"external\":$empty_budget,\"rows\":[{\"notice\":$agent,\"external\":false,\"held\":false}],\"dismissed\":[]}"
script="{\"now\":$now,\"store\":\"sealed\",\"settings\":{\"enabled\":[\"agent\",true]},\"guards\":[\"agent\"],\"steps\":[[\"restore\",\"$key\"],[\"dismiss\",\"dismiss\",$agent],[\"dump\"]]}"
out=$(scenario "$script" --home "$home")
check "a persisted dismissal lasts until the entry changes" '"untilChanged"' "$(done_line dismiss "$out" | sed 's/.*"value":\(.*\)}/\1/')"
check "it left the digest" "1" "$(dump 1 "$out" | grep -c '"digest":\[\]')"
script="{\"now\":$((now + 60)),\"store\":\"sealed\",\"settings\":{\"enabled\":[\"agent\",true]},\"guards\":[\"agent\"],\"steps\":[[\"restore\",\"$key\"],[\"dump\"]]}"
out=$(scenario "$script" --home "$home")
check "the next run does not bring the notice back" "1" "$(dump 1 "$out" | grep -c '"digest":\[\]')"
check "and keeps the dismissal" "1" "$(dump 1 "$out" | grep -c '"dismissed":1[,}]')"

# --- Restore over the sealed store ----------------------------------------------------------
home="$tmp/restore"
mkdir -p "$home"
file="$home/Library/Application Support/Tarnu/alert-budget.v1.json"
touch "$home/e1"
external="[\"file\",\"external\",$(notice 1 downloads 1 "{\"file\":{\"_0\":\"file://$home/e1\"}}")]"
out=$(scenario "{\"now\":$now,\"store\":\"sealed\",\"steps\":[[\"restore\"],[\"dump\"]]}" --home "$home")
check "a fresh home with nothing shown writes nothing" "1" "$(dump 1 "$out" | grep -c '"saves":0')"
check "no file" "no" "$(test -e "$file" && echo yes || echo no)"
scenario "{\"now\":$now,\"store\":\"sealed\",\"steps\":[[\"restore\"],$external,[\"save\"]]}" --home "$home" >/dev/null
out=$(scenario "{\"now\":$((now + 60)),\"store\":\"sealed\",\"steps\":[[\"restore\"],[\"dump\"]]}" --home "$home")
check "the second run restores the external row" "1" "$(dump 1 "$out" | grep -c "\"externalInDigest\":\[\"$(id 1)\"\]")"
check "not lost" "1" "$(done_line restore "$out" | grep -c '"resetAt":null')"
# A damaged file loads lost: every budget full, reset now.
sed -i '2s/"version":1/"version":2/' "$file"
out=$(scenario "{\"now\":$((now + 120)),\"store\":\"sealed\",\"steps\":[[\"restore\"],[\"dump\"]]}" --home "$home")
check "a damaged file is lost" "1" "$(done_line restore "$out" | grep -c "\"resetAt\":$((now + 120)).0")"
check "its rows are not back" "1" "$(dump 1 "$out" | grep -c '"digest":\[\]')"

# Two long-line repository rows are retired once, with one log line.
home="$tmp/longline"
mkdir -p "$home"
ev='"repoEvidence":{"ruleID":"L5/long-line","reason":"r","rulesVersion":45}'
mkdir -p "$home/p1" "$home/p2"
rows="{\"notice\":$(full_notice 1 repo "{\"project\":{\"root\":\"file://$home/p1/\"}}" "$ev"),\"external\":false,\"held\":false},"
rows="$rows{\"notice\":$(full_notice 2 repo "{\"project\":{\"root\":\"file://$home/p2/\"}}" "$ev"),\"external\":false,\"held\":false}"
seal "$home" "{\"version\":1,\"budget\":$empty_budget,\"external\":$empty_budget,\"rows\":[$rows],\"dismissed\":[]}"
out=$(scenario "{\"now\":$now,\"store\":\"sealed\",\"settings\":{\"enabled\":[\"repo\",true]},\"steps\":[[\"restore\"],[\"dump\"]]}" --home "$home")
check "one log line for two rows" "1" "$(count '"log":"restore retired 2 long-line repo rows"' "$out")"
check "both retired" "1" "$(dump 1 "$out" | grep -c "\"hostRemoved\":\[\"$(id 1)\",\"$(id 2)\"\]")"

# --- Steps that do not read ---------------------------------------------------------------------
for bad in '{"steps":[["setEnabled","downloads"]]}' '{"steps":[["setPasteEnabled","yes"]]}' \
  '{"steps":[["release","x"]]}' '{"steps":[["hold",{"guardID":"downloads"}]]}' '{"steps":[["restore","00"]]}' \
  '{"steps":[["recordHandled","maybe","other",null]]}' '{"settings":"defaults","steps":[]}'; do
  set +e
  out=$(scenario "$bad" 2>/dev/null)
  status=$?
  set -e
  check "bad script exits 2: $bad" "2" "$status"
  check "nothing ran: $bad" "" "$out"
done
finish
