#!/bin/sh
# The guard host's tagged values through the probe: a dismissal tag agrees
# with an independent HMAC over its message, tag records are written in the
# canonical form, and saved presented versions are cleaned on restore.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"
key=0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20

# field NAME JSON: the text of a top-level string member (no escapes in it
# but \").
field() { printf '%s' "$2" | sed -n 's/.*"'"$1"'":"\(\([^"\\]\|\\.\)*\)".*/\1/p' | sed 's/\\"/"/g'; }
hmac() { printf '%s' "$1" | openssl dgst -sha256 -mac HMAC -macopt "hexkey:$key" | sed 's/.*= *//'; }

# --- Dismissal tags --------------------------------------------------------
out=$(printf '%s' '{"file":{"_0":"file:///Users/ann/Downloads/a.zip"}}' | "$probe" host tag --guard downloads --key "$key")
message=$(field message "$out")
check "tag message" '{"guardID":"downloads","subject":{"file":{"_0":"file:///Users/ann/Downloads/a.zip"}}}' "$message"
check "tag is the HMAC of the message" "$(hmac "$message")" "$(field tag "$out")"
one=$(printf '%s' '{"agentPlugin":{"marketplace":"m","name":"n","source":{"unverified":{}},"reveal":"file:///a/"}}' |
  "$probe" host tag --guard agent --key "$key")
two=$(printf '%s' '{"agentPlugin":{"reveal":"file:///b/c/","name":"n","marketplace":"m","source":{"unverified":{}}}}' |
  "$probe" host tag --guard agent --key "$key")
check "plug-ins differing in reveal share a tag" "$one" "$two"
check "tag text" "1" "$(field tag "$one" | grep -c '^[0-9a-f]\{64\}$')"

# --- Tag records -----------------------------------------------------------
out=$(printf '%s' '{"guardID":"downloads","subject":{"shell":{}}}' | "$probe" host record stamp --key "$key")
check "bare stamp" '{"guardID":"downloads","subject":{"shell":{}}}' "$(field json "$out")"
check "record tag" "$(hmac "$(field json "$out")")" "$(field tag "$out")"
out=$(printf '%s' '{"guardID":"posture","subject":{"deviceCheck":{"_0":"tarnu/posture/firewall"}},"code":"fw"}' |
  "$probe" host record stamp --key "$key")
check "code sorts first" '{"code":"fw","guardID":"posture","subject":{"deviceCheck":{"_0":"tarnu/posture/firewall"}}}' \
  "$(field json "$out")"
a='{"identity":{"kind":"other","rule":"a"},"risk":1}'
b='{"identity":{"kind":"other","rule":"b"},"risk":3,"unconfirmed":true}'
verdict() { printf '{"version":"v","subject":{"project":{"root":"file:///p/"}},"risk":3,"items":[%s,%s],"total":2}' "$1" "$2"; }
ab=$(verdict "$a" "$b" | "$probe" host record verdict --key "$key")
ba=$(verdict "$b" "$a" | "$probe" host record verdict --key "$key")
check "verdict items in either order" "$ab" "$ba"
check "verdict form" '{"cut":false,"domain":"tarnu.repo-verdict-tag.1","items":["eyJpZGVudGl0eSI6eyJraW5kIjoib3RoZXIiLCJydWxlIjoiYSJ9LCJyaXNrIjoxfQ==","eyJpZGVudGl0eSI6eyJraW5kIjoib3RoZXIiLCJydWxlIjoiYiJ9LCJyaXNrIjozLCJ1bmNvbmZpcm1lZCI6dHJ1ZX0="],"risk":3,"subject":{"project":{"root":"file:///p/"}},"total":2,"version":"v"}' \
  "$(field json "$ab")"

# --- Presented versions ----------------------------------------------------
now=1800000000
hex() { printf "%0${2:-64}d" "$1"; }
upper="A$(hex 1 63)"
saved="[{\"tag\":\"$(hex 1 63)\",\"at\":$now},{\"tag\":\"$upper\",\"at\":$now},"
saved="$saved{\"tag\":\"$(hex 2)\",\"at\":$((now - 5)),\"subject\":\"nope\"},{\"tag\":\"$(hex 3)\",\"at\":$((now + 100))}]"
check "restore, trusted" \
  "{\"carried\":[],\"shown\":[{\"at\":$((now - 5)).0,\"tag\":\"$(hex 2)\"},{\"at\":$now.0,\"tag\":\"$(hex 3)\"}]}" \
  "$(printf '%s' "$saved" | "$probe" host presented --now "$now" --trusted)"
check "restore, untrusted" \
  "{\"carried\":[{\"at\":$now.0,\"tag\":\"$(hex 3)\"},{\"at\":$((now - 5)).0,\"tag\":\"$(hex 2)\"}],\"shown\":[]}" \
  "$(printf '%s' "$saved" | "$probe" host presented --now "$now")"
many=$(i=0; printf '['; while [ "$i" -lt 600 ]; do [ "$i" -gt 0 ] && printf ','; printf '{"tag":"%064d","at":%d}' "$i" $((now - i)); i=$((i + 1)); done; printf ']')
out=$(printf '%s' "$many" | "$probe" host presented --now "$now" --trusted)
check "600 entries give 500" "500" "$(printf '%s' "$out" | grep -o '"tag"' | wc -l | tr -d ' ')"
check "the oldest kept is the 500th newest" "1" "$(printf '%s' "$out" | grep -c "\"at\":$((now - 499)).0,\"tag\":\"$(hex 499)\"")"
check "none older" "0" "$(printf '%s' "$out" | grep -c "\"tag\":\"$(hex 500)\"" || true)"
finish
