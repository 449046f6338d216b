// The progress gate: its decisions on their own, then the reporter on a
// test clock with deliveries on the main executor.
#include "core/guard-host/checkup_progress_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarnu {
namespace {

using Unit = CheckupProgress::Unit;

// Checks the gate first as a plain state machine fed with made-up instants, then the reporter with
// its flush tasks and deliveries on one test executor. In the reporter tests time moves only
// through advanceTo, which alternates clock steps with draining the executor, so the recorded
// delivery times are exact. Samples made here have no total unless one is given, which keeps them
// from being final.
CheckupSample sample(std::int64_t done, std::optional<std::int64_t> of = std::nullopt) {
    return CheckupSample{done, of, Unit::files, std::nullopt};
}

TEST(CheckupProgressGate, OffersAnswerByTheTimeSinceTheLastHandOff) {
    // Each row: the instant of the offer (ms), the sample, the answer
    // expected (-1: nothing to start, else the delay in ms).
    struct Row {
        // Counted from the case's origin, not from the row before.
        std::int64_t at;
        CheckupSample offered;
        std::int64_t answer;
    };
    const std::vector<std::pair<const char*, std::vector<Row>>> cases = {
        {"the first report goes at once", {{0, sample(1), 0}}},
        {"a second within the interval waits the rest of it, a third folds in",
         {{0, sample(1), 0}, {100, sample(2), 150}, {200, sample(3), -1}}},
        {"exactly one interval later goes at once", {{0, sample(1), 0}, {250, sample(2), 0}}},
        {"a final report goes at once even right after one",
         {{0, sample(1, 10), 0}, {5, sample(2, 10), 245}, {10, sample(10, 10), 0}}},
        {"a report without a total is never final", {{0, sample(10), 0}, {10, sample(10), 240}}},
    };
    for (const auto& [name, rows] : cases) {
        // A new gate per case, so no hand-off or waiting flush leaks from one case into the next.
        CheckupProgressGate gate;
        const Instant origin{};
        for (const Row& row : rows) {
            const auto answer = gate.offer(row.offered, origin + std::chrono::milliseconds(row.at));
            // Absent and zero mean different things to the reporter, so absence is mapped to -1,
            // which no delay can be.
            const std::int64_t got =
                answer ? std::chrono::duration_cast<std::chrono::milliseconds>(*answer).count() : -1;
            EXPECT_EQ(got, row.answer) << name << " at " << row.at;
        }
    }
}

TEST(CheckupProgressGate, AFinalSampleLeavesTheWaitingFlushNothing) {
    CheckupProgressGate gate;
    const Instant origin{};
    ASSERT_EQ(gate.offer(sample(1, 10), origin), Duration::zero());
    ASSERT_TRUE(gate.offer(sample(2, 10), origin + std::chrono::milliseconds(10)));
    EXPECT_TRUE(gate.scheduled());
    // The final sample empties pending but leaves the flush scheduled; the flush at 250 ms then
    // returns nothing and clears the flag.
    ASSERT_EQ(gate.offer(sample(10, 10), origin + std::chrono::milliseconds(20)), Duration::zero());
    EXPECT_FALSE(gate.pending());
    EXPECT_EQ(gate.flush(origin + std::chrono::milliseconds(250)), std::nullopt);
    EXPECT_FALSE(gate.scheduled());
}

struct ReporterFixture : ::testing::Test {
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    TestClock clock;
    Instant origin = clock.now();
    std::vector<std::pair<std::int64_t, CheckupEvent::Progress>> delivered;

    ReporterFixture() { MainExecutor::set(executor); }
    // Drained while the main executor is still set, because a waking flush posts to it and the
    // event callback writes into this fixture.
    ~ReporterFixture() override {
        executor->runUntilIdle();
        MainExecutor::set(nullptr);
    }
    std::shared_ptr<CheckupProgressReporter> reporter() {
        return CheckupProgressReporter::make(
            GuardID::downloads(),
            [this](const CheckupEvent& e) {
                // Stamped when the callback runs, so the tests see the time of delivery and not
                // that of the report.
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - origin).count();
                delivered.emplace_back(ms, std::get<CheckupEvent::Progress>(e.value));
            },
            clock, executor);
    }
    // One millisecond at a time, running what came due at each.
    void advanceTo(std::int64_t ms) {
        // A flush registers its timer only once its task has run. Moving the clock before that
        // would start its sleep late.
        executor->runUntilIdle();
        while (clock.now() < origin + std::chrono::milliseconds(ms)) {
            clock.advance(std::chrono::milliseconds(1));
            executor->runUntilIdle();
        }
    }
};

// Sample 1 goes at 0 ms, sample 2 at 100 ms starts a flush of 150 ms, and sample 3 at 200 ms
// replaces it, so the flush at 250 ms delivers 3 together with its file.
TEST_F(ReporterFixture, ReportsATenthApartArriveAtOnceAndAQuarterLaterTheLatest) {
    auto r = reporter();
    const auto item = FileURL::fromPath("/Users/ann/Downloads/a.dmg", false);
    r->report(1, 10, Unit::files, std::nullopt);
    advanceTo(100);
    r->report(2, 10, Unit::files, std::nullopt);
    advanceTo(200);
    r->report(3, 10, Unit::files, item);
    advanceTo(300);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].first, 0);
    EXPECT_EQ(delivered[0].second.done, 1);
    EXPECT_EQ(delivered[1].first, 250);
    EXPECT_EQ(delivered[1].second, (CheckupEvent::Progress{GuardID::downloads(), 3, 10, Unit::files, item}));
    // A final 10 of 10 right after goes at once.
    r->report(10, 10, Unit::files, std::nullopt);
    executor->runUntilIdle();
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[2].first, 300);
}

// Leaving the inner block drops the test's reference before the flush has even started to sleep;
// the task's own reference must carry the second sample to 250 ms.
TEST_F(ReporterFixture, APendingSampleIsStillDeliveredAfterItsCheckupReturned) {
    {
        auto r = reporter();
        r->report(1, std::nullopt, Unit::repos, std::nullopt);
        r->report(2, std::nullopt, Unit::repos, std::nullopt);
    }  // the checkup returned; only the flush holds the gate now
    advanceTo(250);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].second.done, 2);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// The clock stands still while four threads send 8000 reports, so one goes out at once and the
// rest are held.
TEST_F(ReporterFixture, ConcurrentReportersFoldIntoOneWaitingFlush) {
    auto r = reporter();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([r, t] {
            for (int i = 0; i < 2000; ++i) r->report(t * 2000 + i, std::nullopt, Unit::files, std::nullopt);
        });
    for (auto& t : threads) t.join();
    executor->runUntilIdle();
    const CheckupProgressGate gate = r->snapshot();
    EXPECT_TRUE(gate.scheduled());
    EXPECT_TRUE(gate.pending());
    EXPECT_EQ(clock.pendingTimers(), 1u);  // exactly one flush waits
    // Which thread came last is left to the scheduler, so the expected value is read from the
    // gate.
    const CheckupSample latest = *gate.pending();
    advanceTo(250);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].second.done, latest.done);
}

}  // namespace
}  // namespace tarnu
