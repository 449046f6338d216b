/*
 * Measures the process against a memory limit and a CPU-time deadline, and ends it when either is
 * passed. A detached thread runs the loop, which takes its readings through the probe and reads
 * the deadline from a cell that another thread may arm or clear meanwhile; the cell's mutex guards
 * that exchange. The thread holds both by reference, so they must live as long as the process.
 */
#include "pdftext/resource_watchdog.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tarnu::pdftext {

// `nowNanos` must come from the process CPU clock, as the tick compares the sum with that clock: 2
// seconds armed at 500,000,000 gives 2,500,000,000.
void DeadlineCell::arm(std::uint64_t seconds, std::uint64_t nowNanos) {
    std::lock_guard guard(lock_);
    deadline_ = seconds * 1'000'000'000ULL + nowNanos;
}

void DeadlineCell::clear() {
    std::lock_guard guard(lock_);
    deadline_ = none;
}

std::uint64_t DeadlineCell::value() const {
    std::lock_guard guard(lock_);
    return deadline_;
}

ProcessProbe::ProcessProbe() {
    statm_ = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) pageSize_ = static_cast<std::uint64_t>(page);
}

ProcessProbe::~ProcessProbe() {
    if (statm_ >= 0) ::close(statm_);
}

std::optional<std::uint64_t> ProcessProbe::footprint() {
    if (statm_ < 0) return std::nullopt;
    char buf[128];
    // Reading at offset 0 gives fresh figures from the one open descriptor, with no seek between
    // ticks.
    const ssize_t n = ::pread(statm_, buf, sizeof buf - 1, 0);
    if (n <= 0) return std::nullopt;
    // "size resident shared ...": the second field.
    std::size_t at = 0;
    const auto size = static_cast<std::size_t>(n);
    while (at < size && buf[at] != ' ') ++at;
    if (at == size) return std::nullopt;
    ++at;
    std::uint64_t pages = 0;
    // Tells a real zero from a field without digits, which must count as no reading. With "1200
    // 300 ..." and 4096-byte pages the result is 1,228,800 bytes.
    bool digits = false;
    for (; at < size && buf[at] >= '0' && buf[at] <= '9'; ++at) {
        pages = pages * 10 + static_cast<std::uint64_t>(buf[at] - '0');
        digits = true;
    }
    if (!digits) return std::nullopt;
    return pages * pageSize_;
}

std::uint64_t ProcessProbe::cpuNanos() { return processCpuNanos(); }

std::uint64_t processCpuNanos() {
    struct timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

bool watchdogTick(std::uint64_t memoryLimit, const DeadlineCell& deadline, ResourceProbe& probe) {
    // Exactly at the limit is still allowed, as is CPU time equal to the deadline below.
    if (auto resident = probe.footprint(); resident && *resident > memoryLimit) return true;
    const std::uint64_t now = probe.cpuNanos();
    return deadline.value() < now;
}

void runWatchdog(std::uint64_t memoryLimit, const DeadlineCell& deadline, ResourceProbe& probe,
                 std::uint64_t startNanos, const std::function<bool(std::uint64_t)>& sleepUntil,
                 const std::function<void(int)>& end) {
    constexpr std::uint64_t period = 10'000'000;
    std::uint64_t next = startNanos;
    for (;;) {
        if (watchdogTick(memoryLimit, deadline, probe)) {
            end(65);
            return;
        }
        // Steps from the previous target, not from the present time, so the work of a tick adds no
        // drift. After a long delay, the targets already past are caught up without sleeping.
        next += period;
        if (!sleepUntil(next)) return;
    }
}

void startResourceWatchdog(std::uint64_t memoryLimit, const DeadlineCell& deadline, ResourceProbe& probe) {
    struct timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t start =
        static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
    std::thread([memoryLimit, &deadline, &probe, start] {
        runWatchdog(
            memoryLimit, deadline, probe, start,
            [](std::uint64_t at) {
                struct timespec until{static_cast<time_t>(at / 1'000'000'000ULL),
                                      static_cast<long>(at % 1'000'000'000ULL)};
                // The call returns its error instead of setting errno. Since the target is
                // absolute, sleeping again after a signal does not lengthen the wait.
                while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
                }
                return true;
            },
            [](int status) { ::_exit(status); });
    }).detach();
}

}  // namespace tarnu::pdftext
