#!/bin/sh
# The repository gate installers end to end, in a temporary home with the
# real git: the clone-check template runs a stub checker on a fresh clone and
# chains the user's own post-checkout hook; its status follows changes and
# ensure repairs them; the editor hardening edits a settings file in place
# and gives it back byte for byte; the teardown removes everything.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"
if ! command -v git >/dev/null 2>&1; then
  echo "SKIP: git is not installed"
  exit 0
fi

home="$tmp/home"
mkdir -p "$home"
HOME="$home"
GIT_CONFIG_GLOBAL="$home/gitconfig"
GIT_CONFIG_NOSYSTEM=1
export HOME GIT_CONFIG_GLOBAL GIT_CONFIG_NOSYSTEM
unset GIT_DIR GIT_WORK_TREE GIT_COMMON_DIR GIT_CONFIG_PARAMETERS GIT_CONFIG_COUNT XDG_CONFIG_HOME || true

# The checker: records its arguments, one a line.
stub="$tmp/stub check"
cat > "$stub" <<'SH'
#!/bin/sh
printf '%s\n' "$@" >> "$HOME/../checked"
SH
chmod +x "$stub"
gate() { "$probe" gate "$1" --home "$home" --check "$stub"; }
field() { sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p"; }

# The user's own template, with a post-checkout hook of theirs.
mkdir -p "$tmp/mine/hooks"
cat > "$tmp/mine/hooks/post-checkout" <<'SH'
#!/bin/sh
echo "$3" >> "$HOME/../mine-ran"
SH
chmod +x "$tmp/mine/hooks/post-checkout"
git config --global init.templateDir "$tmp/mine"

check "status before" notInstalled "$(gate status | field status)"
check "install" installed "$(gate install | field status)"
check "one include line" 1 "$(git config --global --get-all include.path | wc -l | tr -d ' ')"
check "own template kept" "$tmp/mine" "$(git config --global --no-includes --get init.templateDir)"
gitdir="$home/Library/Application Support/Tarnu/git"
check "template in force" "$gitdir/template" "$(git config --get init.templateDir)"

git init -q -b main "$tmp/src"
git -C "$tmp/src" -c user.email=t@example.invalid -c user.name=t commit -q --allow-empty -m first
git clone -q "$tmp/src" "$tmp/dst"
check "checker arguments" "repo|--hook|--|$tmp/dst" "$(tr '\n' '|' < "$tmp/checked" | sed 's/|$//')"
check "own hook chained" 1 "$(cat "$tmp/mine-ran")"
# The clone's copy of the template hook, and the earlier hook chained beside
# it, are no hooks of the project.
check "fresh clone scans clean" 0 \
  "$("$probe" repo scan "$tmp/dst" | python3 -c 'import json,sys; print(json.load(sys.stdin)["risk"])')"

rm -f "$tmp/checked" "$tmp/mine-ran"
TARNU_NO_REPO_CHECK=1 git clone -q "$tmp/src" "$tmp/dst2"
check "skipped on request" no "$([ -e "$tmp/checked" ] && echo yes || echo no)"
check "own hook still runs" 1 "$(cat "$tmp/mine-ran")"

# A checkout that is not a fresh clone does not run the checker.
git -C "$tmp/dst" checkout -q -b other
check "no check on later checkouts" no "$([ -e "$tmp/checked" ] && echo yes || echo no)"

# The user's template changes: stale; ensure copies it again.
echo '*.tmp' > "$tmp/mine/exclude-me"
out="$(gate status)"
check "stale" stale "$(printf '%s' "$out" | field status)"
check "stale source" "$tmp/mine" "$(printf '%s' "$out" | field source)"
check "ensure stale" installed "$(gate ensure | field status)"
check "copied again" '*.tmp' "$(cat "$gitdir/template/exclude-me")"

# A hook file is edited: needs repair; ensure writes it back.
printf '#!/bin/sh\nexit 0\n' > "$gitdir/template/hooks/post-checkout"
check "needs repair" needsRepair "$(gate status | field status)"
check "ensure repair" installed "$(gate ensure | field status)"
check "installing again" installed "$(gate install | field status)"
check "still one include line" 1 "$(git config --global --get-all include.path | wc -l | tr -d ' ')"

rm -f "$tmp/checked"
git clone -q "$tmp/src" "$tmp/dst3"
check "checked after repair" "$tmp/dst3" "$(tail -n 1 "$tmp/checked")"

# core.hooksPath set: git ignores template hooks, so the check cannot work.
git config --global core.hooksPath /nowhere
check "blocked" "unavailable hooksPath" "$(out="$(gate status)"; echo "$(printf '%s' "$out" | field status) $(printf '%s' "$out" | field reason)")"
git config --global --unset core.hooksPath

# ---- editor hardening ---------------------------------------------------------
settings="$home/.config/Cursor/User/settings.json"
mkdir -p "$(dirname "$settings")"
printf '{\n\t// my font\n\t"editor.fontSize": 14, /* big */\n\n\t"task.allowAutomaticTasks": "on"\n}\n' > "$settings"
cp "$settings" "$tmp/settings.before"
"$probe" editor harden --home "$home" --editor cursor >/dev/null
printf '{\n\t// tarnu:editor-guard v2 security.workspace.trust.enabled (added by Tarnu; to undo, delete this line and the next)\n\t"security.workspace.trust.enabled": true,\n\t// my font\n\t"editor.fontSize": 14, /* big */\n\n\t// tarnu:editor-guard v2 task.allowAutomaticTasks was "on" (added by Tarnu; to undo, delete this line and set the next one back to "on")\n\t"task.allowAutomaticTasks": "off"\n}\n' > "$tmp/settings.expected"
check "hardened byte for byte" same "$(cmp -s "$settings" "$tmp/settings.expected" && echo same || echo differs)"
"$probe" editor status --home "$home" | grep -q '"cursor.workspaceTrust":{"state":"added"}' || { echo "FAIL status added"; failures=$((failures + 1)); }
"$probe" editor unharden --home "$home" --editor cursor >/dev/null
check "restored byte for byte" same "$(cmp -s "$settings" "$tmp/settings.before" && echo same || echo differs)"

# A blank file: its content is recorded and comes back.
printf '// nothing yet\n' > "$settings"
"$probe" editor harden --home "$home" --editor cursor >/dev/null
record="$home/Library/Application Support/Tarnu/editor-settings.json"
check "blank recorded" yes "$(grep -q 'b64:' "$record" && echo yes || echo no)"
"$probe" editor unharden --home "$home" --editor cursor >/dev/null
check "blank restored" '// nothing yet' "$(cat "$settings")"
check "record gone" no "$([ -e "$record" ] && echo yes || echo no)"

# ---- teardown -----------------------------------------------------------------
printf '{\n    "a": 1\n}\n' > "$settings"
cp "$settings" "$tmp/settings.before"
"$probe" editor harden --home "$home" --editor cursor >/dev/null
mkdir -p "$home/.config/Code/User"
"$probe" editor harden --home "$home" --editor vscode >/dev/null
check "teardown" '{"left":[]}' "$(gate teardown)"
check "include lines gone" 0 "$(git config --global --get-all include.path | wc -l | tr -d ' ')"
check "git folder gone" no "$([ -e "$gitdir" ] && echo yes || echo no)"
check "settings restored" same "$(cmp -s "$settings" "$tmp/settings.before" && echo same || echo differs)"
check "created settings removed" no "$([ -e "$home/.config/Code/User/settings.json" ] && echo yes || echo no)"
check "own template untouched" "$tmp/mine" "$(git config --global --get init.templateDir)"
check "status after teardown" notInstalled "$(gate status | field status)"

finish
