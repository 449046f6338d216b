#!/bin/sh
# The pack store through the probe: the state file as found on disk, the
# life of one pack from install to removal, consent and loading, the exact
# refusals, packs added by link or folder, and consent sheets.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"
HOME="$tmp/home"; export HOME

# get PATH: the value at a dotted path of the JSON on standard input
# (strings bare, anything else as compact JSON; "-" when absent).
get() {
  python3 -c '
import json, sys
v = json.loads(sys.stdin.read())
for part in sys.argv[1].split("."):
    if isinstance(v, list): v = v[int(part)]
    elif isinstance(v, dict) and part in v: v = v[part]
    else: print("-"); sys.exit(0)
print(v if isinstance(v, str) else json.dumps(v, separators=(",", ":")))' "$1"
}
run() { "$probe" "$@" || true; }

# The state file.
root="$tmp/root"
check "no file" '{"log":[],"records":[],"unsaved":false}' "$(run store list --root "$root")"
check "nothing written" "" "$(ls -A "$tmp" | grep root || true)"
mkdir -p "$root"
printf '[]' > "$root/packs.v1.json"; chmod 600 "$root/packs.v1.json"
check "not a state" '["packs.v1.json not a pack state; moved aside"]' "$(run store list --root "$root" | get log)"
# Set aside once, named by the digest of its bytes.
check "set aside" "packs.v1.json.bad-$(printf '[]' | sha256sum | cut -d' ' -f1)" "$(ls "$root" | grep '^packs\.v1\.json\.bad-')"
rm -f "$root"/packs.v1.json.bad-*
d0="$(printf '%064d' 0)"
record='{"key":{"catalog":"public","pack":"a.b"},"digest":"'"$d0"'","version":"1.0.0","enabled":false,"requiredGeneration":1,"revoked":[]}'
printf '{"version":2,"packs":[%s]}' "$record" > "$root/packs.v1.json"; chmod 600 "$root/packs.v1.json"
check "version 2" '["packs.v1.json version 2, not 1; moved aside"]' "$(run store list --root "$root" | get log)"
rm -f "$root"/packs.v1.json.bad-*
printf '{"version":1,"packs":[%s]}' "$record" > "$tmp/target.json"; chmod 600 "$tmp/target.json"
ln -s "$tmp/target.json" "$root/packs.v1.json"
out="$(run store list --root "$root")"
check "linked file" "[]" "$(printf '%s' "$out" | get records)"
check "linked file moved" "1" "$(find "$root" -name 'packs.v1.json.bad-*' -type l | wc -l | tr -d ' ')"
check "link target untouched" "{\"version\":1,\"packs\":[$record]}" "$(cat "$tmp/target.json")"
rm -f "$root"/packs.v1.json.bad-*
dropped='{"key":{"catalog":"public","pack":"c.d"},"digest":"'"$d0"'","version":"1.0.0","enabled":false,"requiredGeneration":1}'
printf '{"version":1,"packs":[%s,%s]}' "$record" "$dropped" > "$root/packs.v1.json"; chmod 600 "$root/packs.v1.json"
before="$(cat "$root/packs.v1.json")"
out="$(run store list --root "$root")"
check "record without revoked" '["packs.v1.json: 1 unreadable records dropped"]' "$(printf '%s' "$out" | get log)"
check "one record left" "public/a.b" "$(printf '%s' "$out" | python3 -c 'import json,sys; print(",".join(r["key"]["catalog"]+"/"+r["key"]["pack"] for r in json.load(sys.stdin)["records"]))')"
check "copy aside" "$before" "$(cat "$root"/packs.v1.json.bad-*)"
# The state is written again without the dropped record, so the same damage
# is not met (and copied) at every launch.
check "rewritten without it" "public/a.b" \
  "$(python3 -c 'import json,sys; print(",".join(r["key"]["catalog"]+"/"+r["key"]["pack"] for r in json.load(open(sys.argv[1]))["packs"]))' "$root/packs.v1.json")"
out="$(run store list --root "$root")"
check "nothing dropped again" "[]" "$(printf '%s' "$out" | get log)"
check "one copy aside" "1" "$(ls "$root" | grep -c '^packs\.v1\.json\.bad-')"
rm -rf "$root"; mkdir -p "$root"
d1="$(printf '%064d' 1)"
r() { printf '{"key":{"catalog":"%s","pack":"%s"},"digest":"%s","version":"1.0.0","enabled":true,"requiredGeneration":1,"revoked":[]}' "$@"; }
printf '{"version":1,"packs":[%s,%s,%s]}' "$(r local b.x "$(printf '%064d' 2)")" "$(r public z.y "$d1")" "$(r linked a.b "$(printf '%064d' 3)")" > "$root/packs.v1.json"
chmod 600 "$root/packs.v1.json"
mkdir -p "$root/Packs/public/z.y/$d1"
out="$(run store list --root "$root" --deny-digest "$d1")"
check "blocked at launch" "[\"blocked public/z.y $d1 at launch\"]" "$(printf '%s' "$out" | get log)"
check "blocked folder gone" "" "$(ls "$root/Packs/public/z.y")"
check "written in key order" "linked/a.b local/b.x public/z.y" \
  "$(python3 -c 'import json,sys; print(" ".join(r["key"]["catalog"]+"/"+r["key"]["pack"] for r in json.load(open(sys.argv[1]))["packs"]))' "$root/packs.v1.json")"
