#!/bin/sh
# A derived pack end to end: its detector built with wat2wasm, the pack
# installed, consented and enabled in the store, reconciled into a guard by
# the orchestrator, and one pushed fileSettled event run in the real plug-in
# host, which raises one notice on the pack's community lane; and a detector
# with many findings, whose probe ends while notices are still handed over.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"
HOME="$tmp/home"; export HOME
need_confinement

# setup NAME WAT: the pack x.y with that detector, installed, consented and
# enabled in the store $tmp/NAME/store.
setup() {
  pack="$tmp/$1/pack"; root="$tmp/$1/store"
  mkdir -p "$pack/strings"
  wat2wasm "$2" -o "$pack/detector.wasm"
  printf '{"file-seen":"A file was seen","pack.name":"Seen"}' > "$pack/strings/en.json"
  printf '{"apiVersion":2,"id":"x.y","version":"1.0.0","minCoreVersion":"1.0.8","catalogVersion":2,"license":"MIT","files":[%s,%s],"profile":"derived","capabilities":["sensor:fileSettled"],"sensors":[{"id":"fileSettled","columns":["path"]}],"rules":["file-seen"],"maxRisk":"low","strings":["en"]}' \
    "$(entry detector.wasm)" "$(entry strings/en.json)" > "$pack/manifest.json"
  for step in "install $pack" consent enable; do
    # shellcheck disable=SC2086
    "$probe" store $step --key public/x.y --root "$root" > "$tmp/step.json" || { cat "$tmp/step.json"; exit 1; }
  done
}
entry() { printf '{"path":"%s","size":%s,"sha256":"%s"}' "$1" "$(wc -c < "$pack/$1" | tr -d ' ')" "$(sha256sum "$pack/$1" | cut -d' ' -f1)"; }
notice='{"notice":{"concept":"public/x.y/file-seen","guard":"plugin.public.x.y","lane":"community public/x.y","risk":"low","title":"A file was seen"}}'

mkdir -p "$tmp/watched"
echo seen > "$tmp/watched/file.txt"

setup one "$TARNU_SOURCE_DIR/packs/derived/testdata/file_seen.wat"
out="$("$probe" packs run-derived --root "$root" --file "$tmp/watched/file.txt")"
check "the shipped packs loaded at start" '{"bundled":{"loaded":["bundled/tarnu.known-bad-packages"],"refused":[]}}' \
  "$(printf '%s\n' "$out" | grep '"bundled"')"
check "installed" '{"install":"plugin.public.x.y"}' "$(printf '%s\n' "$out" | grep '"install"')"
check "pushed" '{"pushed":true}' "$(printf '%s\n' "$out" | grep '"pushed"')"
check "one run with one finding" '{"count":1,"run":"findings"}' "$(printf '%s\n' "$out" | grep '"run"')"
check "one notice on the community lane" "$notice" "$(printf '%s\n' "$out" | grep '"notice"')"
check "withdrawn at the end" '{"uninstall":"plugin.public.x.y"}' "$(printf '%s\n' "$out" | grep '"uninstall"')"

# A run with many findings: the probe ends after the first notice while the
# guard still hands over the others, and must stop the guard and await its
# pump before it destroys anything (a crash here exits non-zero).
python3 - "$TARNU_SOURCE_DIR/packs/derived/testdata/file_seen.wat" > "$tmp/many.wat" <<'EOF'
import sys
one = '{"findings":[{"rule":"file-seen","risk":"low"}]}'
many = '{"findings":[' + ",".join(['{"rule":"file-seen","risk":"low"}'] * 6) + ']}'
wat = open(sys.argv[1]).read()
wat = wat.replace(one.replace('"', '\\22'), many.replace('"', '\\22'))
wat = wat.replace(str(256 << 32 | len(one)), str(256 << 32 | len(many)))
sys.stdout.write(wat)
EOF
setup many "$tmp/many.wat"
for i in 1 2 3; do
  out="$("$probe" packs run-derived --root "$root" --file "$tmp/watched/file.txt")"
  check "six findings, run $i" '{"count":6,"run":"findings"}' "$(printf '%s\n' "$out" | grep '"run"')"
  check "notices are the pack's, run $i" "$notice" "$(printf '%s\n' "$out" | grep '"notice"' | sort -u)"
  check "withdrawn after the notices, run $i" '{"uninstall":"plugin.public.x.y"}' "$(printf '%s\n' "$out" | grep '"uninstall"')"
done
finish
