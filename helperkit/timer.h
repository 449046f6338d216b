#pragma once
// Work items due at an instant of the timer's clock (the continuous clock
// unless a test gives its own), run on one shared timer thread (created on
// first use, never released). A scheduled item can be cancelled until it has
// started; the items are short (a flag, a kill). Components that schedule
// take a `Timer&`, so tests fire items by hand.
#include <cstdint>
#include <functional>

#include "core/base/clock.h"

namespace tarnu {

class Timer {
public:
    virtual ~Timer() = default;
    // A token for `cancel`; `work` runs once, at or after `due`.
    virtual std::uint64_t schedule(Instant due, std::function<void()> work) = 0;
    // After this returns the item will not start (it may be running).
    virtual void cancel(std::uint64_t token) = 0;
    // The instant of the clock that `schedule` reads its `due` on.
    virtual Instant now() const { return ContinuousClock::now(); }

    // The shared timer thread on the continuous clock.
    static Timer& shared();
};

}  // namespace tarnu
