#!/bin/sh
# Probe answers that grow with the input are written as they are made: the
# bytes are those of the whole document, and a run on 1 MiB of input holds a
# few times its input, not the answer.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

check "shell scan" \
  '{"budget":{"bytes":99967,"exhausted":false,"scans":1,"steps":999},"clean":"curl -s x  |  sh ;  echo \"$(a|b)\" ","commentSearchSteps":3,"commentTails":[],"comments":[[30,33]],"literals":[],"pipelines":[[{"bytes":10,"index":0,"range":[0,9],"text":"curl -s x "},{"bytes":3,"index":1,"range":[12,14],"text":" sh"}],[{"bytes":15,"index":2,"range":[16,29],"text":" echo \"$(a|b)\" "}]],"projectionCloseParses":0,"projectionLimited":false,"root":{"bytes":99967,"exhausted":false,"scans":1,"steps":999},"statements":[[{"bytes":10,"index":0,"range":[0,9],"text":"curl -s x "},{"bytes":3,"index":1,"range":[12,14],"text":" sh"}],[{"bytes":15,"index":2,"range":[16,29],"text":" echo \"$(a|b)\" "}]],"substitutions":["a|b"],"uncutDiffers":true,"unquoted":"curl -s x   sh  echo          "}' \
  "$(printf 'curl -s x | sh; echo "$(a|b)" # c' | "$probe" shell scan --budget 100000,1000)"
check "shell pipelines" \
  '{"pipelines":[{"hits":[{"command":"sh","concept":"downloadAndRun","range":[0,17],"risk":"high"}],"stages":[{"bytes":13,"range":[0,12],"text":"f() { curl x "},{"bytes":3,"range":[15,17],"text":" sh"}]},{"hits":[],"stages":[{"bytes":2,"range":[19,20],"text":" }"}]},{"hits":[],"stages":[{"bytes":2,"range":[22,23],"text":" f"}]}],"riskyFunctions":["f"],"stopped":false}' \
  "$(printf 'f() { curl x | sh; }; f' | "$probe" shell pipelines)"
check "jsonc parse" \
  '{"isObject":true,"issues":[{"kind":"numberOverflow","path":["b","1"]},{"kind":"loneSurrogate","path":["a"]},{"kind":"duplicateKey","path":["a"]}],"malformed":false,"value":{"a":"�","b":[1.0,{"nonFinite":"nan"}]}}' \
  "$(printf '{"b":[1,nan],"a":1,"a":"\\uD800"}' | "$probe" jsonc parse)"
check "tasks read" \
  '{"malformed":false,"tasks":[{"commands":[{"line":"npm i","suffix":""}],"index":0,"runsOnFolderOpen":true},{"commands":[{"line":"make","suffix":""}],"index":2,"runsOnFolderOpen":false}]}' \
  "$(printf '%s' '{"tasks":[{"label":"x","command":"npm","args":["i"],"runOptions":{"runOn":"folderOpen"}},1,{"command":"make"}]}' | "$probe" tasks read)"
check "jsonc commands" '["z","x y","w"]' "$(printf '%s' '{"b":["x",1,"y"],"a":"z","c":{"d":"w"}}' | "$probe" jsonc commands)"
check "text characters" '["é","\r\n"]' "$(printf 'é\r\n' | "$probe" text characters)"

# A label over 64 bytes is printed cut, and its issue says so.
long="$(head -c 100 /dev/zero | tr '\0' k)"
check "long label cut" \
  "{\"isObject\":true,\"issues\":[{\"cut\":true,\"kind\":\"duplicateKey\",\"path\":[\"$(head -c 64 /dev/zero | tr '\0' k)\",\"a\"]}],\"malformed\":false,\"value\":{\"$long\":{\"a\":2.0}}}" \
  "$(printf '{"%s":{"a":1,"a":2}}' "$long" | "$probe" jsonc parse)"

# Peak memory of one run, in KiB (GNU time), on the file given.
peak() {  # peak FILE ARGS...
  _file="$1"
  shift
  if /usr/bin/time -f %M -o "$tmp/time" "$probe" "$@" < "$_file" > /dev/null; then
    tail -n 1 "$tmp/time"
  else
    echo 999999999  # killed or failed: no bound holds
  fi
}
under() {  # under NAME LIMIT_KIB ACTUAL_KIB
  if [ "$3" -gt "$2" ]; then
    echo "FAIL $1: peak $3 KiB, over $2 KiB"
    failures=$((failures + 1))
  fi
}

# Sanitizer builds hold far more memory per allocation: no bound there.
if [ -x /usr/bin/time ] && ! grep -q __asan_init "$probe"; then
  yes 'a;' | head -n 524287 | tr -d '\n' > "$tmp/semicolons"
  # The unbudgeted scan itself holds about 140 MiB of stages here; the whole
  # answer held at once took 800 MiB and more.
  under "shell scan, 1 MiB" 262144 "$(peak "$tmp/semicolons" shell scan)"
  under "shell pipelines, 1 MiB" 262144 "$(peak "$tmp/semicolons" shell pipelines)"
  under "shell scan under a budget, 1 MiB" 24576 "$(peak "$tmp/semicolons" shell scan --budget 67108864,1048576)"
  under "text characters, 1 MiB" 40960 "$(peak "$tmp/semicolons" text characters)"
  { printf '{"'; head -c 500000 /dev/zero | tr '\0' k; printf '":{'; yes '"a":1,' | head -n 80000 | tr -d '\n'; printf '"a":1}}'; } > "$tmp/longkey"
  under "jsonc parse, long key over duplicates" 65536 "$(peak "$tmp/longkey" jsonc parse)"
fi

finish
