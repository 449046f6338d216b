#!/bin/sh
# A derived pack end to end: its detector built with wat2wasm, the pack
# installed, consented and enabled in the store, reconciled into a guard by
# the orchestrator, and one pushed fileSettled event run in the real plug-in
# host, which raises one notice on the pack's community lane.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"
HOME="$tmp/home"; export HOME
need_confinement

pack="$tmp/pack"
mkdir -p "$pack/strings"
wat2wasm "$TARNU_SOURCE_DIR/packs/derived/testdata/file_seen.wat" -o "$pack/detector.wasm"
printf '{"file-seen":"A file was seen","pack.name":"Seen"}' > "$pack/strings/en.json"
entry() { printf '{"path":"%s","size":%s,"sha256":"%s"}' "$1" "$(wc -c < "$pack/$1" | tr -d ' ')" "$(sha256sum "$pack/$1" | cut -d' ' -f1)"; }
printf '{"apiVersion":2,"id":"x.y","version":"1.0.0","minCoreVersion":"1.0.8","catalogVersion":2,"license":"MIT","files":[%s,%s],"profile":"derived","capabilities":["sensor:fileSettled"],"sensors":[{"id":"fileSettled","columns":["path"]}],"rules":["file-seen"],"maxRisk":"low","strings":["en"]}' \
  "$(entry detector.wasm)" "$(entry strings/en.json)" > "$pack/manifest.json"

root="$tmp/store"
for step in "install $pack" consent enable; do
  # shellcheck disable=SC2086
  "$probe" store $step --key public/x.y --root "$root" > "$tmp/step.json" || { cat "$tmp/step.json"; exit 1; }
done

mkdir -p "$tmp/watched"
echo seen > "$tmp/watched/file.txt"
out="$("$probe" packs run-derived --root "$root" --file "$tmp/watched/file.txt")"
check "installed" '{"install":"plugin.public.x.y"}' "$(printf '%s\n' "$out" | grep '"install"')"
check "pushed" '{"pushed":true}' "$(printf '%s\n' "$out" | grep '"pushed"')"
check "one run with one finding" '{"count":1,"run":"findings"}' "$(printf '%s\n' "$out" | grep '"run"')"
check "one notice on the community lane" \
  '{"notice":{"concept":"public/x.y/file-seen","guard":"plugin.public.x.y","lane":"community public/x.y","risk":"low","title":"A file was seen"}}' \
  "$(printf '%s\n' "$out" | grep '"notice"')"
finish
