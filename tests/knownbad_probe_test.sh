#!/bin/sh
# The known-bad package tables as the build ships them, the delta file's
# refusals and reading, and the repository cache gate's files and lock.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"
HOME="$tmp/home"
mkdir -p "$HOME"
export HOME
unset TARNU_BUNDLE_DIR 2>/dev/null || true

field() {  # field JSON KEY: a scalar value of a key, as written
  printf '%s' "$1" | sed -n "s/.*\"$2\":\(\"[^\"]*\"\|[a-z0-9]*\).*/\1/p"
}
matched() {  # matched ARGS...: the match object, or null
  "$probe" knownbad match "$@" | sed -n 's/.*"match":\(null\|{[^}]*}\).*/\1/p'
}

# Shipped tables: a whole-name package matches any version, a versioned one
# only its versions, and the placeholder version never.
check whole '{"advisory":null,"unconfirmed":false,"wholeName":true}' \
  "$(matched npm @aa-techops-ui/ping-authentication 7.7.7)"
check listed '{"advisory":null,"unconfirmed":false,"wholeName":false}' "$(matched npm @acitons/artifact 4.0.13)"
check unlisted null "$(matched npm @acitons/artifact 4.0.14)"
check placeholder null "$(matched npm @aa-techops-ui/ping-authentication 0.0.1-security)"
check unknown null "$(matched npm surely-not-a-bad-package-name 1.0.0)"
out="$("$probe" knownbad match npm left-pad 1.0.0)"
check count 10647 "$(field "$out" count)"
check complete true "$(field "$out" complete)"
check epoch "$(field "$out" shippedEpoch)" "$(field "$out" epoch)"

# A known-bad release given in package.json by its registry tarball address
# is found as its version pin is.
risk() { "$probe" repo scan "$1" | grep -o '"risk":[0-9]*' | head -n 1 | cut -d: -f2; }
mkdir -p "$tmp/pinned" "$tmp/tarball"
printf '{"name":"app","dependencies":{"chalk":"5.6.1"}}' > "$tmp/pinned/package.json"
printf '{"name":"app","dependencies":{"chalk":"https://registry.npmjs.org/chalk/-/chalk-5.6.1.tgz"}}' > "$tmp/tarball/package.json"
pinned="$(risk "$tmp/pinned")"
case "$pinned" in ''|0) check pinned-held "a risk above 0" "$pinned" ;; esac
check tarball-held "$pinned" "$(risk "$tmp/tarball")"

# A delta adds PyPI rows, found across spelling.
delta="$tmp/delta.json"
printf '%s' '{"schema":"tarnu-known-bad-packages-delta/v1","generatedAt":"2025-06-01T12:00:00Z",
 "base":{"commit":"0123abc","date":"2025-06-01"},"npm":[],
 "pypi":[{"name":"foo-bar","versions":"","ranges":"","advisory":""}]}' > "$delta"
chmod 600 "$delta"
check pypi '{"advisory":null,"unconfirmed":false,"wholeName":true}' "$(matched --delta "$delta" pypi Foo_Bar 1.0)"
out="$("$probe" knownbad match --delta "$delta" pypi Foo_Bar)"
case "$(field "$out" epoch)" in
  *+delta:*) ;;
  *) check delta-epoch "+delta:..." "$(field "$out" epoch)" ;;
esac

# No pack in the tree.
mkdir -p "$tmp/empty"
out="$(TARNU_BUNDLE_DIR="$tmp/empty" "$probe" knownbad match npm @aa-techops-ui/ping-authentication 1.0.0)"
check no-pack-match null "$(printf '%s' "$out" | sed -n 's/.*"match":\(null\).*/\1/p')"
check no-pack-reason '"not found in the app"' "$(field "$out" unavailable)"
check no-pack-epoch "\"unavailable:$(field "$out" shippedEpoch | tr -d '"')\"" "$(field "$out" epoch)"

