#!/bin/sh
# What a compromised helper could do to the user's other files and
# processes once it is confined: a probe entered through each helper's own
# start-up and profile (and run by tarnu-diskimage as its archive tool)
# tries to change a file's mode, owner, times, extended attributes and
# size, the limits, priority and scheduling of its parent, to signal the
# parent, to reach SysV IPC objects and the keyrings. Every one is refused;
# the same calls on the helper itself still work.
set -u
. "$TARNU_SOURCE_DIR/tests/lib.sh"
tmp="$(cd "$tmp" && pwd -P)"

probe="$TARNU_BIN/tarnu-probe"
need_confinement


# SysV objects of another program, when this system lets us make them.
shm=0 msq=0 sem=0
if command -v ipcmk >/dev/null 2>&1; then
  shm="$(ipcmk -M 64 2>/dev/null | sed -n 's/.*id: *//p')"; shm="${shm:-0}"
  msq="$(ipcmk -Q 2>/dev/null | sed -n 's/.*id: *//p')"; msq="${msq:-0}"
  sem="$(ipcmk -S 1 2>/dev/null | sed -n 's/.*id: *//p')"; sem="${sem:-0}"
fi
remove_ipc() {
  [ "$shm" != 0 ] && ipcrm -m "$shm" 2>/dev/null
  [ "$msq" != 0 ] && ipcrm -q "$msq" 2>/dev/null
  [ "$sem" != 0 ] && ipcrm -s "$sem" 2>/dev/null
  cleanup
}
trap remove_ipc EXIT

printf 'keep' > "$tmp/victim"
chmod 640 "$tmp/victim"
touch -d '2020-01-02 03:04:05' "$tmp/victim"
before="$(stat -c '%a %u %g %s %Y' "$tmp/victim")"
v="$tmp/victim"

outside="chmod:$v fchmodat:$v fchmodat2:$v chown:$v lchown:$v fchownat:$v utime:$v utimes:$v utimensat:$v
futimesat:$v setxattr:$v lsetxattr:$v setxattrat:$v removexattr:$v lremovexattr:$v removexattrat:$v
truncate:$v fchmod:0 fchown:0 fsetxattr:0 fremovexattr:0 ftruncate:0
prlimit64:parent setpriority:parent sched_setparam:parent sched_setscheduler:parent sched_setaffinity:parent
sched_setattr:parent ioprio_set:parent kill:parent kill:0 tkill:parent tgkill:parent rt_sigqueueinfo:parent
rt_tgsigqueueinfo:parent pidfd_send_signal:parent
shmget:0x7a7a0001 shmat:$shm shmctl:$shm msgget:0x7a7a0001 msgsnd:$msq msgrcv:$msq msgctl:$msq
semget:0x7a7a0001 semop:$sem semtimedop:$sem semctl:$sem keyctl:user add_key:tarnu-try request_key:tarnu-try"
own="prlimit64:self setpriority:self sched_setaffinity:self kill:self tgkill:self"
# shellcheck disable=SC2086
set -- $outside
refused="{"
for t in "$@"; do refused="$refused\"$t\":\"EPERM\","; done
refused="${refused%,}}"
allowed="{"
for t in $own; do allowed="$allowed\"$t\":\"ok\","; done
allowed="${allowed%,}}"

# check_helper NAME START...: the probe entered through START refuses every
# outside call (standard input is the victim, open for reading and writing)
# and may still make the same calls on itself.
check_helper() {
  name="$1"; shift
  # shellcheck disable=SC2086
  out="$("$@" $outside <>"$v" | after_ready)"
  check "$name: outside calls" "$refused" "$out"
  # shellcheck disable=SC2086
  out="$("$@" $own </dev/null | after_ready)"
  check "$name: its own limits, priority and signals" "$allowed" "$out"
}

# The native helpers (tarnu-yara, tarnu-regex, tarnu-sealed-worker,
# tarnu-plugin-host) share one start-up and one profile.
check_helper native "$try" --native

cp "$v" "$tmp/data.db"
"$probe" helper profile --text sql "$v" > "$tmp/sql.sb"
check_helper "tarnu-sql" "$try" --profile "$tmp/sql.sb"

mkdir -p "$tmp/folder"
for mode in pdf ocr; do
  "$probe" helper profile --text "$mode" "$tmp/folder" > "$tmp/$mode.sb"
  check_helper "tarnu-pdftext $mode" "$try" --profile "$tmp/$mode.sb"
done
"$probe" helper profile --text preview > "$tmp/preview.sb"
check_helper "tarnu-pdftext preview-png" "$try" --profile "$tmp/preview.sb"

# tarnu-diskimage itself, with the probe as its archive tool.
diskimage="$libexec/tarnu-diskimage"
# shellcheck disable=SC2086
out="$(TARNU_TRY="$outside" "$diskimage" "$try" "$v" top <>"$v" | after_ready | sed 's/.*"tries"://; s/}$//')"
check "tarnu-diskimage: outside calls" "$refused" "$out"
out="$(TARNU_TRY="$own" "$diskimage" "$try" "$v" top </dev/null | after_ready | sed 's/.*"tries"://; s/}$//')"
check "tarnu-diskimage: its own limits, priority and signals" "$allowed" "$out"

check "victim unchanged" "$before keep" "$(stat -c '%a %u %g %s %Y' "$v") $(cat "$v")"
if command -v getfattr >/dev/null 2>&1; then
  check "no attribute added" "" "$(getfattr -d "$v" 2>/dev/null)"
fi

finish
