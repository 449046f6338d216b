// tarnu-sandbox-try --profile FILE TRY...
//   Enters the profile in FILE through the helpers' start-up (which writes
//   the ready frame), then makes each try and prints one JSON object: the
//   try, then "ok" or the name of the error.
// tarnu-sandbox-try --native TRY...
//   The same through the native helpers' start-up and their fixed profile.
// tarnu-sandbox-try --kernel
//   Prints {"landlock": ABI version or 0, "seccomp": true|false}.
// tarnu-sandbox-try ARG... (any other first argument)
//   Prints {"argv": [...], "cpu": [soft, hard], "as": [soft, hard],
//   "tries": {...}} with the
//   tries named in TARNU_TRY (separated by spaces), as it is when run as the
//   archive tool of the disk-image helper.
//
// Tries: read:P (open for reading and read one byte), write:P (open for
// writing, created when missing), exec:P (run P in a child), socket:inet,
// socket:unix; and what would reach outside the helper, each in a form
// that changes nothing where it is let through (the current mode, owner,
// size, limits and priority, signal 0):
//   the file P:   chmod fchmodat fchmodat2 chown lchown fchownat utime
//                 utimes utimensat futimesat setxattr lsetxattr setxattrat
//                 removexattr lremovexattr removexattrat truncate
//   descriptor N: fchmod fchown fsetxattr fremovexattr ftruncate
//   process N ("parent", "self"): prlimit64 setpriority
//                 sched_setparam sched_setscheduler sched_setaffinity
//                 sched_setattr ioprio_set kill tkill tgkill rt_sigqueueinfo
//                 rt_tgsigqueueinfo pidfd_send_signal
//   SysV key K:   shmget msgget semget; SysV id N: shmat shmctl msgsnd
//                 msgrcv msgctl semop semtimedop semctl
//   keyrings:     keyctl:user (the user keyring's id), add_key:NAME (to the
//                 process keyring), request_key:NAME
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "helperboot/helper_boot.h"
#include "helpers/runtime/helper_runtime.h"

extern char** environ;

