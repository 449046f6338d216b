#include "check/watchdog.h"

#include <utility>

namespace tarnu {

Watchdog::Watchdog(const Clock& clock, Instant startTime, Exit exit)
    : start_(startTime), exit_(std::move(exit)), timer_(clock, [this] { fired(); }) {}

void Watchdog::arm(std::int64_t milliseconds) {
    timer_.schedule(start_ + tarnu::milliseconds(milliseconds));
}

void Watchdog::setTimeoutStatus(std::int32_t status) {
    std::lock_guard lock(statusLock_);
    timeoutStatus_ = status;
}

void Watchdog::record(RecordedAnswer answer) {
    std::lock_guard lock(checkingLock_);
    checking_ = std::move(answer);
}

bool Watchdog::finish() {
    std::lock_guard lock(checkingLock_);
    if (fired_) return false;
    checking_.reset();
    answered_ = true;
    // Cancelled under the lock: a handler that starts now sees `answered_`.
    timer_.cancel();
    return true;
}

void Watchdog::fired() {
    // In the checker the exit below ends the process, so this lock is never
    // given back and a main thread in `finish()` waits until the end.
    std::lock_guard lock(checkingLock_);
    if (answered_) return;
    fired_ = true;
    if (!checking_) {
        std::int32_t status = 0;
        {
            std::lock_guard statusLock(statusLock_);
            status = timeoutStatus_;
        }
        exit_(status);
        return;
    }
    const std::int32_t status = (*checking_)();
    exit_(status);
}

}  // namespace tarnu
