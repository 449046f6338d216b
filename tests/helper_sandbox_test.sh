#!/bin/sh
# The confined helpers as a parent runs them: tarnu-sql's and the sealed
# worker's start-up, what a process may still do under each helper's
# profile (entered through the helpers' own start-up), and tarnu-diskimage
# handing its archive tool a fixed argument vector, its CPU limit and its
# sandbox.
set -u
. "$TARNU_SOURCE_DIR/tests/lib.sh"
tmp="$(cd "$tmp" && pwd -P)"

probe="$TARNU_BIN/tarnu-probe"
need_confinement
sql="$libexec/tarnu-sql"
diskimage="$libexec/tarnu-diskimage"

ready="$(printf '\000\000\000\005ready' | od -An -tx1)"

# --- tarnu-sql start-up
: > "$tmp/empty.db"
out="$("$sql" "$tmp/empty.db" </dev/null | od -An -tx1)"; status=$?
check "sql ready bytes" "$ready" "$out"
"$sql" "$tmp/empty.db" </dev/null >/dev/null; check "sql input ends" 0 $?
out="$("$sql" "$tmp/empty.db" <&- | od -An -tx1)"
check "sql input closed: nothing" "" "$out"
"$sql" "$tmp/empty.db" <&- >/dev/null; check "sql input closed: 65" 65 $?

# --- tarnu-sealed-worker start-up, and the confinement it has entered by
# the time "ready" is out (its profile is the native one checked below)
worker="$libexec/tarnu-sealed-worker"
out="$("$worker" </dev/null | od -An -tx1)"
check "worker ready bytes" "$ready" "$out"
"$worker" </dev/null >/dev/null; check "worker input ends" 0 $?
mkfifo "$tmp/worker.in" "$tmp/worker.out"
"$worker" <"$tmp/worker.in" >"$tmp/worker.out" &
pid=$!
exec 3>"$tmp/worker.in" 4<"$tmp/worker.out"
out="$(head -c 9 <&4 | od -An -tx1)"
check "worker ready before the check" "$ready" "$out"
state="$(grep -E '^(NoNewPrivs|Seccomp):' "/proc/$pid/status" | tr -s ' \t' ' ' | tr '\n' ' ')"
check "worker confined" "NoNewPrivs: 1 Seccomp: 2 " "$state"
exec 3>&- 4<&-
wait "$pid"

# --- the sql profile
printf 'rows' > "$tmp/data.db"
"$probe" helper profile --text sql "$tmp/data.db" > "$tmp/sql.sb"
out="$("$try" --profile "$tmp/sql.sb" "read:$tmp/data.db" read:/etc/passwd read:/proc/self/root/etc/passwd \
  "write:$tmp/new" socket:inet socket:unix exec:/bin/true | after_ready)"
check "sql profile" "{\"read:$tmp/data.db\":\"ok\",\"read:/etc/passwd\":\"EACCES\",\"read:/proc/self/root/etc/passwd\":\"EACCES\",\"write:$tmp/new\":\"EACCES\",\"socket:inet\":\"EPERM\",\"socket:unix\":\"EPERM\",\"exec:/bin/true\":\"EPERM\"}" "$out"
[ -e "$tmp/new" ] && check "no new file" absent present

# --- the native profile refuses everything
"$probe" helper profile --text native > "$tmp/native.sb"
out="$("$try" --profile "$tmp/native.sb" "read:$tmp/data.db" read:/dev/null "write:$tmp/new" socket:inet exec:/bin/true | after_ready)"
check "native profile" "{\"read:$tmp/data.db\":\"EACCES\",\"read:/dev/null\":\"EACCES\",\"write:$tmp/new\":\"EACCES\",\"socket:inet\":\"EPERM\",\"exec:/bin/true\":\"EPERM\"}" "$out"

# --- a profile that does not parse: 65, nothing written
printf '(version 1)(deny default)(allow everything' > "$tmp/bad.sb"
out="$("$try" --profile "$tmp/bad.sb" read:/etc/passwd)"; status=$?
check "bad profile status" 65 "$status"
check "bad profile output" "" "$out"

