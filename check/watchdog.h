#pragma once
// The checker's watchdog: one one-shot timer whose deadlines count from the
// instant the process started, and the record of a repository check in
// progress that decides what the watchdog answers.
//
// Exactly one of the watchdog and the main thread answers. The record lives
// under one lock; the main thread ends a check with `finish()`, which marks
// the check answered and cancels the timer while it still holds that lock. A
// watchdog that fires later finds the mark and does nothing, and a watchdog
// that fired first keeps the lock until its exit has ended the process, so
// `finish()` then reports that the main thread must not answer.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "check/one_shot_timer.h"
#include "core/base/clock.h"

namespace tarnu {

class Watchdog {
public:
    // What the watchdog does when it fires while a check is recorded: write
    // the timed-out answer and post, then give the exit status.
    using RecordedAnswer = std::function<std::int32_t()>;
    // Ends the process with a status (returns only in tests).
    using Exit = std::function<void(std::int32_t)>;

    Watchdog(const Clock& clock, Instant startTime, Exit exit);

    // Fires at start + `milliseconds`; arming again replaces the deadline.
    void arm(std::int64_t milliseconds);
    // The status of a watchdog that fires with no check recorded (0 unless set).
    void setTimeoutStatus(std::int32_t status);
    // Replaces any earlier record of the check in progress.
    void record(RecordedAnswer answer);
    // The check has returned: clears the record, marks the check answered and
    // cancels the timer. False when the watchdog fired first; the caller then
    // writes nothing and waits for the end of the process.
    bool finish();

    // The timer's handler.
    void fired();

    OneShotTimer& timer() { return timer_; }

private:
    Instant start_;
    Exit exit_;
    std::mutex checkingLock_;
    std::optional<RecordedAnswer> checking_;
    bool answered_ = false;
    bool fired_ = false;
    std::mutex statusLock_;
    std::int32_t timeoutStatus_ = 0;
    OneShotTimer timer_;
};

}  // namespace tarnu