check "revoked and off" "[\"$d1\"] false" \
  "$(python3 -c 'import json,sys; r=[r for r in json.load(open(sys.argv[1]))["packs"] if r["key"]["pack"]=="z.y"][0]; print(json.dumps(r["revoked"]), json.dumps(r["enabled"]))' "$root/packs.v1.json")"

# Pack folders: a derived pack with one query, or two.
wat2wasm "$TARNU_SOURCE_DIR/packs/format/testdata/wasm/detector.wat" -o "$tmp/detector.wasm"
listing() {  # listing DIR PATH...
  d="$1"; shift; sep=""
  for f in "$@"; do
    printf '%s{"path":"%s","size":%s,"sha256":"%s"}' "$sep" "$f" "$(wc -c < "$d/$f" | tr -d ' ')" "$(sha256sum "$d/$f" | cut -d' ' -f1)"
    sep=","
  done
}
query() {  # query ID INTERVAL MODE
  printf '{"id":"%s","file":"queries/%s.sql","tables":["launch_agents"],"columns":["launch_agents.run_at_load"],"schedule":{"interval":%s,"mode":"%s"},"meaning":{"failures":"agents-ok","resolution":"agents-fix"}}' "$1" "$1" "$2" "$3"
}
# pack DIR ID VERSION QUERIES...: QUERIES are "ID:INTERVAL:MODE"
pack() {
  d="$1"; id="$2"; version="$3"; shift 3
  rm -rf "$d"; mkdir -p "$d/queries" "$d/strings"
  cp "$tmp/detector.wasm" "$d/detector.wasm"
  printf '{"agents":"Agents","agents-ok":"Agents checked","agents-fix":"Remove the agent","pack.name":"Demo"}' > "$d/strings/en.json"
  files="detector.wasm strings/en.json"; queries=""; sep=""
  for q in "$@"; do
    qid="${q%%:*}"; rest="${q#*:}"
    printf 'SELECT run_at_load FROM launch_agents WHERE run_at_load = 1' > "$d/queries/$qid.sql"
    files="$files queries/$qid.sql"
    queries="$queries$sep$(query "$qid" "${rest%%:*}" "${rest#*:}")"; sep=","
  done
  tables='"launch_agents"'; [ -n "$queries" ] || tables=""
  # shellcheck disable=SC2086
  printf '{"apiVersion":2,"id":"%s","version":"%s","minCoreVersion":"1.0.8","catalogVersion":2,"license":"MIT","files":[%s],"profile":"derived","capabilities":["query"],"tables":[%s],"queries":[%s],"rules":["agents"],"maxRisk":"low","strings":["en"]}' \
    "$id" "$version" "$(listing "$d" $files)" "$tables" "$queries" > "$d/manifest.json"
}
digest() { sha256sum "$1/manifest.json" | cut -d' ' -f1; }

kernel="$("$TARNU_BIN/../tests/tarnu-sandbox-try" --kernel)"
case "$kernel" in
  '{"landlock":0,'*|*'"seccomp":false}')
    echo "SKIP: this kernel lacks Landlock or seccomp ($kernel); the SQL helper cannot start"
    finish; exit 0 ;;
esac

# One pack from install to removal.
root="$tmp/store"; k="public/x.y"
store() { op="$1"; shift; run store "$op" "$@" --key "$k" --root "$root"; }
pack "$tmp/v1" x.y 1.0.0 q:3600:snapshot
check "stage before install" "public/x.y: fileMissing (not installed)" "$(store stage "$tmp/v1" | get error)"
out="$(store install "$tmp/v1")"
check "installed" "1 false" "$(printf '%s' "$out" | get record.requiredGeneration) $(printf '%s' "$out" | get record.enabled)"
check "load before consent" "public/x.y: disabled (not enabled)" "$(store load | get error)"
check "enable before consent" "public/x.y: consentNeeded (consent needed for generation 1)" "$(store enable | get error)"
store consent > /dev/null
check "enabled" "true" "$(store enable | get record.enabled)"
out="$(store load)"
check "loaded" "$(digest "$tmp/v1") 1" "$(printf '%s' "$out" | get activation.digest) $(printf '%s' "$out" | get activation.consentGeneration)"
check "approved as untrusted" "public/x.y: consentNeeded (consent needed: now trusted, approved as untrusted)" \
  "$(store load --cosigned | get error)"
