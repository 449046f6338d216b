/*
 * Spawns helper programs, signals them and collects their exit status through Linux process
 * descriptors. A spawn ends in `make`, which opens the descriptor, builds the shared record and
 * registers it with the reaper thread. Exit events, `hasExited` and `waitStatus` then converge on
 * `finalStep`, the one place where a registered child is collected and its descriptor closed. Two
 * locks split the work: `reaping_` admits one collector at a time, while `state_` covers the
 * status, the descriptor and the sending of signals. Locks are taken in the order `reaping_`,
 * `state_`, then the reaper's `mutex_`, and new code has to keep to it.
 */
#include "helperkit/helper_child.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/foundation/child_spawn.h"
#include "platform/log.h"

namespace tarnu {
namespace {

const log::Logger& logger() {
    static const log::Logger instance("helper");
    return instance;
}

// The one thread that watches every child's process descriptor and collects
// each child as it exits. Created on first use and never released.
class Reaper {
public:
    // The static holds a pointer, so process exit does not destroy the mutex and map under the
    // detached thread. A failed start is remembered as null and is not tried again, so later
    // spawns in this process fail too.
    static Reaper* shared() {
        static Reaper* reaper = [] {
            auto* r = new Reaper;
            if (!r->start()) {
                delete r;
                return static_cast<Reaper*>(nullptr);
            }
            return r;
        }();
        return reaper;
    }

    // Watches `pidfd` for `child`; a registration number, or 0 on failure.
    std::uint64_t add(const std::shared_ptr<HelperChild>& child, int pidfd) {
        // The lock spans both the epoll registration and the map insertion. A child that has
        // already exited can raise its event at once, and the reaper thread then waits here until
        // the entry can be found.
        std::lock_guard lock(mutex_);
        // Numbers start at 1 and are not reused, which leaves 0 free to mean failure and lets an
        // old event miss instead of reaching a newer child, as a reused descriptor number might.
        const std::uint64_t id = ++next_;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = id;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, pidfd, &event) != 0) return 0;
        children_.emplace(id, child);
        return id;
    }

    // Stops watching; the caller closes the descriptor afterwards.
    void remove(std::uint64_t id, int pidfd) {
        // Declared outside the locked block so that a record released here is destroyed after
        // `mutex_` has been given up.
        std::shared_ptr<HelperChild> dropped;
        {
            std::lock_guard lock(mutex_);
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, pidfd, nullptr);
            const auto it = children_.find(id);
            if (it == children_.end()) return;
            dropped = std::move(it->second);
            children_.erase(it);
        }
        // `dropped` may be the last reference only when its owner is still
        // running a collection, which holds one of its own.
    }

private:
    bool start() {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) return false;
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            ::close(epoll_);
            return false;
        }
        return true;
    }

    [[noreturn]] void run() {
        epoll_event events[16];
        while (true) {
            // An interrupted wait returns -1, the loop below then runs zero times and the wait
            // starts again. Events are level triggered, so a child that is still registered and
            // uncollected is reported anew.
            const int n = ::epoll_wait(epoll_, events, 16, -1);
            for (int i = 0; i < n; ++i) {
                // Copied out: epoll_event is packed, so its field may be
                // misaligned for a reference.
                const std::uint64_t id = events[i].data.u64;
                // The copy keeps the record alive through the callback, which itself leads to
                // `remove` erasing the map entry. `mutex_` must be free by then, because `remove`
                // locks it again on this same thread.
                std::shared_ptr<HelperChild> child;
                {
                    std::lock_guard lock(mutex_);
                    const auto it = children_.find(id);
                    if (it != children_.end()) child = it->second;
                }
                // A stale event for a child collected meanwhile finds nothing.
                if (child) child->onExitEvent();
            }
        }
    }

    int epoll_ = -1;
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, std::shared_ptr<HelperChild>> children_;
};

// Joins the variable names for the log and leaves out the values. Entries without a name are
// skipped: "A=1=2", "=x", "B=" gives "A,B".
std::string environmentNames(const std::vector<std::string>& environment) {
    std::string names;
    for (const auto& entry : environment) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        if (!names.empty()) names += ',';
        names.append(entry, 0, equals);
    }
    return names;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The peek of an exited state without consuming it: 1 exited, 0 still
