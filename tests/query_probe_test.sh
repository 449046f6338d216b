#!/bin/sh
# The query layer's model through the probe: parses and refusals of the SQL
# subset, the naming rule of host tables, the host tables' size and
# fingerprint, the checks of a query specification in their order, and the
# log tokens of verdicts.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

parse() {  # parse SQL [--table T]...
  sql="$1"
  shift
  printf '%s' "$sql" | "$probe" query parse "$@"
}
check "parse" '{"depth":2,"functions":["count"],"joins":1,"ok":true,"params":["p"],"tables":["listener","ssh_key"]}' \
  "$(parse 'SELECT count(*) FROM Listener, ssh_key WHERE x = :p;' --table listener --table ssh_key --table login_items)"
check "syntax" '{"case":"syntax","error":"syntax at byte 7","ok":false}' "$(parse 'select .5')"
check "delete" '{"case":"forbidden","error":"delete is not allowed","ok":false}' "$(parse 'select delete from t' --table t)"
check "comment" '{"case":"token","error":"a character outside the grammar at byte 9","ok":false}' "$(parse 'select 1 -- note')"
check "undeclared" '{"case":"unknownTable","error":"settled_files is not a declared table","ok":false}' \
  "$(parse 'select * from settled_files')"
check "too long" '{"case":"tooLong","error":"longer than 8192 bytes","ok":false}' "$(parse "$(printf '%08193d' 0)")"
deep="select $(printf '(%.0s' $(seq 16))1$(printf ')%.0s' $(seq 16))"
check "too deep" '{"case":"tooDeep","error":"nested deeper than 16","ok":false}' "$(parse "$deep")"

for name in order pragma unique rowid sqlite_x 1a Ab a-b "$(printf 'a%.0s' $(seq 41))"; do
  check "name [$name]" '{"ok":false}' "$("$probe" query name "$name")"
done
for name in a launch_agents; do
  check "name [$name]" '{"ok":true}' "$("$probe" query name "$name")"
done

check "host tables" '{"columns":221,"fingerprint":"07adbae1e56ff98e9bcc017971ab28c4369daada3beb4d56e0aa9f4da403f279","tables":21}' \
  "$("$probe" query tables)"
check "schema text" "$(cat "$TARNU_SOURCE_DIR/query/model/testdata/host_tables_schema.txt")" "$("$probe" query tables --schema)"
check "schema digest" "07adbae1e56ff98e9bcc017971ab28c4369daada3beb4d56e0aa9f4da403f279" \
  "$("$probe" query tables --schema | tr -d '\n' | sha256sum | cut -d' ' -f1)"

spec() {  # spec NAME SQL TABLES SCHEDULE MEANING
  printf '{"name":"%s","owner":"plugin.bundled.a.b","sql":"%s","tables":%s,"schedule":%s,"meaning":%s}' "$@" |
    "$probe" query spec
}
hourly='{"interval":{"seconds":3600,"mode":"snapshot"}}'
rule='{"rowsAreFindings":{"rule":"bad-agent"}}'
check "spec" '{"ok":true,"params":["label"],"tables":["launch_agents"]}' \
  "$(spec q 'select 1 from launch_agents where label = :label' '["launch_agents"]' "$hourly" "$rule")"
check "name before sql" '{"error":"name","ok":false}' "$(spec Q 'drop' '["launch_agents"]' "$hourly" "$rule")"
check "unread table" '{"detail":"ssh_key","error":"unreadTable","ok":false}' \
  "$(spec q 'select 1 from listener' '["ssh_key","listener"]' "$hourly" "$rule")"
seventeen="$("$probe" query tables --schema | tr ';' '\n' | cut -d: -f1 | head -17 | sed 's/.*/"&"/' | paste -sd, -)"
check "17 tables" '{"error":"tables","ok":false}' "$(spec q 'select 1' "[$seventeen]" "$hourly" "$rule")"
for seconds in 59 604801; do
  check "interval $seconds" '{"error":"interval","ok":false}' \
    "$(spec q 'select 1 from listener' '["listener"]' "{\"interval\":{\"seconds\":$seconds,\"mode\":\"differential\"}}" "$rule")"
done
for seconds in 60 604800; do
  check "interval $seconds" '{"ok":true,"params":[],"tables":["listener"]}' \
    "$(spec q 'select 1 from listener' '["listener"]' "{\"interval\":{\"seconds\":$seconds,\"mode\":\"differential\"}}" "$rule")"
done
check "empty resolution key" '{"error":"meaning","ok":false}' \
  "$(spec q 'select 1 from listener' '["listener"]' "$hourly" '{"rowsAreFailures":{"check":"c","resolutionKey":""}}')"
check "event sensor" '{"detail":"sshKey","error":"eventSensor","ok":false}' \
  "$(spec q 'select 1 from listener' '["listener"]' '{"event":"sshKey"}' "$rule")"
check "bad sql" '{"detail":"syntax at byte 7","error":"query","ok":false}' \
  "$(spec q 'select .5' '["listener"]' "$hourly" "$rule")"

token() { printf '%s' "$1" | "$probe" query token; }
check "coverage token" '{"token":"notChecked(coverage;full)"}' "$(token '{"notChecked":{"coverage":"full"}}')"
check "consent token" '{"token":"notChecked(consent;unavailable:missing)"}' \
  "$(token '{"notChecked":{"reason":"consent","coverage":{"unavailable":"missing"}}}')"
check "partial token" '{"token":"notChecked(coverage;partial:folderAccess+missing)"}' \
  "$(token '{"notChecked":{"coverage":{"partial":["missing","folderAccess","missing"]}}}')"
check "coverage alone" '{"token":"partial:folderAccess+missing"}' \
  "$(token '{"coverage":{"partial":["missing","folderAccess","missing"]}}')"
check "findings token" '{"token":"findings"}' "$(token '{"findings":[]}')"
check "pass token" '{"token":null}' "$(token '{"pass":{}}')"

finish