store consent > /dev/null
check "consent again" "true" "$(store enable | get record.enabled)"
pack "$tmp/v2" x.y 1.1.0 q:3600:snapshot r:3600:snapshot
out="$(store install "$tmp/v2")"
check "one more query" "false 3" "$(printf '%s' "$out" | get record.enabled) $(printf '%s' "$out" | get record.requiredGeneration)"
check "consent behind" "public/x.y: consentNeeded (consent needed for generation 3)" "$(store enable | get error)"
store consent > /dev/null; store enable > /dev/null
pack "$tmp/v3" x.y 1.2.0 q:3600:snapshot r:3600:snapshot
check "staged" "$(digest "$tmp/v3")" "$(store stage "$tmp/v3" | get record.staged)"
out="$(store promote)"
check "promoted" "$(digest "$tmp/v3") $(digest "$tmp/v2") -" \
  "$(printf '%s' "$out" | get record.digest) $(printf '%s' "$out" | get record.previous) $(printf '%s' "$out" | get record.staged)"
check "second promote" "public/x.y: fileMissing (nothing staged)" "$(store promote | get error)"
check "only named digests" "$(printf '%s\n%s' "$(digest "$tmp/v2")" "$(digest "$tmp/v3")" | sort | tr '\n' ' ')" \
  "$(ls "$root/Packs/public/x.y" | sort | tr '\n' ' ')"
out="$(store rollback)"
check "rolled back" "$(digest "$tmp/v2") -" "$(printf '%s' "$out" | get record.digest) $(printf '%s' "$out" | get record.previous)"
check "second rollback" "public/x.y: fileMissing (nothing to go back to)" "$(store rollback | get error)"
check "folders after rollback" "$(digest "$tmp/v2")" "$(ls "$root/Packs/public/x.y")"
check "load after rollback" "$(digest "$tmp/v2")" "$(store load | get activation.digest)"
check "bundled" "id: reservedID (bundled packs ship inside the app)" \
  "$(run store install "$tmp/v1" --key bundled/x.y --root "$root" | get error)"
check "co-signed added" "coSigned: reservedID (a pack added by link or folder is never co-signed)" \
  "$(run store install "$tmp/v1" --key linked/x.y --root "$root" --cosigned | get error)"
check "no staging left" "public" "$(ls -A "$root/Packs")"
check "removed" "null" "$(store remove | get record)"
check "pack folder gone" "" "$(ls "$root/Packs/public")"

# A digest in the state file that is not 64 lower-case hex digits makes its
# record unreadable: Packs/public/x.y/../../../../victim is a folder beside
# the store, and neither an install over the record nor a launch that blocks
# the text deletes it.
root="$tmp/hostile/store"; mkdir -p "$root" "$tmp/hostile/victim"; : > "$tmp/hostile/victim/kept"
climb='../../../../victim'
printf '{"version":1,"packs":[{"key":{"catalog":"public","pack":"x.y"},"digest":"%s","version":"1.0.0","enabled":false,"requiredGeneration":1,"revoked":[]}]}' \
  "$climb" > "$root/packs.v1.json"; chmod 600 "$root/packs.v1.json"
check "climbing digest unreadable" "$(digest "$tmp/v1")" "$(store install "$tmp/v1" | get record.digest)"
check "victim kept after install" "yes" "$([ -e "$tmp/hostile/victim/kept" ] && echo yes || echo no)"
printf '{"version":1,"packs":[{"key":{"catalog":"public","pack":"x.y"},"digest":"","version":"","enabled":false,"requiredGeneration":1,"revoked":[],"staged":"%s"}]}' \
  "$climb" > "$root/packs.v1.json"; chmod 600 "$root/packs.v1.json"
check "climbing staged unreadable" '["packs.v1.json: 1 unreadable records dropped"]' \
  "$(run store list --root "$root" --deny-digest "$climb" | get log)"
check "victim kept at launch" "yes" "$([ -e "$tmp/hostile/victim/kept" ] && echo yes || echo no)"

# Packs added by link or folder.
root="$tmp/added"
local_origin() { printf '{"local":{"_0":{"folderName":"%s"}}}' "$1"; }
github_origin() { printf '{"github":{"_0":{"repoID":%s,"ownerID":7,"fullName":"acme/rules","commit":"c","refKind":"branch","refName":"main","createdAt":"t"}}}' "$1"; }
for i in 1 2 3 4 5 6 7 8; do
  pack "$tmp/p$i" "p$i.pack" 1.0.0 q:3600:snapshot
  run store add "$tmp/p$i" --key "local/p$i.pack" --root "$root" --origin "$(local_origin p$i)" --shown "$(digest "$tmp/p$i")" > /dev/null
