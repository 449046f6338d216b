#!/bin/sh
# What sealed code may see, through the probe: secret places under a home
# folder, containment in a root, and captures of settled files through
# handles; then pack lint with the real rule helpers, which refuses a byte
# rule the helper rejects and accepts it once mended.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

home="$tmp/home"
mkdir -p "$home/.ssh" "$home/.sshx" "$tmp/root"
secret() { "$probe" sealed secret "$1" --home "$2"; }
check "ssh key" '{"secret":true}' "$(secret "$home/.ssh/id_ed25519" "$home")"
check "keychain file" '{"secret":true}' "$(secret "$tmp/root/x.KEYCHAIN-DB" "$home")"
check "near miss" '{"secret":false}' "$(secret "$home/.sshx/config" "$home")"
check "no home" '{"secret":true}' "$(secret "$home/.sshx/config" "$tmp/missing")"
for place in .config/google-chrome .config/chromium .config/BraveSoftware .config/Bitwarden .mozilla .thunderbird \
  .local/share/kwalletd; do
  check "linux place $place" '{"secret":true}' "$(secret "$home/$place/x" "$home")"
done
check "root holds all" '{"inside":true}' "$("$probe" sealed inside /a/b/c /)"
check "relative" '{"inside":false}' "$("$probe" sealed inside a/b /)"

capture() { "$probe" sealed capture "$@"; }
head -c 8388608 /dev/zero > "$tmp/root/exact"
head -c 8388609 /dev/zero > "$tmp/root/over"
head -c 20971520 /dev/zero > "$home/.ssh/big"
check "8 MiB" '{"capture":{"bytes":8388608},"handle":true}' "$(capture "$tmp/root/exact" --root "$tmp/root" --home "$home")"
check "one more" '{"capture":{"refusal":"tooLarge"},"handle":true}' \
  "$(capture "$tmp/root/over" --root "$tmp/root" --home "$home")"
check "secret wins" '{"capture":{"refusal":"secretSource"},"handle":true}' \
  "$(capture "$home/.ssh/big" --root "$tmp" --home "$home")"
ln -s "$tmp/root" "$tmp/link"
check "link on the path" '{"handle":false}' "$(capture "$tmp/link/exact" --root "$tmp" --home "$home")"
echo x > "$tmp/root/linked"
ln "$tmp/root/linked" "$tmp/root/second"
check "second hard link" '{"handle":false}' "$(capture "$tmp/root/linked" --root "$tmp/root" --home "$home")"
echo x > "$tmp/root/small"
check "append while copied, then again" '{"again":{"refusal":"stale"},"capture":{"refusal":"changed"},"handle":true}' \
  "$(capture "$tmp/root/small" --root "$tmp/root" --home "$home" --append-after-copy more --again)"
check "at 599 s" '{"capture":{"bytes":6},"handle":true}' \
  "$(capture "$tmp/root/small" --root "$tmp/root" --home "$home" --wait 599)"
check "at 600 s" '{"capture":{"refusal":"stale"},"handle":true}' \
  "$(capture "$tmp/root/small" --root "$tmp/root" --home "$home" --wait 600)"

# Pack lint with the real helpers.
try="$(cd "$TARNU_BIN/../tests" && pwd -P)/tarnu-sandbox-try"
kernel="$("$try" --kernel)"
case "$kernel" in
  '{"landlock":0,'*|*'"seccomp":false}')
    echo "SKIP lint: this kernel lacks Landlock or seccomp ($kernel)"
    finish
    exit 0 ;;
esac

listing() {  # listing DIR PATH...: manifest entries of the files
  dir="$1"; shift; sep=""
  for f in "$@"; do
    printf '%s{"path":"%s","size":%s,"sha256":"%s"}' "$sep" "$f" \
      "$(wc -c < "$dir/$f" | tr -d ' ')" "$(sha256sum "$dir/$f" | cut -d' ' -f1)"
    sep=","
  done
}
# bytepack NAME CAPABILITY CONTRIBUTION FILE: a pack with one byte-rule file
bytepack() {
  dir="$tmp/$1"
  printf '{"bad-host":"A bad download","pack.name":"Demo"}' > "$dir/strings/en.json"
  printf '{"apiVersion":2,"id":"com.example.pack","version":"1.0.0","minCoreVersion":"1.0.0","catalogVersion":2,"license":"MIT","files":[%s],"capabilities":["%s"],"rules":["bad-host"],"symbols":{"2":"bad-host"},"contributes":{"file.settled":{%s}},"maxRisk":"low","strings":["en"]}' \
    "$(listing "$dir" "$4" strings/en.json)" "$2" "$3" > "$dir/manifest.json"
}
lint() { "$probe" pack lint "$1" || true; }
digest() { echo "ok $(sha256sum "$1/manifest.json" | cut -d' ' -f1)"; }