# --- tarnu-diskimage with the try tool as its archive tool: its CPU limit
# and an address space of 512 MiB
as=536870912,536870912
tries='read:/etc/passwd write:'"$tmp"'/w socket:inet exec:/bin/true'
refused='{"read:/etc/passwd":"EACCES","write:'"$tmp"'/w":"EACCES","socket:inet":"EPERM","exec:/bin/true":"EACCES"}'
out="$(TARNU_TRY="$tries" "$diskimage" "$try" "$tmp/data.db" list:udf | after_ready)"
check "list:udf" "{\"argv\":[\"$try\",\"l\",\"-slt\",\"-bd\",\"-sns-\",\"-ssc-\",\"-tudf\",\"--\",\"$tmp/data.db\",\"*.app/Contents/Info.plist\",\"*/*.app/Contents/Info.plist\",\"*.app/Contents/Info-macos.plist\",\"*/*.app/Contents/Info-macos.plist\",\"*.app/Contents/MacOS/*\",\"*/*.app/Contents/MacOS/*\"],\"cpu\":[2,2],\"as\":[$as],\"tries\":$refused}" "$out"
out="$(TARNU_TRY="$tries" "$diskimage" "$try" "$tmp/data.db" top | after_ready)"
check "top" "{\"argv\":[\"$try\",\"l\",\"-slt\",\"-bd\",\"-sns-\",\"-ssc-\",\"-x!*/*/*\",\"--\",\"$tmp/data.db\",\"*\"],\"cpu\":[2,2],\"as\":[$as],\"tries\":$refused}" "$out"
out="$(TARNU_TRY="$tries" "$diskimage" "$try" "$tmp/data.db" stream Foo.app/Contents/MacOS/Foo 30 | after_ready)"
check "stream 30" "{\"argv\":[\"$try\",\"x\",\"-so\",\"-bd\",\"-spd\",\"-sns-\",\"-ssc\",\"--\",\"$tmp/data.db\",\"Foo.app/Contents/MacOS/Foo\"],\"cpu\":[30,30],\"as\":[$as],\"tries\":$refused}" "$out"

# --- tarnu-diskimage refusals
out="$("$diskimage" "$try" "$tmp/data.db" list extra)"; status=$?
check "list with a 4th argument" "64:" "$status:$out"
out="$("$diskimage" "$try" "$tmp/data.db" extract Disk/Folder/readme.txt)"; status=$?
check "extract three pieces" "65:" "$status:$out"
printf 'not a program' > "$tmp/tool"
chmod 644 "$tmp/tool"
out="$("$diskimage" "$tmp/tool" "$tmp/data.db" list | od -An -tx1)"
check "tool not executable: ready" "$ready" "$out"
"$diskimage" "$tmp/tool" "$tmp/data.db" list >/dev/null; check "tool not executable: 71" 71 $?

# --- the real archive tool lists an archive made here
if [ -x /usr/bin/7zz ]; then
  mkdir -p "$tmp/src/Foo.app/Contents/MacOS"
  printf '<plist/>' > "$tmp/src/Foo.app/Contents/Info.plist"
  printf 'binary' > "$tmp/src/Foo.app/Contents/MacOS/Foo"
  printf 'hello' > "$tmp/src/readme.txt"
  (cd "$tmp/src" && /usr/bin/7zz a -bd -tzip "$tmp/image.zip" . >/dev/null)
  listing="$("$diskimage" /usr/bin/7zz "$tmp/image.zip" list | after_ready)"; status=$?
  check "7zz list status" 0 "$status"
  paths="$(printf '%s\n' "$listing" | sed -n 's/^Path = //p' | sort | tr '\n' ' ')"
  check "7zz list" "$tmp/image.zip Foo.app/Contents/Info.plist Foo.app/Contents/MacOS/Foo " "$paths"
  body="$("$diskimage" /usr/bin/7zz "$tmp/image.zip" extract readme.txt | after_ready)"
  check "7zz extract" "hello" "$body"
else
  echo "SKIP: /usr/bin/7zz is not installed (package 7zip)"
fi

finish
