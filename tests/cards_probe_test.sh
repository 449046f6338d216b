#!/bin/sh
# What the window shows around a finding, through the probe: the card of a
# pack finding, the confidential preview image, address classes and reach,
# and a playbook's progress.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

card() { printf '%s' "$1" | "$probe" evidence card || true; }

finding='"finding":{"rule":"drain","risk":3,"count":3,"codes":{"b":"2","a":"1","c":"3"},"evidence":[{"high":1,"low":2}]}'
check "default headline, count twice" \
  '{"items":[{"headline":{"_0":"3 of 3"}},{"facts":{"_0":[{"label":"a","value":"1"},{"label":"b","value":"2"},{"label":"c","value":"3"}]}}]}' \
  "$(card "{$finding,\"ui\":[{\"component\":\"factList\",\"field\":\"rule\"}],\"strings\":{\"en\":{\"drain\":\"{count} of {count}\"}}}")"
check "headline binding, no default; index out of range has no _1" \
  '{"items":[{"evidence":{"_0":"table"}},{"headline":{"_0":"drain"}}]}' \
  "$(card "{$finding,\"ui\":[{\"component\":\"table\",\"field\":\"evidence:1\"},{\"component\":\"headline\",\"field\":\"rule\"}]}")"
long="$(printf '%0500d' 0)"
cut="$(printf '%0399d' 0)…"
check "headline cut to 400" "{\"items\":[{\"headline\":{\"_0\":\"$cut\"}}]}" \
  "$(card "{$finding,\"strings\":{\"en\":{\"drain\":\"$long\"}}}")"
check "Vietnamese without the key falls back to English" '{"items":[{"headline":{"_0":"Drains"}}]}' \
  "$(card "{$finding,\"language\":\"vi\",\"strings\":{\"en\":{\"drain\":\"Drains\"},\"vi\":{\"x\":\"y\"}}}")"
check "two cases" '{"error":"Invalid number of keys found, expected one."}' \
  "$(card '{"item":{"headline":{"_0":"h"},"fact":{"label":"a","value":"b"}}}')"

check "largest image" '{"image":"‹confidential preview›"}' \
  "$("$probe" evidence image --width 1024 --height 1024 --bytes 4194304)"
for args in "1024 1024 4194305" "1024 1024 4194303" "1025 1 4100" "0 1 0"; do
  set -- $args
  check "no image $args" '{"image":null}' "$("$probe" evidence image --width "$1" --height "$2" --bytes "$3")"
done

for pair in 3fff:fff::1=not_public 3fff:1000::1=global_v6 ::ffff:11.1.1.1=public_v4 192.0.1.5=public_v4 \
  fe80::1%en0=not_public; do
  check "address ${pair%%=*}" "{\"class\":\"${pair#*=}\"}" "$("$probe" exposure address "${pair%%=*}")"
done
check "external cgnat" '{"external":"cgnat"}' "$("$probe" exposure external 100.64.0.1)"
check "external link-local" '{"external":"unknown"}' "$("$probe" exposure external 169.254.3.4)"
check "blocked" '{"reach":"blockedByFirewall(public_v4)","riskRank":2}' \
  "$("$probe" exposure reach --bind all --family v4 --public-v4 --firewall blocks_this_app)"
check "blocked, tunnel" '{"reach":"internet(tunnel)","riskRank":0}' \
  "$("$probe" exposure reach --bind all --family v4 --public-v4 --firewall blocks_this_app --tunnel)"

check "general fraction" '{"fraction":0.4}' \
  "$("$probe" playbook fraction --situation general --done general.passwords,general.report)"
check "unknown ids count nothing" '{"fraction":0.0}' \
  "$("$probe" playbook fraction --situation crypto --done crypto.unknown,found.aiTool)"
finish
