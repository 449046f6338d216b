#!/bin/sh
# Identity through the probe: the language choice, which files deserve a
# check, Mach-O heads, and the product paths and watched folders under a
# temporary home.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

check "vi first" '"vi"' "$("$probe" identity detect-language vi-VN en)"
check "en first" '"en"' "$("$probe" identity detect-language en-VN vi)"
check "no languages" '"en"' "$("$probe" identity detect-language)"
check "from LANG" '"vi"' "$(env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=vi_VN.UTF-8 "$probe" identity detect-language --environment)"
check "LANGUAGE first" '"en"' "$(env LANGUAGE=en:vi LC_ALL=vi_VN.UTF-8 "$probe" identity detect-language --environment)"

printf '#!/bin/sh\necho hi\n' > "$tmp/script"
chmod 0644 "$tmp/script"
printf '#!/bin/sh\necho hi\n' > "$tmp/notes.txt"
chmod 0755 "$tmp/notes.txt"
printf '\317\372\355\376\014\000\000\001' > "$tmp/program"
chmod 0755 "$tmp/program"
ln -s "$tmp/program" "$tmp/link"
check "script without execute bits" true "$("$probe" identity admits "$tmp/script")"
check "txt" false "$("$probe" identity admits "$tmp/notes.txt")"
check "program" true "$("$probe" identity admits "$tmp/program")"
check "link to a program" false "$("$probe" identity admits "$tmp/link")"

check "universal, 52, nothing more" false "$(echo 'cafebabe00000034' | "$probe" identity is-macho)"
check "universal, 2" true "$(echo 'CA FE BA BE 00 00 00 02' | "$probe" identity is-macho)"
check "universal, 52, ARM64" true "$(echo 'cafebabe000000340100000c' | "$probe" identity is-macho)"
check "thin 64-bit" true "$(echo 'cffaedfe' | "$probe" identity is-macho)"
check "short" false "$(echo 'cffaed' | "$probe" identity is-macho)"

home="$tmp/home"
mkdir -p "$home/Downloads"
check "paths" "{\"bundleID\":\"com.korvanel.tarnu\",\"caches\":\"$home/Library/Caches/com.korvanel.tarnu\",\"defaults\":\"$home/Library/Preferences/com.korvanel.tarnu.json\",\"home\":\"$home\",\"support\":\"$home/Library/Application Support/Tarnu\"}" \
  "$(HOME="$home" "$probe" identity paths)"
check "watched, plain" "{\"folders\":[\"$home/Downloads\"],\"telegramAppStore\":false}" \
  "$("$probe" identity watched-folders --home "$home")"
media="$home/Library/Group Containers/6N38VWS5BX.ru.keepcoder.Telegram/appstore/account-0/postbox/media"
mkdir -p "$media" "$home/Library/Preferences"
check "watched, media present but not asked for" "{\"folders\":[\"$home/Downloads\"],\"telegramAppStore\":false}" \
  "$("$probe" identity watched-folders --home "$home")"
# The store reads its document only as a private file of the user.
(umask 077 && echo '{"tarnu.downloads.telegramAppStore": true}' > "$home/Library/Preferences/com.korvanel.tarnu.json")
check "watched, media asked for" "{\"folders\":[\"$home/Downloads\",\"$media\"],\"telegramAppStore\":true}" \
  "$("$probe" identity watched-folders --home "$home")"

check "discord, capital D" '{"inChatDownloads":true,"optedOut":true}' \
  "$("$probe" identity chat-folder --home "$home" "$home/Library/Application Support/Discord/x")"
check "telegram desktop file" '{"deliveringApp":"Telegram","inChatDownloads":true,"optedOut":false}' \
  "$("$probe" identity chat-folder --home "$home" "$home/Downloads/x/../Telegram Desktop/y")"
check "telegram container, not watched" '{"deliveringApp":"Telegram","inChatDownloads":true,"optedOut":true}' \
  "$("$probe" identity chat-folder --home "$home" "$media/f")"
check "telegram container, watched" '{"deliveringApp":"Telegram","inChatDownloads":true,"optedOut":false}' \
  "$("$probe" identity chat-folder --home "$home" --telegram-app-store "$media/f")"

finish
echo "identity probe: all checks passed"
