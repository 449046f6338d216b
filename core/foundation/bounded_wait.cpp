#include "core/foundation/bounded_wait.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace tarnu::BoundedWait {

bool continuousSleep(Duration duration, std::stop_token stop) {
    const Instant deadline = ContinuousClock::now() + duration;
    // The condition variable waits on the steady clock, which stands still
    // while the machine sleeps; waiting in slices and re-reading the
    // continuous clock keeps the deadline on the clock that does not.
    constexpr Duration slice = std::chrono::milliseconds(50);
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (true) {
        if (stop.stop_requested()) return false;
        const Instant now = ContinuousClock::now();
        if (now >= deadline) return true;
        wake.wait_for(lock, stop, std::min<Duration>(deadline - now, slice), [] { return false; });
    }
}

}  // namespace tarnu::BoundedWait
