#!/bin/sh
# How the repository guard spells and walks paths, and the user's skips,
# through the probe: the path below a watched folder, the cut at noisy
# folders, ignored folders, display folders, the walk below watched folders,
# the default folders, and skip coverage over real folders and git worktrees.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

# The path below a watched folder, by its lower-cased components.
rel() { "$probe" repo-paths relative --spelling /Users/dev/Projects "$1"; }
check "relative below" '["Demo","src"]' "$(rel /Users/dev/Projects/Demo/src)"
check "relative itself" '[]' "$(rel /users/DEV/projects)"
check "relative doubled separators" '[]' "$(rel //Users//dev/Projects/)"
check "relative prefix only" 'null' "$(rel /Users/dev/Projectsx)"
check "relative second spelling" '["x"]' \
  "$("$probe" repo-paths relative --spelling /Users/dev/Projects --spelling /private/var/work /private/var/work/x)"

# Noisy and ignored folders.
check "cut" '"/Users/a/p"' "$("$probe" repo-paths cut /Users/a/p/node_modules/x/build)"
check "cut case" '"/Users/a/p/Build"' "$("$probe" repo-paths cut /Users/a/p/Build)"
check "ignored" '"node_modules/y/build"' "$("$probe" repo-paths ignored --root /p /p/node_modules/y/build/z)"
check "ignored nested" '"sub/dist"' "$("$probe" repo-paths ignored --root /p /p/sub/dist/x)"
check "ignored node_modules" 'null' "$("$probe" repo-paths ignored --root /p /p/node_modules/x)"

# Display folders over a temporary tree.
top="$(cd "$tmp" && pwd -P)"
H="$top/Users/dev"
mkdir -p "$H/Library/x" "$H/Code/p" "$H/Documents/q" "$top/srv/app"
ln -s "$top/srv/app" "$H/Code/out"
disp() { home="$1"; shift; "$probe" repo-paths display --home "$home" "$@"; }
check "display home" 'null' "$(disp "$H" "$H")"
check "display top" 'null' "$(disp "$H" /)"
check "display above home" 'null' "$(disp "$H" "$top/Users")"
check "display Library" 'null' "$(disp "$H" "$H/Library")"
check "display in Library" 'null' "$(disp "$H" "$H/Library/x")"
check "display protected" 'null' "$(disp "$H" "$H/Documents/q")"
check "display missing" 'null' "$(disp "$H" "$H/Code/none")"
check "display project" "\"$H/Code/p\"" "$(disp "$H" "$H/Code/p/")"
check "display link outside" "\"$top/srv/app\"" "$(disp "$H" "$H/Code/out")"
check "display watched Library" "\"$H/Library/x\"" "$(disp "$H" --watch "$H/Library" "$H/Library/x")"

# The walk below watched folders follows no link.
W="$H/Code"
ln -s "$W/p" "$W/inner"
mkdir -p "$W/p/src"
below() { "$probe" repo-paths below --home "$H" --watch "$W" "$1"; }
check "below folder" "\"$W/p/src\"" "$(below "$W/p/src")"
check "below itself" "\"$W\"" "$(below "$W")"
check "below through a link inside" 'null' "$(below "$W/inner")"
check "below through a link inside, deeper" 'null' "$(below "$W/inner/src")"
check "below letter case" "\"$W/p\"" "$(below "$(printf '%s' "$W" | tr 'a-z' 'A-Z')/p")"

# Default folders.
mkdir -p "$top/Users/bare"
check "defaults bare home" "[\"$top/Users/bare/Downloads\"]" "$("$probe" repo-paths defaults --home "$top/Users/bare")"
mkdir -p "$H/Projects"
check "defaults" "[\"$H/Code\",\"$H/Projects\",\"$H/Downloads\"]" "$("$probe" repo-paths defaults --home "$H")"
last="$("$probe" repo-paths defaults --home "$H" | jq -r '.[-1]')"
check "defaults end with Downloads" "$H/Downloads" "$last"

# Skips, over folders that keep birth times.
S="$top/skip"
mkdir -p "$S/app/packages/ui" "$S/other"
if [ "$("$probe" repo-skips identity "$S/app")" = null ]; then
  finish
  echo "SKIP: no birth times on this volume; skip coverage not tried"
  exit 0
fi
# skips FOLDER ROOT...: the stored list with one skip listing the roots.
skips() {
  folder="$1"; shift
  roots=""
  for r in "$@"; do
    roots="$roots${roots:+,}{\"path\":\"$r\",\"id\":$("$probe" repo-skips identity "$r")}"
  done
  printf '[{"folder":"%s","roots":[%s],"coversNew":false}]' "$folder" "$roots"
}
covers() { "$probe" repo-skips covers --watch "$top" "$1" < "$tmp/skips.json"; }
skips "$S" "$S/app" > "$tmp/skips.json"
check "skip root" true "$(covers "$S/app")"
check "skip folder in a listed root" true "$(covers "$S/app/packages/ui")"
check "skip other project" false "$(covers "$S/other")"
mv "$S/app" "$S/renamed"
check "skip renamed in its folder" true "$(covers "$S/renamed")"
check "skip renamed, folder inside" true "$(covers "$S/renamed/packages/ui")"
mv "$S/renamed" "$top/moved"
check "skip moved out" false "$(covers "$top/moved")"
mkdir -p "$S/app"
check "skip cloned again" false "$(covers "$S/app")"
check "skip bad input" 2 "$(echo '[{"folder":"/a"}]' | "$probe" repo-skips covers /a >/dev/null 2>&1 || echo $?)"

# A worktree made by git is covered through its main checkout, unless the
# main checkout's gitdir file names another file.
export HOME="$top" GIT_CONFIG_NOSYSTEM=1
git -C "$S" init -q main
git -C "$S/main" -c user.name=t -c user.email=t@t commit -q --allow-empty -m init
git -C "$S/main" worktree add -q "$S/wt"
skips "$S" "$S/main" > "$tmp/skips.json"
check "worktree main" "\"$S/main\"" "$("$probe" repo-skips main "$S/wt")"
check "worktree covered" true "$(covers "$S/wt")"
gitdir="$S/main/.git/worktrees/wt/gitdir"
printf '%s\n' "$S/other/.git" > "$gitdir"
: > "$S/other/.git"
check "worktree gitdir names another file" false "$(covers "$S/wt")"
check "worktree main refused" null "$("$probe" repo-skips main "$S/wt")"

finish
