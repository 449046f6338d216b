/*
 * Exercises a one-shot timer and the watchdog with a clock that the tests move by hand, so a
 * deadline passes exactly when a test says so. Moving the clock is followed by a poke of the
 * timer, which is where the tests expect a due handler to run. The watchdog tests hand in an exit
 * function that records the status, and then check that either the watchdog answers or the main
 * thread may, through finish(), but not both. The last test uses real threads to hold the watchdog
 * in the middle of its answer.
 */
#include "check/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnu {
namespace {

using namespace std::chrono_literals;

// Collects exit statuses while the process keeps running. The function it hands out captures
// `this`, so each test declares its Exits before the watchdog, which is then destroyed first. The
// mutex matters where a second thread fires the timer.
struct Exits {
    std::mutex mutex;
    std::vector<std::int32_t> statuses;
    Watchdog::Exit function() {
        return [this](std::int32_t status) {
            std::lock_guard lock(mutex);
            statuses.push_back(status);
        };
    }
    // Answers a copy taken under the lock, so callers compare it without holding the mutex.
    std::vector<std::int32_t> seen() {
        std::lock_guard lock(mutex);
        return statuses;
    }
};

TEST(OneShotTimer, FiresOnceAtTheLastDeadline) {
    ManualClock clock;
    std::atomic<int> calls = 0;
    OneShotTimer timer(clock, [&] { ++calls; });
    const Instant start = clock.now();
    timer.schedule(start + milliseconds(100));
    timer.schedule(start + milliseconds(300));  // replaces the first deadline
    // 299 ms is well past the first deadline of 100 ms and one short of the second, so a count of
    // zero shows that the first was really replaced.
    clock.advance(milliseconds(299));
    timer.poke();
    EXPECT_EQ(calls, 0);
    clock.advance(milliseconds(1));
    timer.poke();
    EXPECT_EQ(calls, 1);
    clock.advance(milliseconds(1000));
    timer.poke();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(timer.fired());
}

TEST(OneShotTimer, CancelledOrNeverArmedNeverFires) {
    ManualClock clock;
    std::atomic<int> calls = 0;
    {
        // A timer without a deadline: no amount of elapsed time may make a poke run its handler.
        OneShotTimer never(clock, [&] { ++calls; });
        clock.advance(milliseconds(10000));
        never.poke();
    }
    OneShotTimer timer(clock, [&] { ++calls; });
    timer.schedule(clock.now() + milliseconds(5));
    timer.cancel();
    timer.schedule(clock.now() + milliseconds(5));  // no effect after a cancel
    // Goes past the 5 ms deadline given before the cancel as well as the one given after it.
    clock.advance(milliseconds(10));
    timer.poke();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(timer.fired());
}

TEST(Watchdog, DeadlinesCountFromProcessStart) {
    ManualClock clock;
    const Instant start = clock.now();
    Exits exits;
    Watchdog watchdog(clock, start, exits.function());
    watchdog.arm(2000);
    // An extended pass re-arms at 1900 ms: the deadline becomes 3500 ms after
    // start, not 3500 ms after the re-arming.
    clock.set(start + milliseconds(1900));
    watchdog.arm(3500);
    // Past the original 2000 ms deadline and one short of the new one. Counted from the re-arming,
    // the deadline would be 1900 + 3500 = 5400 ms, and the exit expected at 3500 ms would be
    // missing.
    clock.set(start + milliseconds(3499));
    watchdog.timer().poke();
    EXPECT_TRUE(exits.seen().empty());
    clock.set(start + milliseconds(3500));
    watchdog.timer().poke();
    // With no timeout status set and no check recorded, the exit status is 0.
    EXPECT_EQ(exits.seen(), std::vector<std::int32_t>{0});
}

TEST(Watchdog, AnswersWithTheTimeoutStatusOrTheRecordedCheck) {
    struct Case {
        std::optional<std::int32_t> timeoutStatus;
        bool recorded;
        std::int32_t expected;
    };
    // The cases in turn: nothing set exits with 0, a timeout status of 1 is used when no check is
    // recorded, and a recorded check's 4 takes precedence over that 1.
    for (const Case c : {Case{std::nullopt, false, 0}, Case{1, false, 1}, Case{1, true, 4}}) {
        ManualClock clock;
        Exits exits;
        Watchdog watchdog(clock, clock.now(), exits.function());
        if (c.timeoutStatus) watchdog.setTimeoutStatus(*c.timeoutStatus);
        int answered = 0;
        if (c.recorded) {
            // The comma operator counts the call first and then returns the status, so `answered`
            // tells how many recorded checks ran.
            watchdog.record([&] { return ++answered, 7; });
            watchdog.record([&] { return ++answered, 4; });  // the later record replaces the earlier
        }
        watchdog.arm(300);
        clock.advance(milliseconds(300));
        watchdog.timer().poke();
        EXPECT_EQ(exits.seen(), std::vector<std::int32_t>{c.expected});
        // A count of 1 shows that the replaced record did not run; with both run it would be 2.
        EXPECT_EQ(answered, c.recorded ? 1 : 0);
    }
}

TEST(Watchdog, AFinishedCheckWinsOverALateWatchdog) {
    ManualClock clock;
    Exits exits;
    Watchdog watchdog(clock, clock.now(), exits.function());
    bool answered = false;
    watchdog.record([&] { return answered = true, 4; });
    watchdog.arm(2000);
    // True gives the main thread the right to answer; from here on the watchdog must stay silent.
    ASSERT_TRUE(watchdog.finish());
    // The timer was cancelled; even a handler that was already on its way
    // finds the check answered and does nothing.
    watchdog.fired();
    clock.advance(milliseconds(5000));
    watchdog.timer().poke();
    EXPECT_TRUE(exits.seen().empty());
    EXPECT_FALSE(answered);
}

TEST(Watchdog, AFiredWatchdogKeepsTheMainThreadFromAnswering) {
    ManualClock clock;
    Exits exits;
    Watchdog watchdog(clock, clock.now(), exits.function());
    watchdog.record([] { return 4; });
    watchdog.arm(2000);
    clock.advance(milliseconds(2000));
    watchdog.timer().poke();
    EXPECT_EQ(exits.seen(), std::vector<std::int32_t>{4});
    // The watchdog has already exited with 4, so the main thread is refused and no second answer
    // can follow.
    EXPECT_FALSE(watchdog.finish());
}

TEST(Watchdog, FinishWaitsForAWatchdogThatIsAnswering) {
    ManualClock clock;
    Exits exits;
    Watchdog watchdog(clock, clock.now(), exits.function());
    // Held by the test to keep the recorded check from returning, which freezes the watchdog in
    // the middle of its answer.
    std::mutex gate;
    std::atomic<bool> inside = false;
    watchdog.record([&] {
        inside = true;
        std::lock_guard wait(gate);  // the answer is being written
        return 4;
    });
    watchdog.arm(10);
    // Taken before the firing thread starts; otherwise the check could return at once and there
    // would be nothing for finish() to wait for.
    gate.lock();
    clock.advance(milliseconds(10));
    // Poked on its own thread because the handler blocks on the gate, which this thread holds.
    std::thread firing([&] { watchdog.timer().poke(); });
    while (!inside) std::this_thread::yield();
    std::atomic<bool> finished = false;
    // Starts as true, so the false expected at the end can only come from finish().
    std::atomic<bool> mayAnswer = true;
    std::thread main([&] {
        mayAnswer = watchdog.finish();
        finished = true;
    });
    // While the watchdog answers, the main thread cannot get past finish().
    for (int i = 0; i < 100; ++i) std::this_thread::yield();
    EXPECT_FALSE(finished);
    // Must come before the joins: the main thread waits for the watchdog and the watchdog waits
    // for the gate, so joining first would hang.
    gate.unlock();
    main.join();
    firing.join();
    EXPECT_FALSE(mayAnswer);
    EXPECT_EQ(exits.seen(), std::vector<std::int32_t>{4});
}

}  // namespace
}  // namespace tarnu
