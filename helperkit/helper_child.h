#pragma once
// One spawned helper program, owned until the kernel has given back its exit
// status.
//
// The child starts with exactly the three descriptors given (or /dev/null),
// every signal at its default action, an empty signal mask, the given
// environment and working folder. It is watched through a process descriptor
// on one shared reaper thread, so it is collected when it exits even after
// every owner has dropped it, and no signal is ever sent once it has been
// collected: a pid that some new process took over can never be hit.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnu {

// A pid together with the start time of the process that holds it.
struct ChildIdentity {
    std::int32_t pid;
    // Microseconds since 1970-01-01 00:00 UTC.
    std::uint64_t started;

    bool operator==(const ChildIdentity&) const = default;

    // The identity of `pid` when it is a live (not zombie) child of the
    // calling process; absent otherwise.
    static std::optional<ChildIdentity> of(std::int32_t pid);
};

// The scheduling class asked for at spawn. On Linux the utility class runs
// the child under SCHED_BATCH and the background class under SCHED_IDLE;
// any other class number asks for nothing.
struct HelperQoS {
    std::optional<std::int32_t> spawnClass;

    bool operator==(const HelperQoS&) const = default;

    static const HelperQoS utility;     // 17
    static const HelperQoS background;  // 9
    static const HelperQoS default_;    // absent

    // The scheduling policy the class stands for, or absent.
    std::optional<int> schedulingPolicy() const;
};

inline const HelperQoS HelperQoS::utility{17};
inline const HelperQoS HelperQoS::background{9};
inline const HelperQoS HelperQoS::default_{std::nullopt};

// The flag word of a spawn: close-on-exec by default, signal mask and
// defaults set, and a new session (detached) or a new process group.
namespace SpawnFlags {
inline constexpr std::uint32_t setProcessGroup = 0x0002;
inline constexpr std::uint32_t setSignalDefault = 0x0004;
inline constexpr std::uint32_t setSignalMask = 0x0008;
inline constexpr std::uint32_t setSession = 0x0400;
inline constexpr std::uint32_t closeOnExecDefault = 0x4000;

// 0x440C detached (which wins), 0x400E own group, 0x400C neither.
std::uint32_t of(bool detached, bool ownGroup);
}  // namespace SpawnFlags

class HelperChild : public std::enable_shared_from_this<HelperChild> {
    struct Private {};

public:
    // "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C".
    static const std::vector<std::string>& minimalEnvironment();
    // "PATH=/usr/bin:/bin:/usr/sbin:/sbin", then "__CF_USER_TEXT_ENCODING",
    // "LANG", "LC_ALL" and "LC_CTYPE" as set in this process now.
    static std::vector<std::string> helperEnvironment();
    static constexpr const char* workingDirectory = "/";

    // Spawns `path` (also argument 0) with `arguments` and exactly
    // `environment`. An absent standard input or error is /dev/null. With
    // `group`, the child leads a process group of its own and every signal,
    // the final kill included, also goes to that group. Absent when nothing
    // was spawned (SIGCHLD ignored or auto-reaping, a spawn setting or the
    // spawn itself failed).
    static std::shared_ptr<HelperChild> spawn(const std::string& path, const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& environment,
                                              std::optional<int> standardInput, int standardOutput,
                                              std::optional<int> standardError, const HelperQoS& qos, bool group,
                                              const std::string& directory);

    // The same with a detached flag: the child leads a session of its own.
    // Only the running helper passes it; `group` of the record is the
    // detached flag then.
    static std::shared_ptr<HelperChild> spawnDetachable(const std::string& path,
                                                        const std::vector<std::string>& arguments,
                                                        const std::vector<std::string>& environment,
                                                        std::optional<int> standardInput, int standardOutput,
                                                        std::optional<int> standardError, const HelperQoS& qos,
                                                        bool group, bool detached, const std::string& directory);

    // A pipe (read end, write end), both close-on-exec, or absent.
    static std::optional<std::pair<int, int>> pipe();

    // True when SIGCHLD cannot be read, is ignored, or carries SA_NOCLDWAIT:
    // then no child could be collected, and none is spawned.
    static bool childrenAreAutoReaped();

    HelperChild(Private, pid_t pid, int pidfd, bool group);
    ~HelperChild();
    HelperChild(const HelperChild&) = delete;
    HelperChild& operator=(const HelperChild&) = delete;

    pid_t pid() const { return pid_; }

    // Sends `signal` to the child (and its group, when it leads one); true
    // when the send to the child succeeded; false, sending nothing, once the
    // child is collected.
    bool signal(int signal);
    bool kill();
    // `kill()`, callable from any thread; keeps the record alive.
    std::function<bool()> killer();

    bool isReaped() const;
    // Collects the child when it has exited and nobody else is collecting it;
    // then whether it is collected. Never blocks on the child.
    bool hasExited();
    // Blocks until the child is collected: its exit code (0 to 255), absent
    // when it was ended by a signal or collection failed.
    std::optional<int> wait();
    // The raw wait status, absent when collection failed.
    std::optional<int> waitStatus();

    // The reaper thread's entry, for an exit event of this child.
    void onExitEvent();

private:
    struct State {
        std::optional<int> status;
        bool reaped = false;
        int pidfd = -1;           // the event source; closed at collection
        std::uint64_t watch = 0;  // its registration with the reaper
    };

    static std::shared_ptr<HelperChild> make(pid_t pid, bool group);
    void waitingCollection();
    void pollingCollection();
    // The final step; true when the collection is finished. `peekError` is
    // the error of a failed peek, 0 after a successful one.
    bool finalStep(int peekError);

    const pid_t pid_;
    const bool group_;
    mutable std::mutex state_;
    State stateValue_;
    std::mutex reaping_;
};

}  // namespace tarnu