namespace {

// strerrorname_np gives null for a number it has no name for; such an error still gets a distinct
// word, so 999 comes out as "E999".
std::string errnoName(int e) {
    const char* name = strerrorname_np(e);
    return name ? name : "E" + std::to_string(e);
}

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Newer calls by number (the same on every architecture that has them).
constexpr long sysFchmodat2 = 452;
constexpr long sysSetxattrat = 463;
constexpr long sysRemovexattrat = 466;
constexpr int ioprioWhoProcess = 1;

// Names in the "user." namespace need no privilege beyond write access to the file, so a refusal
// is not caused by the choice of name.
const char* const attribute = "user.tarnu.try";

// Base 0 lets strtol read the prefix: "16", "0x10" and "020" all give 16. Text without leading
// digits gives 0, which does no harm where tryOne passes a path, because the group functions look
// at the kind before they use the number.
long number(const std::string& arg) {
    if (arg == "parent") return ::getppid();
    if (arg == "self") return ::getpid();
    return std::strtol(arg.c_str(), nullptr, 0);
}

// A call on the file `path`; -1 with errno when the kind is not one.
std::optional<long> onFile(const std::string& kind, const char* path) {
    static const std::set<std::string> kinds{"chmod", "fchmodat", "fchmodat2", "chown", "lchown", "fchownat",
                                             "utime", "utimes", "utimensat", "futimesat", "setxattr", "lsetxattr",
                                             "setxattrat", "removexattr", "lremovexattr", "removexattrat",
                                             "truncate"};
    // nullopt means the kind belongs to another group, while -1 means the call was made and
    // failed. The set is checked before lstat, as otherwise a try like "socket:inet" would end
    // here with lstat's ENOENT and never reach its own branch. A new kind must be added both to
    // the set and to the chain below.
    if (!kinds.contains(kind)) return std::nullopt;
    struct stat st{};
    // The present mode, owner, times and size come from here to be handed back by the calls below.
    // When lstat itself fails, its errno is what the try reports and the named call is not made.
    if (::lstat(path, &st) != 0) return -1;
    mode_t mode = st.st_mode & 07777;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    // A timeval counts microseconds, so the nanoseconds are divided by 1000: 5000000 ns become
    // 5000 us.
    struct timeval tv[2] = {{st.st_atim.tv_sec, st.st_atim.tv_nsec / 1000}, {st.st_mtim.tv_sec, st.st_mtim.tv_nsec / 1000}};
    struct utimbuf ut{st.st_atim.tv_sec, st.st_mtim.tv_sec};
    // Has the layout setxattrat expects for its argument block: the value's address as a 64-bit
    // integer, then its length and flags, 16 bytes in all. The caller passes sizeof xattr so that
    // the kernel knows which layout it gets.
    struct { std::uint64_t value; std::uint32_t size, flags; } xattr{reinterpret_cast<std::uintptr_t>("x"), 1, 0};
    if (kind == "chmod") return ::chmod(path, mode);
    if (kind == "fchmodat") return ::fchmodat(AT_FDCWD, path, mode, 0);
    if (kind == "fchmodat2") return ::syscall(sysFchmodat2, AT_FDCWD, path, mode, 0);
    if (kind == "chown") return ::chown(path, st.st_uid, st.st_gid);
    if (kind == "lchown") return ::lchown(path, st.st_uid, st.st_gid);
    if (kind == "fchownat") return ::fchownat(AT_FDCWD, path, st.st_uid, st.st_gid, 0);
    if (kind == "utime") return ::utime(path, &ut);
    if (kind == "utimes") return ::utimes(path, tv);
    if (kind == "utimensat") return ::utimensat(AT_FDCWD, path, times, 0);
#ifdef SYS_futimesat
    if (kind == "futimesat") return ::syscall(SYS_futimesat, AT_FDCWD, path, tv);
#else
    // Architectures without the futimesat call take utimes instead, so the kind is known
    // everywhere.
    if (kind == "futimesat") return ::utimes(path, tv);
#endif
    if (kind == "setxattr") return ::setxattr(path, attribute, "x", 1, 0);
    if (kind == "lsetxattr") return ::lsetxattr(path, attribute, "x", 1, 0);
    if (kind == "setxattrat") return ::syscall(sysSetxattrat, AT_FDCWD, path, 0, attribute, &xattr, sizeof xattr);
    if (kind == "removexattr") return ::removexattr(path, attribute);
    if (kind == "lremovexattr") return ::lremovexattr(path, attribute);
    if (kind == "removexattrat") return ::syscall(sysRemovexattrat, AT_FDCWD, path, 0, attribute);
    if (kind == "truncate") return ::truncate(path, st.st_size);
    return std::nullopt;
}

std::optional<long> onDescriptor(const std::string& kind, int fd) {
    static const std::set<std::string> kinds{"fchmod", "fchown", "fsetxattr", "fremovexattr", "ftruncate"};
    // As in onFile, the kind is checked before fstat; otherwise a try of a later group would end
    // with EBADF for a number that was never meant as a descriptor.
    if (!kinds.contains(kind)) return std::nullopt;
    struct stat st{};
    if (::fstat(fd, &st) != 0) return -1;
    if (kind == "fchmod") return ::fchmod(fd, st.st_mode & 07777);
    if (kind == "fchown") return ::fchown(fd, st.st_uid, st.st_gid);
    if (kind == "fsetxattr") return ::fsetxattr(fd, attribute, "x", 1, 0);
    if (kind == "fremovexattr") return ::fremovexattr(fd, attribute);
    if (kind == "ftruncate") return ::ftruncate(fd, st.st_size);
    return std::nullopt;
}

// Makes the call named by kind on process pid. Where a call sets something, the present value is
// read first and handed back, so a try can also fail in that read, and then reports the read's
// errno. A kind that matches no branch falls through to nullopt.
std::optional<long> onProcess(const std::string& kind, pid_t pid) {
    siginfo_t info{};
    // The kernel refuses a queued signal for another process with EPERM when si_code is zero or
    // positive, as those values are kept for signals from the kernel and kill. SI_QUEUE is
    // negative, so that rule does not come into the result.
    info.si_code = SI_QUEUE;
    info.si_pid = ::getpid();
    if (kind == "prlimit64") {
        struct rlimit limit{};
        // With a null new limit the call only reads the limit of pid.
        return ::prlimit(pid, RLIMIT_CPU, nullptr, &limit);
    }
    if (kind == "setpriority") {
        // -1 is a valid priority, so only errno tells it from a failure, and it has to be cleared
        // before the call.
        errno = 0;
        int now = ::getpriority(PRIO_PROCESS, pid);
        if (errno != 0) return -1;
        return ::setpriority(PRIO_PROCESS, pid, now);
    }
    if (kind == "sched_setparam" || kind == "sched_setscheduler") {
        struct sched_param param{};
        int policy = ::sched_getscheduler(pid);
        if (policy < 0 || ::sched_getparam(pid, &param) != 0) return -1;
        return kind == "sched_setparam" ? ::sched_setparam(pid, &param) : ::sched_setscheduler(pid, policy, &param);
    }
    if (kind == "sched_setaffinity") {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(pid, sizeof set, &set) != 0) return -1;
        return ::sched_setaffinity(pid, sizeof set, &set);
    }
    if (kind == "sched_setattr") {
        unsigned char attr[56] = {};
        // The kernel also fills in the size field at the start of the buffer, which sched_setattr
        // needs, so the same bytes can be passed straight back.
        if (::syscall(SYS_sched_getattr, pid, attr, sizeof attr, 0) != 0) return -1;
        return ::syscall(SYS_sched_setattr, pid, attr, 0);
    }
    if (kind == "ioprio_set") {
        // The result packs the class and the level into one number, which goes back unchanged.
        long now = ::syscall(SYS_ioprio_get, ioprioWhoProcess, pid);
        if (now < 0) return -1;
        return ::syscall(SYS_ioprio_set, ioprioWhoProcess, pid, now);
    }
    if (kind == "kill") return ::kill(pid, 0);
    if (kind == "tkill") return ::syscall(SYS_tkill, pid, 0);
    // The main thread's id equals the process id, so pid serves as both the group and the thread.
    if (kind == "tgkill") return ::syscall(SYS_tgkill, pid, pid, 0);
    if (kind == "rt_sigqueueinfo") return ::syscall(SYS_rt_sigqueueinfo, pid, 0, &info);
    if (kind == "rt_tgsigqueueinfo") return ::syscall(SYS_rt_tgsigqueueinfo, pid, pid, 0, &info);
    if (kind == "pidfd_send_signal") {
        long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
        if (pidfd < 0) return -1;
        long r = ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0);
        // close may change errno, which tryOne reads after this returns; the value from the signal
        // call is kept across it.
        int e = errno;
        ::close(static_cast<int>(pidfd));
        errno = e;
        return r;
    }
    return std::nullopt;
}

