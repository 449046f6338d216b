#!/bin/sh
# Pack folders and the readers of pack files through the probe: a folder
# reads to its digest and listed files; links, a manifest that lists itself
# and files that differ from their listing are refused; rule files, tables,
# string tables, WebAssembly modules and YARA sources answer with their
# contents or their one refusal.
set -eu
probe="$TARNU_BIN/tarnu-probe"
wat="$TARNU_SOURCE_DIR/packs/format/testdata/wasm"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

error() {  # error: the refusal's description from the probe's answer
  sed -n 's/^{"error":"\(.*\)","code":.*$/\1/p'
}
listing() {  # listing PATH...: the manifest's file entries for files in $pack
  sep=""
  for f in "$@"; do
    printf '%s{"path":"%s","size":%s,"sha256":"%s"}' "$sep" "$f" \
      "$(wc -c < "$pack/$f" | tr -d ' ')" "$(sha256sum "$pack/$f" | cut -d' ' -f1)"
    sep=","
  done
}
manifest() {  # manifest ENTRIES: writes $pack/manifest.json
  printf '{"apiVersion":2,"id":"com.example.pack","version":"1.0.0","minCoreVersion":"1.0.0","catalogVersion":2,"license":"MIT","files":[%s],"rules":[],"maxRisk":"low","strings":[]}' \
    "$1" > "$pack/manifest.json"
}

pack="$tmp/pack"
mkdir -p "$pack/rules" "$pack/strings"
printf 'r1\tabc\n' > "$pack/rules/a.regex"
printf '{"pack.name":"Demo"}' > "$pack/strings/en.json"
printf 'never read' > "$pack/rules/unlisted.tsv"
manifest "$(listing rules/a.regex strings/en.json)"
digest="$(sha256sum "$pack/manifest.json" | cut -d' ' -f1)"
size="$(wc -c < "$pack/manifest.json" | tr -d ' ')"
check "files" "{\"id\":\"com.example.pack\",\"digest\":\"$digest\",\"manifestBytes\":$size,\"files\":[{\"path\":\"rules/a.regex\",\"size\":7,\"sha256\":\"$(sha256sum "$pack/rules/a.regex" | cut -d' ' -f1)\"},{\"path\":\"strings/en.json\",\"size\":20,\"sha256\":\"$(sha256sum "$pack/strings/en.json" | cut -d' ' -f1)\"}]}" \
  "$("$probe" pack files "$pack")"

entries="$(listing rules/a.regex)"
mv "$pack/rules/a.regex" "$pack/rules/real.regex"
ln -s real.regex "$pack/rules/a.regex"
manifest "$entries"
check "link" "rules/a.regex: notRegularFile (errno 40)" "$("$probe" pack files "$pack" | error)"
rm "$pack/rules/a.regex"
printf 'r1\tabd\n' > "$pack/rules/a.regex"
check "digest" "files[0].sha256: fileMismatch (rules/a.regex)" "$("$probe" pack files "$pack" | error)"
printf 'r1\tabcd\n' > "$pack/rules/a.regex"
check "longer" "rules/a.regex: fileMismatch (8 > 7)" "$("$probe" pack files "$pack" | error)"
printf 'r1\tab\n' > "$pack/rules/a.regex"
check "shorter" "files[0]: fileMismatch (rules/a.regex: 6 bytes, listed 7)" "$("$probe" pack files "$pack" | error)"
manifest '{"path":"Manifest.json","size":1,"sha256":"'"$digest"'"}'
check "self" "files[0].path: selfReference (the manifest's digest is anchored outside the pack)" \
  "$("$probe" pack files "$pack" | error)"
ln -s pack "$tmp/linked"
check "linked folder" ".: fileMissing (pack directory unreadable (errno 20))" "$("$probe" pack files "$tmp/linked" | error)"
if "$probe" pack files "$tmp/linked" >/dev/null; then
  echo "FAIL exit status: a refused pack exits 0"
  failures=$((failures + 1))
fi

