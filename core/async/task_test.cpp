/*
 * Exercises coroutine tasks, actors, streams, continuations, task-local values and executors,
 * largely without real threads or real time. The fixture's tests detach a task on a queueing
 * executor, drain it, move a hand-driven clock and compare what the tasks recorded. A detached
 * task does nothing until the executor is drained, so expectations about its effects come after a
 * drain. Tests outside the fixture pick what they need instead: the shared pool with a blocking
 * wait, the continuous clock, a serial executor or a small private pool.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/actor.h"
#include "core/async/async_stream.h"
#include "core/async/continuation.h"
#include "core/async/first_of_two.h"
#include "core/async/task.h"
#include "core/async/task_clock.h"
#include "core/async/task_local.h"

namespace tarnu {
namespace {

using namespace std::chrono_literals;

// Everything of a test on one thread: work runs when the test drains the
// executor, timers fire when it advances the clock.
struct AsyncTest : ::testing::Test {
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    TestClock clock;

    void settle() { executor->runUntilIdle(); }
    // Firing a timer only posts the sleeper's resumption, so the drain has to follow. A task that
    // sleeps again therefore counts from the clock's final position: in a loop of 1s sleeps, one
    // advance(2s) gives one round, while two calls of advance(1s) give two.
    void advance(Duration d) {
        clock.advance(d);
        settle();
    }
    // The destructor body runs before the members go, so work still queued can use the clock and
    // the executor one last time.
    ~AsyncTest() override { settle(); }
};

// An actor that records who ran on it and when. Its methods begin with enter(), and what follows
// runs isolated on the actor until the next suspension, which is what lets them touch `lines`
// without a lock.
class Journal final : public Actor, public std::enable_shared_from_this<Journal> {
public:
    explicit Journal(std::shared_ptr<Executor> target) : Actor("journal", std::move(target)) {}

    // Writes its two lines with a suspension between them.
    Task<void> twoLinesWithASleep(std::string who, TaskClock& clock) {
        co_await enter();
        lines.push_back(who + " begins");
        co_await sleepFor(clock, 1s);
        lines.push_back(who + " ends");
    }
    // Writes its two lines without suspending.
    Task<void> twoLines(std::string who) {
        co_await enter();
        lines.push_back(who + " begins");
        lines.push_back(who + " ends");
        co_return;
    }
    // Whether a child task that this actor's method starts runs on it.
    Task<bool> childIsIsolated() {
        co_await enter();
        // Starts as true, so the false that the test expects can only have been written by the
        // child.
        bool isolated = true;
        TaskGroup group;
        // The child writes into a local of this method through a reference; awaiting the group
        // before returning keeps that local alive long enough.
        group.spawn([](Journal& self, bool& out) -> Task<void> {
            out = self.isIsolated();
            // Without a co_ keyword in its body the lambda would be a plain function rather than a
            // coroutine.
            co_return;
        }(*this, isolated));
        co_await group.wait();
        co_return isolated;
    }
    Task<bool> isolatedAfterASubCallOnAnotherActor(Journal& other) {
        co_await enter();
        // The sub-call enters the other actor; the check after it asks whether control came back
        // to this one and did not stay there.
        co_await other.twoLines("other");
        co_return isIsolated();
    }

    std::vector<std::string> lines;
};

// The first half shows that a method without a suspension is never split by another caller. The
// second half shows the opposite: the sleep gives the actor up, so "b begins" lands between the
// two lines of "a".
TEST_F(AsyncTest, CallersInterleaveOnAnActorOnlyAtSuspensionPoints) {
    auto journal = std::make_shared<Journal>(executor);
    detach(journal->twoLines("a"), executor);
    detach(journal->twoLines("b"), executor);
    settle();
    EXPECT_EQ(journal->lines, (std::vector<std::string>{"a begins", "a ends", "b begins", "b ends"}));

    journal->lines.clear();
    detach(journal->twoLinesWithASleep("a", clock), executor);
    detach(journal->twoLinesWithASleep("b", clock), executor);
    settle();
    EXPECT_EQ(journal->lines, (std::vector<std::string>{"a begins", "b begins"}))
        << "the second caller runs while the first sleeps";
    // Both sleeps are due at the same instant, and the clock then fires them by id. The one
    // scheduled first belongs to "a", hence "a ends" before "b ends".
    advance(1s);
    EXPECT_EQ(journal->lines, (std::vector<std::string>{"a begins", "b begins", "a ends", "b ends"}));
}

TEST_F(AsyncTest, ACallerIsBackOnItsActorAfterASubCallOnAnother) {
    auto first = std::make_shared<Journal>(executor);
    auto second = std::make_shared<Journal>(executor);
    std::optional<bool> isolated;
    // What the coroutine needs comes in as parameters, not captures. Parameters are copied or
    // moved into the coroutine frame, while captures stay in the lambda object, here a temporary
    // that is gone before the task first runs.
    detach([](std::shared_ptr<Journal> a, std::shared_ptr<Journal> b, std::optional<bool>& out) -> Task<void> {
        out = co_await a->isolatedAfterASubCallOnAnotherActor(*b);
    }(first, second, isolated), executor);
    settle();
    EXPECT_EQ(isolated, true);
    // Two lines on the second actor prove that the sub-call really ran, so the isolation seen
    // above was regained and not merely never lost.
    EXPECT_EQ(second->lines.size(), 2u);
}

TEST_F(AsyncTest, ChildTasksOfAnActorsMethodAreNotPartOfTheActor) {
    auto journal = std::make_shared<Journal>(executor);
    std::optional<bool> isolated;
    detach([](std::shared_ptr<Journal> j, std::optional<bool>& out) -> Task<void> {
        out = co_await j->childIsIsolated();
    }(journal, isolated), executor);
    settle();
    EXPECT_EQ(isolated, false);
}

// Two tasks take turns on one thread while one of them holds a binding across a sleep. A value
// kept per thread would leak 7 into the unrelated task, so the test fails unless bindings move in
// and out with the task that runs.
TEST_F(AsyncTest, TaskLocalIsSeenByChildrenAndNotByAnUnrelatedTask) {
    // Static storage lets the captureless coroutine lambdas below name it without a capture.
    static const TaskLocal<int> local;
    std::vector<std::string> seen;
    auto show = [&](const std::string& who) {
        const auto v = local.get();
        seen.push_back(who + "=" + (v ? std::to_string(*v) : "none"));
    };

    auto parent = [](TestClock& clock, decltype(show)& show) -> Task<void> {
        // Lives in the coroutine frame, so the binding stays in force across the sleep and until
        // the group has been awaited.
        auto bound = local.bind(7);
        TaskGroup group;
        group.spawn([](TestClock& clock, decltype(show)& show) -> Task<void> {
            show("child");
            co_await sleepFor(clock, 1s);
            show("child after sleep");
        }(clock, show));
        co_await sleepFor(clock, 1s);
        show("parent after sleep");
        co_await group.wait();
    };
    auto unrelated = [](TestClock& clock, decltype(show)& show) -> Task<void> {
        show("unrelated");
        co_await sleepFor(clock, 1s);
        show("unrelated after sleep");
        {
            // Bound and unbound after the sleep, within one run of the task: the value must be 9
            // inside the block and gone right after it, with no trace of the parent's 7.
            auto bound = local.bind(9);
            show("unrelated bound");
        }
        show("unrelated unbound");
    };
    detach(parent(clock, show), executor);
    detach(unrelated(clock, show), executor);
    settle();
    advance(1s);
    show("test thread");
    // In sorted order a space comes before '=', which is why "child after sleep=7" stands ahead of
    // "child=7".
    std::ranges::sort(seen);  // the tasks' order of running is not the point
    EXPECT_EQ(seen, (std::vector<std::string>{"child after sleep=7", "child=7", "parent after sleep=7",
                                              "test thread=none", "unrelated after sleep=none",
                                              "unrelated bound=9", "unrelated unbound=none", "unrelated=none"}));
}

// Covers the other kind of caller, a plain thread. Bindings nest and unwind like scopes: "inner"
// hides "outer" only until its block ends, and neither reaches a second thread or a task that this
// thread waits for.
TEST(TaskLocalOnAThread, BindsForTheThreadOutsideATask) {
    static const TaskLocal<std::string> local;
    EXPECT_EQ(local.get(), std::nullopt);
    {
        auto outer = local.bind("outer");
        {
            auto inner = local.bind("inner");
            EXPECT_EQ(local.get(), "inner");
        }
        EXPECT_EQ(local.get(), "outer");
        std::thread([] { EXPECT_EQ(local.get(), std::nullopt) << "another thread"; }).join();
        EXPECT_EQ(blockingWait([]() -> Task<std::optional<std::string>> { co_return local.get(); }()), std::nullopt)
            << "a task does not see a thread's binding";
    }
    EXPECT_EQ(local.get(), std::nullopt);
}

// Cancels through a whole tree: the handle's cancel reaches the parent, its group and both
// children. Each child counts its handler and its interrupted sleep, so the expected totals are 2
// and 2.
TEST_F(AsyncTest, CancellingAParentCancelsItsChildrenAndRunsTheirHandlersOnce) {
    std::atomic<int> handlers{0};
    std::atomic<int> cancelledSleeps{0};
    bool parentSawError = false;
    auto child = [](TestClock& clock, std::atomic<int>& handlers, std::atomic<int>& sleeps) -> Task<void> {
        auto handler = onCancel([&] { ++handlers; });
        try {
            co_await sleepFor(clock, 1h);
        } catch (const CancellationError&) {
            ++sleeps;
            // Rethrown so that the child itself ends as cancelled; the count above is only a note
            // taken on the way.
            throw;
        }
    };
    auto parent = [&](TestClock& clock) -> Task<void> {
        TaskGroup group;
        group.spawn(child(clock, handlers, cancelledSleeps));
        group.spawn(child(clock, handlers, cancelledSleeps));
        try {
            co_await group.wait();
        } catch (const CancellationError&) {
            parentSawError = true;
        }
    };
    const TaskHandle handle = detach(parent(clock), executor);
    settle();
    // One timer per child, so both have reached their sleep. Only then does the cancel below test
    // the waking of sleeping tasks.
    EXPECT_EQ(clock.pendingTimers(), 2u);
    handle.cancel();
    // The repeated cancel must change nothing; a handler that ran for each call would bring the
    // count to 4.
    handle.cancel();
    settle();
    EXPECT_EQ(handlers, 2);
    EXPECT_EQ(cancelledSleeps, 2);
    EXPECT_TRUE(parentSawError);
    EXPECT_EQ(clock.pendingTimers(), 0u) << "the cancelled sleeps removed their timers";
    EXPECT_TRUE(handle.isFinished());
}

// Cancelling does not keep a task from starting. The body still runs, sees that it is cancelled,
// and is stopped only at the points that look for it.
TEST_F(AsyncTest, ACancelledTaskStopsAtItsNextSleepAndChecks) {
    std::vector<std::string> steps;
    auto body = [&](TestClock& clock) -> Task<void> {
        steps.push_back(isCancelled() ? "cancelled" : "running");
        try {
            // A sleep of zero would normally end at once, but the awaiter looks at the stop
            // request before it compares the deadline, so a cancelled task gets the error even
            // here.
            co_await sleepFor(clock, 0s);
            steps.push_back("slept");
        } catch (const CancellationError&) {
            steps.push_back("sleep threw");
        }
        try {
            checkCancellation();
        } catch (const CancellationError&) {
            steps.push_back("check threw");
        }
    };
    const TaskHandle handle = detach(body(clock), executor);
    handle.cancel();  // before it first runs
    settle();
    EXPECT_EQ(steps, (std::vector<std::string>{"cancelled", "sleep threw", "check threw"}));
}

TEST_F(AsyncTest, ErrorsAndResultsReachTheAwaitingTask) {
    std::optional<std::string> outcome;
    auto failing = []() -> Task<int> {
        throw std::runtime_error("boom");
        // Never reached, but it makes the lambda a coroutine: the throw then happens inside the
        // task and travels to whoever awaits it, not out of the call that creates it.
        co_return 1;
    };
    auto caller = [&]() -> Task<void> {
        try {
            co_await failing();
        } catch (const std::runtime_error& e) {
            outcome = e.what();
        }
    };
    detach(caller(), executor);
    settle();
    EXPECT_EQ(outcome, "boom");
}

// Fills the buffer exactly with 0 to 63, so that the value 64 is the first without a place. The
// values are read only after finish(), which shows that ending a stream still hands out what was
// buffered.
TEST_F(AsyncTest, StreamKeepingTheOldest64DropsThe65th) {
    using Yield = AsyncStream<int>::YieldResult;
    auto [stream, producer] = AsyncStream<int>::make(Buffering::keepingOldest(64));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(producer.yield(i), Yield::enqueued);
    EXPECT_EQ(producer.yield(64), Yield::dropped);
    producer.finish();
    // After the end the answer is `terminated`, not `dropped`, although the buffer is still full
    // at this point.
    EXPECT_EQ(producer.yield(65), Yield::terminated);
    std::vector<int> got;
    bool ended = false;
    detach([](AsyncStream<int> s, std::vector<int>& got, bool& ended) -> Task<void> {
        while (auto x = co_await s.next()) got.push_back(*x);
        ended = true;
    }(std::move(stream), got, ended), executor);
    settle();
    EXPECT_TRUE(ended);
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(got.front(), 0);
    EXPECT_EQ(got.back(), 63);
}

// Yields 1, 2 and 3 with no consumer waiting, so every value has to go through the buffer and the
// policy alone decides. The consumer starts after the end and takes what is left.
TEST_F(AsyncTest, StreamBufferingPolicies) {
    using Yield = AsyncStream<int>::YieldResult;
    struct Case {
        const char* name;
        Buffering buffering;
        std::vector<Yield> yields;  // of 1, 2, 3
        std::vector<int> taken;
    };
    // `dropped` means that some element was lost, not necessarily the one just yielded. With
    // "newest 2", yielding 3 pushes out 1 and reports `dropped`, yet 2 and 3 are the ones taken.
    // With room for 0, both policies lose each value.
    const Case cases[] = {
        {"unbounded", Buffering::unbounded(), {Yield::enqueued, Yield::enqueued, Yield::enqueued}, {1, 2, 3}},
        {"oldest 2", Buffering::keepingOldest(2), {Yield::enqueued, Yield::enqueued, Yield::dropped}, {1, 2}},
        {"newest 2", Buffering::keepingNewest(2), {Yield::enqueued, Yield::enqueued, Yield::dropped}, {2, 3}},
        {"oldest 0", Buffering::keepingOldest(0), {Yield::dropped, Yield::dropped, Yield::dropped}, {}},
        {"newest 0", Buffering::keepingNewest(0), {Yield::dropped, Yield::dropped, Yield::dropped}, {}},
    };
    for (const auto& c : cases) {
        auto [stream, producer] = AsyncStream<int>::make(c.buffering);
        std::vector<Yield> yields;
        for (int i = 1; i <= 3; ++i) yields.push_back(producer.yield(i));
        producer.finish();
        std::vector<int> taken;
        detach([](AsyncStream<int> s, std::vector<int>& out) -> Task<void> {
            while (auto x = co_await s.next()) out.push_back(*x);
        }(std::move(stream), taken), executor);
        settle();
        EXPECT_EQ(yields, c.yields) << c.name;
        EXPECT_EQ(taken, c.taken) << c.name;
    }
}

// With a buffer of size 0 a value can only get through by direct handover, so `enqueued` for the
// first yield proves that the waiting consumer received it.
TEST_F(AsyncTest, AnElementYieldedToAWaitingConsumerIsNotBuffered) {
    auto [stream, producer] = AsyncStream<int>::make(Buffering::keepingOldest(0));
    std::vector<int> got;
    detach([](AsyncStream<int> s, std::vector<int>& got) -> Task<void> {
        while (auto x = co_await s.next()) got.push_back(*x);
    }(std::move(stream), got), executor);
    // Brings the consumer to its next() call; without this drain nobody would be waiting and the
    // first yield would be dropped as well.
    settle();
    EXPECT_EQ(producer.yield(1), AsyncStream<int>::YieldResult::enqueued);
    // The first yield used up the waiting consumer, which has been given its value but has not
    // come back for another. With no one waiting and no buffer, 2 is lost.
    EXPECT_EQ(producer.yield(2), AsyncStream<int>::YieldResult::dropped) << "the consumer has not run yet";
    settle();
    EXPECT_EQ(got, (std::vector<int>{1}));
    // Ends the consumer's loop, which would otherwise still be waiting when the test returns, with
    // a reference to `got` in its hands.
    producer.finish();
    settle();
}

TEST_F(AsyncTest, CancellingAWaitingConsumerTerminatesTheStreamOnce) {
    auto [stream, producer] = AsyncStream<int>::make();
    int terminations = 0;
    producer.onTermination([&] { ++terminations; });
    // The outer optional tells whether next() has returned at all, the inner one whether it
    // returned an element or the end of the stream.
    std::optional<std::optional<int>> got;
    const TaskHandle consumer = detach([](AsyncStream<int> s, std::optional<std::optional<int>>& got) -> Task<void> {
        got = co_await s.next();
    }(std::move(stream), got), executor);
    settle();
    EXPECT_FALSE(got);
    // A cancelled next() answers with the end of the stream instead of throwing, so the consumer
    // gets to assign `got`.
    consumer.cancel();
    settle();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::nullopt);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(producer.isTerminated());
    EXPECT_EQ(producer.yield(1), AsyncStream<int>::YieldResult::terminated);
    // The cancel has already ended the stream, so this finish() must not run the termination
    // handler a second time.
    producer.finish();
    EXPECT_EQ(terminations, 1);
}

// The first part ends a stream by letting it go with an element still unread. The second ends one
// stream three times over, by two finishes and a terminate, and may raise the shared count only
// from 1 to 2.
TEST(AsyncStreamEnds, DroppingOrFinishingRunsTheTerminationOnce) {
    int terminations = 0;
    {
        auto [stream, producer] = AsyncStream<int>::make();
        producer.onTermination([&] { ++terminations; });
        producer.yield(1);
    }
    EXPECT_EQ(terminations, 1) << "dropped by its consumer";
    auto [stream, producer] = AsyncStream<int>::make();
    producer.onTermination([&] { ++terminations; });
    producer.finish();
    producer.finish();
    stream.terminate();
    EXPECT_EQ(terminations, 2);
    int late = 0;
    producer.onTermination([&] { ++late; });
    EXPECT_EQ(late, 1) << "a handler set after the end runs at once";
}

// Lets each side win once, so that the answer cannot come from the argument order. In the second
// case the sleeps take 3s and 2s, the clock moves by 2s, and "second" must win while "first" is
// cancelled.
TEST_F(AsyncTest, FirstOfTwoAnswersTheFirstAndCancelsTheOther) {
    struct Case {
        Duration first, second;
        std::string winner;
    };
    for (const Case& c : {Case{1s, 2s, "first"}, Case{3s, 2s, "second"}}) {
        std::vector<std::string> cancelled;
        auto op = [](TestClock& clock, Duration d, std::string name,
                     std::vector<std::string>& cancelled) -> Task<std::string> {
            try {
                co_await sleepFor(clock, d);
            } catch (const CancellationError&) {
                cancelled.push_back(name);
                // The loser notes its name and passes the cancellation on; without the rethrow it
                // would go on to return its name like a winner.
                throw;
            }
            co_return name;
        };
        std::optional<std::string> answer;
        detach([](Task<std::string> a, Task<std::string> b, std::optional<std::string>& out) -> Task<void> {
            out = co_await firstOfTwo(std::move(a), std::move(b));
        }(op(clock, c.first, "first", cancelled), op(clock, c.second, "second", cancelled), answer), executor);
        settle();
        // Moves just far enough for the shorter sleep, so the longer one can end only by
        // cancellation. Its timer has to be gone too, or the pending count checked below would be
        // 1.
        advance(std::min(c.first, c.second));
        EXPECT_EQ(answer, c.winner);
        EXPECT_EQ(cancelled, (std::vector<std::string>{c.winner == "first" ? "second" : "first"}));
        EXPECT_EQ(clock.pendingTimers(), 0u);
    }
}

// An error counts as the first answer. The clock is never moved, so the hour-long side can only
// end by being cancelled.
TEST_F(AsyncTest, FirstOfTwoPassesTheFirstErrorOn) {
    std::string outcome;
    auto fails = []() -> Task<int> {
        throw std::runtime_error("first failed");
        co_return 0;
    };
    auto slow = [](TestClock& clock) -> Task<int> {
        co_await sleepFor(clock, 1h);
        co_return 1;
    };
    detach([](Task<int> a, Task<int> b, std::string& out) -> Task<void> {
        try {
            co_await firstOfTwo(std::move(a), std::move(b));
        } catch (const std::runtime_error& e) {
            out = e.what();
        }
    }(fails(), slow(clock), outcome), executor);
    settle();
    EXPECT_EQ(outcome, "first failed");
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// Counts one tick for each second of the clock while it exists. The loop is a static coroutine
// that holds a weak pointer, since a method coroutine that keeps its actor alive would never let
// an endless timer's actor go.
class Ticker final : public Actor, public std::enable_shared_from_this<Ticker> {
public:
    Ticker(std::shared_ptr<Executor> target, std::atomic<int>& ticks) : Actor("ticker", std::move(target)), ticks_(ticks) {}

    TaskHandle startTimer(TaskClock& clock) { return detach(timer(weak_from_this(), clock), executor()); }

private:
    static Task<void> timer(std::weak_ptr<Ticker> weak, TaskClock& clock) {
        for (;;) {
            co_await sleepFor(clock, 1s);
            // Holds the actor only for the rest of this round: `self` goes at the end of the loop
            // body, before the next sleep, so a sleeping timer does not own it.
            auto self = weak.lock();
            if (!self) co_return;
            ++self->ticks_;
        }
    }
    std::atomic<int>& ticks_;
};

TEST_F(AsyncTest, ADetachedTimerHoldingItsActorWeaklyDoesNotKeepItAlive) {
    std::atomic<int> ticks{0};
    auto ticker = std::make_shared<Ticker>(executor, ticks);
    const TaskHandle timer = ticker->startTimer(clock);
    settle();
    advance(1s);
    advance(1s);
    EXPECT_EQ(ticks, 2);
    std::weak_ptr<Ticker> weak = ticker;
    // Drops the last owner while the timer sleeps. The loop notices only when that sleep ends, so
    // it takes one more second until it finds the pointer empty and returns, without a third tick.
    ticker.reset();
    EXPECT_TRUE(weak.expired()) << "the timer does not own its actor";
    advance(1s);
    EXPECT_EQ(ticks, 2);
    EXPECT_TRUE(timer.isFinished()) << "it stops once the actor is gone";
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// Takes a callback out of the task, calls it from another thread and checks where the task goes
// on. Joining that thread first makes the empty `got` meaningful: the resume has happened, but the
// executor has not been drained.
TEST_F(AsyncTest, AContinuationBridgesCallbackCode) {
    std::function<void(int)> callback;
    std::optional<int> got;
    detach([](std::function<void(int)>& callback, std::optional<int>& got) -> Task<void> {
        // The continuation is copied into the stored callback, so it can be resumed long after
        // this lambda has returned.
        got = co_await withContinuation<int>([&](Continuation<int> c) { callback = [c](int v) { c.resume(v); }; });
    }(callback, got), executor);
    settle();
    ASSERT_TRUE(callback);
    std::thread([&] { callback(42); }).join();
    EXPECT_FALSE(got) << "it goes on on its executor, not on the resuming thread";
    settle();
    EXPECT_EQ(got, 42);
#ifdef NDEBUG
    callback(43);  // a second resume is ignored in release builds
    settle();
    EXPECT_EQ(got, 42);
#else
    // The death test runs the call in a child process, so this process goes on with the task
    // untouched.
    EXPECT_DEATH(callback(43), "resumed twice");
#endif
}

// Resumes from inside the start function, before the await has handed control back. Both the plain
// result and the error must still arrive, the error as an exception at the co_await.
TEST_F(AsyncTest, AContinuationResumedAtOnceAndWithAnError) {
    std::string outcome;
    detach([](std::string& out) -> Task<void> {
        co_await withContinuation<void>([](Continuation<void> c) { c.resume(); });
        try {
            co_await withContinuation<int>(
                [](Continuation<int> c) { c.resumeThrowing(std::runtime_error("refused")); });
        } catch (const std::runtime_error& e) {
            out = e.what();
        }
    }(outcome), executor);
    settle();
    EXPECT_EQ(outcome, "refused");
}

TEST(MainExecutorInjection, TestsInjectTheirOwnExecutor) {
    auto test = std::make_shared<TestExecutor>();
    MainExecutor::set(test);
    bool ran = false;
    MainExecutor::get()->post([&] { ran = true; });
    EXPECT_FALSE(ran);
    test->runUntilIdle();
    EXPECT_TRUE(ran);
    // The main executor is shared by the whole process, so the injected one is taken out again
    // before later tests can post to it.
    MainExecutor::set(nullptr);
    EXPECT_NE(MainExecutor::get(), test);
}

// On the shared pool: an actor's state needs no lock, whatever threads its
// callers run on (ThreadSanitizer checks this build).
class Tally final : public Actor, public std::enable_shared_from_this<Tally> {
public:
    Tally() : Actor("tally") {}
    // Splits its two increments with a yield, so that other calls can enter in between. The count
    // is still exact because each increment runs isolated on the actor.
    Task<void> add() {
        co_await enter();
        ++count_;
        co_await yieldNow();
        ++count_;
    }
    Task<int> count() {
        co_await enter();
        co_return count_;
    }

private:
    int count_ = 0;
};

// Starts 400 calls that add 2 each, hence 800. The total is read through the actor after the group
// has ended, so no increment is outstanding.
TEST(ActorOnThePool, StateNeedsNoLock) {
    auto tally = std::make_shared<Tally>();
    auto many = [](std::shared_ptr<Tally> t) -> Task<int> {
        TaskGroup group;
        for (int i = 0; i < 400; ++i) group.spawn(t->add());
        co_await group.wait();
        co_return co_await t->count();
    };
    EXPECT_EQ(blockingWait(many(tally)), 800);
}

// Runs on real time, so it checks bounds and not an exact duration. At least 20ms shows that the
// shorter sleep was kept; less than 30s shows that nobody waited for the 60s one, with plenty of
// room for a slow machine.
TEST(ContinuousClockSleep, FirstOfTwoSleepsEndsWithTheShorterAndCancelsTheLonger) {
    auto race = []() -> Task<std::pair<int, Duration>> {
        const Instant start = ContinuousClock::now();
        auto sleeper = [](Duration d, int answer) -> Task<int> {
            co_await sleepFor(TaskClock::continuous(), d);
            co_return answer;
        };
        const int winner = co_await firstOfTwo(sleeper(60s, 1), sleeper(20ms, 2));
        co_return std::pair{winner, ContinuousClock::now() - start};
    };
    const auto [winner, took] = blockingWait(race());
    EXPECT_EQ(winner, 2);
    EXPECT_GE(took, Duration(20ms));
    EXPECT_LT(took, Duration(30s));
}

// The synchronous call takes its place behind the 100 posted jobs and blocks until it has run, so
// it must see all 100 entries. That wait also makes `order` complete before the test goes on.
TEST(SerialExecutorOrder, RunsInOrderAndSynchronousCallsWait) {
    auto serial = SerialExecutor::make("order");
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) serial->post([&order, i] { order.push_back(i); });
    const auto size = serial->runSync([&] { return order.size(); });
    EXPECT_EQ(size, 100u);
    EXPECT_TRUE(serial->runSync([&] { return serial->isCurrent(); }));
    EXPECT_FALSE(serial->isCurrent());
}

// ---- lifetimes: groups, actors, streams, pools ------------------------------

// Leaving a group's scope with children still running waits for them: a
// child may write into the parent's locals until it ends, wherever the
// parent runs (ASan shows the frame freed under the child otherwise).
TEST(TaskGroupScope, AParentThatLeavesEarlyWaitsForItsChildren) {
    struct Case {
        const char* name;
        bool onTheTestExecutor;
    };
    // The first round is driven by draining a queue on one thread, the second by real threads and
    // the continuous clock, where a child can still be writing while the parent leaves.
    for (const Case& c : {Case{"test executor", true}, Case{"shared pool", false}}) {
        auto executor = std::make_shared<TestExecutor>();
        TestClock testClock;
        // Nothing moves the test clock in this test, so an hour's sleep on it can end only by
        // cancellation.
        TaskClock& clock = c.onTheTestExecutor ? static_cast<TaskClock&>(testClock) : TaskClock::continuous();
        auto log = std::make_shared<std::vector<std::string>>();
        auto logLock = std::make_shared<std::mutex>();
        auto note = [log, logLock](std::string line) {
            std::lock_guard guard(*logLock);
            log->push_back(std::move(line));
        };
        // Sleeps until cancelled, then writes into the parent's locals.
        auto child = [](TaskClock& clock, std::vector<int>& into, std::mutex& lock,
                        std::function<void(std::string)> note) -> Task<void> {
            try {
                // The cancellation is swallowed on purpose: the child goes on working after the
                // parent has begun to leave, which is the moment the test is about.
                co_await sleepFor(clock, 1h);
            } catch (const CancellationError&) {
            }
            {
                std::lock_guard guard(lock);
                for (int i = 0; i < 64; ++i) into.push_back(i);
            }
            note("child ends");
        };
        auto parent = [](TaskClock& clock, decltype(child)& child, std::function<void(std::string)> note) -> Task<void> {
            // The children hold references to these two. Locals are destroyed in reverse order, so
            // declaring both ahead of the group makes them outlast it.
            std::vector<int> written;
            std::mutex lock;
            TaskGroup group;
            group.spawn(child(clock, written, lock, note));
            group.spawn(child(clock, written, lock, note));
            // Gives the children a turn to start before the parent throws.
            co_await yieldNow();
            throw std::runtime_error("parent leaves");  // before awaiting the group
        };
        auto caller = [](TaskClock& clock, decltype(parent)& parent, decltype(child)& child,
                         std::function<void(std::string)> note) -> Task<void> {
            try {
                co_await parent(clock, child, note);
            } catch (const std::runtime_error&) {
                note("parent left");
            }
        };
        if (c.onTheTestExecutor) {
            detach(caller(clock, parent, child, note), executor);
            executor->runUntilIdle();
        } else {
            blockingWait(caller(clock, parent, child, note));
        }
        // "parent left" is noted only once the error has reached the caller. Its place after both
        // "child ends" shows that the error was held back until the children were done.
        EXPECT_EQ(*log, (std::vector<std::string>{"child ends", "child ends", "parent left"})) << c.name;
        EXPECT_EQ(testClock.pendingTimers(), 0u) << c.name;
    }
}

class Counter final : public Actor, public std::enable_shared_from_this<Counter> {
public:
    explicit Counter(std::shared_ptr<Executor> target = nullptr) : Actor("counter", std::move(target)) {}
    // Reads the value before the sleep and adds after it, so the result includes what other calls
    // added meanwhile. If two add(1) calls overlap from 0, both remember 0; the first returns 1
    // and the second returns 2.
    Task<int> add(int n, TaskClock& clock) {
        co_await enter();
        const int before = value_;
        co_await sleepFor(clock, 1s);
        value_ += n;
        co_return value_ - before;
    }
    // Starts a group whose child needs this actor, and leaves before
    // awaiting it.
    Task<void> leaveWithAChildOnTheActor(TaskClock& clock) {
        co_await enter();
        TaskGroup group;
        group.spawn(add(1, clock));
        co_await yieldNow();
        throw std::runtime_error("left");
    }
    Task<int> value() {
        co_await enter();
        co_return value_;
    }

private:
    int value_ = 0;
};

// The child must get onto the actor to finish, while the parent that waits for it came from a
// method of the same actor. If the leaving parent kept the actor occupied, neither could end and
// the wait would hang.
TEST(TaskGroupScope, AChildThatNeedsTheParentsActorEndsWhileTheParentLeaves) {
    auto counter = std::make_shared<Counter>();
    auto body = [](std::shared_ptr<Counter> c) -> Task<int> {
        try {
            co_await c->leaveWithAChildOnTheActor(TaskClock::continuous());
        } catch (const std::runtime_error&) {
        }
        co_return co_await c->value();
    };
    // A cancelled sleep throws before the addition in add(), so the value stays 0; a full sleep
    // would have made it 1.
    EXPECT_EQ(blockingWait(body(counter)), 0) << "the child ended at its cancelled sleep, on the actor";
}

// Gives up the test's only reference before the call has run, then looks at two stages, not
// started and asleep. The call alone owns the actor in both, and its end must release it.
TEST_F(AsyncTest, AnActorsCallKeepsItAliveUntilItEnds) {
    auto counter = std::make_shared<Counter>(executor);
    const std::weak_ptr<Counter> weak = counter;
    detach(counter->add(1, clock), executor);
    counter.reset();  // before the call first runs
    EXPECT_FALSE(weak.expired()) << "the unstarted call holds it";
    settle();
    EXPECT_FALSE(weak.expired()) << "the sleeping call holds it";
    advance(1s);
    EXPECT_TRUE(weak.expired()) << "let go once the call ended";
}

// Tries four ways of ending a stream while a consumer is suspended in next(): from the producer,
// by the stream itself, by assigning over it and by destroying it. Each must wake the consumer
// with the end and run the termination handler exactly once.
TEST(AsyncStreamEnds, EveryEndWakesAWaitingConsumer) {
    struct Case {
        const char* name;
        std::function<void(std::optional<AsyncStream<int>>&, AsyncStream<int>::Producer&)> end;
    };
    const Case cases[] = {
        {"finish", [](auto&, auto& producer) { producer.finish(); }},
        {"terminate", [](auto& stream, auto&) { stream->terminate(); }},
        {"move-assign", [](auto& stream, auto&) { *stream = AsyncStream<int>::finishedStream(); }},
        {"destroy", [](auto& stream, auto&) { stream.reset(); }},
    };
    for (const Case& c : cases) {
        auto executor = std::make_shared<TestExecutor>();
        auto made = AsyncStream<int>::make();
        // Kept in an optional so that the "destroy" case can end the stream's life at a chosen
        // moment, while the consumer holds only a reference to it.
        std::optional<AsyncStream<int>> stream(std::move(made.stream));
        int terminations = 0;
        made.producer.onTermination([&] { ++terminations; });
        std::optional<std::optional<int>> got;
        const TaskHandle consumer = detach([](AsyncStream<int>& s, std::optional<std::optional<int>>& got) -> Task<void> {
            auto element = co_await s.next();
            got = element;
        }(*stream, got), executor);
        executor->runUntilIdle();
        // An empty outer optional shows that the consumer is really waiting, so the wake-up seen
        // later comes from the end under test.
        ASSERT_FALSE(got) << c.name;
        c.end(stream, made.producer);
        executor->runUntilIdle();
        ASSERT_TRUE(got) << c.name << ": the consumer still waits";
        EXPECT_EQ(*got, std::nullopt) << c.name;
        EXPECT_TRUE(consumer.isFinished()) << c.name;
        EXPECT_EQ(terminations, 1) << c.name;
    }
}

TEST(SerialExecutorOnThePool, SynchronousCallsFromPoolThreadsAreRefused) {
#ifdef NDEBUG
    GTEST_SKIP() << "checked in debug builds";
#else
    // This style starts the test binary afresh for the child process instead of going on from a
    // fork, which matters where other threads may already be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto serial = SerialExecutor::make("elsewhere");
    auto fromATask = [](std::shared_ptr<SerialExecutor> s) -> Task<int> { co_return s->runSync([] { return 1; }); };
    EXPECT_DEATH(blockingWait(fromATask(serial)), "runSync");
    // The allowed case: after hopTo the task already runs on the serial executor, so the call runs
    // in place. Queueing it behind the current work and waiting would never end.
    auto onItself = [](std::shared_ptr<SerialExecutor> s) -> Task<int> {
        co_await hopTo(s);
        co_return s->runSync([] { return 2; });
    };
    EXPECT_EQ(blockingWait(onItself(serial)), 2) << "its own work runs at once";
    EXPECT_EQ(serial->runSync([] { return 3; }), 3) << "a plain thread waits";
#endif
}

// Starts three tasks under two bindings of the same local. Each must keep the value in force where
// it was started, not the one in force when it runs.
TEST_F(AsyncTest, TaskLocalsReachDetachedTasksAndEachSpawn) {
    static const TaskLocal<std::string> local;
    std::vector<std::string> seen;
    auto show = [](std::string who, std::vector<std::string>& seen) -> Task<void> {
        const auto v = local.get();
        seen.push_back(who + "=" + v.value_or("none"));
        co_return;
    };
    auto parent = [](decltype(show)& show, std::vector<std::string>& seen,
                     std::shared_ptr<Executor> executor) -> Task<void> {
        TaskGroup group;
        {
            auto bound = local.bind("first");
            group.spawn(show("spawned first", seen));
            detach(show("detached", seen), executor);
        }
        {
            auto bound = local.bind("second");
            group.spawn(show("spawned second", seen));
        }
        co_await group.wait();
    };
    detach(parent(show, seen, executor), executor);
    settle();
    std::ranges::sort(seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"detached=first", "spawned first=first", "spawned second=second"}));
}

// The function given to withContinuation is ordinary code, not a coroutine, yet it must find the
// surrounding task's bindings and its stop token. A token that can be stopped shows that it
// belongs to a task.
TEST_F(AsyncTest, AContinuationsStartSeesTheRunningTask) {
    static const TaskLocal<int> local;
    std::optional<int> seenValue;
    bool seenStop = false;
    auto body = [](std::optional<int>& value, bool& stop) -> Task<void> {
        auto bound = local.bind(5);
        auto start = [&](Continuation<void> c) {
            value = local.get();
            stop = currentStopToken().stop_possible();
            c.resume();
        };
        co_await withContinuation<void>(std::move(start));
    };
    detach(body(seenValue, seenStop), executor);
    settle();
    EXPECT_EQ(seenValue, 5);
    EXPECT_TRUE(seenStop);
}

// Sub-tasks that end without suspending hand back to their caller without
// nesting stack frames, also where the compiler makes no tail call.
TEST(DeepAwaits, ALongLoopOfSubTasksThatNeverSuspendKeepsTheStackFlat) {
    auto immediate = [](int n) -> Task<int> { co_return n; };
    auto loop = [](decltype(immediate)& immediate) -> Task<long> {
        long sum = 0;
        for (int i = 0; i < 300'000; ++i) sum += co_await immediate(1);
        co_return sum;
    };
    EXPECT_EQ(blockingWait(loop(immediate)), 300'000);
    auto executor = std::make_shared<TestExecutor>();
    std::optional<long> onTest;
    detach([](decltype(loop)& loop, decltype(immediate)& immediate, std::optional<long>& out) -> Task<void> {
        out = co_await loop(immediate);
    }(loop, immediate, onTest), executor);
    executor->runUntilIdle();
    EXPECT_EQ(onTest, 300'000);
}

// Makes a pool's last reference go away on one of the pool's own threads, first through a detached
// task and then through a posted job. The pool's destructor then runs on a thread it owns, and the
// waits below hang if that does not come to an end.
TEST(PrivatePool, ItsOwnTaskCanBeItsLastOwner) {
    struct Signal {
        std::promise<void> done;
        // Signals from the destructor, so the future becomes ready when the task's argument is
        // destroyed, not already when its body returns.
        ~Signal() { done.set_value(); }
    };
    auto signal = std::make_shared<Signal>();
    // Taken before `signal` is moved into the task, since afterwards the test has no way to reach
    // the promise.
    auto ended = signal->done.get_future();
    auto pool = std::make_shared<ThreadPool>(2);
    // The task keeps its executor; its argument goes after its promise.
    detach([](std::shared_ptr<Signal>) -> Task<void> { co_return; }(std::move(signal)), pool);
    // From here on only the work inside the pool can still be holding it.
    pool.reset();
    ended.wait();
    // The same for a plain job that holds the pool last.
    auto last = std::make_shared<std::promise<void>>();
    auto lastEnded = last->get_future();
    auto single = std::make_shared<ThreadPool>(1);
    struct Holder {
        std::shared_ptr<ThreadPool> pool;
        std::shared_ptr<std::promise<void>> done;
        Holder(std::shared_ptr<ThreadPool> p, std::shared_ptr<std::promise<void>> d)
            : pool(std::move(p)), done(std::move(d)) {}
        Holder(Holder&&) = default;
        ~Holder() {
            // A moved-from holder has an empty `done` and must not signal; only the one that ends
            // up in the job does.
            if (!done) return;
            // Letting go of the pool before signalling means that the waiting test resumes only
            // after this reference, possibly the last, has been dropped.
            pool.reset();
            done->set_value();
        }
    };
    single->post([h = Holder(single, last)] {});
    single.reset();
    lastEnded.wait();
}

}  // namespace
}  // namespace tarnu

#include "core/foundation/thread_deadline.h"

namespace tarnu {
namespace {

// An empty tag that gives this test a deadline type of its own, distinct from deadlines declared
// with other tags.
struct TestDeadlineTag {};
using TestDeadline = ThreadDeadline<TestDeadlineTag>;

// The deadline is bound inside one task and looked up after a sleep, when an unrelated task and
// the test's own code use the same thread. Only the binding task and its child may see it.
TEST_F(AsyncTest, AScopedDeadlineTravelsWithItsTask) {
    // Five seconds ahead, while the test moves the clock by one, so the deadline is still to come
    // whenever it is looked up.
    const Instant soon = clock.now() + 5s;
    std::vector<std::string> seen;
    auto show = [&](const std::string& who) {
        seen.push_back(who + (TestDeadline::current() == soon ? " bound" : " unbound"));
    };
    auto bound = [](TestClock& clock, Instant at, decltype(show)& show) -> Task<void> {
        TestDeadline::Scoped deadline(at, clock);
        TaskGroup group;
        group.spawn([](TestClock& clock, decltype(show)& show) -> Task<void> {
            co_await sleepFor(clock, 1s);
            show("child");
        }(clock, show));
        co_await sleepFor(clock, 1s);
        show("parent");
        co_await group.wait();
    };
    auto unrelated = [](TestClock& clock, decltype(show)& show) -> Task<void> {
        co_await sleepFor(clock, 1s);
        show("unrelated");
    };
    detach(bound(clock, soon, show), executor);
    detach(unrelated(clock, show), executor);
    settle();
    advance(1s);
    show("thread");
    std::ranges::sort(seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"child bound", "parent bound", "thread unbound", "unrelated unbound"}));
}

// Nested deadlines can only tighten. With t+10s outside, the inner t+20s has no effect, and the
// clock stays the outer one too, since a deadline is measured on the clock it came with. An empty
// inner deadline does not lift the outer one either.
TEST(ScopedDeadlineOnAThread, KeepsTheEarlierDeadlineAndTheOuterClock) {
    ManualClock outer;
    ManualClock inner;
    const Instant t = outer.now();
    {
        TestDeadline::Scoped a(t + 10s, outer);
        {
            TestDeadline::Scoped b(t + 20s, inner);
            EXPECT_EQ(TestDeadline::current(), t + 10s);
            EXPECT_EQ(TestDeadline::clock(), &outer);
            TestDeadline::Scoped c(std::nullopt);
            EXPECT_EQ(TestDeadline::current(), t + 10s);
        }
        // Brings the outer clock exactly to t+10s, which shows that a deadline counts as passed at
        // its instant and not only after it.
        outer.advance(10s);
        EXPECT_TRUE(TestDeadline::hasPassed());
    }
    EXPECT_EQ(TestDeadline::current(), std::nullopt);
    // Without a deadline nothing can pass, so the answer is false even though the clock has moved
    // on.
    EXPECT_FALSE(TestDeadline::hasPassed());
}

}  // namespace
}  // namespace tarnu