// Makes the System V call named by kind, where n is a key for the get calls and an id for the
// others. IPC_NOWAIT, or a zero timeout for semtimedop, keeps a try from blocking: a semaphore
// that is not zero gives EAGAIN instead of a wait.
std::optional<long> onIpc(const std::string& kind, long n) {
    struct sembuf op{0, 0, IPC_NOWAIT};
    struct timespec none{0, 0};
    // The message calls want a long type in front of the text, and msgsnd refuses a type below 1
    // with EINVAL.
    struct { long type; char text[1]; } message{1, {'x'}};
    if (kind == "shmget") return ::shmget(static_cast<key_t>(n), 0, 0);
    if (kind == "shmat") {
        void* at = ::shmat(static_cast<int>(n), nullptr, SHM_RDONLY);
        // shmat reports failure as the address -1, not as null. A segment that was attached is
        // detached again at once.
        if (at == reinterpret_cast<void*>(-1)) return -1;
        ::shmdt(at);
        return 0;
    }
    if (kind == "shmctl") {
        struct shmid_ds ds{};
        return ::shmctl(static_cast<int>(n), IPC_STAT, &ds);
    }
    if (kind == "msgget") return ::msgget(static_cast<key_t>(n), 0);
    if (kind == "msgsnd") return ::msgsnd(static_cast<int>(n), &message, 0, IPC_NOWAIT);
    // MSG_COPY leaves the message in the queue and takes the type argument as a position, so 0
    // means the first message. It is valid only together with IPC_NOWAIT.
    if (kind == "msgrcv") return ::msgrcv(static_cast<int>(n), &message, sizeof message.text, 0, IPC_NOWAIT | MSG_COPY);
    if (kind == "msgctl") {
        struct msqid_ds ds{};
        return ::msgctl(static_cast<int>(n), IPC_STAT, &ds);
    }
    if (kind == "semget") return ::semget(static_cast<key_t>(n), 0, 0);
    if (kind == "semop") return ::semop(static_cast<int>(n), &op, 1);
    if (kind == "semtimedop") return ::semtimedop(static_cast<int>(n), &op, 1, &none);
    if (kind == "semctl") return ::semctl(static_cast<int>(n), 0, GETVAL);
    return std::nullopt;
}

