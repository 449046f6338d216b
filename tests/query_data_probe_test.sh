#!/bin/sh
# The data side of queries through the probe: snapshot databases with their
# limits, file and folder modes, NUL texts and handle digests; the sweep of
# leftovers; the SQL helper over a snapshot, real and stand-in; and the dry
# run of one query.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"
tmp="$(cd "$tmp" && pwd -P)"
sql="$(cd "$TARNU_BIN/../libexec/tarnu" && pwd -P)/tarnu-sql"
try="$TARNU_BIN/../tests/tarnu-sandbox-try"

# field NAME: one member of the JSON line on standard input, as JSON.
field() { python3 -c 'import json,sys; print(json.dumps(json.loads(sys.stdin.read())[sys.argv[1]], separators=(",",":")))' "$1"; }
# snap DIR [ARGS]: a snapshot of the tables on standard input.
snap() { d="$1"; shift; mkdir -p "$d"; "$probe" query snapshot --parent "$d" "$@"; }
t_ab='{"name":"t","sensor":"listener","columns":[["a","integer","public"],["b","text","public"]]'

# --- one snapshot kept: its file, folder, schema, NUL text and handles
out="$(printf '[%s,"rows":[{"a":{"i":1},"b":{"t":"x\\u0000y"}},{"b":{"t":"ok"}}]},{"name":"ssh_key","sensor":"sshKey","columns":[["key_handle","text","public"]],"rows":[{"key_handle":{"t":"k1"}},{"key_handle":{"n":true}}]}]' "$t_ab" |
  snap "$tmp/keep" --keep --guard plugin.bundled.a --guard plugin.bundled.a --guard plugin.bundled.b)"
first="$(printf '%s\n' "$out" | sed -n 1p)"
path="$(printf '%s' "$first" | field path | tr -d '"')"
case "$path" in
  "$tmp/keep/tarnu-sql-"*/snapshot.sqlite) ;;
  *) check "path" "$tmp/keep/tarnu-sql-<UUID>/snapshot.sqlite" "$path" ;;
esac
uuid="$(basename "$(dirname "$path")" | sed 's/^tarnu-sql-//')"
check "uuid" "1" "$(printf '%s' "$uuid" | grep -c '^[0-9A-F]\{8\}-[0-9A-F]\{4\}-[0-9A-F]\{4\}-[0-9A-F]\{4\}-[0-9A-F]\{12\}$' || true)"
check "file mode" 400 "$(stat -c %a "$path")"
check "folder mode" 700 "$(stat -c %a "$(dirname "$path")")"
check "schema" '["CREATE TABLE t (a INTEGER, b TEXT) STRICT","CREATE TABLE ssh_key (key_handle TEXT) STRICT"]' \
  "$(printf '%s' "$first" | field schema)"
check "tables" '{"ssh_key":["key_handle"],"t":["a","b"]}' "$(printf '%s' "$first" | field tables)"
check "rows" 4 "$(printf '%s' "$first" | field rows)"
check "NUL text refused" '{"t":["b"]}' "$(printf '%s' "$first" | field refused)"
check "NUL text is NULL" '[[{"i":1},{"n":true}],[{"n":true},{"t":"ok"}]]' \
  "$(printf '%s' "$first" | field contents | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)["t"], separators=(",",":")))')"
handle() {  # handle LINE: the first key handle of snapshot LINE of $out
  printf '%s\n' "$out" | sed -n "$1p" | field contents |
    python3 -c 'import json,sys; c=json.load(sys.stdin)["ssh_key"]; print(c[0][0]["t"], json.dumps(c[1][0]))'
}
a1="$(handle 1)"; a2="$(handle 2)"; b="$(handle 3)"
check "handle form" 1 "$(printf '%s' "$a1" | grep -c '^[0-9a-f]\{32\} {"n": true}$' || true)"
check "same guard, same handle" "$a1" "$a2"
[ "$a1" != "$b" ] || check "other guard, other handle" "different" "$b"
check "kept at exit" 3 "$(ls "$tmp/keep" | grep -c '^tarnu-sql-')"

