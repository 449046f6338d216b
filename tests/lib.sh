# Shared by the end-to-end tests (sourced): a temporary folder removed on
# exit together with any session bus or listener a test started, a check
# that counts failures, and a private session bus.
tmp="$(mktemp -d)"
bus_pid=""
listen_pid=""
failures=0
cleanup() {
  [ -n "$listen_pid" ] && kill "$listen_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: expected [$2], got [$3]"
    failures=$((failures + 1))
  fi
}

# Starts a private session bus and exports its address; fails when there is
# no dbus-daemon, leaving the address pointing nowhere.
start_bus() {
  if ! command -v dbus-daemon >/dev/null 2>&1; then
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
    export DBUS_SESSION_BUS_ADDRESS
    return 1
  fi
  _bus="$(dbus-daemon --session --fork --print-address=1 --print-pid=1)"
  DBUS_SESSION_BUS_ADDRESS="$(printf '%s\n' "$_bus" | sed -n 1p)"
  export DBUS_SESSION_BUS_ADDRESS
  bus_pid="$(printf '%s\n' "$_bus" | sed -n 2p)"
}

# Ends the test: status 1 when any check failed.
finish() {
  [ "$failures" -eq 0 ] || exit 1
  echo "ok"
}

# For the tests of the confined helpers: sets libexec (the helpers' folder)
# and try (the sandbox probe), defines after_ready (what a helper wrote after
# its ready frame), and ends the test with SKIP where the kernel lacks
# Landlock or seccomp, since every helper exits 65 there.
need_confinement() {
  libexec="$(cd "$TARNU_BIN/../libexec/tarnu" && pwd -P)"
  try="$(cd "$TARNU_BIN/../tests" && pwd -P)/tarnu-sandbox-try"
  _kernel="$("$try" --kernel)"
  case "$_kernel" in
    '{"landlock":0,'*|*'"seccomp":false}')
      echo "SKIP: this kernel lacks Landlock or seccomp ($_kernel); every helper exits 65 here"
      exit 0 ;;
  esac
}
after_ready() { tail -c +10; }

# Holds an exclusive lock on FILE in the background for at most SECONDS and
# returns once the lock is taken; release_lock ends the holder earlier.
hold_lock() {  # hold_lock FILE SECONDS
  flock -o -x "$1" sleep "$2" >/dev/null 2>&1 &
  lock_pid=$!
  while flock -n "$1" true 2>/dev/null; do
    kill -0 "$lock_pid" 2>/dev/null || break
  done
}
release_lock() {
  pkill -P "$lock_pid" sleep 2>/dev/null || true
  kill "$lock_pid" 2>/dev/null || true
  wait "$lock_pid" 2>/dev/null || true
}