// running, -1 failed (errno set).
int peek(int pidfd, bool block) {
    while (true) {
        // Zeroed because with WNOHANG a running child also gives a return of 0, and only `si_pid`
        // staying 0 tells the two apart.
        siginfo_t info{};
        const int rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                                WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
        if (rc == 0) return info.si_pid != 0 ? 1 : 0;
        if (errno != EINTR) return -1;
    }
}

std::uint64_t bootSecondsSince1970() {
    // Read once, so that every identity of this process uses the same base
    // (the kernel's figure moves when the wall clock is stepped).
    static const std::uint64_t seconds = [] {
        std::ifstream stat("/proc/stat");
        std::string line;
        while (std::getline(stat, line)) {
            if (line.rfind("btime ", 0) == 0) return static_cast<std::uint64_t>(std::strtoull(line.c_str() + 6, nullptr, 10));
        }
        // Without a readable "btime " line the base is 0, and start times then count from boot.
        return std::uint64_t{0};
    }();
    return seconds;
}

}  // namespace

std::optional<int> HelperQoS::schedulingPolicy() const {
    if (spawnClass == 17) return SCHED_BATCH;
    if (spawnClass == 9) return SCHED_IDLE;
    return std::nullopt;
}

// A new session already brings a new process group with it, so `detached` is tested first and the
// group bit is left out.
std::uint32_t SpawnFlags::of(bool detached, bool ownGroup) {
    std::uint32_t flags = closeOnExecDefault | setSignalMask | setSignalDefault;
    if (detached) return flags | setSession;
    if (ownGroup) return flags | setProcessGroup;
    return flags;
}

std::optional<ChildIdentity> ChildIdentity::of(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name sits in parentheses and may hold anything, ")" too.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long long parent = 0;
    if (!(fields >> state >> parent)) return std::nullopt;
    std::string skipped;
    // State and parent are fields 3 and 4 of the line. Skipping 17 more passes fields 5 to 21, so
    // the next read is field 22, the start time in clock ticks since boot.
    for (int i = 0; i < 17; ++i) {
        if (!(fields >> skipped)) return std::nullopt;
    }
    unsigned long long startTicks = 0;
    if (!(fields >> startTicks)) return std::nullopt;
    // A process that took over the pid after collection normally has another parent, and a zombie
    // is refused although its pid is still held.
    if (parent != ::getpid() || state == "Z") return std::nullopt;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    // Whole seconds and the remainder are converted apart, which keeps the products small without
    // losing the fraction. With 100 ticks a second, 12345 ticks give 123 * 1,000,000 + 45 *
    // 1,000,000 / 100 = 123,450,000 microseconds.
    const std::uint64_t micros = startTicks / static_cast<unsigned long long>(ticks) * 1'000'000 +
                                 startTicks % static_cast<unsigned long long>(ticks) * 1'000'000 /
                                     static_cast<unsigned long long>(ticks);
    return ChildIdentity{.pid = pid, .started = bootSecondsSince1970() * 1'000'000 + micros};
}

const std::vector<std::string>& HelperChild::minimalEnvironment() {
    static const std::vector<std::string> environment{"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C"};
    return environment;
}

std::vector<std::string> HelperChild::helperEnvironment() {
    std::vector<std::string> environment{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    for (const char* name : {"__CF_USER_TEXT_ENCODING", "LANG", "LC_ALL", "LC_CTYPE"}) {
        // A variable that is set but empty is passed on as "LANG=", while an unset one is left
        // out.
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    return environment;
}

std::optional<std::pair<int, int>> HelperChild::pipe() {
    int fds[2];
    // The flag is applied as the pipe is created, so a program started by another thread at that
    // moment cannot inherit an end. A stray copy of a write end would hold back end of file from
    // the reader.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return std::pair{fds[0], fds[1]};
}

bool HelperChild::childrenAreAutoReaped() {
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) != 0) return true;
    // In both settings the kernel discards exited children by itself, so there would be no status
    // to collect and the pid could be reused while a record still refers to it.
    return current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT) != 0;
}

