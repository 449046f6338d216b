#!/bin/sh
# The project snapshot through the probe: the walk's order, links out of the
# project and link loops, unreadable folders and their cap, a passed
# deadline, the stamp lines and fingerprints, and root finding.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

p="$tmp/project"
mkdir -p "$p/a" "$p/b" "$p/node_modules/dep" "$p/docs/next"
echo 1 > "$p/a/1"; echo 2 > "$p/a/2"; echo 1 > "$p/b/1"; echo 2 > "$p/b/2"; echo z > "$p/z"
echo x > "$p/node_modules/dep/index.js"
echo d > "$p/docs/next/page.md"
ln -s next "$p/docs/latest"
ln -s /etc "$p/b/etc"
ln -s .. "$p/a/up"
ln -s ../a "$p/a/self"
ln -s gone "$p/dangling"

walk="$("$probe" repo walk "$p")"
files="$(printf '%s' "$walk" | sed 's/.*"files":\(\[[^]]*\]\).*/\1/')"
check "walk order" '["z","a/1","a/2","b/1","b/2","docs/latest/page.md","docs/next/page.md"]' "$files"
refused="$(printf '%s' "$walk" | sed 's/.*"refusedLinks":\(\[[^]]*\]\).*/\1/')"
check "refused links" '["b/etc"]' "$refused"
skipped="$(printf '%s' "$walk" | sed 's/.*"skipped":\(\[[^]]*\]\).*/\1/')"
check "complete walk" '[]' "$skipped"

# A deadline already passed: the walk lists nothing.
late="$("$probe" repo walk "$p" --deadline-ms 0)"
check "passed deadline" '[]' "$(printf '%s' "$late" | sed 's/.*"files":\(\[[^]]*\]\).*/\1/')"
check "passed deadline token" '["walk"]' "$(printf '%s' "$late" | sed 's/.*"skipped":\(\[[^]]*\]\).*/\1/')"

# 65 folders that cannot be listed: 64 tokens, then one more-unread token.
u="$tmp/unreadable"
mkdir -p "$u"
i=100
while [ "$i" -lt 165 ]; do mkdir "$u/shut$i"; chmod 000 "$u/shut$i"; i=$((i + 1)); done
if ls "$u/shut100" >/dev/null 2>&1; then
  echo "(permissions are not checked here: unreadable folders not tested)"
else
  out="$("$probe" repo walk "$u")"
  tokens="$(printf '%s' "$out" | sed 's/.*"skipped":\[\([^]]*\)\].*/\1/' | tr ',' '\n')"
  check "token count" 65 "$(printf '%s\n' "$tokens" | wc -l | tr -d ' ')"
  check "first token" '"unreadable:shut100/"' "$(printf '%s\n' "$tokens" | sed -n 1p)"
  check "last token" '"more-unread-directories"' "$(printf '%s\n' "$tokens" | sed -n 65p)"
fi
chmod -R 700 "$u"

# Stamps and fingerprints.
e="$tmp/empty"
mkdir "$e"
check "stamped set" '490' "$("$probe" repo stamps "$e" | sed 's/.*"count":\([0-9]*\).*/\1/')"
check "empty fingerprint" '{"fingerprint":"d568b2a644ebe6c9a7e986f450608245","trusted":"d568b2a644ebe6c9a7e986f450608245"}' \
  "$("$probe" repo fingerprint "$e")"
echo '{}' > "$p/package.json"
first="$("$probe" repo fingerprint "$p")"
check "unchanged tree" "$first" "$("$probe" repo fingerprint "$p")"
echo '{"name":"x"}' > "$p/package.json"
if [ "$first" = "$("$probe" repo fingerprint "$p")" ]; then
  echo "FAIL changed stamped file: the fingerprint stayed $first"
  failures=$((failures + 1))
fi
line="$("$probe" repo stamps "$p" | tr ',' '\n' | grep '"package.json|' || true)"
case "$line" in
  '"package.json|13|'*) ;;
  *) echo "FAIL package.json stamp: $line"; failures=$((failures + 1)) ;;
esac

# Root finding.
h="$tmp/home"
mkdir -p "$h/p/.git" "$h/p/a/b" "$h/notes/x"
echo '{}' > "$h/p/a/package.json"
mkdir "$h/.git"
check "root above markers" "{\"root\":\"$h/p\"}" "$("$probe" repo root "$h/p/a/b" --home "$h")"
check "home is no root" '{"root":null}' "$("$probe" repo root "$h/notes/x" --home "$h")"

finish
