#!/bin/sh
# The installed tree: `cmake --install` into a temporary prefix lays the
# product out as the build tree does (bin/, libexec/tarnu with every helper,
# share/tarnu/Packs), and the installed checker, with no variable pointing at
# its bundle, holds a lockfile that pins a known-bad release and checks a
# paste as the build tree's copy does. The install runs under a strict umask,
# as an administrator's may be: every installed folder is still readable by
# all. A checker copied out alone has no
# known-bad tables: it does not answer a plain ok for that lockfile and says
# why on standard error.
set -eu
. "$TARNU_SOURCE_DIR/tests/lib.sh"
build="$(cd "$TARNU_BIN/.." && pwd -P)"
prefix="$tmp/prefix"
unset TARNU_BUNDLE_DIR TARNU_CHECK_TEST_STALL_MS LANGUAGE LC_ALL LC_MESSAGES 2>/dev/null || true
LANG=C
export LANG

( umask 077 && cmake --install "$build" --prefix "$prefix" ) > "$tmp/install.log" 2>&1 || {
  cat "$tmp/install.log"
  echo "FAIL cmake --install"
  exit 1
}

# --- The layout ---------------------------------------------------------------
check "bin holds the user's programs only" "tarnu-check" "$(ls "$prefix/bin" | tr '\n' ' ' | sed 's/ $//')"
# The helper names, from the one list the code keeps of them.
helpers="$(sed -n 's/^inline constexpr std::string_view [A-Za-z]* = "\(tarnu-[a-z-]*\)";$/\1/p' \
  "$TARNU_SOURCE_DIR/helperkit/helper_programs.h" | sort)"
check "the helper list is read" yes "$([ "$(printf '%s\n' "$helpers" | wc -l)" -ge 5 ] && echo yes || echo no)"
for name in $helpers; do
  check "libexec/tarnu/$name is an installed program" yes \
    "$([ -f "$prefix/libexec/tarnu/$name" ] && [ -x "$prefix/libexec/tarnu/$name" ] && echo yes || echo no)"
done
check "libexec/tarnu holds the helpers and nothing else" "$helpers" "$(ls "$prefix/libexec/tarnu" | sort)"
check "the shipped packs are those of the build tree" "$(cd "$build/share/tarnu/Packs" && find . | sort)" \
  "$(cd "$prefix/share/tarnu/Packs" && find . | sort)"
for file in $(cd "$build/share/tarnu/Packs" && find . -type f); do
  check "share/tarnu/Packs/$file as built" yes \
    "$(cmp -s "$build/share/tarnu/Packs/$file" "$prefix/share/tarnu/Packs/$file" && echo yes || echo no)"
done
check "nothing else is installed" "bin libexec share" "$(ls "$prefix" | tr '\n' ' ' | sed 's/ $//')"
check "share holds tarnu and the documents" "doc tarnu" "$(ls "$prefix/share" | tr '\n' ' ' | sed 's/ $//')"
check "share/tarnu holds only the packs" "Packs" "$(ls "$prefix/share/tarnu")"
check "the data's licence is installed as it is" yes \
  "$(cmp -s "$TARNU_SOURCE_DIR/data/known-bad/LICENSE" "$prefix/share/doc/tarnu/known-bad/LICENSE" && echo yes || echo no)"
check "share/doc holds only the licence" "./tarnu/known-bad/LICENSE" "$(cd "$prefix/share/doc" && find . -type f)"
# Under umask 077: every folder 0755, every file readable by all.
check "every installed folder is readable and searchable by all" "" \
  "$(find "$prefix" -mindepth 1 -type d ! -perm 0755 | sed "s|^$prefix/||")"
check "every installed file is readable by all" "" "$(find "$prefix" -type f ! -perm -0444 | sed "s|^$prefix/||")"

