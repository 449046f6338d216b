#pragma once
// The continuous clock: CLOCK_BOOTTIME, which keeps counting while the machine
// sleeps. Every deadline is an instant of it. Components that wait take a
// `Clock&`, so tests drive them with a `ManualClock` and never sleep for real.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace tarnu {

struct ContinuousClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ContinuousClock, duration>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

using Instant = ContinuousClock::time_point;
using Duration = std::chrono::nanoseconds;

// Seconds as a double, the way limits are often written.
constexpr Duration seconds(double s) {
    return Duration(static_cast<std::int64_t>(s * 1e9));
}
constexpr Duration milliseconds(std::int64_t ms) { return std::chrono::milliseconds(ms); }

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;

    // The process clock (CLOCK_BOOTTIME).
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    Instant now() const override { return ContinuousClock::now(); }
};

// A clock that moves only when told to; safe to read from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Instant start = Instant(Duration(1'000'000'000))) : nanos_(start.time_since_epoch().count()) {}

    Instant now() const override { return Instant(Duration(nanos_.load(std::memory_order_acquire))); }
    void advance(Duration d) { nanos_.fetch_add(d.count(), std::memory_order_acq_rel); }
    void set(Instant t) { nanos_.store(t.time_since_epoch().count(), std::memory_order_release); }

private:
    std::atomic<std::int64_t> nanos_;
};

}  // namespace tarnu
