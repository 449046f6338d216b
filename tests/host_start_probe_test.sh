#!/bin/sh
# The guard host's start machine driven by a script on the test clock: the
# start chains of the enabled guards, the outcomes of a start, a deferral
# that becomes ready, a pack's new instance waiting for a hung or slow old
# start, install and uninstall, and stopping every guard.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

scenario() { printf '%s' "$1" | "$probe" host scenario; }
# at GUARD STATE OUTPUT: the times at which GUARD was published in STATE.
at() { printf '%s\n' "$3" | grep "\"guard\":\"$1\",\"state\":\"$2\"" | sed 's/.*"t":\([0-9]*\).*/\1/' | tr '\n' ' ' | sed 's/ $//'; }
count() { printf '%s\n' "$2" | grep -c -- "$1" || true; }
done_at() { printf '%s\n' "$2" | grep "\"done\":\"$1\"" | sed 's/.*"t":\([0-9]*\).*/\1/'; }

all='"downloads","seeds","extensions","clipboard","paste","repo","posture","agent","exposure","wallet","plugin.public.c.b","plugin.public.c.a"'
guards=$(printf '%s' "$all" | sed 's/"\([^"]*\)"/{"id":"\1","startMs":50}/g')
enabled=$(printf '%s' "$all" | sed 's/"\([^"]*\)"/"\1",true/g')

# --- The chains of the enabled guards -------------------------------------------
out=$(scenario "{\"guards\":[$guards],\"settings\":{\"enabled\":[$enabled]},\"steps\":[[\"startEnabled\"],[\"advance\",500]]}")
check "clipboard on at 50 ms" "50" "$(at clipboard on "$out")"
check "downloads on at 50 ms" "50" "$(at downloads on "$out")"
check "paste on at 50 ms" "50" "$(at paste on "$out")"
check "posture ends the main chain" "200" "$(at posture on "$out")"
check "exposure after clipboard, agent and posture" "250" "$(at exposure on "$out")"
check "wallet after exposure" "300" "$(at wallet on "$out")"
check "packs after wallet, in id order" "350 400" "$(at plugin.public.c.a on "$out") $(at plugin.public.c.b on "$out")"
state_line=$(printf '%s\n' "$out" | grep -n '"guard":"paste","state":"on"' | cut -d: -f1)
publication_line=$(printf '%s\n' "$out" | grep -n '"activeRun":1,"call":"checkStatusChanged"' | cut -d: -f1)
check "paste publishes its run after its state" "yes" "$([ "$state_line" -lt "$publication_line" ] && echo yes || echo no)"

out=$(scenario "{\"guards\":[$all],\"steps\":[[\"startEnabled\"]]}")
check "empty settings start downloads only" "1" "$(count '"state":"on"' "$out")"
check "and it is downloads" "0" "$(at downloads on "$out")"

# --- Outcomes, a deferral, retries ---------------------------------------------
out=$(scenario '{"guards":[{"id":"seeds","start":"deferred","readyMs":200},{"id":"repo","start":"needsPermission"},{"id":"agent","start":"failed:no agent today"},{"id":"plugin.public.c.a","start":"deferred"}],
 "settings":{"enabled":["downloads",false,"seeds",true,"repo",true,"agent",true,"plugin.public.c.a",true]},
 "steps":[["startEnabled"],["advance",300],["retryPending"],["restartIfOn","seeds"]]}')
check "deferred first" "0" "$(at seeds deferred "$out")"
check "ready restarts it" "200" "$(at seeds on "$out" | cut -d' ' -f1)"
check "needsPermission, and again on retry" "0 300" "$(at repo needsPermission "$out")"
check "failed with its text" "1" "$(count '"guard":"agent","state":"failed","t":0,"text":"no agent today"' "$out")"
check "a pack guard cannot defer" "1" "$(count '"guard":"plugin.public.c.a","state":"failed"' "$out")"
check "a restart stops and starts" "300 300" "$(at seeds off "$out") $(at seeds on "$out" | cut -d' ' -f2)"

# --- A new pack instance waits for the old start ---------------------------------
pack='"plugin.public.c.a"'
out=$(scenario "{\"guards\":[{\"id\":$pack,\"start\":\"hang\"}],\"settings\":{\"enabled\":[$pack,true]},
 \"steps\":[[\"startEnabled\"],[\"advance\",100],[\"install\",{\"id\":$pack}],[\"start\",$pack],[\"advance\",10000],[\"stopAll\"],[\"advance\",6000]]}")
check "failed at ten seconds of the wait" "10100" "$(at plugin.public.c.a failed "$out")"
check "with the drain text" "1" "$(count "Tarnu couldn't start this pack in time. Turn it off and on to try again." "$out")"
check "stopAll returns five seconds later" "15100" "$(done_at stopAll "$out")"
check "with one paste publication" "1" "$(count '"call":"checkStatusChanged"' "$out")"

out=$(scenario "{\"guards\":[{\"id\":$pack,\"startMs\":3000}],\"settings\":{\"enabled\":[$pack,true]},
 \"steps\":[[\"startEnabled\"],[\"install\",{\"id\":$pack}],[\"advance\",4000],[\"uninstall\",$pack],[\"uninstall\",\"plugin.public.c.z\"],[\"install\",\"paste\"]]}")
check "an old start ending at 3 s lets the new one on" "3000" "$(at plugin.public.c.a on "$out")"
check "uninstalled: off" "4000" "$(at plugin.public.c.a off "$out" | tr ' ' '\n' | tail -1)"
check "uninstall without a guard drops its community" "1" "$(count '"call":"communityShown","pack":"plugin.public.c.z","shown":false' "$out")"
check "installing a built-in answers false" "1" "$(count '"done":"install","t":4000,"value":false' "$out")"

# --- Bad scripts ----------------------------------------------------------------
status=0
scenario '{"guards":[{"id":"repo","start":"sometimes"}]}' >/dev/null 2>&1 || status=$?
check "an unknown start exits 2" "2" "$status"
status=0
scenario '{"steps":[["start"]]}' >/dev/null 2>&1 || status=$?
check "a start without a guard exits 2" "2" "$status"
finish
