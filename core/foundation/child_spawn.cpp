#include "core/foundation/child_spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>

namespace tarnu::ChildSpawn {
namespace {

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// A null-closed vector of pointers into `strings`, which must outlive it.
std::vector<char*> pointerVector(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Source descriptors for the child's 0, 1 and 2. One that is itself 0, 1 or
// 2 is duplicated above them (close-on-exec) for the time of the spawn, since
// the file actions run in order and an earlier one would replace it.
class Sources {
public:
    explicit Sources(const Request& request) {
        const std::array<std::optional<int>, 3> given{request.standardInput, request.standardOutput,
                                                      request.standardError};
        for (std::size_t i = 0; i < 3; ++i) {
            fds_[i] = given[i];
            if (!given[i] || *given[i] > 2) continue;
            const int moved = ::fcntl(*given[i], F_DUPFD_CLOEXEC, 3);
            if (moved < 0) {
                ok_ = false;
                continue;
            }
            fds_[i] = moved;
            moved_.push_back(moved);
        }
    }
    ~Sources() {
        for (int fd : moved_) ::close(fd);
    }
    Sources(const Sources&) = delete;
    Sources& operator=(const Sources&) = delete;

    bool ok() const { return ok_; }
    const std::optional<int>& operator[](std::size_t i) const { return fds_[i]; }

private:
    std::array<std::optional<int>, 3> fds_;
    std::vector<int> moved_;
    bool ok_ = true;
};

}  // namespace

std::optional<pid_t> spawn(const Request& request) {
    // A NUL inside a word would silently cut it short in the child.
    if (hasNul(request.program) || std::ranges::any_of(request.arguments, hasNul) ||
        std::ranges::any_of(request.environment, hasNul) || (request.directory && hasNul(*request.directory))) {
        return std::nullopt;
    }
    const Sources sources(request);
    if (!sources.ok()) return std::nullopt;

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return std::nullopt;
    }

    bool ready = true;
    for (int target = 0; target < 3 && ready; ++target) {
        if (const auto& source = sources[static_cast<std::size_t>(target)]) {
            ready = ::posix_spawn_file_actions_adddup2(&actions, *source, target) == 0;
        } else {
            ready = ::posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                       target == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
        }
    }
    if (ready && request.directory) {
        ready = ::posix_spawn_file_actions_addchdir_np(&actions, request.directory->c_str()) == 0;
    }
    // Only descriptors 0, 1 and 2 reach the child.
    if (ready) ready = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;

    // Every bit set by hand: sigfillset leaves out the C library's two
    // internal real-time signals, which its spawn then leaves ignored in the
    // child across exec.
    sigset_t everySignal;
    std::memset(&everySignal, 0xff, sizeof everySignal);
    sigset_t noSignal;
    sigemptyset(&noSignal);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.grouping == Grouping::ownGroup) flags |= POSIX_SPAWN_SETPGROUP;
    if (request.grouping == Grouping::newSession) flags |= POSIX_SPAWN_SETSID;
    if (ready) {
        ready = ::posix_spawnattr_setflags(&attributes, flags) == 0 &&
                ::posix_spawnattr_setsigdefault(&attributes, &everySignal) == 0 &&
                ::posix_spawnattr_setsigmask(&attributes, &noSignal) == 0;
    }
    if (ready && request.grouping == Grouping::ownGroup) ready = ::posix_spawnattr_setpgroup(&attributes, 0) == 0;

    std::optional<pid_t> spawned;
    if (ready) {
        std::vector<std::string> argumentWords;
        argumentWords.reserve(request.arguments.size() + 1);
        argumentWords.push_back(request.program);
        argumentWords.insert(argumentWords.end(), request.arguments.begin(), request.arguments.end());
        std::vector<std::string> environmentWords = request.environment;
        std::vector<char*> argv = pointerVector(argumentWords);
        std::vector<char*> envp = pointerVector(environmentWords);
        pid_t pid = 0;
        if (::posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data()) == 0) {
            spawned = pid;
        }
    }
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    // The C library's spawn takes only the real-time policies and the
    // ordinary one, so the policy is set on the new child from here. The
    // child is ours and not reaped, so its pid cannot name anyone else.
    if (spawned && request.schedulingPolicy) {
        const sched_param priority{.sched_priority = 0};
        if (::sched_setscheduler(*spawned, *request.schedulingPolicy, &priority) != 0) {
            ::kill(*spawned, SIGKILL);
            while (::waitpid(*spawned, nullptr, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
    }
    return spawned;
}

int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace tarnu::ChildSpawn
