#!/bin/sh
# What the guard host lets a notice offer and what of a dismissal it keeps,
# through the probe: actions admitted per lane, host dismissals, System
# Settings links, remembered places and facts, and restored dismissals.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

file='{"file":{"_0":"file:///Users/ann/Downloads/a.zip"}}'
project='{"project":{"root":"file:///Users/ann/src/app/"}}'
agent='{"agentConfig":{"file":"file:///Users/ann/.x/c.json"}}'
bytes=BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=
omission='{"pathColumnOmission":{"_0":{"kind":"launchAgentProgram","identity":{"device":{"_0":{"bytes":"'$bytes'"}}},"directory":{}}}}'
check_subject() { printf '{"deviceCheck":{"_0":"%s"}}' "$1"; }
pack=plugin.public.acme.rules
lane=community:public/acme.rules

# admit NAME EXPECTED LANE GUARD KIND SUBJECT ACTIONS [EXTRA [DISMISSAL]]
admit() {
  _notice=$(printf '{"guardID":"%s","kind":"%s","risk":2,"subject":%s,"actions":%s%s}' "$4" "$5" "$6" "$7" "${8:-}")
  if [ -n "${9:-}" ]; then
    _out=$(printf '%s' "$_notice" | "$probe" host admit --lane "$3" --dismissal "$9")
  else
    _out=$(printf '%s' "$_notice" | "$probe" host admit --lane "$3")
  fi
  check "admit: $1" "$2" "$_out"
}
dismissed() { printf '{"actions":%s,"hostDismissal":%s}' "$1" "$2"; }
only() { dismissed "$1" null; }

# --- Action policy -----------------------------------------------------------
admit "community markHandled alone" "$(only '["dismiss"]')" "$lane" "$pack" packRule "$file" '["markHandled"]'
admit "community markHandled dropped" "$(only '["moveToTrash","revealInFinder"]')" "$lane" "$pack" packRule "$file" \
  '["moveToTrash","markHandled","revealInFinder"]'
admit "community trustProject refused" "$(only null)" "$lane" "$pack" packRule "$project" '["trustProject"]'
admit "community of another pack" "$(only null)" community:public/other.rules "$pack" packRule "$file" '["dismiss"]'
admit "community kind other" "$(only null)" "$lane" "$pack" other "$file" '["dismiss"]'
admit "community own device check" "$(only '["dismiss"]')" "$lane" "$pack" posture \
  "$(check_subject public/acme.rules/x)" '["dismiss"]'
admit "community foreign device check" "$(only null)" "$lane" "$pack" posture \
  "$(check_subject public/other.rules/x)" '["dismiss"]'
admit "own project keeps trustProject" "$(only '["trustProject"]')" own repo other "$project" '["trustProject"]'
admit "own all disallowed" "$(only '["dismiss"]')" own downloads other '{"shell":{}}' '["moveToTrash","quitApp"]'
admit "own without actions" "$(only '[]')" own downloads other "$file" '[]'
admit "wallet own" "$(only '["quitApp","reinstallGuide"]')" own wallet other "$file" \
  '["moveToTrash","quitApp","reinstallGuide"]'
admit "wallet external" "$(only '["dismiss"]')" external wallet other "$file" \
  '["moveToTrash","quitApp","reinstallGuide"]'
admit "walletApp kind" "$(only '["dismiss"]')" own downloads walletApp "$file" '["moveToTrash","dismiss"]'
admit "startupItemGone" "$(only '["revealInFinder"]')" external downloads startupItemGone "$file" \
  '["moveToTrash","markHandled","revealInFinder"]'
admit "startupItemGone in a community lane" "$(only null)" "$lane" "$pack" startupItemGone "$file" '[]'
admit "omission of the exposure guard" "$(only '["dismiss"]')" own exposure exposure "$omission" \
  '["markHandled","dismiss"]'
admit "omission external" "$(only null)" external exposure exposure "$omission" '[]'
admit "omission of another guard" "$(only null)" own downloads exposure "$omission" '[]'
admit "firewall pane" "$(only '["openSystemSetting"]')" own posture posture \
  "$(check_subject tarnu/posture/firewall-off)" '["openSystemSetting"]'
