#!/bin/sh
# Notices raised through a guard's sink in a scripted guard host: the
# application's answers (held quietly, worktree joins, trusted packs), the
# lanes a notice takes and the callback lines that name their arguments.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

scenario() { printf '%s' "$1" | "$probe" host scenario; }
count() { printf '%s\n' "$2" | grep -c -- "$1" || true; }
id() { printf '00000000-0000-4000-8000-%012d' "$1"; }

pack=plugin.public.c.a
file='{"file":{"_0":"file:///home/ann/x"}}'
# The project exists: a shown notice whose project is gone leaves.
mkdir -p "$tmp/src/app"
project="{\"project\":{\"root\":\"file://$tmp/src/app/\"}}"

# --- Lanes and quiet answers ---------------------------------------------------------
out=$(scenario "{\"app\":{\"holdsQuietly\":true,\"communityTrusted\":true},\"guards\":[\"$pack\"],
 \"settings\":{\"enabled\":[\"$pack\",true]},
 \"steps\":[[\"startEnabled\"],
  [\"raise\",\"$pack\",{\"guardID\":\"$pack\",\"kind\":\"packRule\",\"risk\":3,\"subject\":$file}],
  [\"raise\",\"downloads\",{\"guardID\":\"downloads\",\"kind\":\"other\",\"risk\":1,\"subject\":$file}],
  [\"raise\",\"downloads\",{\"guardID\":\"downloads\",\"kind\":\"other\",\"risk\":1,\"budgetLane\":{\"reviewOnly\":{}},\"subject\":{\"shell\":{}}}]]}")
check "the pack's notice through its sink takes the community lane" "1" \
  "$(count "\"guard\":\"$pack\",\"lane\":{\"community\":\"$pack\"},\"presents\":true" "$out")"
check "a pack is asked about by its guard id" "1" "$(count "\"call\":\"communityTrusted\",\"pack\":\"$pack\"" "$out")"
check "a pack's notice is never held quietly" "0" "$(count "\"holdsQuietly\",\"id\":\"$(id 1)\"" "$out")"
check "the application holds an own notice quietly" "1" "$(count "\"answer\":true,\"call\":\"holdsQuietly\",\"id\":\"$(id 2)\"" "$out")"
check "a review-only notice is not asked about" "0" "$(count "\"holdsQuietly\",\"id\":\"$(id 3)\"" "$out")"
check "quiet and review-only notices are observed not presenting" "2" \
  "$(count '"guard":"downloads","lane":"own","presents":false' "$out")"
check "every notice is presented by id" "$(id 1) $(id 2) $(id 3)" \
  "$(printf '%s\n' "$out" | grep '"call":"presentNotice"' | sed 's/.*"id":"\([^"]*\)".*/\1/' | tr '\n' ' ' | sed 's/ $//')"

# --- Worktree joins ---------------------------------------------------------------------
repo() { printf '{"guardID":"repo","kind":"other","risk":2,"contentKey":"%s","subject":%s,"worktree":"%s/src"}' "$1" "$project" "$tmp"; }
out=$(scenario "{\"app\":{\"joinRepoWorktree\":\"joined\"},\"settings\":{\"enabled\":[\"repo\",true]},
 \"steps\":[[\"raise\",\"repo\",$(repo v1)],[\"raise\",\"repo\",$(repo v2)],[\"dump\"]]}")
check "both notices of the worktree join it" "2" "$(count '"call":"joinRepoWorktree"' "$out")"
check "each join is finished as accepted" "$(id 0) $(id 1)" \
  "$(printf '%s\n' "$out" | grep '"accepted":true,"call":"finishRepoWorktreeJoin"' | sed 's/.*"id":"\([^"]*\)".*/\1/' | tr '\n' ' ' | sed 's/ $//')"
check "a joined notice charges no budget" "0" "$(count '"call":"admissionObserved"' "$out")"
check "joined notices wait as shown" "1" "$(count "\"shownUnhandled\":\[\"$(id 0)\",\"$(id 1)\"\]" "$out")"

out=$(scenario "{\"app\":{\"joinRepoWorktree\":\"refused\"},\"settings\":{\"enabled\":[\"repo\",true]},
 \"steps\":[[\"raise\",\"repo\",$(repo v1)]]}")
check "a refused join is shown on its own" "1" "$(count "\"call\":\"presentNotice\",\"id\":\"$(id 0)\"" "$out")"
check "and not finished" "0" "$(count '"call":"finishRepoWorktreeJoin"' "$out")"

# --- The held count and a checkup visit ---------------------------------------------------
ext() { printf '{"guardID":"downloads","kind":"other","risk":1,"subject":{"file":{"_0":"file:///home/ann/%s"}}}' "$1"; }
out=$(scenario "{\"steps\":[[\"raise\",\"downloads\",$(ext a),\"external\"],[\"raise\",\"downloads\",$(ext b),\"external\"],
  [\"raise\",\"downloads\",$(ext c),\"external\"],[\"heldCount\"],[\"acknowledgeCheckupVisit\"],[\"heldCount\"]]}")
done_value() { printf '%s\n' "$out" | grep "\"done\":\"$1\"" | sed -n "${2}p" | sed 's/.*"value":\(.*\)}/\1/'; }
check "the third external notice is held and counted" '{"count":1,"revision":1}' "$(done_value heldCount 1)"
check "a visit empties the count and raises its revision" '{"count":0,"revision":2}' "$(done_value acknowledgeCheckupVisit 1)"
check "which the snapshot then reads" '{"count":0,"revision":2}' "$(done_value heldCount 2)"
check "the visit publishes once" "1" "$(printf '%s\n' "$out" | sed -n '/"done":"acknowledgeCheckupVisit"/,$p' | grep -c '"call":"digestChanged"' || true)"

# --- A bad step ---------------------------------------------------------------------------
set +e
printf '%s' '{"steps":[["raise","downloads"]]}' | "$probe" host scenario >/dev/null 2>&1
status=$?
set -e
check "a raise without its notice exits 2" "2" "$status"
finish
