#!/bin/sh
# Code signing through the probe: fixture signatures of each kind answer
# their signer for the expected bundle identifier, and on this system, where
# nothing is signed, a real program answers as unsigned code.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"
fixtures="$TARNU_SOURCE_DIR/signing/testdata"

signer() {  # signer FIXTURE BUNDLE-ID -> the signer and its record
  "$probe" signing check --fixture "$fixtures/$1" --bundle-id "$2" | sed 's/.*"signer":\("[^"]*"\),"record":\([^}]*\)}/\1 \2/'
}

check "developer ID" '"team" "R8KM2VQZ7N"' "$(signer developer_id.json com.korvanel.tarnu)"
check "developer ID, other identifier" '"unconfirmed" null' "$(signer developer_id.json com.korvanel.other)"
check "app store" '"team" "ABCDE12345"' "$(signer app_store.json com.example.store)"
check "apple" '"apple" "apple"' "$(signer apple.json com.apple.Terminal)"
check "apple, other identifier" '"unconfirmed" null' "$(signer apple.json com.apple.Safari)"
check "nested code broken" '"unconfirmed" null' "$(signer nested_broken.json com.korvanel.tarnu)"
check "team claimed outside an Apple chain" '"unconfirmed" null' "$(signer team_claimed.json com.example.app)"
check "unsigned" '"unconfirmed" null' "$(signer unsigned.json com.example.app)"
check "quote in the identifier" '"unconfirmed" null' "$(signer developer_id.json 'com.korvanel.tarnu" or "x')"

check "offline checks" \
  '{"validity":0,"notarized":true,"appStore":false,"developerID":true,"team":"R8KM2VQZ7N"}' \
  "$("$probe" signing check --fixture "$fixtures/developer_id.json")"
check "notarized is never false" \
  '{"validity":0,"notarized":null,"appStore":false,"developerID":false,"team":null}' \
  "$("$probe" signing check --fixture "$fixtures/apple.json")"
check "a requirement of another form cannot tell" \
  '{"satisfies":false,"meets":null}' \
  "$("$probe" signing check --fixture "$fixtures/developer_id.json" --requirement 'info[CFBundleVersion] >= "2"' \
     | sed 's/.*"requirement":\({[^}]*}\).*/\1/')"
check "a requirement that does not compile" \
  '{"satisfies":false,"meets":false}' \
  "$("$probe" signing check --fixture "$fixtures/developer_id.json" --requirement 'anchor apple and (' \
     | sed 's/.*"requirement":\({[^}]*}\).*/\1/')"

check "a real program is unsigned here" \
  '{"validity":-67062,"notarized":null,"appStore":null,"developerID":null,"team":null,"signer":"unconfirmed","record":null}' \
  "$("$probe" signing check "$TARNU_BIN/tarnu-probe" --bundle-id com.korvanel.tarnu)"
status=0
"$probe" signing check "$tmp/missing.app" >/dev/null || status=$?
check "a missing bundle" 1 "$status"
printf '{"anchor": "developer"}' > "$tmp/bad.json"
status=0
"$probe" signing check --fixture "$tmp/bad.json" 2>/dev/null || status=$?
check "a bad fixture" 2 "$status"

finish
echo "signing probe: all checks passed"
