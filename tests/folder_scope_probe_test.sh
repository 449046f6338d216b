#!/bin/sh
# The checkup folder scope and the checkup guard order through the probe: a
# home built here with the three roots, links, missing files and a NUL byte,
# another volume at /dev/shm, and the order of a checkup run's guards.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

root="$(cd "$tmp" && pwd -P)"
h="$root/home"
mkdir -p "$h/Desktop/a" "$h/Documents" "$h/Downloads" "$h/Projects" "$root/elsewhere/app"
printf 'x' > "$h/Desktop/note.txt"
ln -s "$root/elsewhere/app" "$h/Projects/app"
ln -s "$root/elsewhere" "$h/Desktop/out"

scope() { "$probe" host folder-scope --home "$h" "$@"; }
approved() { scope --approve desktop,documents "$@"; }
omitted() { printf '{"answer":{"omitted":{%s}}}' "${1:+\"label\":\"$1\"}"; }
admitted() { printf '{"answer":{"admitted":{"url":"file://%s"}}}' "$1"; }

# --- Approved roots --------------------------------------------------------
check "approved Desktop" "$(admitted "$h/Desktop/")" "$(approved item "$h/Desktop" --directory)"
check "a file in it" "$(admitted "$h/Desktop/note.txt")" "$(approved item "$h/Desktop/note.txt")"
check "a missing file in it" '{"answer":{"absent":{}}}' "$(approved item "$h/Desktop/gone.txt")"
check "watched, absent from desktop" '{"absentFrom":"desktop","answer":{"absent":{}}}' \
  "$(approved watched "$h/Desktop/gone.txt")"
check "a file where a folder is asked" '{"answer":{"absent":{}}}' "$(approved item "$h/Desktop/note.txt" --directory)"
check "a .. inside the root" "$(omitted desktop)" "$(approved item "$h/Desktop/a/../note.txt")"
check "a link inside the root" "$(omitted desktop)" "$(approved item "$h/Desktop/out/app" --directory)"
check "a missing folder of an approved root" "$(omitted documents)" "$(approved directory "$h/Documents/none")"

# --- Unapproved roots and home ---------------------------------------------
check "unapproved, missing too" "$(omitted desktop)" "$(scope item "$h/Desktop/gone.txt")"
check "unapproved watched" '{"absentFrom":null,"answer":{"omitted":{"label":"desktop"}}}' \
  "$(scope watched "$h/Desktop/gone.txt")"
check "unapproved Downloads" "$(omitted downloads)" "$(approved item "$h/Downloads" --directory)"
check "home itself" "$(omitted)" "$(approved item "$h" --directory)"
check "home watched" '{"absentFrom":null,"answer":{"omitted":{}}}' "$(approved watched "$h")"
check "a missing folder elsewhere in home" "$(omitted)" "$(approved directory "$h/Projects/none")"

# --- Links and missing files outside the roots -----------------------------
check "a link to a folder on the startup disk" "$(admitted "$root/elsewhere/app/")" \
  "$(scope item "$h/Projects/app" --directory)"
check "its folder answer" "$(admitted "$root/elsewhere/app/")" "$(scope directory "$h/Projects/app")"
check "a missing file through it" '{"answer":{"absent":{}}}' "$(scope item "$h/Projects/app/none")"
ln -s "$h" "$root/homelink"
check "a home given through a link" "$(admitted "$h/Desktop/note.txt")" \
  "$("$probe" host folder-scope --home "$root/homelink" --approve desktop item "$root/homelink/Desktop/note.txt")"
check "a home that does not exist" "$(omitted)" \
  "$("$probe" host folder-scope --home "$root/none" item "$root/elsewhere/app" --directory)"

# --- Another volume --------------------------------------------------------
if [ -d /dev/shm ] && [ "$(stat -c %d /dev/shm)" != "$(stat -c %d /)" ]; then
  check "/dev/shm is not read" "$(omitted)" "$(scope item /dev/shm --directory)"
  check "/dev/shm may be watched" '{"absentFrom":null,"answer":{"admitted":{"url":"file:///dev/shm/"}}}' \
    "$(scope watched /dev/shm)"
fi

# --- A NUL byte (given in a file URL as %00) --------------------------------
check "NUL item" "$(omitted)" "$(approved item "file://$h/Desktop%00/note.txt")"
check "NUL directory" "$(omitted)" "$(approved directory "file://$h/Projects/app%00")"
check "NUL watched" '{"absentFrom":null,"answer":{"omitted":{}}}' "$(approved watched "file://$h/Projects/app%00")"
check "NUL root stays a text match" '{"answer":"desktop"}' "$(scope root "file://$h/Desktop/%00")"

# --- Root matches ----------------------------------------------------------
check "data volume and case folded" '{"answer":"desktop"}' "$(scope root "/System/Volumes/Data$h/desktop/a")"
check "a longer name is no root" '{"answer":null}' "$(scope root "$h/Desktopper")"

code=0
scope --approve Desktop item "$h" >/dev/null 2>&1 || code=$?
check "a label is its exact raw text" 2 "$code"

# --- Guard order -----------------------------------------------------------
order() { "$probe" host checkup-order --candidates downloads,seeds,repo --eligible downloads,repo "$@"; }
check "all" '{"order":["repo","downloads"]}' "$(order --order repo,paste --all)"
check "first run ignores the allowed set" '{"order":["repo","downloads"]}' "$(order --order repo,paste --first-run seeds)"
check "only, unregistered too" '{"order":["seeds","wallet"]}' "$(order --order repo,paste --only seeds,wallet)"
check "a preferred id once" '{"order":["repo","downloads"]}' "$(order --order repo,repo --all)"
check "only: the rest in canonical order" '{"order":["repo","paste","wallet","plugin.public.acme.rules"]}' \
  "$(order --order '' --only plugin.public.acme.rules,wallet,repo,paste)"
code=0
order --all --only repo >/dev/null 2>&1 || code=$?
check "one selection" 2 "$code"

finish
