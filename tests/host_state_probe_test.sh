#!/bin/sh
# The guard host's state record through the probe: the lenient reading of a
# body, kept rows, and the sealed store under a home folder, whose file
# deleting or editing loads as lost rather than as a fresh start.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"
key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
home="$tmp/home"
file="$home/Library/Application Support/Tarnu/alert-budget.v1.json"
budgets='"budget":{"presented":[],"alwaysPresented":[]},"external":{"presented":[],"alwaysPresented":[]}'
empty='{"version":1,'"$budgets"',"rows":[],"dismissed":[]}'

# notice N RISK: a notice of the download guard with id N.
notice() {
  printf '{"id":"00000000-0000-4000-8000-%012d","guardID":"downloads","kind":"other","risk":%s,"title":"t","subject":{"shell":{}},"actions":[],"createdAt":%s,"facts":{},"ai":{"none":{}},"reviewed":false}' \
    "$1" "$2" "$((1800000000 + $1))"
}
# rows HIGH OTHER: a record body with HIGH high rows and OTHER low ones.
rows() {
  printf '{"version":1,%s,"rows":[' "$budgets"
  i=0
  while [ "$i" -lt $(($1 + $2)) ]; do
    [ "$i" -gt 0 ] && printf ','
    risk=1
    [ "$i" -lt "$1" ] && risk=3
    printf '{"notice":%s,"external":false,"held":false}' "$(notice "$i" "$risk")"
    i=$((i + 1))
  done
  printf '],"dismissed":[]}'
}
field() { sed -n "s/.*\"$1\":\([0-9]*\).*/\1/p"; }

# A row whose notice lacks its title still names its guard and instant.
broken='{"notice":{"id":"00000000-0000-4000-8000-000000000001","guardID":"downloads","createdAt":1800000000.5},"external":false,"held":false}'
out="$(printf '{"version":1,%s,"rows":[%s],"dismissed":[]}' "$budgets" "$broken" | "$probe" host-state read)"
check "unreadable row" '{"state":{"version":1,'"$budgets"',"rows":[],"unlisted":[{"guardID":"downloads","reason":"unreadable","count":1,"checkedAt":1800000000.5}],"dismissed":[]},"keptRows":0,"keptHighRows":0,"log":["host-state: host state: skipped unreadable rows=1 dismissed=0 presented=0 handled=0"]}' "$out"

status=0
printf '{"version":1,%s,"rows":[],"resetAt":"2020"}' "$budgets" | "$probe" host-state read >/dev/null || status=$?
check "string resetAt" 1 "$status"

check "empty record" '{"state":'"$empty"',"keptRows":0,"keptHighRows":0,"log":[]}' \
  "$(printf '{"version":1,%s,"rows":[]}' "$budgets" | "$probe" host-state read)"

row='{"notice":'"$(notice 7 1)"',"external":true,"held":false}'
out="$(printf '{"version":1,%s,"rows":[%s]}' "$budgets" "$row" | "$probe" host-state read)"
case "$out" in *'"listed"'*) check "no listed key" "absent" "present" ;; esac
row='{"notice":'"$(notice 7 1)"',"external":true,"held":false,"listed":false}'
out="$(printf '{"version":1,%s,"rows":[%s]}' "$budgets" "$row" | "$probe" host-state read)"
case "$out" in *'"held":false,"listed":false}'*) ;; *) check "listed false reads" "listed false" "$out" ;; esac

out="$(rows 600 50 | "$probe" host-state read)"
check "600 high and 50 others" "500 500" "$(printf '%s' "$out" | field keptRows) $(printf '%s' "$out" | field keptHighRows)"
out="$(rows 30 200 | "$probe" host-state read)"
check "30 high and 200 others" "100 30" "$(printf '%s' "$out" | field keptRows) $(printf '%s' "$out" | field keptHighRows)"

# The sealed store.
body='{"version":1,'"$budgets"',"rows":[],"resetAt":1800000000.25,"dismissed":[]}'
check "save" '{"outcome":"persisted"}' \
  "$(printf '%s' "$body" | "$probe" host-state save --home "$home" --key "$key" --mark saved)"
check "file mode" 600 "$(stat -c %a "$file")"
check "folder mode" 700 "$(stat -c %a "$(dirname "$file")")"
check "body" "$body" "$(tail -n +2 "$file")"
tag="$(tail -n +2 "$file" | tr -d '\n' | openssl dgst -sha256 -mac HMAC -macopt "hexkey:$key" | sed 's/.*= //')"
check "tag line" "$tag" "$(head -n 1 "$file")"
check "load" '{"load":"state","state":'"$body"',"savedStateUnavailableWithoutKey":false}' \
  "$("$probe" host-state load --home "$home" --key "$key" --mark saved)"
lost='{"load":"lost","savedStateUnavailableWithoutKey":false}'
fresh='{"load":"fresh","savedStateUnavailableWithoutKey":false}'

cp "$file" "$tmp/good"
printf 'X' | dd of="$file" bs=1 seek=70 conv=notrunc 2>/dev/null
check "flipped byte" "$lost" "$("$probe" host-state load --home "$home" --key "$key" --mark saved)"
cp "$tmp/good" "$file"
chmod 640 "$file"
check "mode 0640" "$lost" "$("$probe" host-state load --home "$home" --key "$key" --mark saved)"
chmod 600 "$file"
mv "$file" "$tmp/target"
ln -s "$tmp/target" "$file"
check "a link" "$lost" "$("$probe" host-state load --home "$home" --key "$key" --mark saved)"
rm "$file"
printf '{"version":2,%s,"rows":[],"dismissed":[]}' "$budgets" |
  "$probe" host-state save --home "$home" --key "$key" --mark saved >/dev/null
check "version 2" "$lost" "$("$probe" host-state load --home "$home" --key "$key" --mark saved)"

rm "$file"
check "deleted with the mark" "$lost" "$("$probe" host-state load --home "$home" --key "$key" --mark saved)"
check "deleted without the mark" "$fresh" "$("$probe" host-state load --home "$home" --key "$key" --mark other)"

# Without a key nothing is read or written.
check "save without a key" '{"outcome":"sessionOnly"}' \
  "$(printf '%s' "$body" | "$probe" host-state save --home "$tmp/bare" --mark saved)"
check "nothing written" "no" "$([ -e "$tmp/bare/Library/Application Support" ] && echo yes || echo no)"
check "load without a key" '{"load":"fresh","savedStateUnavailableWithoutKey":false}' \
  "$("$probe" host-state load --home "$tmp/bare" --mark saved)"
check "saved once, now without a key" '{"load":"fresh","savedStateUnavailableWithoutKey":true}' \
  "$("$probe" host-state load --home "$home" --mark saved)"

finish
echo "host state: all checks passed"