out="$(printf '[%s,"rows":[{"a":{"i":1}}]}]' "$t_ab" | snap "$tmp/gone")"
check "written without --keep" 1 "$(printf '%s' "$out" | field rows)"
check "gone at exit" "" "$(ls "$tmp/gone")"

# --- refusals; none leaves a folder behind
refusal() {  # refusal NAME EXPECTED: the snapshot of standard input is refused
  rm -rf "$tmp/refused"
  check "$1" "$2" "$(snap "$tmp/refused")"
  check "$1: no folder left" "" "$(ls "$tmp/refused")"
}
many() {  # many N TEMPLATE: N copies of TEMPLATE joined with commas
  i=0; sep=""
  while [ "$i" -lt "$1" ]; do printf '%s%s' "$sep" "$(printf "$2" "$i")"; sep=","; i=$((i + 1)); done
}
printf '[%s]' "$(many 17 '{"name":"t%d","sensor":"listener","columns":[["a","integer","public"]]}')" |
  refusal "17 tables" '{"snapshotError":"tooManyTables"}'
x='{"name":"x","sensor":"listener","columns":[["a","integer","public"]]}'
y='{"name":"y","sensor":"listener","columns":[["a","integer","public"]]}'
printf '[%s,%s,%s,%s]' "$x" "$y" "$x" "$y" | refusal "x, y, x, y" '{"snapshotError":"duplicateTable","table":"x"}'
printf '[{"name":"w","sensor":"listener","columns":[%s],"write":[%s,["c0","integer","public"]]}]' \
  "$(many 64 '["c%d","integer","public"]')" "$(many 64 '["c%d","integer","public"]')" |
  refusal "65 columns" '{"snapshotError":"tooManyColumns"}'
printf '[%s,"rows":[{"a":{"r":1.5}}]}]' "$t_ab" | refusal "real in an integer column" \
  '{"column":"a","snapshotError":"typeMismatch"}'
printf '[%s,"rows":[%s]}]' "$t_ab" "$(many 10001 '{"a":{"i":%d}}')" | refusal "10,001 rows" \
  '{"snapshotError":"tooManyRows"}'
# One text column: a text is estimated at its length plus one.
t_b='{"name":"t","sensor":"listener","columns":[["b","text","public"]]'
big() { head -c "$1" /dev/zero | tr '\0' x; }
printf '[%s,"rows":[{"b":{"t":"%s"}}]}]' "$t_b" "$(big 4194304)" | refusal "estimate of 4,194,305" \
  '{"snapshotError":"tooLarge"}'
# At exactly 4,194,304 the estimate passes and the written file is too large.
printf '[%s,"rows":[{"b":{"t":"%s"}}]}]' "$t_b" "$(big 4194303)" | refusal "estimate of 4,194,304" \
  '{"snapshotError":"tooLarge"}'

# --- the sweep of leftovers
mkdir -p "$tmp/sweep/tarnu-sql-old" "$tmp/sweep/tarnu-sql-new" "$tmp/sweep/other-old"
touch -d '2 hours ago' "$tmp/sweep/tarnu-sql-old" "$tmp/sweep/other-old"
touch -d '1 minute ago' "$tmp/sweep/tarnu-sql-new"
check "sweep" '{"left":["other-old","tarnu-sql-new"]}' "$("$probe" query sweep "$tmp/sweep" --older-than 3600)"

# --- the SQL helper over a snapshot: a stand-in that marks each start,
# answers an invalid request never (the helper refuses it itself), and
# answers the first valid request 0.35 s late
stand_in="$tmp/slow-helper"
printf '#!/bin/sh\necho started >> "%s/starts"\nprintf '"'"'\\000\\000\\000\\005ready'"'"'\nsleep 0.35\nprintf '"'"'\\000\\000\\000\\025{"columns":[],"rows":[]}'"'"'\nexec sleep 10\n' "$tmp" > "$stand_in"
chmod 755 "$stand_in"
mkdir -p "$tmp/run"
out="$(printf '{"tables":[%s,"rows":[]}],"requests":[{"sql":"select a from t","millis":201},{"sql":"select a from t"},{"sql":"select a from t"}]}' "$t_ab" |
  "$probe" query run --helper "$stand_in" --parent "$tmp/run")"