admit "no pane" "$(only '["markHandled"]')" own posture posture "$(check_subject tarnu/posture/sip-off)" \
  '["openSystemSetting","markHandled"]'
admit "pack guard own" "$(only null)" own "$pack" packRule "$file" '["dismiss"]'
admit "pack guard external" "$(only null)" external "$pack" packRule "$file" '[]'

startup=',"occurrence":"00000000-0000-0000-0000-000000000009","contentKey":"startup:1","facts":{"concept":"startup-item-change"}'
admit "startup exception own" "$(dismissed '["markHandled"]' true)" own exposure exposure \
  "$(check_subject tarnu/exposure/startup-agent)" '["markHandled"]' "$startup" dismiss
admit "startup exception external" "$(dismissed '["markHandled"]' false)" external exposure exposure \
  "$(check_subject tarnu/exposure/startup-agent)" '["markHandled"]' "$startup" dismiss
admit "dismiss offered" "$(dismissed '["dismiss"]' true)" own downloads other "$file" '["dismiss"]' '' dismiss
admit "dismiss not offered" "$(dismissed '["markHandled"]' false)" own downloads other "$file" '["markHandled"]' '' dismiss
admit "admit would change it" "$(dismissed '["dismiss"]' false)" own downloads other "$file" \
  '["dismiss","trustProject"]' '' dismiss
admit "agent dismissEntry own" "$(dismissed '["dismissEntry"]' true)" own agent agentConfig "$agent" \
  '["dismissEntry"]' '' dismissEntry
admit "agent dismissEntry external" "$(dismissed '["dismissEntry"]' false)" external agent agentConfig "$agent" \
  '["dismissEntry"]' '' dismissEntry

# --- System Settings links ---------------------------------------------------
pane() { printf 'x-apple.systempreferences:com.apple.%s-Settings.extension' "$1"; }
privacy=x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension
while read -r id link; do
  check "settings link $id" "{\"url\":\"$link\"}" "$("$probe" host settings-link "$id")"
done <<LINKS
tarnu/posture/gatekeeper-off $privacy
tarnu/posture/filevault-off $privacy
tarnu/posture/firewall-off x-apple.systempreferences:com.apple.Network-Settings.extension
tarnu/posture/auto-update-off $(pane Software-Update)
tarnu/exposure/remote-login-on $(pane Sharing)
tarnu/exposure/remote-login-password $(pane Sharing)
tarnu/exposure/screen-sharing-on $(pane Sharing)
tarnu/exposure/remote-management-on $(pane Sharing)
tarnu/exposure/file-sharing-on $(pane Sharing)
tarnu/exposure/remote-apple-events-on $(pane Sharing)
tarnu/exposure/internet-sharing-on $(pane Sharing)
tarnu/exposure/printer-sharing-on $(pane Sharing)
tarnu/exposure/airplay-receiver-on $(pane AirDrop-Handoff)
tarnu/exposure/airplay-receiver-everyone $(pane AirDrop-Handoff)
tarnu/exposure/proxy-or-dns-override $(pane Network)
tarnu/exposure/known-bad-launch-agent $(pane LoginItems)
tarnu/exposure/persistence-unsigned-writable $(pane LoginItems)
tarnu/exposure/forced-extension $(pane Profiles)
LINKS
for id in tarnu/posture/sip-off tarnu/exposure/firewall-off public/acme.rules/firewall-off not-a-check; do
  check "no settings link for $id" '{"url":null}' "$("$probe" host settings-link "$id")"
done

# --- Remembered places and facts -------------------------------------------
remember() { printf '%s' "$2" | "$probe" host remember --home "$1"; }
home=/home/ann
check "remember: inside downloads" '{"place":"Downloads","canBeRemembered":true,"facts":{}}' \
  "$(remember "$home" '{"subject":{"file":{"_0":"file:///home/ann/downloads/x"}}}')"
check "remember: the Downloads folder itself" '{"place":null,"canBeRemembered":true,"facts":{}}' \
  "$(remember "$home" '{"subject":{"file":{"_0":"file:///home/ann/Downloads/"}}}')"
