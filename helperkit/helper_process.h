#pragma once
// A running helper program with its standard input and output on pipes
// (standard error discarded): raw reads and writes, work under a deadline at
// which the helper is killed, a readability wait, and `finish()` for its
// exit code.
//
// Writing to a helper that has gone returns false; no SIGPIPE reaches this
// process. Releasing the last reference closes the pipes but neither kills
// nor waits: the child is still collected when it exits.
//
// Reads made while a deadline is in force (inside `deadline`, or after
// `limitReads`) poll the output against it and end as at the end of the
// output once it has passed: the kill at the deadline ends the helper, but a
// process the helper started may keep the pipe open.
//
// A `deadline`'s kill is due on the clock of the timer the helper was started
// with; its reads still end at the same span of the continuous clock, so a
// test timer that is never fired cannot keep a read waiting for ever.
//
// The helper's /proc folder is opened right after the spawn and kept, so
// what is read through it is always this child's, never that of a process
// that took its pid over later.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "helperkit/helper_child.h"
#include "helperkit/preview_png_child.h"
#include "helperkit/timer.h"

namespace tarnu {

class HelperProcess final : public PreviewPNGChild {
    struct Private {};

public:
    // Largest piece moved by one read of the output.
    static constexpr std::int64_t readPiece = 65'536;

    // Starts `path` with `arguments`, exactly `environment`, working folder
    // "/", no group of its own (a session of its own when `detached`).
    // Absent when a pipe or the spawn failed; nothing is left open then.
    static std::shared_ptr<HelperProcess> start(const std::string& path, const std::vector<std::string>& arguments,
                                                const HelperQoS& qos, const std::vector<std::string>& environment,
                                                bool detached, Timer& timer = Timer::shared());

    HelperProcess(Private, int input, int output, std::shared_ptr<HelperChild> child, std::string path, Timer& timer);
    ~HelperProcess() override;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::optional<ChildIdentity>& spawned() const { return spawned_; }
    const std::string& path() const { return path_; }
    const std::shared_ptr<HelperChild>& child() const { return child_; }
    Timer& timer() const { return timer_; }

    // The memory the helper holds for itself: RssAnon + RssShmem + VmSwap of
    // its /proc status, in bytes. Absent once the helper has exited or when
    // the status cannot be read or lacks one of the three.
    std::optional<std::uint64_t> footprint() const;
    // The same sum read from the text of a /proc status: each of the three
    // on a line of its own, its number of kilobytes at most 2^50.
    static std::optional<std::uint64_t> footprintOf(std::string_view status);

    // Up to `count` bytes of the output, in pieces of at most 65,536; fewer
    // only at the end of the output, after a read error or past the read
    // deadline. Empty for `count` <= 0, without touching the pipe.
    std::string readUpTo(std::int64_t count) override;
    // One read of at most min(count, 65,536) bytes, under the read deadline.
    std::string readSome(std::int64_t count) override;
    bool write(std::string_view bytes) override;

    // `body()` under a deadline `seconds` from now (0 when not finite): the
    // helper gets SIGKILL at the deadline, and again after a body that
    // finished late, whose value is then dropped.
    template <typename Body>
    auto deadline(double seconds, Body&& body) -> decltype(body());

    bool kill() { return child_->kill(); }
    bool isRunning() const { return !child_->isReaped(); }
    std::function<bool()> killer() override { return child_->killer(); }
    void closeInput() override;
    // True when the output has data or has ended within `seconds` (negative
    // or not finite: 0, a poll that does not wait).
    bool readable(double seconds);
    std::optional<int> finish() override;
    void limitReads(Instant deadline) override;

private:
    // Seconds as a duration of the clocks, bounded to a century.
    static Duration boundedDuration(double seconds);
    // The read deadline in force now; `Instant::max()` for none.
    Instant readDeadline() const { return Instant(Duration(readDeadline_.load(std::memory_order_acquire))); }
    void setReadDeadline(Instant deadline) {
        readDeadline_.store(deadline.time_since_epoch().count(), std::memory_order_release);
    }
    // Waits for the output under the read deadline; false once it passed.
    bool awaitOutput();
    std::uint64_t scheduleKill(Instant due);
    void cancelKill(std::uint64_t token);

    int input_;
    int output_;
    std::shared_ptr<HelperChild> child_;
    std::string path_;
    Timer& timer_;
    std::mutex closed_;
    bool inputClosed_ = false;
    bool outputClosed_ = false;
    pid_t pid_;
    std::optional<ChildIdentity> spawned_;
    int processFolder_ = -1;
    std::atomic<std::int64_t> readDeadline_{std::numeric_limits<std::int64_t>::max()};
};

template <typename Body>
auto HelperProcess::deadline(double seconds, Body&& body) -> decltype(body()) {
    if (!std::isfinite(seconds)) seconds = 0;
    const Duration limit = boundedDuration(seconds);
    const Instant start = timer_.now();
    const std::uint64_t token = scheduleKill(start + limit);
    const Instant previous = readDeadline();
    setReadDeadline(std::min(previous, ContinuousClock::now() + limit));
    decltype(body()) value = body();
    setReadDeadline(previous);
    if (timer_.now() - start > limit) {
        child_->kill();
        value.reset();
    }
    cancelKill(token);
    return value;
}

}  // namespace tarnu