mkdir -p "$tmp/regex/rules" "$tmp/regex/strings"
printf 'bad-host\t(?:a{200}){200}\n' > "$tmp/regex/rules/bytes.regex"
bytepack regex regex.bytes '"regex":["rules/bytes.regex"]' rules/bytes.regex
check "regex refused" "regex: malformedRule (rule bad-host does not compile in tarnu-regex (nfa-too-big))" "$(lint "$tmp/regex")"
printf 'bad-host\t(?:a{200}){2}\n' > "$tmp/regex/rules/bytes.regex"
bytepack regex regex.bytes '"regex":["rules/bytes.regex"]' rules/bytes.regex
check "regex mended" "$(digest "$tmp/regex")" "$(lint "$tmp/regex")"

mkdir -p "$tmp/yara/rules" "$tmp/yara/strings"
printf 'rule bad_host { strings: $a = "x" condition: $b }\n' > "$tmp/yara/rules/a.yar"
bytepack yara yara.bytes '"yara":["rules/a.yar"]' rules/a.yar
yara_refusal="$(lint "$tmp/yara")"
case "$yara_refusal" in
  "rules/a.yar: malformedRule (rule bad-host does not compile in tarnu-yara ("*")") ;;
  *) check "yara refused" "rules/a.yar: malformedRule (rule bad-host does not compile in tarnu-yara (...))" "$yara_refusal" ;;
esac
printf 'rule bad_host { strings: $a = "x" condition: $a }\n' > "$tmp/yara/rules/a.yar"
bytepack yara yara.bytes '"yara":["rules/a.yar"]' rules/a.yar
check "yara mended" "$(digest "$tmp/yara")" "$(lint "$tmp/yara")"

# Without byte rules no helper starts: stand-ins that would leave a mark.
mkdir -p "$tmp/bundle/libexec/tarnu" "$tmp/plain/rules" "$tmp/plain/strings"
for helper in tarnu-regex tarnu-yara; do
  printf '#!/bin/sh\n: > "%s/started"\nexit 1\n' "$tmp" > "$tmp/bundle/libexec/tarnu/$helper"
  chmod 755 "$tmp/bundle/libexec/tarnu/$helper"
done
printf 'evil.example\tbad-host\n' > "$tmp/plain/rules/hosts.tsv"
printf '{"bad-host":"A known bad host"}' > "$tmp/plain/strings/en.json"
printf '{"apiVersion":2,"id":"com.example.pack","version":"1.0.0","minCoreVersion":"1.0.0","catalogVersion":2,"license":"MIT","files":[%s],"rules":["bad-host"],"contributes":{"paste.command":{"tables":[{"file":"rules/hosts.tsv","key":"host"}]}},"maxRisk":"low","strings":["en"]}' \
  "$(listing "$tmp/plain" rules/hosts.tsv strings/en.json)" > "$tmp/plain/manifest.json"
check "no byte rules" "$(digest "$tmp/plain")" "$(TARNU_BUNDLE_DIR="$tmp/bundle" "$probe" pack lint "$tmp/plain")"
check "no helper started" "absent" "$([ -e "$tmp/started" ] && echo present || echo absent)"
# The same stand-ins for a pack with byte rules: started, and refused.
check "stand-in refused" "regex: resource (tarnu-regex could not finish checking it)" \
  "$(TARNU_BUNDLE_DIR="$tmp/bundle" "$probe" pack lint "$tmp/regex" || true)"
check "stand-in started" "present" "$([ -e "$tmp/started" ] && echo present || echo absent)"
finish
