#!/bin/sh
# Keychain storage against a real secret service: a private session bus with
# gnome-keyring-daemon, unlocked with a test password, in a temporary home.
# An item written to the file keychain moves into the data-protection
# keychain on its first read, leaving the marker; erase removes every copy;
# no file under the home ever holds the secret in clear. Without a reachable
# secret service the keychain answers "not available". Skips, saying so,
# where the secret service cannot be started.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

keyring_pid=""
trap '[ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null; cleanup' EXIT

# No secret service: every answer is "not available".
status=0
out="$(DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$probe" keychain status)" || status=$?
check "no service" '{"available":false,"status":-25291,"text":"not available"}' "$out"
check "no service status" 1 "$status"
check "no service read" '{"read":"refused"}' \
  "$(DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$probe" keychain read --service s --account a)"

for tool in dbus-daemon gnome-keyring-daemon gdbus; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    finish
    echo "SKIP: $tool is not installed: the secret service checks were skipped"
    exit 0
  fi
done

HOME="$tmp/home"
XDG_RUNTIME_DIR="$tmp/run"
XDG_DATA_HOME="$tmp/home/.local/share"
XDG_CONFIG_HOME="$tmp/home/.config"
export HOME XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

start_bus 2>/dev/null || true
skip() {
  finish
  echo "SKIP: $1: the secret service checks were skipped"
  exit 0
}
[ -n "$bus_pid" ] || skip "no session bus"
# The password goes in on standard input only.
printf '%s' "tarnu-test-password" | gnome-keyring-daemon --unlock --components=secrets >"$tmp/keyring.out" 2>&1 \
  || skip "gnome-keyring-daemon did not start: $(cat "$tmp/keyring.out")"
gdbus wait --session --timeout 30 org.freedesktop.secrets 2>/dev/null || skip "no secret service on the bus"
keyring_pid="$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets \
  | sed -n 's/.*uint32 \([0-9][0-9]*\).*/\1/p')"

out="$("$probe" keychain status)" || skip "the secret service does not answer: $out"
check "service" '{"available":true,"status":-25300,"text":"item not found"}' "$out"

secret="e2e-secret-$$-value"
digest="$(printf '%s' "$secret" | sha256sum | cut -d' ' -f1)"
item="--service com.korvanel.tarnu.e2e --account default"

# shellcheck disable=SC2086
{
  check "empty" '{"dataProtection":"no","file":"no","marker":"no"}' "$("$probe" keychain state $item)"
  check "file write" '{"stored":true}' "$(printf '%s' "$secret" | "$probe" keychain write $item --file-only)"
  check "file only" '{"dataProtection":"no","file":"yes","marker":"no"}' "$("$probe" keychain state $item)"
  check "rejected read" "{\"read\":\"found\",\"length\":${#secret},\"sha256\":\"$digest\"}" \
    "$("$probe" keychain read $item --reject)"
  check "nothing moved" '{"dataProtection":"no","file":"yes","marker":"no"}' "$("$probe" keychain state $item)"
  check "write in the way" '{"stored":false}' "$(printf 'other' | "$probe" keychain write $item || true)"
  check "read" "{\"read\":\"found\",\"length\":${#secret},\"sha256\":\"$digest\"}" "$("$probe" keychain read $item)"
  check "moved" '{"dataProtection":"yes","file":"no","marker":"yes"}' "$("$probe" keychain state $item)"
  check "read again" "{\"read\":\"found\",\"length\":${#secret},\"sha256\":\"$digest\"}" \
    "$("$probe" keychain read $item)"
  check "exists" '{"exists":"yes"}' "$("$probe" keychain exists $item)"
  check "moved, file keychain only" '{"read":"absent"}' "$("$probe" keychain read $item --file-only)"
  check "erase" '{"erased":true}' "$("$probe" keychain erase $item)"
  check "gone" '{"dataProtection":"no","file":"no","marker":"no"}' "$("$probe" keychain state $item)"
  check "exists after erase" '{"exists":"no"}' "$("$probe" keychain exists $item)"
  check "read after erase" '{"read":"absent"}' "$("$probe" keychain read $item)"

  check "write kept" '{"stored":true}' "$(printf '%s' "$secret" | "$probe" keychain write $item --keep-file-item)"
  check "moved, file item kept" '{"dataProtection":"yes","file":"yes","marker":"yes"}' \
    "$("$probe" keychain state $item)"
  check "kept file copy" "{\"read\":\"found\",\"length\":${#secret},\"sha256\":\"$digest\"}" \
    "$("$probe" keychain read $item --file-only)"
  check "erase kept" '{"erased":true}' "$("$probe" keychain erase $item --keep-file-item)"
  check "gone again" '{"dataProtection":"no","file":"no","marker":"no"}' "$("$probe" keychain state $item)"
}

# The keyring keeps what it stores encrypted; nothing holds the secret in
# clear.
if grep -r -F -l "$secret" "$tmp" >/dev/null 2>&1; then
  check "no secret in clear" "" "$(grep -r -F -l "$secret" "$tmp")"
fi

finish
echo "keychain: all checks passed"
