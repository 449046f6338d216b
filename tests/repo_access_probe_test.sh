#!/bin/sh
# Where the grant for a chosen folder lives, which chosen folders the
# repository guard cannot see and the coverage that reports them, and the
# chosen folders of a saved list, through the probe.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

top="$(cd "$tmp" && pwd -P)"
H="$top/home"
mkdir -p "$H/Downloads/proj" "$H/Documents/acme/proj" "$H/Code/app" "$H/Code/locked"

point() { "$probe" repo-access point --home "$H" "$1"; }
check "downloads" "{\"folder\":\"$H/Downloads/proj\",\"path\":\"$H/Downloads\",\"point\":\"downloads\"}" \
  "$(point "$H/Downloads/proj")"
check "downloads any case" "{\"folder\":\"$H/downloads/x\",\"path\":\"$H/Downloads\",\"point\":\"downloads\"}" \
  "$(point "$H/downloads/x")"
check "grant" "{\"folder\":\"$H/Documents/acme/proj\",\"path\":\"$H/Documents\",\"point\":\"grant\"}" \
  "$(point "$H/Documents/acme/proj")"
check "plain" "{\"folder\":\"$H/Code/app\",\"path\":\"$H/Code/app\",\"point\":\"plain\"}" "$(point "$H/Code/app")"

# One folder waiting for Downloads: one folderAccess gap at the canonical
# Downloads; granted, nothing is unseen.
check "until downloads" \
  "{\"coverage\":{\"partial\":[{\"reason\":\"folderAccess\",\"root\":\"$H/Downloads\"}]},\"unseen\":{\"$H/Downloads/proj\":\"untilDownloads\"}}" \
  "$("$probe" repo-access unseen --home "$H" "$H/Downloads/proj" "$H/Code/app")"
check "downloads granted" '{"coverage":{"full":true},"unseen":{}}' \
  "$("$probe" repo-access unseen --home "$H" --downloads "$H/Downloads/proj")"
check "protected without answer" \
  "{\"coverage\":{\"partial\":[{\"reason\":\"folderAccess\",\"root\":\"$H/Documents\"}]},\"unseen\":{\"$H/Documents/acme\":\"untilCheckup\"}}" \
  "$("$probe" repo-access unseen --home "$H" "$H/Documents/acme")"
check "protected granted" '{"coverage":{"full":true},"unseen":{}}' \
  "$("$probe" repo-access unseen --home "$H" --granted "$H/Documents/acme" "$H/Documents/acme")"
check "gone is seen" '{"coverage":{"full":true},"unseen":{}}' \
  "$("$probe" repo-access unseen --home "$H" "$H/Code/none")"

# A stored empty list is no folders; the defaults stand only while the key
# is missing.
check "stored empty" '{"folders":[]}' "$(echo '[]' | "$probe" repo-access folders --home "$H")"
check "defaults" "{\"folders\":[\"$H/Code\",\"$H/Downloads\"]}" \
  "$(printf '' | "$probe" repo-access folders --home "$H")"
check "stored" "{\"folders\":[\"$H/Code/app\"]}" \
  "$(echo "[\"$H/Code/app\", \"rel\"]" | "$probe" repo-access folders --home "$H")"
# A saved list that is not JSON is refused (status 1), one nested past 64
# levels before it is read (status 2); neither ends the probe by a signal.
status=0
printf '["%s/Code",' "$H" | "$probe" repo-access folders --home "$H" >/dev/null 2>&1 || status=$?
check "not JSON" 1 "$status"
status=0
awk 'BEGIN { for (i = 0; i < 65; i++) printf "["; for (i = 0; i < 65; i++) printf "]" }' |
  "$probe" repo-access folders --home "$H" >/dev/null 2>&1 || status=$?
check "nested too deep" 2 "$status"

finish