# Delta refusals and the digest of two empty lists.
refusal() { printf '%s' "$1" | "$probe" knownbad decode-delta | sed -n 's/.*"refused":"\(.*\)"}/\1/p'; }
good='"schema":"tarnu-known-bad-packages-delta/v1","generatedAt":"2025-06-01T12:00:00Z","base":{"commit":"0123abc","date":"2025-06-01"}'
check json json "$(refusal '[]')"
check duplicate json "$(refusal "{$good,\"npm\":[],\"npm\":[],\"pypi\":[]}")"
check keys keys "$(refusal "{$good,\"npm\":[]}")"
check schema schema "$(refusal '{"schema":"x","generatedAt":"","base":{},"npm":[],"pypi":[]}')"
check generatedAt generatedAt "$(refusal '{"schema":"tarnu-known-bad-packages-delta/v1","generatedAt":"2025-06-01T12:00:00+01:00","base":{},"npm":[],"pypi":[]}')"
check base base "$(refusal '{"schema":"tarnu-known-bad-packages-delta/v1","generatedAt":"2025-06-01T12:00:00Z","base":{"commit":"XYZ","date":"2025-06-01"},"npm":[],"pypi":[]}')"
check rows 'rows(\"npm\")' "$(refusal "{$good,\"npm\":{},\"pypi\":[]}")"
check field 'field(\"pypi\")' "$(refusal "{$good,\"npm\":[],\"pypi\":[{\"name\":\"\",\"versions\":\"\",\"ranges\":\"\",\"advisory\":\"\"}]}")"
head -c 2097153 /dev/zero | tr '\0' ' ' > "$tmp/big"
check size size "$(refusal "$(cat "$tmp/big")x")"
out="$(printf '%s' "{$good,\"npm\":[],\"pypi\":[]}" | "$probe" knownbad decode-delta)"
check empty-digest '"ebb5fdbb89bec4ec3e3317d05eb64f3749c82aeaa6987a1fb819d435f367a28d"' "$(field "$out" digest)"

# An unchanged file is opened once.
out="$("$probe" knownbad read-delta "$delta")"
check opens 1 "$(field "$out" opens)"
check usable '"usable"' "$(field "$out" reading)"

# The pack tool merges a name given twice (a whole-name occurrence wins),
# sorts the names and skips names the table cannot carry.
printf '%s' '{"b":{"versions":["2.0.0"]},"a":{"versions":[]},"b":{"versions":["1.0.0","2.0.0"]},
  "c":{"versions":["1"]},"c":{"versions":[]},"bad name":{"versions":[]}}' > "$tmp/dup.json"
check pack-tool "$(printf '# origin, x\na\nb\t1.0.0,2.0.0\nc')" \
  "$("$TARNU_BIN/../tools/tarnu-known-bad-pack" --table "$tmp/dup.json" "origin, x")"

# The cache gate: minting creates the lock file and the token.
cache="$tmp/home/Library/Caches/com.korvanel.tarnu/repo"
out="$("$probe" repogate gate-mint "$cache")"
check locked true "$(field "$out" locked)"
check lock-mode 600 "$(stat -c %a "$cache.lock")"
check token-mode 600 "$(stat -c %a "$cache.gate")"
check token-size 32 "$(wc -c < "$cache.gate" | tr -d ' ')"
check token-hex "" "$(tr -d '0-9a-f' < "$cache.gate")"
check shared-free true "$(field "$("$probe" repogate gate-shared "$cache")" taken)"

# Held exclusive elsewhere, the shared wait gives up after about 0.2 s.
flock -x "$cache.lock" sh -c "touch '$tmp/held'; while [ ! -e '$tmp/release' ]; do sleep 0.02; done" &
holder=$!
while [ ! -e "$tmp/held" ]; do sleep 0.02; done
out="$("$probe" repogate gate-shared "$cache")"
touch "$tmp/release"
wait "$holder"
check shared-busy false "$(field "$out" taken)"
ms="$(field "$out" milliseconds)"
if [ "$ms" -lt 195 ] || [ "$ms" -gt 1500 ]; then check shared-wait "about 200" "$ms"; fi

finish