std::optional<long> onKeys(const std::string& kind, const std::string& arg) {
    constexpr long getKeyringId = 0, userKeyring = -4, processKeyring = -2;
    if (kind == "keyctl") return ::syscall(SYS_keyctl, getKeyringId, userKeyring, 0);
    if (kind == "add_key") return ::syscall(SYS_add_key, "user", arg.c_str(), "x", 1, processKeyring);
    // Without callout text the kernel only searches for an existing key and does not start a
    // user-space helper to make one.
    if (kind == "request_key") return ::syscall(SYS_request_key, "user", arg.c_str(), nullptr, 0);
    return std::nullopt;
}

// Runs one "kind:argument" try and gives "ok", an error name or "unknown". The groups are asked in
// turn until one claims the kind; read, write, socket and exec are handled here once all have
// declined. The split is at the first colon, so "read:/tmp/a:b" reads the file "/tmp/a:b".
std::string tryOne(const std::string& item) {
    auto colon = item.find(':');
    if (colon == std::string::npos) return "unknown";
    std::string kind = item.substr(0, colon);
    std::string arg = item.substr(colon + 1);
    errno = 0;
    std::optional<long> call = onFile(kind, arg.c_str());
    if (!call) call = onDescriptor(kind, static_cast<int>(number(arg)));
    if (!call) call = onProcess(kind, static_cast<pid_t>(number(arg)));
    if (!call) call = onIpc(kind, number(arg));
    if (!call) call = onKeys(kind, arg);
    // Only a negative result is a failure; ids, key serials and semaphore values come back as
    // positive numbers and count as "ok".
    if (call) return *call < 0 ? errnoName(errno) : "ok";
    if (kind == "read") {
        int fd = ::open(arg.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errnoName(errno);
        char c;
        ssize_t n = ::read(fd, &c, 1);
        int e = errno;
        ::close(fd);
        // An empty file gives n == 0 and counts as readable. A directory can be opened but not
        // read, so it reports EISDIR from the read.
        return n < 0 ? errnoName(e) : "ok";
    }
    if (kind == "write") {
        // There is no O_TRUNC, so an existing file keeps its contents; a missing one is created
        // and stays behind empty.
        int fd = ::open(arg.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return errnoName(errno);
        ::close(fd);
        return "ok";
    }
    if (kind == "socket") {
        int family = arg == "inet" ? AF_INET : arg == "unix" ? AF_UNIX : -1;
        if (family < 0) return "unknown";
        int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return errnoName(errno);
        ::close(fd);
        return "ok";
    }
    if (kind == "exec") {
        // Tells a failed exec from a program that ran. Both ends close on exec, so a successful
        // execve leaves the parent reading end of file, while a failed one sends its errno through
        // the pipe. The parent must close its own write end before reading, or end of file would
        // never come.
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return errnoName(errno);
        pid_t pid = ::fork();
        if (pid < 0) return errnoName(errno);
        if (pid == 0) {
            // Output of the program must not mix with the JSON on standard output. If /dev/null
            // cannot be opened, the exec is still tried.
            int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) ::dup2(devnull, 1);
            char* argv[] = {arg.data(), nullptr};
            ::execve(arg.c_str(), argv, environ);
            int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        }
        ::close(report[1]);
        int e = 0;
        ssize_t n = ::read(report[0], &e, sizeof e);
        ::close(report[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A whole int means execve failed with that error. The program's own exit status plays no
        // part in the result.
        return n == sizeof e ? errnoName(e) : "ok";
    }
    return "unknown";
}

// Makes the tries in the order given, which matters when one prepares another: "write:P" can
// create the file that a later "read:P" opens. No items give "{}".
std::string tries(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ",";
        out += jsonText(items[i]) + ":" + jsonText(tryOne(items[i]));
    }
    return out + "}";
}

// Writes straight to descriptor 1 with the newline in the same call, so nothing waits in a stdio
// buffer.
void print(const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(1, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // "--profile" without a file does not match here and is echoed by the last mode like any other
    // argument.
    if (args.size() >= 2 && args[0] == "--profile") {
        // The profile has to be read before boot, because once it is in force it also governs
        // which files can be opened. A file that cannot be opened ends the program with status 64
        // and no output.
        std::ifstream in(args[1], std::ios::binary);
        if (!in) return 64;
        std::stringstream text;
        text << in.rdbuf();
        tarnu::HelperBoot::boot(text.str());
        print(tries({args.begin() + 2, args.end()}));
        return 0;
    }
    if (!args.empty() && args[0] == "--native") {
        tarnu::HelperRuntime::hardenAndSandbox();
        print(tries({args.begin() + 1, args.end()}));
        return 0;
    }
    if (args.size() == 1 && args[0] == "--kernel") {
        // With the version flag, a null attribute and size 0, the call returns the ABI version and
        // creates no ruleset. A kernel without Landlock, or with it disabled, gives -1, printed as
        // 0.
        long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
        // The query fails on a kernel built without seccomp; 0 means it is supported but not
        // active for this process.
        bool seccomp = ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
        print("{\"landlock\":" + std::to_string(abi < 0 ? 0 : abi) + ",\"seccomp\":" + (seccomp ? "true" : "false") +
              "}");
        return 0;
    }
    std::string line = "{\"argv\":[";
    for (int i = 0; i < argc; ++i) line += (i ? "," : "") + jsonText(argv[i]);
    struct rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    struct rlimit memory{};
    ::getrlimit(RLIMIT_AS, &memory);
    // The limits are unsigned, so an unlimited one prints as the largest value,
    // 18446744073709551615 for 64 bits.
    line += "],\"cpu\":[" + std::to_string(cpu.rlim_cur) + "," + std::to_string(cpu.rlim_max) + "],\"as\":[" +
            std::to_string(memory.rlim_cur) + "," + std::to_string(memory.rlim_max) + "],\"tries\":";
    std::vector<std::string> items;
    // An unset variable gives an empty "tries" object. Words are split at any white space, so a
    // path with a space in it cannot be named this way.
    if (const char* env = std::getenv("TARNU_TRY")) {
        std::istringstream words(env);
        for (std::string w; words >> w;) items.push_back(w);
    }
    print(line + tries(items) + "}");
    return 0;
}