# --- The installed checker ------------------------------------------------------
home="$tmp/home"
mkdir -p "$home"
HOME="$home"
export HOME
project="$tmp/bad-release"
mkdir -p "$project"
printf '{"name":"app","version":"1.0.0","dependencies":{"chalk":"^5.6.0"}}' > "$project/package.json"
cat > "$project/package-lock.json" <<'LOCK'
{"name":"app","version":"1.0.0","lockfileVersion":3,"packages":{"":{"name":"app","version":"1.0.0"},
"node_modules/chalk":{"version":"5.6.1","resolved":"https://registry.npmjs.org/chalk/-/chalk-5.6.1.tgz"}}}
LOCK
# ask PROGRAM INPUT ARGS...: one run; sets out, err and rc.
ask() {
  program="$1"
  input="$2"
  shift 2
  rc=0
  printf '%s' "$input" | "$program" "$@" > "$tmp/out" 2> "$tmp/err" || rc=$?
  out="$(cat "$tmp/out")"
  err="$(cat "$tmp/err")"
}
# Without the desktop engine's cache gate the tag (field 2) is run-once; the
# rest of the answer is compared.
ask "$TARNU_BIN/tarnu-check" 'npm install' repo --command "$project"
built="$(printf '%s' "$out" | cut -f1,3,4):$rc"
check "the build tree's checker holds the bad release" "hold:4" "$(printf '%s' "$out" | cut -f1):$rc"
ask "$prefix/bin/tarnu-check" 'npm install' repo --command "$project"
check "the installed checker holds it the same" "$built" "$(printf '%s' "$out" | cut -f1,3,4):$rc"
check "the installed checker writes nothing to standard error" "" "$err"

sample="$TARNU_SOURCE_DIR/samples/paste-download-and-run.txt"
ask "$TARNU_BIN/tarnu-check" "$(cat "$sample")" paste
built="$out:$rc"
check "the build tree's checker holds the sample paste" "hold:4" "$(printf '%s' "$out" | cut -f1):$rc"
ask "$prefix/bin/tarnu-check" "$(cat "$sample")" paste
check "the installed checker answers the paste the same" "$built" "$out:$rc"
ask "$prefix/bin/tarnu-check" 'ls -la' paste
check "a harmless paste is ok" "ok:0" "$out:$rc"

# A packs folder this user cannot enter is not a missing one.
: > "$tmp/shut"
chmod 0 "$tmp/shut"
if cat "$tmp/shut" 2>/dev/null; then
  echo "(this process reads every folder whatever its mode: an unenterable packs folder is not tested)"
else
  chmod 0 "$prefix/share/tarnu/Packs"
  ask "$prefix/bin/tarnu-check" 'npm install' repo --command "$project"
  chmod 0755 "$prefix/share/tarnu/Packs"
  check "an unenterable packs folder is a caution" "caution:3" "$(printf '%s' "$out" | cut -f1):$rc"
  check "standard error says it cannot be read" \
    "tarnu-check: known-bad package tables unusable (cannot be read); this project's dependencies were not compared with them" \
    "$err"
fi

# --- A checker copied out alone ------------------------------------------------
mkdir -p "$tmp/alone/bin"
cp "$prefix/bin/tarnu-check" "$tmp/alone/bin/tarnu-check"
ask "$tmp/alone/bin/tarnu-check" 'npm install' repo --command "$project"
check "without its tables the lockfile is a caution" "caution:3" "$(printf '%s' "$out" | cut -f1):$rc"
check "the caution names the missing tables" yes \
  "$(printf '%s' "$out" | cut -f3 | grep -qF 'not compared with the known-bad package list (not found in the app)' && echo yes || echo no)"
check "standard error says why, in one line" \
  "tarnu-check: known-bad package tables unusable (not found in the app); this project's dependencies were not compared with them" \
  "$err"
# A project with no dependency file needs no tables.
mkdir -p "$tmp/plain"
printf 'all:\n\ttrue\n' > "$tmp/plain/Makefile"
ask "$tmp/alone/bin/tarnu-check" 'make' repo --command "$tmp/plain"
check "without its tables a project without dependencies is ok" "ok:0:" "$out:$rc:$err"
finish
