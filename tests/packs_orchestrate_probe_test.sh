#!/bin/sh
# The pack orchestrator through the probe's scripted run: retries of a pack
# not loaded yet, an unchanged pack installed once, the runtime's refusal,
# a strike-out whose trust goes before the guard is uninstalled, and strikes
# too few for one, which end without waiting for it.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

orchestrate() { "$probe" packs orchestrate; }

out="$(printf '%s' '{"records":[{"key":"public/x.y","load":["resource","resource","resource","resource","resource","ok"]}],"runtime":"admit","steps":[["reconcile"],["advance",5000],["advance",30000],["advance",120000],["advance",600000],["advance",600000]]}' | orchestrate)"
check "retry times" "0 5000 35000 155000 755000" "$(printf '%s\n' "$out" | grep 'not loaded yet' | sed 's/.*"t":\([0-9]*\).*/\1/' | tr '\n' ' ' | sed 's/ $//')"
check "retry numbers" "1 2 3 4 5" "$(printf '%s\n' "$out" | sed -n 's/.*retry \([0-9]*\) in.*/\1/p' | tr '\n' ' ' | sed 's/ $//')"
check "installed at last" '{"call":"install","key":"public/x.y","t":1355000}' "$(printf '%s\n' "$out" | tail -n 1)"

out="$(printf '%s' '{"records":[{"key":"public/x.y","load":["ok"]}],"runtime":"admit","steps":[["reconcile"],["reconcile"]]}' | orchestrate)"
check "installed once" '{"call":"install","key":"public/x.y","t":0}' "$out"

out="$(printf '%s' '{"records":[{"key":"public/x.y","load":["ok"]}],"runtime":"refuse","steps":[["reconcile"]]}' | orchestrate)"
check "refused once" 1 "$(printf '%s\n' "$out" | grep -c "the runtime refused its activation; does it ask the store's gate?")"

out="$(printf '%s' '{"records":[{"key":"public/x.y","load":["ok"],"coSigned":true}],"runtime":"admit","steps":[["reconcile"],["strike","public/x.y","trap"]]}' | orchestrate)"
check "trust before uninstall" '{"key":"public/x.y","t":0,"trusted":false}
{"call":"uninstall","key":"public/x.y","t":0}
{"t":0,"waiting":"public/x.y: disabled (did not run: trap)"}' "$(printf '%s\n' "$out" | tail -n 3)"

out="$(printf '%s' '{"records":[{"key":"public/x.y","load":["ok"]}],"runtime":"admit","steps":[["reconcile"],["strike","public/x.y","trap",2]]}' | orchestrate)"
check "two strikes end without a strike-out" '{"t":0,"waiting":"no strike-out"}' "$(printf '%s\n' "$out" | tail -n 1)"

set +e
printf '%s' '{"records":[{"key":"nokey"}]}' | orchestrate >/dev/null 2>&1
check "a bad script" 2 "$?"
set -e

finish
