/*
 * Tests the race between an operation and its time limit, mostly on a test executor and a test
 * clock, so that each step happens on the test's own thread. The fixture starts a race as a
 * detached task, runs the executor until it is idle and returns a slot that the answer lands in. A
 * test then advances the clock, which also runs the woken tasks, and looks at the slot. The last
 * two tests use the real clock and block until the task has ended.
 */
#include "core/async/bounded_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/continuation.h"
#include "core/async/task_local.h"

namespace tarnu {
namespace {

using namespace std::chrono_literals;

// The race on the test's thread and clock.
struct BoundedWaitTest : ::testing::Test {
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();

    void settle() { executor->runUntilIdle(); }
    // Moving the clock makes timers due, but the coroutines they wake still need the executor to
    // run them, hence the settle.
    void advance(Duration d) {
        clock->advance(d);
        settle();
    }
    // Runs what is still queued while the clock and the executor exist; members are destroyed only
    // after this body.
    ~BoundedWaitTest() override { settle(); }

    // Starts the race; the answer lands in the returned slot.
    template <typename T>
    std::shared_ptr<std::optional<std::optional<T>>> race(Duration within, BoundedWait::Sleeper sleeper,
                                                          BoundedWait::Operation<T> operation) {
        // The outer optional tells whether the race has answered, the inner one is the answer
        // itself. So `*answer` is false while the race is open, and `**answer` equals nullopt once
        // it has answered absent.
        auto answer = std::make_shared<std::optional<std::optional<T>>>();
        // The lambda captures nothing and takes everything as parameters: these are moved or
        // copied into the coroutine's frame, while captures would die with the temporary lambda at
        // the end of this statement.
        detach(
            [](Duration d, BoundedWait::Sleeper s, BoundedWait::Operation<T> o,
               std::shared_ptr<std::optional<std::optional<T>>> out) -> Task<void> {
                *out = co_await BoundedWait::value<T>(d, std::move(s), std::move(o));
            }(within, std::move(sleeper), std::move(operation), answer),
            executor);
        // Runs both contenders up to their first real wait, so an operation that needs no time has
        // already answered when race() returns.
        settle();
        return answer;
    }

