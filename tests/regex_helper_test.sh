# tarnu-regex end to end: frames in through a pipe, replies and the exit
# status out. Each run feeds its whole input and waits for the program to
# end; the replies are compared byte for byte.
. "$TARNU_SOURCE_DIR/tests/lib.sh"
prog="$TARNU_BIN/../libexec/tarnu/tarnu-regex"
try="$(cd "$TARNU_BIN/../tests" && pwd -P)/tarnu-sandbox-try"

kernel="$("$try" --kernel)"
case "$kernel" in
  '{"landlock":0,'*|*'"seccomp":false}')
    echo "SKIP: this kernel lacks Landlock or seccomp ($kernel); tarnu-regex exits 65 here"
    exit 0 ;;
esac

header() {  # header N: the 4-byte big-endian length N
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)))"
}
frame() {  # frame PAYLOAD
    header "$(printf %s "$1" | wc -c)"
    printf %s "$1"
}
# run NAME EXPECTED_STATUS: feeds $tmp/in, compares the output with $tmp/want
run() {
    "$prog" <"$tmp/in" >"$tmp/out"
    check "$1 status" "$2" "$?"
    if ! cmp -s "$tmp/want" "$tmp/out"; then
        echo "FAIL $1: output differs"
        od -c "$tmp/out" | head -5
        failures=$((failures + 1))
    fi
}

frame '{"op":"load","patterns":["ab+c","(a)","a*"]}' >"$tmp/in"
{ frame ready; frame '{"ok":false,"errors":[{"index":1,"reason":"capture-group"},{"index":2,"reason":"matches-empty"}]}'; } >"$tmp/want"
run "failed load" 0

{ frame '{"op":"load","patterns":["ab+c","\\x41"]}'; frame '{"op":"match","views":["xxabbc","A",""]}'; } >"$tmp/in"
{ frame ready; frame '{"ok":true}'; frame '{"hits":[[0],[1],[]],"incomplete":false}'; } >"$tmp/want"
run "load and match" 0

big="$(head -c 60000 /dev/zero | tr '\0' a)"
small="$(head -c 20000 /dev/zero | tr '\0' a)"
{
    frame '{"op":"load","patterns":["a"]}'
    frame "{\"op\":\"match\",\"views\":[\"$big\",\"$big\",\"$big\",\"$big\",\"$big\",\"$small\"]}"
} >"$tmp/in"
{ frame ready; frame '{"ok":true}'; frame '{"hits":[[0],[0],[0],[0],[],[0]],"incomplete":true}'; } >"$tmp/want"
run "byte budget" 0

{ frame '{"op":"seal","patterns":["foo","bar"],"symbols":[5,7]}'; frame barfoo; } >"$tmp/in"
{ frame ready; printf '\005'; } >"$tmp/want"
run "seal" 0

{ frame '{"op":"load","patterns":["a"]}'; frame '{"op":"load","patterns":["a"]}'; } >"$tmp/in"
{ frame ready; frame '{"ok":true}'; } >"$tmp/want"
run "second load" 76

frame '{"op":"match","views":["a"]}' >"$tmp/in"
frame ready >"$tmp/want"
run "match first" 76

# One pattern refusal per reason word.
while read -r pattern word; do
    frame "{\"op\":\"load\",\"patterns\":[\"$pattern\"]}" >"$tmp/in"
    { frame ready; frame "{\"ok\":false,\"errors\":[{\"index\":0,\"reason\":\"$word\"}]}"; } >"$tmp/want"
    run "reason $word" 0
done <<'CASES'
a\tb non-ascii
[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[ nest-limit
a{ parse
(?u)a unicode-flag
(?x)a x-flag
\\pL unicode-class
(a) capture-group
a{1001} repetition-too-large
a| matches-empty
(?:a{1000}){1000} nfa-too-big
CASES

frame "{\"op\":\"load\",\"patterns\":[\"$(head -c 2049 /dev/zero | tr '\0' a)\"]}" >"$tmp/in"
{ frame ready; frame '{"ok":false,"errors":[{"index":0,"reason":"pattern-too-long"}]}'; } >"$tmp/want"
run "reason pattern-too-long" 0

# The set-wide words.
many="\"a\""
i=1
while [ $i -lt 65 ]; do many="$many,\"a\""; i=$((i + 1)); done
frame "{\"op\":\"load\",\"patterns\":[$many]}" >"$tmp/in"
{ frame ready; frame '{"ok":false,"set":"too-many-patterns"}'; } >"$tmp/want"
run "too many patterns" 0

long="$(head -c 2000 /dev/zero | tr '\0' a)"
all="\"$long\""
i=1
while [ $i -lt 33 ]; do all="$all,\"$long\""; i=$((i + 1)); done
frame "{\"op\":\"load\",\"patterns\":[$all]}" >"$tmp/in"
{ frame ready; frame '{"ok":false,"set":"aggregate-too-long"}'; } >"$tmp/want"
run "aggregate too long" 0

wide='"[ab]{1000}[ab]{1000}[ab]{1000}[ab]{1000}"'
frame "{\"op\":\"load\",\"patterns\":[$wide,$wide,$wide,$wide,$wide,$wide,$wide,$wide]}" >"$tmp/in"
{ frame ready; frame '{"ok":false,"set":"set-too-big"}'; } >"$tmp/want"
run "set too big" 0

# Confined before the ready frame: no new privileges, the system-call
# filter on, an inherited descriptor closed, nothing on standard error.
mkfifo "$tmp/regex.in" "$tmp/regex.out"
exec 5<"$tmp/want"
"$prog" <"$tmp/regex.in" >"$tmp/regex.out" 2>"$tmp/regex.err" &
pid=$!
exec 5<&-
exec 3>"$tmp/regex.in" 4<"$tmp/regex.out"
out="$(head -c 9 <&4 | od -An -tx1)"
check "ready frame" "$(frame ready | od -An -tx1)" "$out"
state="$(grep -E '^(NoNewPrivs|Seccomp):' "/proc/$pid/status" | tr -s ' \t' ' ' | tr '\n' ' ')"
check "confined" "NoNewPrivs: 1 Seccomp: 2 " "$state"
fds="$(ls "/proc/$pid/fd" | sort -n | tr '\n' ' ')"
check "only the standard descriptors" "0 1 2 " "$fds"
exec 3>&- 4<&-
wait "$pid"; check "ends at end of input" 0 $?
check "standard error empty" "" "$(cat "$tmp/regex.err")"

[ "$failures" -eq 0 ]
