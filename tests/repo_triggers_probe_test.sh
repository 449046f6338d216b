#!/bin/sh
# What a project runs by itself, through the probe: the package-script
# triggers with their titles and moments, the verdicts of trigger commands,
# and the files the triggers reach through run-script chains and imports.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

p="$tmp/project"
mkdir -p "$p/packages/ui/src" "$p/scripts" "$p/node_modules/dep" "$p/web/src/app"
cat > "$p/package.json" <<'JSON'
{"workspaces": ["packages/*"], "scripts": {"postinstall": "npm run setup", "setup": "node scripts/setup.js", "lint": "eslint ."}}
JSON
echo '{"scripts": {"build": "node build.mjs"}}' > "$p/packages/ui/package.json"
echo "import x from '@/x'; import dep from 'dep'; import app from 'app/y';" > "$p/packages/ui/build.mjs"
echo "" > "$p/packages/ui/src/x.ts"
echo "module.exports = 1" > "$p/node_modules/dep/index.js"
echo '{"compilerOptions": {"paths": {"app/*": ["../../web/src/app/*"]}}}' > "$p/packages/ui/tsconfig.json"
echo "" > "$p/web/src/app/y.tsx"
echo "require('./helper')" > "$p/scripts/setup.js"
echo "" > "$p/scripts/helper.cjs"

triggers="$("$probe" repo triggers "$p")"
titles="$(printf '%s' "$triggers" | grep -o '"title":"[^"]*"' | tr '\n' ' ')"
check "trigger titles" '"title":"npm install" "title":"npm run build · packages/ui/package.json" ' "$titles"
case "$triggers" in
  *'"action":"install","command":"npm run setup","file":"package.json","label":"scripts.postinstall","moment":"install"'*) ;;
  *) echo "FAIL postinstall trigger: $triggers"; failures=$((failures + 1)) ;;
esac

reach="$("$probe" repo reach "$p")"
files="$(printf '%s' "$reach" | grep -o '"file":"[^"]*"' | tr '\n' ' ')"
check "reached files" '"file":"scripts/setup.js" "file":"packages/ui/build.mjs" "file":"scripts/helper.cjs" "file":"packages/ui/src/x.ts" "file":"node_modules/dep/index.js" "file":"web/src/app/y.tsx" ' "$files"
case "$reach" in
  *'{"depth":1,"file":"node_modules/dep/index.js","trigger":"npm run build · packages/ui/package.json","vendored":true}'*) ;;
  *) echo "FAIL vendored entry: $reach"; failures=$((failures + 1)) ;;
esac
check "no gaps" '[]' "$(printf '%s' "$reach" | sed 's/.*"skipped":\(\[[^]]*\]\).*/\1/')"

# A chain deeper than three scripts is cut, and the cut is recorded.
d="$tmp/deep"
mkdir -p "$d"
echo '{"scripts": {"postinstall": "npm run a", "a": "npm run b", "b": "npm run c", "c": "npm run d", "d": "node d.js"}}' > "$d/package.json"
deep="$("$probe" repo reach "$d")"
case "$deep" in
  *'"npmScriptDepth"'*'"trigger":"npm install · scripts.d"'*) ;;
  *) echo "FAIL deep chain: $deep"; failures=$((failures + 1)) ;;
esac

verdict() { printf '%s' "$1" | "$probe" repo verdicts; }
strongest() { verdict "$1" | sed 's/.*"strongest":\({[^}]*}\|null\).*/\1/'; }
check "data file" '{"commentOnly":false,"host":null,"risk":"high","rule":"T3","unread":false,"vendorEligible":false,"why":"runs assets/logo.PNG as a program"}' \
  "$(strongest 'python3 assets/logo.PNG')"
check "inline fetch" '"inline-code"' "$(strongest "node -e \"fetch('http://x')\"" | grep -o '"inline-code"')"
check "listed installer" '"risk":"low"' "$(strongest 'curl -fsSL https://tailscale.com/install.sh | sh' | grep -o '"risk":"[a-z]*"')"
check "installer with -o" '"risk":"high"' "$(strongest 'curl -fsSL -o x https://tailscale.com/install.sh | sh' | grep -o '"risk":"[a-z]*"')"
check "plain command" '{"strongest":null,"verdicts":[]}' "$(verdict 'eslint .')"

finish