    // The standard sleeper, on the test clock.
    BoundedWait::Sleeper sleeper() {
        return [clock = clock](Duration d) -> Task<void> { co_await sleepFor(*clock, d); };
    }
    // An operation that answers `value` after `after` of the test clock,
    // and notes its cancellation.
    template <typename T>
    BoundedWait::Operation<T> answerAfter(Duration after, std::optional<T> value,
                                          std::shared_ptr<bool> cancelled = std::make_shared<bool>(false)) {
        // The coroutine reads its captures through the closure, which stays alive because
        // runOperation holds the operation as its own parameter until it ends.
        return [clock = clock, after, value, cancelled]() -> Task<std::optional<T>> {
            try {
                co_await sleepFor(*clock, after);
            } catch (const CancellationError&) {
                *cancelled = true;
                // Passed on so that the operation ends as a cancelled one; runOperation turns it
                // into an absent result, which the already finished stream refuses.
                throw;
            }
            co_return value;
        };
    }
};

TEST_F(BoundedWaitTest, AnOperationThatFinishesFirstGivesItsResult) {
    // A sleep of 0s is over within the settle of race(), so the clock is never advanced here.
    auto answer = race<int>(1s, sleeper(), answerAfter<int>(0s, 7));
    ASSERT_TRUE(*answer);
    EXPECT_EQ(**answer, 7);
    EXPECT_EQ(clock->pendingTimers(), 0u) << "the losing sleeper is cancelled";
}

TEST_F(BoundedWaitTest, AnAbsentResultThatArrivesFirstIsKept) {
    auto answer = race<std::string>(1s, sleeper(), answerAfter<std::string>(10ms, std::nullopt));
    advance(10ms);
    ASSERT_TRUE(*answer);
    EXPECT_EQ(**answer, std::nullopt);
    // With the limit at 1s and only 10 ms passed, no timer left means that the operation's absent
    // result ended the race, not the limit.
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(BoundedWaitTest, AnOperationThatOutlastsTheLimitGivesAbsentAndIsCancelled) {
    auto cancelled = std::make_shared<bool>(false);
    auto answer = race<int>(10ms, sleeper(), answerAfter<int>(1h, 99, cancelled));
    // One millisecond short of the 10 ms limit, so the slot must still be empty; the next step
    // lands exactly on it.
    advance(9ms);
    EXPECT_FALSE(*answer);
    advance(1ms);
    ASSERT_TRUE(*answer) << "answered right at the limit";
    EXPECT_EQ(**answer, std::nullopt);
    EXPECT_TRUE(*cancelled);
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(BoundedWaitTest, PassesTheLimitToTheSleeper) {
    auto seen = std::make_shared<std::optional<Duration>>();
    // The returned slot is not needed: the sleeper notes its argument and returns at once, all
    // before race() comes back.
    race<int>(
        1234ms,
        [seen](Duration d) -> Task<void> {
            *seen = d;
            co_return;
        },
        answerAfter<int>(1h, 1));
    EXPECT_EQ(*seen, Duration(1234ms));
}

TEST_F(BoundedWaitTest, ASleeperThatFailsLeavesTheOperationToAnswer) {
    // The unreachable co_return makes this lambda a coroutine, so the exception travels through
    // the Task and appears at the co_await, not at the call.
    auto fails = [](Duration) -> Task<void> {
        throw std::runtime_error("no timer");
        co_return;
    };
    auto cancelledAtOnce = [](Duration) -> Task<void> { throw CancellationError(); co_return; };
    // An ordinary error and a cancellation take the same path: runSleeper returns without yielding
    // or finishing, so the stream stays open for the operation.
    for (BoundedWait::Sleeper s : {BoundedWait::Sleeper(fails), BoundedWait::Sleeper(cancelledAtOnce)}) {
        auto answer = race<int>(1ms, s, answerAfter<int>(1h, 5));
        EXPECT_FALSE(*answer) << "waits for the operation, well past the limit";
        advance(1h);
        ASSERT_TRUE(*answer);
        EXPECT_EQ(**answer, 5);
    }
}

TEST_F(BoundedWaitTest, AnOperationThatThrowsAnswersAbsent) {
    auto answer = race<int>(1s, sleeper(), []() -> Task<std::optional<int>> {
        throw std::runtime_error("x");
        co_return 1;
    });
    // Answered without moving the clock: the exception becomes an absent result at once and the 1s
    // limit plays no part.
    ASSERT_TRUE(*answer);
    EXPECT_EQ(**answer, std::nullopt);
}

TEST_F(BoundedWaitTest, AnOperationOfCallbackCodeThatAnswersLaterIsDropped) {
    // Shared with the operation so that the test can resume it after the race is over, as late
    // callback code would.
    auto late = std::make_shared<std::optional<Continuation<std::optional<int>>>>();
    auto answer = race<int>(5ms, sleeper(), [late]() -> Task<std::optional<int>> {
        auto keep = [late](Continuation<std::optional<int>> c) { late->emplace(c); };
        co_return co_await withContinuation<std::optional<int>>(std::move(keep));
    });
    advance(5ms);
    ASSERT_TRUE(*answer);
    EXPECT_EQ(**answer, std::nullopt);
    // Makes sure the operation really got as far as handing out its continuation; otherwise there
    // would be nothing to resume.
    ASSERT_TRUE(*late);
    (*late)->resume(3);  // produced after the limit: dropped
    // Lets the resumed operation run to its end and yield 3 into the finished stream, so the check
    // below would notice a changed answer.
    settle();
    EXPECT_EQ(**answer, std::nullopt);
}

TEST_F(BoundedWaitTest, TheOperationAndTheSleeperSeeTheCallersTaskLocalValues) {
    // Static, so the lambdas can use it without capturing it, and it outlives every task that
    // reads it.
    static const TaskLocal<int> local;
    auto seen = std::make_shared<std::vector<std::string>>();
    auto answer = std::make_shared<std::optional<std::optional<int>>>();
    auto caller = [](std::shared_ptr<std::vector<std::string>> seen, std::shared_ptr<std::optional<std::optional<int>>> out)
        -> Task<void> {
        // Bound inside the caller's coroutine and held until that ends, so it is in force when
        // value() starts its two tasks.
        auto bound = local.bind(11);
        auto sleeper = [seen](Duration) -> Task<void> {
            // A task that did not inherit the binding would record -1 in place of 11.
            seen->push_back("sleeper " + std::to_string(local.get().value_or(-1)));
            // An hour on the real clock, which the test never sits out: the operation answers at
            // once and the sleeper is cancelled.
            co_await sleepFor(TaskClock::continuous(), std::chrono::hours(1));
        };
        auto operation = [seen]() -> Task<std::optional<int>> {
            seen->push_back("operation " + std::to_string(local.get().value_or(-1)));
            co_return local.get();
        };
        *out = co_await BoundedWait::value<int>(1h, sleeper, operation);
    };
    detach(caller(seen, answer), executor);
    settle();
    ASSERT_TRUE(*answer);
    EXPECT_EQ(**answer, 11);
    // Which of the two tasks starts first is not under test, so the notes are sorted before
    // comparing.
    std::ranges::sort(*seen);
    EXPECT_EQ(*seen, (std::vector<std::string>{"operation 11", "sleeper 11"}));
}

TEST(BoundedWaitContinuousSleep, SleepsTheWholeDurationOrFailsWhenCancelled) {
    const Instant start = ContinuousClock::now();
    blockingWait(BoundedWait::continuousSleep(20ms));
    EXPECT_GE(ContinuousClock::now() - start, Duration(20ms));

    auto cancelledWhileAsleep = []() -> Task<bool> {
        TaskGroup group;
        group.spawn(BoundedWait::continuousSleep(60s));
        // Gives the child time to fall asleep, so that the cancellation reaches a sleep under way
        // and not one that has yet to start.
        co_await BoundedWait::continuousSleep(20ms);
        group.cancelAll();
        try {
            co_await group.wait();
        } catch (const CancellationError&) {
            co_return true;
        }
        // Reached only when wait() returns normally, which would mean that the cancelled sleep
        // counted as complete.
        co_return false;
    };
    EXPECT_TRUE(blockingWait(cancelledWhileAsleep()));

    auto alreadyCancelled = []() -> Task<bool> {
        TaskGroup group;
        // Cancelled before the spawn, so the child starts out cancelled; its zero duration must
        // not let it pass as finished.
        group.cancelAll();
        group.spawn(BoundedWait::continuousSleep(0s));
        try {
            co_await group.wait();
        } catch (const CancellationError&) {
            co_return true;
        }
        co_return false;
    };
    EXPECT_TRUE(blockingWait(alreadyCancelled())) << "fails at once, also for a zero duration";
}

TEST(BoundedWaitContinuousSleep, BoundsARealWait) {
    const auto start = ContinuousClock::now();
    // The 20 ms limit beats the 60s operation. The loser is cancelled and not awaited, so value()
    // can return without its result.
    const auto answer = blockingWait(BoundedWait::value<int>(20ms, BoundedWait::continuousSleep, []() -> Task<std::optional<int>> {
        co_await BoundedWait::continuousSleep(60s);
        co_return 1;
    }));
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_GE(ContinuousClock::now() - start, Duration(20ms));
    // The reverse case: the operation answers at once and the 60s sleeper is the one cancelled.
    EXPECT_EQ(blockingWait(BoundedWait::value<int>(60s, BoundedWait::continuousSleep,
                                                   []() -> Task<std::optional<int>> { co_return 2; })),
              2);
}

}  // namespace
}  // namespace tarnu