# Rule files, tables and string tables.
check "regex" '{"rules":[{"rule":"r1","pattern":"\\x41+"},{"rule":"r2","pattern":"(?i)ab"}]}' \
  "$(printf '# c\nr1\t\\x41+\n\nr2\t(?i)ab\n' | "$probe" pack regex)"
check "regex refusal" 'rules/x.regex:2: malformedRule (capturing group; use (?:...) at offset 0)' \
  "$(printf 'r1\tab\nr2\t(ab)\n' | "$probe" pack regex --where rules/x.regex | error)"
check "regex empty" 'rules/rules.regex:1: malformedRule (matches the empty string, so it fires on every view)' \
  "$(printf 'r1\tx*|y\n' | "$probe" pack regex | error)"
check "table" '{"rows":[["a","","b"],["c","d",""]]}' "$(printf '#h\na\t\tb\n\nc\td\t\n' | "$probe" pack table --columns 3)"
check "table refusal" 'rules/table.tsv:2: malformedRule (2 columns, expected 3)' \
  "$(printf 'a\tb\tc\nd\te\n' | "$probe" pack table --columns 3 | error)"
check "table cr" 'rules/table.tsv:2: malformedRule (CR byte; lines end with LF only)' \
  "$(printf 'a\nb\r\n' | "$probe" pack table --columns 1 | error)"
check "strings" '{"strings":{"a":"Found {count}","pack.name":"Demo"}}' \
  "$(printf '{"pack.name":"Demo","a":"Found {count}"}' | "$probe" pack strings)"
check "strings link" 'strings/en.json.a: invalidValue (no URLs; links are host-owned documentation keys)' \
  "$(printf '{"a":"see example[.]com"}' | "$probe" pack strings | error)"

# WebAssembly modules, built from their text form.
wat2wasm "$wat/detector.wat" -o "$tmp/detector.wasm"
check "wasm" '{"imports":{"tarnu.query":{"params":["i64","i32","i32"],"results":["i64"]}},"exports":{"alloc":{"kind":"function","type":{"params":["i32"],"results":["i32"]}},"detect":{"kind":"function","type":{"params":["i32","i32"],"results":["i64"]}},"flags":{"kind":"global"},"init":{"kind":"function","type":{"params":[],"results":[]}},"memory":{"kind":"memory"},"version":{"kind":"global"}},"functions":4,"tables":[{"min":1,"max":8192}],"memories":[{"min":1,"max":16}],"hasStart":false,"checked":true}' \
  "$("$probe" pack wasm "$tmp/detector.wasm" --capability query)"
check "wasm import" 'detector.wasm: importMismatch (imports tarnu.query, which the manifest does not declare)' \
  "$("$probe" pack wasm "$tmp/detector.wasm" | error)"
check "wasm sealed" 'sealed.wasm: importMismatch (imports tarnu.query, which the manifest does not declare)' \
  "$("$probe" pack wasm "$tmp/detector.wasm" --sealed --where sealed.wasm --capability query | error)"
printf '\000asm\001\000\000\000\015\000' > "$tmp/bad.wasm"
check "wasm section" 'bad.wasm: malformedWasm (section 13 is a disabled feature at byte 10)' \
  "$("$probe" pack wasm "$tmp/bad.wasm" --read-only | error)"

# YARA sources.
source='rule scan_pe { condition: true }
// helper
private rule h { condition: true }'
check "yara" '{"publicRules":["scan-pe"],"privateRules":["h"],"starts":[{"start":0,"rule":"scan-pe"},{"start":32,"rule":"h"}]}' \
  "$(printf '%s' "$source" | "$probe" pack yara)"
check "yara offset" '{"rule":"h"}' "$(printf '%s' "$source" | "$probe" pack yara --offset 34)"
check "yara include" 'rules/rules.yar:2: malformedRule (include)' \
  "$(printf 'rule a { condition: true }\ninclude "b.yar"\n' | "$probe" pack yara | error)"
check "yara console" 'rules/rules.yar:1: malformedRule (module console)' \
  "$(printf 'import "console"' | "$probe" pack yara | error)"

finish