std::shared_ptr<HelperChild> HelperChild::spawn(const std::string& path, const std::vector<std::string>& arguments,
                                                const std::vector<std::string>& environment,
                                                std::optional<int> standardInput, int standardOutput,
                                                std::optional<int> standardError, const HelperQoS& qos, bool group,
                                                const std::string& directory) {
    return spawnDetachable(path, arguments, environment, standardInput, standardOutput, standardError, qos, group,
                           false, directory);
}

std::shared_ptr<HelperChild> HelperChild::spawnDetachable(const std::string& path,
                                                          const std::vector<std::string>& arguments,
                                                          const std::vector<std::string>& environment,
                                                          std::optional<int> standardInput, int standardOutput,
                                                          std::optional<int> standardError, const HelperQoS& qos,
                                                          bool group, bool detached, const std::string& directory) {
    if (childrenAreAutoReaped()) {
        logger().fault("SIGCHLD is ignored or SA_NOCLDWAIT is set: nothing is spawned");
        return nullptr;
    }
    // Asked for before the spawn, so that a reaper that cannot start leaves no child behind.
    if (Reaper::shared() == nullptr) return nullptr;
    const std::uint32_t flags = SpawnFlags::of(detached, group);
    // Only the session and group bits are read back from the flag word here, with the session
    // tested first.
    const auto grouping = (flags & SpawnFlags::setSession)        ? ChildSpawn::Grouping::newSession
                          : (flags & SpawnFlags::setProcessGroup) ? ChildSpawn::Grouping::ownGroup
                                                                  : ChildSpawn::Grouping::inherit;
    const std::optional<pid_t> pid = ChildSpawn::spawn({.program = path,
                                                        .arguments = arguments,
                                                        .environment = environment,
                                                        .standardInput = standardInput,
                                                        .standardOutput = standardOutput,
                                                        .standardError = standardError,
                                                        .directory = directory,
                                                        .grouping = grouping,
                                                        .schedulingPolicy = qos.schedulingPolicy()});
    if (!pid) return nullptr;
    logger().info("spawned {} pid {}, start folder {}, environment names: {}", log::pub(lastComponent(path)),
                  log::pub(*pid), log::pub(directory == "/" ? "default" : "named"),
                  log::pub(environmentNames(environment)));
    // A session leader also leads a process group with its own pid as the id, so a detached child
    // is recorded as a group leader whatever `group` says.
    return make(*pid, detached ? true : group);
}

std::shared_ptr<HelperChild> HelperChild::make(pid_t pid, bool group) {
    const int pidfd = ChildSpawn::openPidfd(pid);
    if (pidfd < 0) {
        // Without a process descriptor the child cannot be watched: end it
        // now rather than leave it uncollected.
        if (group) ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        // The child has just been sent SIGKILL, so this wait is short. It is repeated when a
        // signal interrupts it, since giving up would leave a zombie.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return nullptr;
    }
    auto child = std::make_shared<HelperChild>(Private{}, pid, pidfd, group);
    // Held across `add`, because the exit event may arrive before the number is stored. The reaper
    // thread then blocks on `state_` until `watch` is set; otherwise `finalStep` would see 0 and
    // leave the registration in place.
    std::lock_guard lock(child->state_);
    // When the watch cannot be added, the child is collected by whoever
    // waits for it or asks; it stays safe to signal until then.
    child->stateValue_.watch = Reaper::shared()->add(child, pidfd);
    return child;
}

HelperChild::HelperChild(Private, pid_t pid, int pidfd, bool group) : pid_(pid), group_(group) {
    stateValue_.pidfd = pidfd;
}

HelperChild::~HelperChild() {
    if (stateValue_.pidfd >= 0) ::close(stateValue_.pidfd);
}

// `finalStep` needs `state_` to collect, so the pid cannot be freed between the check and the
// sends. The result reports the send to the child itself; a failed send to the group does not
// show.
bool HelperChild::signal(int signal) {
    std::lock_guard lock(state_);
    if (stateValue_.reaped) return false;
    const bool sent = ::syscall(SYS_pidfd_send_signal, stateValue_.pidfd, signal, nullptr, 0) == 0;
    if (group_) ::kill(-pid_, signal);
    return sent;
}

bool HelperChild::kill() { return signal(SIGKILL); }

