#!/bin/sh
# Whole-pack validation through the probe: a sound pack answers ok and its
# digest; each fixture below breaks one rule and answers its one refusal.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"
# The caches folder of HOME holds the SQL helper's work folder of every
# dry run: a home of the test's own, before the first call.
HOME="$tmp/home"; export HOME

listing() {  # listing PATH...: the manifest's file entries for files in $pack
  sep=""
  for f in "$@"; do
    printf '%s{"path":"%s","size":%s,"sha256":"%s"}' "$sep" "$f" \
      "$(wc -c < "$pack/$f" | tr -d ' ')" "$(sha256sum "$pack/$f" | cut -d' ' -f1)"
    sep=","
  done
}
# fixture NAME CORE EXTRA FILES...: a pack in $tmp/NAME whose manifest lists
# FILES, needs CORE and carries EXTRA members.
fixture() {
  pack="$tmp/$1"; core="$2"; extra="$3"; shift 3
  printf '{"apiVersion":2,"id":"com.example.pack","version":"1.0.0","minCoreVersion":"%s","catalogVersion":2,"license":"MIT","files":[%s],%s"rules":["bad-host"],"maxRisk":"low","strings":["en"]}' \
    "$core" "$(listing "$@")" "$extra" > "$pack/manifest.json"
}
base() {  # base NAME: the files every fixture starts from
  mkdir -p "$tmp/$1/rules" "$tmp/$1/strings"
  printf '# known hosts\nevil.example\tbad-host\nx-y.cd\tbad-host\n' > "$tmp/$1/rules/hosts.tsv"
  printf '{"bad-host":"A known bad host","pack.name":"Demo"}' > "$tmp/$1/strings/en.json"
}
hosts='"contributes":{"paste.command":{"tables":[{"file":"rules/hosts.tsv","key":"host"}]}},'

base good
fixture good 1.0.8 "$hosts" rules/hosts.tsv strings/en.json
check "sound pack" "ok $(sha256sum "$tmp/good/manifest.json" | cut -d' ' -f1)" "$("$probe" pack lint "$tmp/good")"

base unused
printf 'a\tb\n' > "$tmp/unused/rules/x.tsv"
fixture unused 1.0.8 "$hosts" rules/hosts.tsv rules/x.tsv strings/en.json
check "unused file" "files: fileNotAllowed (rules/x.tsv is listed but nothing uses it)" \
  "$("$probe" pack lint "$tmp/unused" || true)"

base newer
fixture newer 1.0.9 "$hosts" rules/hosts.tsv strings/en.json
check "newer core" "minCoreVersion: unsupportedVersion (1.0.9 > this Tarnu's 1.0.8)" \
  "$("$probe" pack lint "$tmp/newer" || true)"

base wrongkey
fixture wrongkey 1.0.8 '"contributes":{"file.settled":{"tables":[{"file":"rules/hosts.tsv","key":"host"}]}},' \
  rules/hosts.tsv strings/en.json
check "key of another point" \
  'contributes.file.settled.tables[0].key: invalidValue (host; this point takes ["sha256"])' \
  "$("$probe" pack lint "$tmp/wrongkey" || true)"

base twice
printf 'evil.example\tbad-host\nevil.example\tbad-host\n' > "$tmp/twice/rules/hosts.tsv"
fixture twice 1.0.8 "$hosts" rules/hosts.tsv strings/en.json
check "key twice" "rules/hosts.tsv row 2: duplicateRule (key listed twice)" "$("$probe" pack lint "$tmp/twice" || true)"

base badhost
printf 'evil.example.\tbad-host\n' > "$tmp/badhost/rules/hosts.tsv"
fixture badhost 1.0.8 "$hosts" rules/hosts.tsv strings/en.json
check "trailing dot" "rules/hosts.tsv row 1: malformedRule (not a valid host)" "$("$probe" pack lint "$tmp/badhost" || true)"

base nothing
fixture nothing 1.0.8 "" strings/en.json
check "contributes nothing" "contributes: missingKey (the pack contributes nothing)" \
  "$("$probe" pack lint "$tmp/nothing" || true)"

