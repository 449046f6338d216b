/*
 * Checks the race between an operation and its time limit, then the standard sleeper by itself.
 * Apart from the last two tests, the sleeper is scripted, so signals rather than elapsed time
 * decide who wins. The losing thread can still be running when `value` returns, so lambdas handed
 * to it own their signals through shared pointers. Tests that need proof of cancellation wait on
 * such a signal after checking the answer.
 */
#include "core/foundation/bounded_wait.h"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using namespace std::chrono_literals;

// A one-shot flag that threads can set and wait for, shared by ownership so
// a thread outliving the test never touches freed memory.
struct Signal {
    // Declared before `future`, whose initializer reads it: members are initialized in declaration
    // order.
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    // Call at most once per signal: a second `set_value` throws `std::future_error`.
    void set() { promise.set_value(); }
    // Waits at most a generous bound so a broken race fails instead of hanging.
    bool wait() const { return future.wait_for(10s) == std::future_status::ready; }
};

// A sleeper that never returns normally: it fails once it is stopped, and
// reports that it saw the stop.
BoundedWait::Sleeper sleeperUntilStopped(std::shared_ptr<Signal> sawStop) {
    return [sawStop](Duration, std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::yield();
        // Reached only after the stop, so a test waiting on this signal learns that the stop
        // request arrived at the sleeper's thread.
        sawStop->set();
        return false;
    };
}

// Ignores the duration and reports a full sleep once `gate` is set, which lets a test decide when
// the limit passes. The result of `wait` is dropped, so an unset gate also counts as passed after
// its 10 s bound.
BoundedWait::Sleeper sleeperThatReturns(std::shared_ptr<Signal> gate) {
    return [gate](Duration, std::stop_token) {
        gate->wait();
        return true;
    };
}

TEST(BoundedWait, AnOperationThatFinishesFirstGivesItsResult) {
    auto sawStop = std::make_shared<Signal>();
    // The 1 s is not measured here, since the scripted sleeper ignores its duration and cannot end
    // the race before the stop.
    const auto answer = BoundedWait::value<int>(1s, sleeperUntilStopped(sawStop), [](std::stop_token) { return 7; });
    EXPECT_EQ(answer, 7);
    // The losing sleeper is cancelled.
    EXPECT_TRUE(sawStop->wait());
}

TEST(BoundedWait, AnAbsentResultThatArrivesFirstIsKept) {
    auto sawStop = std::make_shared<Signal>();
    // An empty result must still count as an answer. This sleeper ends only on the stop, which
    // `value` requests after the race is over, so the call can return only because the empty
    // optional itself ended the race.
    const auto answer = BoundedWait::value<std::string>(1s, sleeperUntilStopped(sawStop),
                                                        [](std::stop_token) { return std::optional<std::string>(); });
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_TRUE(sawStop->wait());
}

TEST(BoundedWait, AnOperationThatOutlastsTheLimitGivesAbsentAndIsCancelled) {
    auto sawStop = std::make_shared<Signal>();
    auto limitPassed = std::make_shared<Signal>();
    // Set before the call, so the sleeper returns at once and the 10 ms are not waited out. The
    // operation loops until the stop, which follows the end of the race, so its 99 always comes
    // second.
    limitPassed->set();
    const auto answer =
        BoundedWait::value<int>(10ms, sleeperThatReturns(limitPassed), [sawStop](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::yield();
            sawStop->set();
            return std::optional<int>(99);  // produced after the limit: dropped
        });
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_TRUE(sawStop->wait());
}

TEST(BoundedWait, PassesTheLimitToTheSleeper) {
    auto seen = std::make_shared<std::promise<Duration>>();
    auto future = seen->get_future();
    // The operation holds back until it is stopped, leaving the sleeper to end the race after it
    // has recorded the duration it was given.
    BoundedWait::value<int>(
        1234ms,
        [seen](Duration d, std::stop_token) {
            seen->set_value(d);
            return true;
        },
        [](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::yield();
            return std::optional<int>(1);
        });
    // Fatal on purpose: `get` would block without bound if no value had been set.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), Duration(1234ms));
}

TEST(BoundedWait, ASleeperThatFailsLeavesTheOperationToAnswer) {
    struct Case {
        std::string name;
        BoundedWait::Sleeper sleeper;
    };
    const Case cases[] = {
        {"returns false", [](Duration, std::stop_token) { return false; }},
        {"throws", [](Duration, std::stop_token) -> bool { throw std::runtime_error("no timer"); }},
    };
    for (const auto& c : cases) {
        // The operation answers only once the sleeper has surely failed.
        auto sleeperDone = std::make_shared<Signal>();
        // Wraps the sleeper under test to signal when it is finished. A destructor does the
        // signalling because it runs both on a normal return and while an exception unwinds,
        // covering both cases with one wrapper.
        auto sleeper = [inner = c.sleeper, sleeperDone](Duration d, std::stop_token s) {
            struct Done {
                std::shared_ptr<Signal> signal;
                ~Done() { signal->set(); }
            } done{sleeperDone};
            return inner(d, s);
        };
        const auto answer = BoundedWait::value<int>(1ms, sleeper, [sleeperDone](std::stop_token) {
            sleeperDone->wait();
            return std::optional<int>(5);
        });
        // Had the failure been taken for a passed limit, the answer would be absent, as the
        // operation was still waiting for the sleeper at that point.
        EXPECT_EQ(answer, 5) << c.name;
    }
}

TEST(BoundedWait, AnOperationThatThrowsAnswersAbsent) {
    auto sawStop = std::make_shared<Signal>();
    // The exception has to be caught on the operation's own thread, where escaping would terminate
    // the process. The sleeper cannot end the race here, so the absent answer comes from the
    // throw.
    const auto answer = BoundedWait::value<int>(
        1s, sleeperUntilStopped(sawStop), [](std::stop_token) -> std::optional<int> { throw std::runtime_error("x"); });
    EXPECT_EQ(answer, std::nullopt);
}

TEST(BoundedWaitContinuousSleep, SleepsTheWholeDurationOrFailsWhenStopped) {
    std::stop_source source;
    // Read before the call, so the deadline computed inside is no earlier than `start` plus 20 ms
    // and the lower bound below holds.
    const Instant start = ContinuousClock::now();
    EXPECT_TRUE(BoundedWait::continuousSleep(20ms, source.get_token()));
    EXPECT_GE(ContinuousClock::now() - start, Duration(20ms));

    // Captures `source` by reference, which the `join` below permits: the thread ends before
    // `source` leaves scope.
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        source.request_stop();
    });
    // The stop request wakes the wait, so this returns after roughly 20 ms instead of 60 s.
    EXPECT_FALSE(BoundedWait::continuousSleep(60s, source.get_token()));
    stopper.join();
    // Already stopped: fails at once, also for a zero duration.
    EXPECT_FALSE(BoundedWait::continuousSleep(0ms, source.get_token()));
}

TEST(BoundedWaitContinuousSleep, BoundsARealWait) {
    // Uses the real sleeper on both sides. The 20 ms limit ends the race, then the stop cuts the
    // operation's 60 s sleep short, so its thread does not linger and its 1 is dropped.
    const auto answer = BoundedWait::value<int>(20ms, BoundedWait::continuousSleep, [](std::stop_token stop) {
        BoundedWait::continuousSleep(60s, stop);
        return std::optional<int>(1);
    });
    EXPECT_EQ(answer, std::nullopt);
}

}  // namespace
}  // namespace tarnu