done
pack "$tmp/p9" p9.pack 1.0.0 q:3600:snapshot
check "ninth" "packs: tooMany (at most 8 added packs)" \
  "$(run store add "$tmp/p9" --key local/p9.pack --root "$root" --origin "$(local_origin p9)" --shown "$(digest "$tmp/p9")" | get error)"
check "ninth folder deleted" "no" "$([ -e "$root/Packs/local/p9.pack/$(digest "$tmp/p9")" ] && echo yes || echo no)"
run store remove --key local/p8.pack --root "$root" > /dev/null
pack "$tmp/acme" acme.rules 1.0.0 q:3600:snapshot
check "linked" "$(digest "$tmp/acme")" \
  "$(run store add "$tmp/acme" --key linked/acme.rules --root "$root" --origin "$(github_origin 1)" --shown "$(digest "$tmp/acme")" | get record.digest)"
pack "$tmp/acme2" acme.rules 1.0.1 q:3600:snapshot
check "another source" "linked/acme.rules: otherSource (another source already added this pack)" \
  "$(run store add "$tmp/acme2" --key linked/acme.rules --root "$root" --origin "$(github_origin 2)" --shown "$(digest "$tmp/acme2")" | get error)"
check "not shown" "manifest.json: fileMismatch (not the version that was shown)" \
  "$(run store add "$tmp/acme2" --key linked/acme.rules --root "$root" --origin "$(github_origin 1)" --shown "$(digest "$tmp/acme")" | get error)"
check "github under local" "local/acme.rules: invalidValue (not a linked origin)" \
  "$(run store add "$tmp/acme2" --key local/acme.rules --root "$root" --origin "$(github_origin 1)" --shown "$(digest "$tmp/acme2")" | get error)"
check "staged from the same repository" "$(digest "$tmp/acme2")" \
  "$(run store add "$tmp/acme2" --key linked/acme.rules --root "$root" --origin "$(github_origin 1)" --shown "$(digest "$tmp/acme2")" --stage | get record.staged)"

# Consent sheets.
check "sheet against itself" "[]" "$(run pack sheet "$tmp/v1" --changes-from "$tmp/v1" | get changes)"
pack "$tmp/s1" s.pack 1.0.0 q:60:snapshot
pack "$tmp/s2" s.pack 1.0.0 q:120:differential
pack "$tmp/s3" s.pack 1.0.0 q:60:differential
check "slower and changes-only" "[]" "$(run pack sheet "$tmp/s2" --changes-from "$tmp/s1" | get changes)"
check "more often" '[{"kind":"cadence","name":"launch_agents"}]' "$(run pack sheet "$tmp/s1" --changes-from "$tmp/s3" | get changes)"
pack "$tmp/s0" s.pack 1.0.0
check "new table" '["table","column launch_agents.run_at_load"]' \
  "$(run pack sheet "$tmp/s1" --changes-from "$tmp/s0" --unvalidated | python3 -c 'import json,sys; print(json.dumps([c["kind"]+(" "+c["name"] if c["kind"]=="column" else "") for c in json.load(sys.stdin)["changes"] if c["kind"] in ("table","column","cadence")]).replace(", ", ","))')"
mkdir -p "$tmp/unmapped"; cp -r "$tmp/s1/." "$tmp/unmapped/"
sed 's/"tables":\["launch_agents"\]/"tables":["launch_agents","no_such_table"]/' "$tmp/s1/manifest.json" > "$tmp/unmapped/manifest.json"
check "unmapped name" '["consent: 1 grant(s) of public/s.pack have no host name"]' \
  "$(run pack sheet "$tmp/unmapped" --unvalidated | get log)"
# The shipped pack: its id is reserved to the first party, so without --key
# it is keyed in the bundled catalog, validated or not.
shipped="$TARNU_BIN/../share/tarnu/Packs/tarnu.known-bad-packages"
for how in validated unvalidated; do
  flag=""
  [ "$how" = unvalidated ] && flag="--unvalidated"
  # shellcheck disable=SC2086
  check "the shipped pack's sheet ($how)" "bundled/tarnu.known-bad-packages" \
    "$("$probe" pack sheet "$shipped" $flag 2>&1 | get sheet.key)"
done
check "a reserved id in the public catalog is a usage error" "2" \
  "$("$probe" pack sheet "$shipped" --key public/tarnu.known-bad-packages >/dev/null 2>&1 && echo 0 || echo $?)"
finish
