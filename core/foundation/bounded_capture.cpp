#include "core/foundation/bounded_capture.h"

#include "core/foundation/child_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <new>
#include <thread>

namespace tarnu::BoundedCapture {
namespace {

constexpr std::size_t chunkSize = 4096;
constexpr int pollSliceMs = 50;
constexpr auto closedPipeStep = std::chrono::milliseconds(5);
constexpr auto reapStep = std::chrono::milliseconds(5);
constexpr Duration reapGrace = std::chrono::seconds(1);

// A child that was killed but not reapable in time, with the descriptor that
// names it (or -1).
struct PendingChild {
    pid_t pid;
    int pidfd;
};

// The one state shared between captures; it lives as long as the process.
struct PendingReaps {
    std::mutex mutex;
    std::vector<PendingChild> children;
};

PendingReaps& pendingReaps() {
    static auto* reaps = new PendingReaps;
    return *reaps;
}

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool makePipe(int& readEnd, int& writeEnd) {
    int fds[2];
    // Close-on-exec from the start, so no program another thread spawns in
    // the meantime inherits an end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd = fds[0];
    writeEnd = fds[1];
    const int flags = ::fcntl(readEnd, F_GETFL);
    if (flags < 0 || ::fcntl(readEnd, F_SETFL, flags | O_NONBLOCK) != 0) {
        closeIfOpen(readEnd);
        closeIfOpen(writeEnd);
        return false;
    }
    return true;
}

// Starts the child; its process identifier, or nothing when any step fails.
std::optional<pid_t> spawnCaptured(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment,
                                   const std::optional<std::string>& directory, int writeEnd, bool includeErrors) {
    return ChildSpawn::spawn({.program = program,
                              .arguments = arguments,
                              .environment = environment,
                              .standardInput = std::nullopt,
                              .standardOutput = writeEnd,
                              .standardError = includeErrors ? std::optional<int>(writeEnd) : std::nullopt,
                              .directory = directory,
                              .grouping = ChildSpawn::Grouping::ownGroup,
                              .schedulingPolicy = std::nullopt});
}

// The child, named by a process descriptor when the kernel gives one, so
// that no signal can reach a process that reused its number.
struct Child {
    pid_t pid = -1;
    int pidfd = -1;

    // Whether the child has ended, without reaping it.
    bool hasEnded() const {
        siginfo_t info{};
        const int rc = pidfd >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                                             WEXITED | WNOHANG | WNOWAIT)
                                  : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        return rc == 0 && info.si_pid == pid;
    }

    // Whether the child is still ours to signal: alive or not yet reaped.
    bool isUnreaped() const {
        siginfo_t info{};
        if (pidfd < 0) return true;
        return ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                        WEXITED | WNOHANG | WNOWAIT) == 0;
    }

    // SIGKILL to the child's group (every descendant that stayed in it),
    // then to the child itself.
    void killGroup() const {
        if (!isUnreaped()) return;
        ::kill(-pid, SIGKILL);
        if (pidfd >= 0) {
            ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        } else {
            ::kill(pid, SIGKILL);
        }
    }
};

void sweepPendingReaps() {
    PendingReaps& reaps = pendingReaps();
    std::lock_guard lock(reaps.mutex);
    std::erase_if(reaps.children, [](PendingChild& child) {
        if (::waitpid(child.pid, nullptr, WNOHANG) == 0) return false;
        closeIfOpen(child.pidfd);
        return true;
    });
}

