#pragma once
// Clocks that tasks sleep on: the continuous clock (CLOCK_BOOTTIME, with a
// timer thread of its own) and the test clock, which moves only when a test
// advances it and fires what became due right then, on the test's thread.
//
// `co_await sleepFor(clock, d)` ends after `d` of the clock, or throws
// `CancellationError` as soon as the task is cancelled.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/async/task.h"
#include "core/base/clock.h"

namespace tarnu {

class TaskClock : public Clock {
public:
    using TimerId = std::uint64_t;
    using Fire = std::move_only_function<void()>;

    // Calls `fire` once the clock reaches `at` (on a thread of the clock's
    // choosing; it must only post work).
    virtual TimerId schedule(Instant at, Fire fire) = 0;
    // A timer that has not fired yet never will; one firing now goes on.
    virtual void cancel(TimerId id) = 0;

    // The continuous clock; it lives until the process ends.
    static TaskClock& continuous();
};

class TestClock final : public TaskClock {
public:
    explicit TestClock(Instant start = Instant(Duration(1'000'000'000))) : now_(start) {}

    Instant now() const override;
    TimerId schedule(Instant at, Fire fire) override;
    void cancel(TimerId id) override;

    // Moves the clock on by `d`, firing every timer due on the way, in the
    // order of their instants, each with the clock at its instant.
    void advance(Duration d);
    std::size_t pendingTimers() const;

private:
    mutable std::mutex mutex_;
    Instant now_;
    std::map<std::pair<Instant, TimerId>, Fire> timers_;
    std::unordered_map<TimerId, Instant> instants_;
    TimerId next_ = 1;
};

namespace detail {

struct SleepAwaiter {
    TaskClock& clock;
    Instant deadline;
    std::shared_ptr<Wake> wake{};
    struct Cancel {
        std::shared_ptr<Wake> wake;
        TaskClock* clock;
        TaskClock::TimerId id;
        void operator()() const noexcept {
            if (!wake->claim()) return;
            wake->cancelled = true;
            clock->cancel(id);
            wake->release();
        }
    };
    detail::StopSlot<Cancel> onStop{};

    bool await_ready() { return false; }
    template <typename P>
    bool await_suspend(std::coroutine_handle<P> h) {
        PromiseBase& p = h.promise();
        wake = std::make_shared<Wake>(h, p.executor);
        if (p.context->stop.stop_requested()) {
            wake->cancelled = true;
            return false;
        }
        if (clock.now() >= deadline) return false;
        const auto id = clock.schedule(deadline, [w = wake] {
            if (w->claim()) w->release();
        });
        onStop.emplace(p.context->stop.get_token(), Cancel{wake, &clock, id});
        return wake->armed();
    }
    void await_resume() {
        onStop.reset();
        if (wake->cancelled) throw CancellationError();
    }
};

}  // namespace detail

inline detail::SleepAwaiter sleepUntil(TaskClock& clock, Instant deadline) { return {clock, deadline}; }
inline detail::SleepAwaiter sleepFor(TaskClock& clock, Duration d) { return {clock, clock.now() + d}; }

}  // namespace tarnu