base native
printf 'k\tv\n' > "$tmp/native/rules/keys.tsv"
fixture native 1.0.8 "$hosts"'"baseline":[{"format":"ssh-attacker-keys","file":"rules/keys.tsv"}],' \
  rules/hosts.tsv rules/keys.tsv strings/en.json
check "baseline not allowed" "baseline: reservedID (native tables ship only inside the app)" \
  "$("$probe" pack lint "$tmp/native" || true)"
check "baseline allowed" "ok $(sha256sum "$tmp/native/manifest.json" | cut -d' ' -f1)" \
  "$("$probe" pack lint "$tmp/native" --baseline)"

base missing
printf '{"pack.name":"Demo"}' > "$tmp/missing/strings/en.json"
fixture missing 1.0.8 "$hosts" rules/hosts.tsv strings/en.json
check "missing English text" "strings/en.json.bad-host: missingString" "$("$probe" pack lint "$tmp/missing" || true)"

# The pack this build ships passes the validator as a native pack.
shipped="$TARNU_BIN/../share/tarnu/Packs/tarnu.known-bad-packages"
check "shipped known-bad pack" "ok $(sha256sum "$shipped/manifest.json" | cut -d' ' -f1)" \
  "$("$probe" pack lint "$shipped" --baseline || true)"

# A derived pack with one query: its query is dry-run in the installed SQL
# helper (the work folder in the caches folder of HOME, or in --parent)
# unless --baseline vouches for it; --no-sql-helper refuses it.
base query
mkdir -p "$tmp/query/queries"
wat2wasm "$TARNU_SOURCE_DIR/packs/format/testdata/wasm/detector.wat" -o "$tmp/query/detector.wasm"
printf '{"bad-host":"A known bad host","agents-ok":"Agents checked","agents-fix":"Remove the agent"}' \
  > "$tmp/query/strings/en.json"
queried='"profile":"derived","capabilities":["query"],"tables":["launch_agents"],"queries":[{"id":"q","file":"queries/q.sql","tables":["launch_agents"],"columns":["launch_agents.run_at_load"],"schedule":{"interval":3600,"mode":"snapshot"},"meaning":{"failures":"agents-ok","resolution":"agents-fix"}}],'
query_pack() {  # query_pack SQL: the derived pack with SQL as its query
  printf '%s' "$1" > "$tmp/query/queries/q.sql"
  fixture query 1.0.8 "$queried" detector.wasm queries/q.sql strings/en.json
}
query_pack 'SELECT run_at_load FROM launch_agents WHERE run_at_load = 1'
check "query without a helper" "queries/q.sql: resource (tarnu-sql is unavailable)" \
  "$("$probe" pack lint "$tmp/query" --no-sql-helper || true)"
check "query vouched for" "ok $(sha256sum "$tmp/query/manifest.json" | cut -d' ' -f1)" \
  "$("$probe" pack lint "$tmp/query" --no-sql-helper --baseline)"
kernel="$("$TARNU_BIN/../tests/tarnu-sandbox-try" --kernel)"
case "$kernel" in
  '{"landlock":0,'*|*'"seccomp":false}')
    echo "SKIP: this kernel lacks Landlock or seccomp ($kernel); the SQL helper cannot start" ;;
  *)
    check "query dry-run" "ok $(sha256sum "$tmp/query/manifest.json" | cut -d' ' -f1)" \
      "$("$probe" pack lint "$tmp/query" || true)"
    check "dry run left nothing" "" "$(ls "$HOME/Library/Caches/com.korvanel.tarnu/tarnu-sql")"
    mkdir -p "$tmp/wide/tarnu-sql"; chmod 755 "$tmp/wide/tarnu-sql"
    check "query over a wide work folder" "queries/q.sql: resource (tarnu-sql could not finish checking it)" \
      "$("$probe" pack lint "$tmp/query" --parent "$tmp/wide" || true)"
    query_pack 'SELECT keep_alive FROM launch_agents WHERE run_at_load = 1'
    check "query of an undeclared column" \
      "queries/q.sql: malformedRule (SQLite refused it over its declared columns (syntax))" \
      "$("$probe" pack lint "$tmp/query" --sql-helper "$(cd "$TARNU_BIN/../libexec/tarnu" && pwd -P)/tarnu-sql" || true)" ;;
esac

finish
