// The deadline and the watchdog on injected clocks and readings.
#include "pdftext/resource_watchdog.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnu::pdftext {
namespace {

// Readings that follow a test clock: CPU time and resident memory as
// functions of the watchdog's monotonic time.
class FakeProbe final : public ResourceProbe {
public:
    std::optional<std::uint64_t> footprint() override { return resident; }
    std::uint64_t cpuNanos() override { return cpu; }
    std::optional<std::uint64_t> resident = 1000;
    std::uint64_t cpu = 0;
};

constexpr std::uint64_t ms = 1'000'000;

TEST(ResourceWatchdogTest, DeadlineCell) {
    DeadlineCell cell;
    EXPECT_EQ(cell.value(), DeadlineCell::none);
    cell.arm(5, 7);
    EXPECT_EQ(cell.value(), 5'000'000'007u);
    cell.clear();
    EXPECT_EQ(cell.value(), DeadlineCell::none);
}

TEST(ResourceWatchdogTest, Tick) {
    DeadlineCell cell;
    FakeProbe probe;
    EXPECT_FALSE(watchdogTick(1000, cell, probe));  // equal to the limit, no deadline
    probe.resident = 1001;
    EXPECT_TRUE(watchdogTick(1000, cell, probe));
    probe.resident = std::nullopt;  // an unreadable footprint is not a failure
    EXPECT_FALSE(watchdogTick(1000, cell, probe));
    cell.arm(1, 0);
    probe.cpu = 1'000'000'000;  // at the deadline, not past it
    EXPECT_FALSE(watchdogTick(1000, cell, probe));
    probe.cpu += 1;
    EXPECT_TRUE(watchdogTick(1000, cell, probe));  // the deadline runs even without a footprint
}

// Runs the loop on a test clock where CPU time grows as fast as time and
// memory jumps at `memoryAt`; the time of the end, or none.
struct Ending {
    std::optional<std::uint64_t> at;
    std::optional<int> status;
    std::vector<std::uint64_t> wakes;
};

Ending runFor(std::uint64_t deadlineSeconds, std::uint64_t memoryAt, std::uint64_t stopAt) {
    DeadlineCell cell;
    FakeProbe probe;
    std::uint64_t now = 0;
    cell.arm(deadlineSeconds, 0);
    Ending ending;
    runWatchdog(
        256 * ms, cell, probe, 0,
        [&](std::uint64_t until) {
            ending.wakes.push_back(until);
            now = until;
            probe.cpu = now;
            probe.resident = now >= memoryAt ? 300 * ms : 10 * ms;
            return now < stopAt;
        },
        [&](int status) {
            ending.at = now;
            ending.status = status;
        });
    return ending;
}

TEST(ResourceWatchdogTest, EndsWithin10msOfTheDeadline) {
    const Ending e = runFor(1, ~0ULL, 5'000 * ms);
    ASSERT_TRUE(e.at);
    EXPECT_EQ(*e.status, 65);
    EXPECT_GT(*e.at, 1'000 * ms);
    EXPECT_LE(*e.at, 1'010 * ms);
}

TEST(ResourceWatchdogTest, EndsWithin10msOfTheMemoryLine) {
    const Ending e = runFor(100, 333 * ms, 5'000 * ms);
    ASSERT_TRUE(e.at);
    EXPECT_EQ(*e.status, 65);
    EXPECT_GE(*e.at, 333 * ms);
    EXPECT_LE(*e.at, 343 * ms);
}

TEST(ResourceWatchdogTest, TicksOnAbsolute10msSteps) {
    const Ending e = runFor(100, ~0ULL, 50 * ms);
    EXPECT_FALSE(e.at);
    EXPECT_EQ(e.wakes, (std::vector<std::uint64_t>{10 * ms, 20 * ms, 30 * ms, 40 * ms, 50 * ms}));
}

TEST(ResourceWatchdogTest, FirstTickIsAtOnce) {
    // CPU time already past a zero deadline at start: ended before any sleep.
    DeadlineCell cell;
    FakeProbe probe;
    cell.arm(0, 0);
    probe.cpu = 1;
    int slept = 0;
    std::optional<int> status;
    runWatchdog(256 * ms, cell, probe, 0, [&](std::uint64_t) { return ++slept < 3; }, [&](int s) { status = s; });
    EXPECT_EQ(status, 65);
    EXPECT_EQ(slept, 0);
}

TEST(ResourceWatchdogTest, ProcessProbeReadsThisProcess) {
    ProcessProbe probe;
    auto resident = probe.footprint();
    ASSERT_TRUE(resident);
    EXPECT_GT(*resident, 0u);
    const std::uint64_t a = probe.cpuNanos();
    volatile std::uint64_t spin = 0;
    for (int i = 0; i < 1'000'000; ++i) spin = spin + 1;
    EXPECT_GE(probe.cpuNanos(), a);
}

}  // namespace
}  // namespace tarnu::pdftext
