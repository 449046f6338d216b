#pragma once
// The progress gate of one guard's checkup: a guard reports as often as it
// likes, the application sees the first and every final sample at once and
// otherwise at most one sample per interval, always the latest one.
//
// `CheckupProgressGate` is the decision alone (no lock, no clock, no task);
// `CheckupProgressReporter` puts it under a small lock shared with its
// flush tasks, reads the clock and starts the deliveries on the main
// executor. The lock is held only for an offer or a flush's take, never
// across a suspension, a delivery or a task start.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/async/executor.h"
#include "core/async/task.h"
#include "core/async/task_clock.h"
#include "core/base/clock.h"
#include "core/foundation/file_url.h"
#include "core/guard-notices/checkup_result.h"
#include "core/guard/guard_id.h"

namespace tarnu {

// One progress sample: items done, the total when known, what is counted,
// the item at hand.
struct CheckupSample {
    std::int64_t done = 0;
    std::optional<std::int64_t> of{};
    CheckupProgress::Unit unit = CheckupProgress::Unit::files;
    std::optional<FileURL> at{};

    // A sample with a total that it has reached; one without a total never is.
    bool isFinal() const { return of && done == *of; }
    bool operator==(const CheckupSample&) const = default;
};

class CheckupProgressGate {
public:
    // Absent: nothing to start now (held back, a flush already waits);
    // zero: deliver now; positive: start a flush that waits that long.
    std::optional<Duration> offer(const CheckupSample& sample, Instant now);
    // A flush woke at `now`: the sample it delivers, when one is pending.
    std::optional<CheckupSample> flush(Instant now);

    const std::optional<Instant>& sent() const { return sent_; }
    const std::optional<CheckupSample>& pending() const { return pending_; }
    bool scheduled() const { return scheduled_; }

private:
    std::optional<Instant> sent_{};
    std::optional<CheckupSample> pending_{};
    bool scheduled_ = false;
};

// The reporter bound to `CheckupProgress::report` for one guard's checkup
// when the caller wants events. Callable from any thread; never waits.
class CheckupProgressReporter : public std::enable_shared_from_this<CheckupProgressReporter> {
public:
    using Events = std::function<void(const CheckupEvent&)>;

    // `clock` is the continuous clock (a test clock in tests); `pool` runs
    // the flush tasks. Deliveries go to the main executor.
    static std::shared_ptr<CheckupProgressReporter> make(GuardID guard, Events events, TaskClock& clock,
                                                         std::shared_ptr<Executor> pool);

    void report(std::int64_t done, std::optional<std::int64_t> of, CheckupProgress::Unit unit,
                const std::optional<FileURL>& at);
    // The `CheckupProgress::Report` form; it holds the reporter (and so the
    // gate) for as long as the guard keeps it.
    CheckupProgress::Report bound();

    // For tests and the benchmark: the gate as it stands, under the lock.
    CheckupProgressGate snapshot() const;

    struct Token {
        explicit Token() = default;
    };
    CheckupProgressReporter(Token, GuardID guard, Events events, TaskClock& clock, std::shared_ptr<Executor> pool);

private:
    static Task<void> flushAfter(std::shared_ptr<CheckupProgressReporter> self, Duration delay);
    void deliver(CheckupSample sample) const;

    GuardID guard_;
    Events events_;
    TaskClock& clock_;
    std::shared_ptr<Executor> pool_;
    mutable std::mutex mutex_;
    CheckupProgressGate gate_;
};

}  // namespace tarnu
