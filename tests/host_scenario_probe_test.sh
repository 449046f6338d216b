#!/bin/sh
# The guard host driven by a script on the test clock: filing held pastes
# and community notices within their limits, one publication for a burst of
# changes and none once halted, the aging wake, the sealed save in a test
# home, and scripts that do not read.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"
now=1800000000

scenario() { _script="$1"; shift; printf '%s' "$_script" | "$probe" host scenario "$@"; }
count() { printf '%s\n' "$2" | grep -c -- "$1" || true; }
# dump N OUTPUT: the Nth dump line.
dump() { printf '%s\n' "$2" | grep '"dump"' | sed -n "$1p"; }
# list NAME LINE: the members of a top-level array of ids in a dump line.
list() { printf '%s' "$2" | sed -n 's/.*"'"$1"'":\[\([^]]*\)\].*/\1/p'; }
paste_notice() {  # ID CREATED [FACTS]
  printf '{"id":"%s","guardID":"paste","kind":"suspiciousPaste","risk":3,"subject":{"shell":{}},"createdAt":%s,"facts":{%s}}' \
    "$1" "$2" "${3:-}"
}
id() { printf '00000000-0000-4000-8000-%012d' "$1"; }

# --- Twelve unsettled held pastes of one subject ------------------------------
steps=""
for i in $(seq 1 12); do
  facts=""
  [ "$i" -eq 1 ] && facts='"count":5000'
  steps="$steps[\"file\",\"external\",$(paste_notice "$(id "$i")" $((now - 100 + i)) "$facts")],"
done
out=$(scenario "{\"now\":$now,\"steps\":[$steps[\"dump\"]]}")
line=$(dump 1 "$out")
check "ten held pastes stay" "10" "$(list digest "$line" | tr ',' '\n' | grep -c .)"
check "the two oldest left" "0" "$(list digest "$line" | grep -c "$(id 1)\|$(id 2)\"" || true)"
check "two omitted holds" "2" "$(printf '%s' "$line" | grep -o '"holds":[0-9]*' | wc -l | tr -d ' ')"
check "count 5000 gives 1000" "1" "$(printf '%s' "$line" | grep -c "\"$(id 1)\":{\"at\":$((now - 99)).0,\"holds\":1000}")"
check "count absent gives 1" "1" "$(printf '%s' "$line" | grep -c "\"$(id 2)\":{\"at\":$((now - 98)).0,\"holds\":1}")"
check "one publication for twelve filings" "1" "$(count '"call":"digestChanged"' "$out")"

# --- A sixth community notice of one pack ---------------------------------------
steps=""
for i in 1 2 3 4 5 6; do
  steps="$steps[\"file\",\"community\",{\"id\":\"$(id "$i")\",\"guardID\":\"plugin.acme.tools.scanner\",\"kind\":\"other\",\"risk\":2,\"subject\":{\"file\":{\"_0\":\"file:///s$i\"}}}],"
done
line=$(dump 1 "$(scenario "{\"now\":$now,\"steps\":[$steps[\"dump\"]]}")")
check "five of the pack stay" "5" "$(printf '%s' "$line" | grep -o '"acme/tools.scanner"' | wc -l | tr -d ' ')"
check "the oldest left" "0" "$(printf '%s' "$line" | grep -c "$(id 1)" || true)"

# --- Ten changes in one turn, then none once halted ---------------------------
file_step() { printf '["file","external",{"guardID":"downloads","kind":"other","risk":1,"subject":{"file":{"_0":"file:///d%s"}}}]' "$1"; }
steps=""
for i in $(seq 1 10); do steps="$steps$(file_step "$i"),"; done
out=$(scenario "{\"now\":$now,\"steps\":[$steps[\"dump\"],[\"halt\"],$(file_step 11),$(file_step 12),[\"advance\",1000]]}")
check "ten changes give one call" "1" "$(count '"call":"digestChanged"' "$out")"
check "all ten steps ended" "12" "$(count '"done":"file"' "$out")"

# --- Aging -------------------------------------------------------------------------
out=$(scenario "{\"now\":$now,\"steps\":[[\"file\",\"external\",$(paste_notice "$(id 1)" "$now")],[\"dump\"],[\"advance\",86399999],[\"advance\",1],[\"dump\"]]}")
check "the wake is armed a day on" "1" "$(dump 1 "$out" | grep -c "\"agingWake\":$((now + 86400)).0")"
check "the wake publishes once" "2" "$(count '"call":"digestChanged"' "$out")"
check "the wake came at the day" "1" "$(count '{"call":"digestChanged","t":86400000}' "$out")"
check "served, none armed" "1" "$(dump 2 "$out" | grep -c "\"agingServed\":$((now + 86400)).0,\"agingWake\":null")"
out=$(scenario "{\"now\":$now,\"steps\":[[\"file\",\"external\",$(paste_notice "$(id 1)" "$now" '"outcome":"notRun"')],[\"dump\"]]}")
check "notRun arms none" "1" "$(dump 1 "$out" | grep -c '"agingWake":null')"

# --- Saving in a test home ------------------------------------------------------------
home="$tmp/home"
mkdir -p "$home"
file="$home/Library/Application Support/Tarnu/alert-budget.v1.json"
community="[\"file\",\"community\",{\"guardID\":\"plugin.acme.tools.scanner\",\"kind\":\"other\",\"risk\":2,\"subject\":{\"file\":{\"_0\":\"file:///c\"}}}]"
out=$(scenario "{\"now\":$now,\"store\":{\"kind\":\"sealed\",\"refusals\":1},\"steps\":[$(file_step 1),$community,[\"save\"],[\"dump\"],[\"save\"],[\"dump\"],[\"save\"],[\"dump\"]]}" --home "$home")
check "a refused save writes nothing" "1" "$(dump 1 "$out" | grep -c '"refused":1,"saves":0')"
check "the next save retries" "1" "$(dump 2 "$out" | grep -c '"refused":1,"saves":1')"
check "an unchanged save writes nothing" "1" "$(dump 3 "$out" | grep -c '"refused":1,"saves":1')"
check "the file is private" "600" "$(stat -c %a "$file")"
body=$(sed 1d "$file")
check "one row, external" "1" "$(printf '%s' "$body" | grep -o '"external":true' | wc -l | tr -d ' ')"
check "no community row" "0" "$(printf '%s' "$body" | grep -c 'plugin.acme' || true)"
check "no listed flag" "0" "$(printf '%s' "$body" | grep -c '"listed"' || true)"

# --- Scripts that do not read ----------------------------------------------------------
for bad in 'not json' '[]' '{"steps":[["jump"]]}' '{"steps":[["advance",-1]]}' \
  '{"steps":[["file","external",{"guardID":"downloads","risk":1,"subject":{"shell":{}}}]]}' \
  '{"steps":[["file","community",{"guardID":"plugin.nodot","kind":"other","risk":1,"subject":{"shell":{}}}]]}' \
  '{"steps":[["file","own",{"guardID":"downloads","kind":"other","risk":1,"subject":{"shell":{}}}]]}' \
  '{"store":"sealed","steps":[]}' '{"steps":[["dump","extra"]]}'; do
  set +e
  out=$(scenario "$bad" 2>/dev/null)
  status=$?
  set -e
  check "bad script exits 2: $bad" "2" "$status"
  check "nothing ran: $bad" "" "$out"
done
finish
