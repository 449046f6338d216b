#!/bin/sh
# Pack sources through the probe: pasted links and deep links read or
# refused, origins read back from their JSON form, and the deny list's
# order of lookup.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

link() { printf '%s' "$1" | "$probe" origins link; }
deep() { printf '%s' "$1" | "$probe" origins deep-link; }

check "web address with a branch" \
  '{"link":{"deepLink":"tarnu://add?repo=acme/rules&ref=feature/x","fullName":"acme/rules","owner":"acme","ref":"feature/x","repo":"rules","webURL":"https://github.com/acme/rules"}}' \
  "$(link '  https://github.com/acme/rules.git/tree/feature/x
')"
check "short form" '{"link":{"deepLink":"tarnu://add?repo=acme/rules","fullName":"acme/rules","owner":"acme","repo":"rules","webURL":"https://github.com/acme/rules"}}' \
  "$(link 'acme/rules')"
check "commit pin" '{"refusal":"commit"}' "$(link 'https://github.com/acme/rules/commit/0123456789abcdef0123456789abcdef01234567')"
check "scp form" '{"refusal":"notGitHub"}' "$(link 'git@github.com:acme/rules.git')"
check "blank" '{"refusal":"notGitHub"}' "$(link '   ')"

check "deep link" '{"link":{"deepLink":"tarnu://add?repo=acme/rules&ref=v1","fullName":"acme/rules","owner":"acme","ref":"v1","repo":"rules","webURL":"https://github.com/acme/rules"}}' \
  "$(deep 'TARNU://ADD/?repo=acme/rules&ref=v1')"
check "deep link with a fragment" '{"link":null}' "$(deep 'tarnu://add?repo=acme/rules#x')"
check "deep link with two repos" '{"link":null}' "$(deep 'tarnu://add?repo=a/b&repo=a/b')"

github='{"github":{"_0":{"repoID":42,"ownerID":7,"fullName":"acme/rules","commit":"c","refKind":"tag","refName":"v1","createdAt":"t"}}}'
check "origin round trip" "{\"catalog\":\"linked\",\"origin\":$github}" "$(printf '%s' "$github" | "$probe" origins origin)"
check "local origin" '{"catalog":"local","origin":{"local":{"_0":{"folderName":"pack"}}}}' \
  "$(printf '%s' '{"local":{"_0":{"folderName":"pack"}},"other":1}' | "$probe" origins origin)"
check "two cases" '{"error":"[json.exception.type_error.302] Invalid number of keys found, expected one."}' \
  "$(printf '%s' '{"local":{"_0":{"folderName":"pack"}},"github":{}}' | "$probe" origins origin)"

digest=0000000000000000000000000000000000000000000000000000000000000000
check "digest first" "{\"denied\":{\"digest\":\"$digest\"}}" \
  "$(printf '%s' "$github" | "$probe" origins denies --deny-repo 42 --deny-digest $digest --digest $digest)"
check "repository before owner" '{"denied":{"repo":42}}' \
  "$(printf '%s' "$github" | "$probe" origins denies --deny-owner 7 --deny-repo 42)"
check "owner" '{"denied":{"owner":7}}' "$(printf '%s' "$github" | "$probe" origins denies --deny-owner 7)"
check "folder only by digest" '{"denied":null}' \
  "$(printf '%s' '{"local":{"_0":{"folderName":"7"}}}' | "$probe" origins denies --deny-owner 7 --deny-repo 7)"
check "shipped list" '{"denied":null}' "$(printf '%s' "$github" | "$probe" origins denies --shipped --digest $digest)"
finish