check "stand-in: invalid, late, after" \
  '{"response":{"columns":[],"failure":"protocol","rows":[]},"running":true}
{"response":{"columns":[],"failure":"failed","rows":[]},"running":false}
{"response":{"columns":[],"failure":"failed","rows":[]},"running":false}' "$out"
check "stand-in: started once" "started" "$(cat "$tmp/starts")"
check "run: no snapshot left" "" "$(ls "$tmp/run")"

kernel="$("$try" --kernel)"
case "$kernel" in
  '{"landlock":0,'*|*'"seccomp":false}')
    echo "SKIP: this kernel lacks Landlock or seccomp ($kernel); the real helper cannot start"
    finish
    exit 0 ;;
esac

check "real helper" '{"response":{"columns":["a","b"],"rows":[[{"i":1},{"t":"x"}],[{"i":2},{"n":true}]]},"running":true}' \
  "$(printf '{"tables":[%s,"rows":[{"a":{"i":1},"b":{"t":"x"}},{"a":{"i":2}}]}],"requests":[{"sql":"select a, b from t order by a"}]}' "$t_ab" |
    "$probe" query run --helper "$sql" --parent "$tmp/run")"

# --- the dry run of one query
dry() {  # dry NAME EXPECTED SQL ARGS...
  name="$1"; expected="$2"; text="$3"; shift 3
  check "dry run: $name" "$expected" "$(printf '%s' "$text" | "$probe" query dry-run "$@")"
}
q='select risk from settled_files where incomplete = :x'
both=settled_files.risk,settled_files.incomplete
mkdir -p "$tmp/dry"
dry "runs" '{"ran":true}' "$q" --columns "$both" --helper "$sql" --parent "$tmp/dry"
dry "installed helper" '{"ran":true}' "$q" --columns "$both" --parent "$tmp/dry"
check "dry run: no snapshot outlives it" "" "$(ls "$tmp/dry/tarnu-sql")"
dry "undeclared column" '{"failure":"refused","sql":"syntax"}' "$q" --columns settled_files.risk --helper "$sql" \
  --parent "$tmp/dry"
mkdir -p "$tmp/none"
dry "no helper" '{"failure":"helper"}' "$q" --columns "$both" --no-helper --parent "$tmp/none"
check "no helper: no folder made" "" "$(ls "$tmp/none")"
mkdir -p "$tmp/wide/tarnu-sql"; chmod 755 "$tmp/wide/tarnu-sql"
rm -f "$tmp/starts"
dry "0755 work folder" '{"error":"storage","failure":"snapshot"}' "$q" --columns "$both" --helper "$stand_in" \
  --parent "$tmp/wide"
check "0755 work folder: left as it was" "755" "$(stat -c %a "$tmp/wide/tarnu-sql")"
check "0755 work folder: no helper started" "no" "$([ -e "$tmp/starts" ] && echo yes || echo no)"
mkdir -p "$tmp/linked" "$tmp/elsewhere"; chmod 700 "$tmp/elsewhere"; ln -s "$tmp/elsewhere" "$tmp/linked/tarnu-sql"
dry "linked work folder" '{"error":"storage","failure":"snapshot"}' "$q" --columns "$both" --helper "$stand_in" \
  --parent "$tmp/linked"
check "linked work folder: left as it was" "$tmp/elsewhere" "$(readlink "$tmp/linked/tarnu-sql")"
check "linked work folder: no helper started" "no" "$([ -e "$tmp/starts" ] && echo yes || echo no)"
finish