// Reaps the child within a second; its wait status, or nothing when it was
// not reaped (then it is remembered, unless it can never be reaped by us).
std::optional<int> reapCaptured(Child& child, const Clock& clock) {
    sweepPendingReaps();
    const Instant reapDeadline = clock.now() + reapGrace;
    while (true) {
        int status = 0;
        const pid_t rc = ::waitpid(child.pid, &status, WNOHANG);
        if (rc == child.pid) {
            closeIfOpen(child.pidfd);
            return status;
        }
        if (rc == -1 && errno != EINTR) {
            closeIfOpen(child.pidfd);
            return std::nullopt;
        }
        if (clock.now() >= reapDeadline) {
            PendingReaps& reaps = pendingReaps();
            std::lock_guard lock(reaps.mutex);
            try {
                reaps.children.push_back({child.pid, child.pidfd});
                child.pidfd = -1;
            } catch (...) {
                // No memory to remember it: the child stays a zombie of
                // this process, but the descriptor is not leaked.
                closeIfOpen(child.pidfd);
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(reapStep);
    }
}

// Owns the pipe's read end and the child from the spawn on. Whatever ends
// the capture (its normal end, or an exception such as a failed allocation
// of the output), the group is killed, the child reaped or remembered and
// the read end closed, once.
class CaptureScope {
public:
    CaptureScope(Child child, int readEnd, const Clock& clock) : child_(child), readEnd_(readEnd), clock_(clock) {}
    ~CaptureScope() { (void)finish(); }
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

    const Child& child() const { return child_; }
    int readEnd() const { return readEnd_; }

    // Kills the group, reaps the child and closes the read end; the wait
    // status, or nothing when the child was not reaped. Later calls repeat
    // the first answer without doing anything.
    std::optional<int> finish() noexcept {
        if (!finished_) {
            finished_ = true;
            child_.killGroup();
            status_ = reapCaptured(child_, clock_);
            closeIfOpen(readEnd_);
        }
        return status_;
    }

private:
    Child child_;
    int readEnd_;
    const Clock& clock_;
    bool finished_ = false;
    std::optional<int> status_;
};

}  // namespace

std::string_view caseName(const Outcome& outcome) {
    static constexpr std::string_view names[] = {"exited", "timedOut", "overflow", "killed", "failed"};
    return names[outcome.value.index()];
}

const std::vector<std::string>& cEnvironment() {
    static const std::vector<std::string> environment{"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C", "LC_ALL=C"};
    return environment;
}

std::int64_t budgetMilliseconds(double budget) {
    if (!std::isfinite(budget) || !(budget > 0)) return 0;
    return static_cast<std::int64_t>(std::min(budget, maxBudgetSeconds) * 1000);
}

Outcome run(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::optional<std::string>& directory, double budget,
            std::int64_t maxOutput, bool includeErrors, const Clock& clock) {
    const Instant deadline = clock.now() + std::chrono::milliseconds(budgetMilliseconds(budget));

    int readEnd = -1;
    int writeEnd = -1;
    if (!makePipe(readEnd, writeEnd)) return Outcome::failed();

    std::optional<pid_t> pid;
    try {
        pid = spawnCaptured(program, arguments, environment, directory, writeEnd, includeErrors);
    } catch (...) {
        // Copying the words failed before anything was spawned.
        pid.reset();
    }
    // Only the child may hold the write end, so its exit ends the pipe.
    closeIfOpen(writeEnd);
    if (!pid) {
        closeIfOpen(readEnd);
        return Outcome::failed();
    }
    CaptureScope scope(Child{.pid = *pid, .pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0))}, readEnd,
                       clock);

    std::string output;
    bool pipeOpen = true;
    bool withinCap = true;
    bool finished = false;
    bool childEnded = false;
    bool outOfMemory = false;
    const auto overCap = [&] { return static_cast<std::int64_t>(output.size()) > maxOutput; };
    char buffer[chunkSize];

    try {
        while (true) {
            const Instant now = clock.now();
            if (!(now < deadline)) break;
            if (pipeOpen) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
                pollfd request{.fd = readEnd, .events = POLLIN, .revents = 0};
                ::poll(&request, 1, static_cast<int>(std::clamp<std::int64_t>(left, 0, pollSliceMs)));
                while (true) {
                    const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
                    if (n > 0) {
                        output.append(buffer, static_cast<std::size_t>(n));
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        pipeOpen = false;
                    }
                    if (overCap()) {
                        withinCap = false;
                        break;
                    }
                    if (n <= 0) break;
                }
            } else {
                std::this_thread::sleep_for(closedPipeStep);
            }
            childEnded = scope.child().hasEnded();
            if (childEnded || !withinCap) break;
        }

        if (childEnded) {
            // Whatever is already in the pipe, without waiting for anyone else
            // (a background descendant) that still holds it open.
            while (pipeOpen && withinCap) {
                const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
                if (n <= 0) break;
                output.append(buffer, static_cast<std::size_t>(n));
                if (overCap()) withinCap = false;
            }
            finished = true;
        }
    } catch (...) {
        // The output could not grow (std::bad_alloc under a memory limit with
        // a large cap): the capture cannot hold what the child printed.
        outOfMemory = true;
        std::string().swap(output);
    }

    const std::optional<int> status = scope.finish();

    if (!status || outOfMemory) return Outcome::failed();
    if (!withinCap) return Outcome::overflow();
    if (!finished) return Outcome::timedOut();
    if ((*status & 0x7f) != 0) return Outcome::killed();
    return Outcome::exited((*status >> 8) & 0xff, std::move(output));
}

std::size_t pendingReapCount() {
    PendingReaps& reaps = pendingReaps();
    std::lock_guard lock(reaps.mutex);
    return reaps.children.size();
}

}  // namespace tarnu::BoundedCapture