check "remember: unverified plug-in" '{"place":"Desktop","canBeRemembered":false,"facts":{}}' \
  "$(remember "$home" '{"subject":{"agentPlugin":{"marketplace":"m","name":"n","source":{"unverified":{}},"reveal":"file:///home/ann/Desktop/p/"}}}')"
forty=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
check "remember: facts" '{"place":null,"canBeRemembered":null,"facts":{"concept":"'$forty'","count":0,"threat":"ab cd (x)"}}' \
  "$(remember "$home" '{"facts":{"concept":"'$forty'","count":-3,"threat":"ab cd (x)","host":"h","wallet":"w"}}')"
check "remember: dropped facts" '{"place":null,"canBeRemembered":null,"facts":{}}' \
  "$(remember "$home" '{"facts":{"concept":"'$forty'a","threat":"a aaaaaaaaaaaaaaaaaaaa","wordlist":"Spanish","words":49}}')"
check "remember: kept facts" '{"place":null,"canBeRemembered":null,"facts":{"count":9999,"words":12,"wordlist":"spanish"}}' \
  "$(remember "$home" '{"facts":{"count":123456,"words":12,"wordlist":"spanish"}}')"

# --- Restored dismissals -----------------------------------------------------
now=1800000000
hex() { printf "%064d" "$1"; }
no_facts={}
# saved TAG GUARD SINCE [EXTRA [FACTS]]
saved() {
  printf '{"tag":"%s","guardID":"%s","kind":"other","risk":1,"facts":%s,"since":%s%s}' \
    "$1" "$2" "${5:-$no_facts}" "$3" "${4:-}"
}
restore() { printf '%s' "$1" | "$probe" host restored-dismissals --now "$now"; }
# restored TAG GUARD SINCE [FACTS [BEFORE-SINCE [AFTER-SINCE]]]
restored() {
  printf '{"tag":"%s","guardID":"%s","kind":"other","risk":1,"facts":%s%s,"since":%s.0%s}' \
    "$1" "$2" "${4:-$no_facts}" "${5:-}" "$3" "${6:-}"
}
list="[$(saved "A$(printf '%063d' 1)" downloads 5),$(saved "$(printf '%063d' 2)" downloads 5),"
list="$list$(saved "$(hex 3)" plugin.public.acme.rules 5),$(saved "$(hex 4)" Downloads 5),"
list="$list$(saved "$(hex 5)" wallet $((now + 3600)) ',"place":"a/b"'),$(saved "$(hex 6)" repo 10 ',"place":"  app "'),"
list="$list$(saved "$(hex 7)" seeds 20 ',"content":"old"'),$(saved "$(hex 7)" seeds 30 ',"content":"new"'),"
list="$list$(saved "$(hex 8)" agent 1 '' '{"count":-3,"host":"h"}')]"
check "restore: cleaned, newest first" \
  "{\"dismissals\":[$(restored "$(hex 5)" wallet $now),$(restored "$(hex 7)" seeds 30 '{}' '' ',"content":"new"'),$(restored "$(hex 6)" repo 10 '{}' ',"place":"app"'),$(restored "$(hex 8)" agent 1 '{"count":0}')]}" \
  "$(restore "$list")"
many=$(i=0; printf '['; while [ "$i" -le 1000 ]; do [ "$i" -gt 0 ] && printf ','; saved "$(hex "$i")" downloads $((now - 5000 + i)); i=$((i + 1)); done; printf ']')
out=$(restore "$many")
check "restore: 1001 give 1000" "1000" "$(printf '%s' "$out" | grep -o '"tag"' | wc -l | tr -d ' ')"
check "restore: the oldest is dropped" "0" "$(printf '%s' "$out" | grep -c "\"tag\":\"$(hex 0)\"" || true)"
check "restore: the newest leads" "1" "$(printf '%s' "$out" | grep -c "^{\"dismissals\":\[{\"tag\":\"$(hex 1000)\"")"
check "restore: not a list" '{"error":"[json.exception.type_error.302] saved dismissals are a list"}' "$(restore '{}' || true)"

finish
