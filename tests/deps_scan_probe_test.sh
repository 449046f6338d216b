#!/bin/sh
# The dependency pass through the probe: a project folder walked as a scan
# walks it, its dependency files read and judged against the shipped
# known-bad tables, and the raw hits printed.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

# A whole-name entry and a name with version-specific entries, both from the
# shipped data.
bad="@aa-techops-ui/ping-authentication"
partial="@accordproject/concerto-linter"

mkdir -p "$tmp/binary"
printf '\001\002' > "$tmp/binary/bun.lockb"
check "binary lockfile alone" \
  '{"gaps":[],"hits":[{"advisory":null,"badIDs":[],"column":null,"evidenceFiles":[],"evidenceIncomplete":false,"file":"bun.lockb","highIDs":[],"host":null,"kind":"repoUntrustedSource","line":null,"package":null,"reason":null,"risk":1,"rule":"D3","trigger":null,"version":null,"versionUnconfirmed":false,"why":"dependencies are in a binary lockfile Tarnu cannot read"}],"tablesLoaded":false,"uncompared":0}' \
  "$("$probe" deps scan "$tmp/binary")"

mkdir -p "$tmp/two/web"
cat > "$tmp/two/package-lock.json" <<JSON
{"name":"app","lockfileVersion":3,"packages":{"":{"name":"app"},"node_modules/$bad":{"version":"1.0.0","resolved":"https://registry.npmjs.org/$bad/-/ping-authentication-1.0.0.tgz"}}}
JSON
cat > "$tmp/two/web/yarn.lock" <<YARN
"$bad@^1.0.0":
  version "1.0.0"
  resolved "https://registry.yarnpkg.com/$bad/-/ping-authentication-1.0.0.tgz"
YARN
out="$("$probe" deps scan "$tmp/two")"
check "one hit for two lockfiles" "1" "$(printf '%s' "$out" | grep -o '"rule":' | wc -l | tr -d ' ')"
check "D1 text" "1" \
  "$(printf '%s' "$out" | grep -c "\"rule\":\"D1\",\"trigger\":\"npm install · $bad · 2 lockfiles\",\"version\":null,\"versionUnconfirmed\":false,\"why\":\"depends on $bad, reported as malicious (OSV) · 2 lockfiles\"")"
check "both lockfiles are evidence" "1" \
  "$(printf '%s' "$out" | grep -c '"evidenceFiles":\["package-lock.json","web/yarn.lock"\]')"

mkdir -p "$tmp/unpinned"
printf '{"name":"app","dependencies":{"%s":"^3.0.0"}}' "$partial" > "$tmp/unpinned/package.json"
check "unpinned name is uncompared" "1" \
  "$("$probe" deps scan "$tmp/unpinned" | sed 's/.*"uncompared":\([0-9]*\).*/\1/')"
cat > "$tmp/unpinned/yarn.lock" <<YARN
"$partial@^3.0.0":
  version "3.0.0"
  resolved "https://registry.yarnpkg.com/$partial/-/concerto-linter-3.0.0.tgz"
YARN
check "pinned elsewhere is compared" "0" \
  "$("$probe" deps scan "$tmp/unpinned" | sed 's/.*"uncompared":\([0-9]*\).*/\1/')"

finish
echo "deps scan probe: all checks passed"
