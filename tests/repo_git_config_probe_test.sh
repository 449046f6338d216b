#!/bin/sh
# A project's own git configuration through the probe: the strict re-read
# the gate makes while a git command waits, the configuration reader, and
# the git configuration collector.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

gitq() {  # gitq DIR ARGS...: git without the user's or the system's settings
  _dir="$1"
  shift
  (cd "$_dir" && GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git "$@" >/dev/null 2>&1)
}

mkdir -p "$tmp/plain" "$tmp/monitor" "$tmp/pointer/sub/.git" "$tmp/home"
gitq "$tmp/plain" init -q .
check "plain repository" '{"answer":"clear"}' "$("$probe" repo reread "$tmp/plain")"

gitq "$tmp/monitor" init -q .
gitq "$tmp/monitor" config core.fsmonitor .git/fsmon.sh
check "file-system monitor" '{"answer":"stillRuns"}' "$("$probe" repo reread "$tmp/monitor")"

printf 'gitdir:sub/.git\n' > "$tmp/pointer/.git"
printf '[core]\n\tbare = false\n' > "$tmp/pointer/sub/.git/config"
check "pointer without a blank" '{"answer":"inconclusive"}' "$("$probe" repo reread "$tmp/pointer")"
printf 'gitdir: sub/.git\n' > "$tmp/pointer/.git"
check "pointer with a blank" '{"answer":"clear"}' "$("$probe" repo reread "$tmp/pointer")"

triggers="$("$probe" repo git-triggers "$tmp/monitor")"
case "$triggers" in
  *'{"command":".git/fsmon.sh","file":".git/config","label":"core.fsmonitor","reason":"core.fsmonitor","title":".git/config"}'*) ;;
  *) echo "FAIL fsmonitor trigger: $triggers"; failures=$((failures + 1)) ;;
esac

check "no repository" '{"answer":"inconclusive"}' "$("$probe" repo reread "$tmp/home")"

check "configuration text" '{"commands":1,"runsCommand":2,"settings":3,"strict":true}' \
  "$(printf '[core]\n\tfsmonitor = ./x.sh\n\tgitProxy = p\n[alias]\n\tst = status\n' | "$probe" repo git-config)"
check "strict check" '{"commands":0,"runsCommand":0,"settings":1,"strict":false}' \
  "$(printf '[core]\n\tbare # yes\n' | "$probe" repo git-config)"

finish
