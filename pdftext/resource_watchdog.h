#pragma once
// The CPU-time deadline and the resource watchdog of the document and
// text-recognition modes: every 10 ms the watchdog ends the process with
// status 65 when its resident memory is over the limit or its CPU time has
// passed the deadline.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace tarnu::pdftext {

// The CPU-time deadline, in nanoseconds of the process CPU clock; the
// highest value means none. Shared by the main thread and the watchdog.
class DeadlineCell {
public:
    static constexpr std::uint64_t none = ~std::uint64_t{0};
    // The deadline `seconds` after `nowNanos` (unsigned arithmetic).
    void arm(std::uint64_t seconds, std::uint64_t nowNanos);
    void clear();
    std::uint64_t value() const;

private:
    mutable std::mutex lock_;
    std::uint64_t deadline_ = none;
};

// What the watchdog measures.
class ResourceProbe {
public:
    virtual ~ResourceProbe() = default;
    // The resident memory in bytes; absent when it cannot be read.
    virtual std::optional<std::uint64_t> footprint() = 0;
    // The CPU time of the whole process, in nanoseconds.
    virtual std::uint64_t cpuNanos() = 0;
};

// The running process: resident pages from an open /proc/self/statm, CPU
// time from the process CPU clock.
class ProcessProbe final : public ResourceProbe {
public:
    ProcessProbe();
    ~ProcessProbe() override;
    ProcessProbe(const ProcessProbe&) = delete;
    ProcessProbe& operator=(const ProcessProbe&) = delete;
    std::optional<std::uint64_t> footprint() override;
    std::uint64_t cpuNanos() override;

private:
    int statm_ = -1;
    std::uint64_t pageSize_ = 4096;
};

// One tick: true when the process must end (footprint over the limit, or
// the deadline below the CPU time). A failed footprint reading is not a
// failure; the deadline is still tested.
bool watchdogTick(std::uint64_t memoryLimit, const DeadlineCell& deadline, ResourceProbe& probe);

// The watchdog's loop, with its clock and its ending passed in: a tick at
// once, then one on every 10 ms step of absolute time after the start
// (`sleepUntil` takes nanoseconds of a monotonic clock and returns false to
// stop the loop, which only a test does). `end` is called with 65 when a
// tick says so, and the loop returns.
void runWatchdog(std::uint64_t memoryLimit, const DeadlineCell& deadline, ResourceProbe& probe,
                 std::uint64_t startNanos, const std::function<bool(std::uint64_t)>& sleepUntil,
                 const std::function<void(int)>& end);

// Starts the watchdog thread on the real clocks; it ends the process with
// `_exit(65)` and lives until the process exits.
void startResourceWatchdog(std::uint64_t memoryLimit, const DeadlineCell& deadline, ResourceProbe& probe);

// The process CPU time in nanoseconds.
std::uint64_t processCpuNanos();

}  // namespace tarnu::pdftext