std::function<bool()> HelperChild::killer() {
    // The shared reference keeps the record alive for as long as the function exists. A call after
    // collection sends nothing and returns false.
    return [self = shared_from_this()] { return self->kill(); };
}

bool HelperChild::isReaped() const {
    std::lock_guard lock(state_);
    return stateValue_.reaped;
}

bool HelperChild::hasExited() {
    const auto self = shared_from_this();
    // A failed try means another thread is collecting, perhaps blocked in `waitStatus` on a
    // running child. The answer is then taken from the current state instead of waiting for that
    // thread.
    if (reaping_.try_lock()) {
        pollingCollection();
        reaping_.unlock();
    }
    return isReaped();
}

std::optional<int> HelperChild::waitStatus() {
    const auto self = shared_from_this();
    {
        std::lock_guard collecting(reaping_);
        // The blocking wait runs under `reaping_` but without `state_`, so another thread can
        // still call `signal` or `kill` and thereby end it.
        waitingCollection();
    }
    std::lock_guard lock(state_);
    return stateValue_.status;
}

std::optional<int> HelperChild::wait() {
    const std::optional<int> status = waitStatus();
    // The low seven bits hold the ending signal. Exit code 3 is stored as 0x300 and comes back as
    // 3; SIGKILL is stored as 9 and gives an absent result.
    if (!status || (*status & 0x7f) != 0) return std::nullopt;
    return (*status >> 8) & 0xff;
}

void HelperChild::onExitEvent() {
    const auto self = shared_from_this();
    std::lock_guard collecting(reaping_);
    // The descriptor is readable only once the child has exited, so the
    // poll finds it; the reaper thread never blocks on a running child.
    pollingCollection();
}

void HelperChild::waitingCollection() {
    while (!isReaped()) {
        // Only the final step, which runs under `reaping_` as this does,
        // closes the descriptor.
        const int rc = peek(stateValue_.pidfd, true);
        // A false result means the child was not collectable after all, so the loop goes back to
        // the blocking peek.
        if (finalStep(rc < 0 ? errno : 0)) return;
    }
}

void HelperChild::pollingCollection() {
    if (isReaped()) return;
    const int rc = peek(stateValue_.pidfd, false);
    if (rc == 0) return;
    finalStep(rc < 0 ? errno : 0);
}

// Collects and publishes in one locked stretch, so other threads see the child either as
// signalable or as fully collected. An error still ends the collection, with an absent status, so
// that waiters do not hang.
bool HelperChild::finalStep(int peekError) {
    int error = peekError;
    std::optional<int> status;
    {
        std::lock_guard lock(state_);
        State& s = stateValue_;
        if (s.reaped) return true;
        if (error == 0) {
            // The exited child still holds its pid, and with it its group id.
            if (group_) ::kill(-pid_, SIGKILL);
            while (true) {
                siginfo_t info{};
                const int rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(s.pidfd), &info,
                                        WEXITED | WNOHANG);
                if (rc == 0) {
                    if (info.si_pid == 0) return false;  // not collectable yet
                    // The raw wait status of the collected child.
                    status = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8
                             : info.si_code == CLD_DUMPED ? (info.si_status & 0x7f) | 0x80
                                                          : (info.si_status & 0x7f);
                    break;
                }
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
        }
        // ECHILD says there is no such child to collect, so its pid may belong to another process
        // and no kill is sent. After other errors the child may still be running, and it is ended
        // because the record stops tracking it.
        if (error != 0 && error != ECHILD) {
            ::syscall(SYS_pidfd_send_signal, s.pidfd, SIGKILL, nullptr, 0);
            if (group_) ::kill(-pid_, SIGKILL);
        }
        s.reaped = true;
        s.status = error == 0 ? status : std::nullopt;
        // The watch is removed while the descriptor is still open, since epoll needs a valid one
        // to find the registration. The caller holds its own reference, so dropping the reaper's
        // does not destroy this object under its lock.
        if (s.watch != 0) Reaper::shared()->remove(s.watch, s.pidfd);
        s.watch = 0;
        ::close(s.pidfd);
        // Keeps the destructor from closing a number that may by then name another file.
        s.pidfd = -1;
    }
    if (error != 0) logger().error("helper {} was not ours to reap: errno {}", log::pub(pid_), log::pub(error));
    return true;
}

}  // namespace tarnu
