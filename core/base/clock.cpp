/*
 * Turns CLOCK_BOOTTIME readings into nanosecond instants and hands out one process-wide clock that
 * gives them through the `Clock` interface.
 */
#include "core/base/clock.h"

#include <ctime>

namespace tarnu {

ContinuousClock::time_point ContinuousClock::now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(duration(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
}

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

}  // namespace tarnu
