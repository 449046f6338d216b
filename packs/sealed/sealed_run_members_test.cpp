/*
 * Drives SealedRun::run with a test clock, a real ledger in a temporary folder and lambdas as
 * workers. Each run is started on the thread pool; the test waits until its release timer is
 * armed, moves the clock by hand and then reads the outcome. Clock time is therefore exact while
 * threads are real, so steps that depend on another thread are polled with `eventually` before the
 * clock moves again. The expected times follow the standard timing: release 1000 ms after the
 * charge and a kill 200 ms after that.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "core/async/executor.h"
#include "ledger/sealed_ledger.h"
#include "packs/runtime/sealed_run.h"
#include "packs/sealed/sealed_snapshot.h"
#include "platform/log.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace std::chrono_literals;

// Waits for a state another thread reaches.
template <typename F>
bool eventually(F&& done) {
    // Polls for at least two seconds of real time (20000 sleeps of 100 µs), then asks once more
    // for the result. The condition must stay true once reached, because it is evaluated again
    // after the loop.
    for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(100us);
    return done();
}

// Holds a worker inside its call until the test lets go. The flag stays set, so a release that
// comes before the wait is not lost.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard g(m);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock g(m);
        cv.wait(g, [&] { return open; });
    }
};

// Each test gets its own ledger, clock, slots and lane, so charges and occupied slots do not carry
// over through the shared instances. `dir` is declared before `ledger` because the ledger's path
// is built from it.
class SealedRunTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::shared_ptr<SealedLedger> ledger = std::make_shared<SealedLedger>(dir / "ledger", SealedLedger::Caps::standard);
    TestClock clock;
    std::shared_ptr<SealedRun::LiveWorkers> slots = std::make_shared<SealedRun::LiveWorkers>();
    std::shared_ptr<SealedRun::Lane> lane = SealedRun::Lane::make();

    SealedRun make(SealedRun::Worker worker, std::shared_ptr<SealedLedger> on = nullptr) {
        return SealedRun(on ? on : ledger, PublisherID::firstParty("tarnu"), std::move(worker),
                         SealedRun::Environment{&clock, lane, slots});
    }

    // `done` is stored after `outcome`, so a test that has seen `done` may read `outcome` without
    // a lock.
    struct Pending {
        std::atomic<bool> done{false};
        std::optional<SealedRun::Outcome> outcome;
    };
    // Takes its arguments by value, so the coroutine owns them after `start` has returned.
    static Task<void> drive(SealedRun run, std::string bytes, std::shared_ptr<Pending> into) {
        into->outcome = co_await run.run(SealedSnapshot::ofBytes(std::move(bytes)));
        into->done = true;
    }
    std::shared_ptr<Pending> start(SealedRun run, std::string bytes = "snapshot") {
        // Read before the run is detached; afterwards the new release timer might already be
        // counted and `charged` would wait in vain.
        timersBefore = clock.pendingTimers();
        auto pending = std::make_shared<Pending>();
        detach(drive(std::move(run), std::move(bytes), pending), ThreadPool::shared());
        return pending;
    }
    // Waits until the run has charged and armed its release.
    void charged() { ASSERT_TRUE(eventually([&] { return clock.pendingTimers() > timersBefore; })); }
    // Not necessarily zero: a stuck worker's run leaves its grace timer pending when the next run
    // starts.
    std::size_t timersBefore = 0;
};

// The ledger's path runs through a regular file, so its folder cannot be created. The run must end
// without the clock moving and without calling the worker.
TEST_F(SealedRunTest, NoDeviceKeyIsNotAdmitted) {
    dir.write("file", "x");
    const auto keyless = std::make_shared<SealedLedger>(dir / "file" / "ledger", SealedLedger::Caps::standard);
    std::atomic<bool> called{false};
    auto run = start(make(
        [&](std::string_view, Instant, std::shared_ptr<SealedRun::Abort>) {
            called = true;
            return std::optional<std::string>("\x05");
        },
        keyless));
    ASSERT_TRUE(eventually([&] { return run->done.load(); }));
    EXPECT_EQ(run->outcome, SealedRun::Outcome::notAdmitted());
    EXPECT_FALSE(called);
}

// The worker answers at 100 ms, yet the verdict stays hidden at 999 ms and appears at 1000 ms.
TEST_F(SealedRunTest, TheVerdictIsReleasedOnlyAtTheReleaseTime) {
    auto run = start(make([&](std::string_view, Instant, std::shared_ptr<SealedRun::Abort>) {
        clock.advance(100ms);
        return std::optional<std::string>("\x05");
    }));
    charged();
    // The slot is returned after the answer is recorded, so a count of zero shows that the
    // worker's 100 ms are already on the clock.
    ASSERT_TRUE(eventually([&] { return slots->count() == 0; }));
    clock.advance(899ms);
    EXPECT_FALSE(run->done.load());
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return run->done.load(); }));
    EXPECT_EQ(run->outcome, SealedRun::Outcome::symbol(5));

    // The same snapshot for the same publisher again: the ledger refuses it.
    auto again = start(make([](std::string_view, Instant, std::shared_ptr<SealedRun::Abort>) {
        return std::optional<std::string>("\x05");
    }));
    ASSERT_TRUE(eventually([&] { return again->done.load(); }));
    EXPECT_EQ(again->outcome, SealedRun::Outcome::notAdmitted());
}

// Anything but a single byte below 16 becomes 1, as "\x10" (16) shows. The last case returns a
// valid 5 at 900 ms: before the release, but past the compute deadline, so it is 1 too.
TEST_F(SealedRunTest, OutputsAndLateAnswers) {
    struct Case {
        std::optional<std::string> output;
        Duration after;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {std::string(1, '\0'), 0ms, 0}, {std::string("\x05\x05"), 0ms, 1}, {std::string(), 0ms, 1},
        {std::nullopt, 0ms, 1},         {std::string("\x10"), 0ms, 1},    {std::string("\x05"), 900ms, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The number makes each snapshot different; the ledger would refuse a repeated one for the
        // same publisher.
        auto run = start(make([&](std::string_view, Instant, std::shared_ptr<SealedRun::Abort>) {
                             clock.advance(c.after);
                             return c.output;
                         }),
                         "snapshot " + std::to_string(n++));
        charged();
        ASSERT_TRUE(eventually([&] { return slots->count() == 0; }));
        // The worker has already moved the clock by c.after, so this lands exactly on the release
        // time.
        clock.advance(1000ms - c.after);
        ASSERT_TRUE(eventually([&] { return run->done.load(); }));
        EXPECT_EQ(run->outcome, SealedRun::Outcome::symbol(c.expected)) << n;
    }
}

// The release at 1000 ms finds no answer, so the verdict is 1 and a terminate follows. The worker
// returns at 1100 ms, and the grace timer at 1200 ms finds it late but back and raises no kill.
TEST_F(SealedRunTest, AWorkerBackWithinTheGraceIsNotKilled) {
    Gate gate;
    std::mutex m;
    std::vector<SealedRun::Stop> stops;
    auto run = start(make([&](std::string_view, Instant, std::shared_ptr<SealedRun::Abort> abort) {
        abort->on([&](SealedRun::Stop stop) {
            std::lock_guard g(m);
            stops.push_back(stop);
        });
        gate.wait();
        return std::optional<std::string>("\x05");
    }));
    charged();
    clock.advance(1000ms);
    ASSERT_TRUE(eventually([&] { return run->done.load(); }));
    EXPECT_EQ(run->outcome, SealedRun::Outcome::symbol(1));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard g(m);
        return !stops.empty();
    }));
    clock.advance(100ms);
    gate.release();
    ASSERT_TRUE(eventually([&] { return slots->count() == 0; }));
    clock.advance(100ms);
    // Shows that the grace timer has run, so the missing kill is not just one still to come.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    std::lock_guard g(m);
    EXPECT_EQ(stops, std::vector<SealedRun::Stop>{SealedRun::Stop::terminate});
}

// Three runs against workers that ignore their stop signals. The first two take the slots; the
// third is charged, finds no slot and still answers 1 at its release time.
TEST_F(SealedRunTest, StuckWorkersAreStoppedAndCapped) {
    log::Capture capture;
    Gate gate;
    std::mutex m;
    std::vector<std::pair<SealedRun::Stop, Instant>> stops;
    std::atomic<int> calls{0};
    const auto stuck = [&](std::string_view, Instant, std::shared_ptr<SealedRun::Abort> abort) {
        ++calls;
        abort->on([&](SealedRun::Stop stop) {
            std::lock_guard g(m);
            stops.emplace_back(stop, clock.now());
        });
        gate.wait();
        return std::optional<std::string>("\x05");
    };
    const Instant t0 = clock.now();
    for (int i = 0; i < 3; ++i) {
        auto run = start(make(stuck), "stuck " + std::to_string(i));
        charged();
        // The first two are dispatched (the third waits for a worker): their
        // worker has begun before the deadline passes, however slowly its
        // thread starts.
        if (i < 2) {
            ASSERT_TRUE(eventually([&] { return calls.load() == i + 1; }));
        }
        clock.advance(1000ms);
        ASSERT_TRUE(eventually([&] { return run->done.load(); }));
        EXPECT_EQ(run->outcome, SealedRun::Outcome::symbol(1));
        if (i == 0) {
            // The terminate must be recorded before the clock moves on, because the handler notes
            // the time at which it runs.
            ASSERT_TRUE(eventually([&] {
                std::lock_guard g(m);
                return !stops.empty();
            }));
            clock.advance(200ms);
            ASSERT_TRUE(eventually([&] {
                std::lock_guard g(m);
                return stops.size() == 2;
            }));
            std::lock_guard g(m);
            EXPECT_EQ(stops[0], std::pair(SealedRun::Stop::terminate, t0 + 1000ms));
            EXPECT_EQ(stops[1], std::pair(SealedRun::Stop::kill, t0 + 1200ms));
        }
    }
    // The handlers only note the stops, so both workers are still blocked at the gate and keep
    // their slots, even after a kill.
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(slots->count(), 2);
    std::size_t faults = 0;
    for (const auto& entry : capture.entries())
        if (entry.message == "sealed worker cap reached: sealed runs are charged but not dispatched until a worker returns")
            ++faults;
    EXPECT_EQ(faults, 1u);
    gate.release();
    // The worker threads use the gate and other locals by reference, so they must have left the
    // worker before the test returns.
    ASSERT_TRUE(eventually([&] { return slots->count() == 0; }));
}

}  // namespace
}  // namespace tarnu
