/*
 * Pins down how SealedRun's Abort and Lane behave for their callers. The Abort tests raise stop
 * levels, install handlers before or after, and compare the list of levels a handler was told. The
 * LaneTest cases detach coroutines onto a TestExecutor, call settle() to run them until idle, then
 * check the shared log and the lane's own counts. A coroutine that enters there does not leave by
 * itself, so the test hands the lane on with leave(). The last lane tests use real threads to look
 * for overlapping holders, and check that the shared lane is one object.
 */
#include "packs/runtime/sealed_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace tarnu {
namespace {

using Stop = SealedRun::Stop;

// Five raises give two deliveries: the second terminate repeats the current level, the terminate
// after kill is lower, and the last kill repeats again.
TEST(SealedRunAbort, LevelsOnlyRiseAndEachReachesTheHandlerOnceInOrder) {
    auto abort = SealedRun::Abort::make();
    std::vector<Stop> seen;
    abort->on([&](Stop s) { seen.push_back(s); });
    abort->raise(Stop::terminate);
    abort->raise(Stop::terminate);
    abort->raise(Stop::kill);
    abort->raise(Stop::terminate);
    abort->raise(Stop::kill);
    EXPECT_EQ(seen, (std::vector<Stop>{Stop::terminate, Stop::kill}));
    EXPECT_EQ(abort->level(), Stop::kill);
}

// A handler installed late is told the current level once, not the history: after kill and then
// terminate it hears kill alone.
TEST(SealedRunAbort, ALateHandlerLearnsTheLevelAtOnce) {
    struct Case {
        std::vector<Stop> raised;
        // Nothing here means the handler must not be called during on(), because no level was
        // raised.
        std::optional<Stop> told;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{Stop::terminate}, Stop::terminate},
        {{Stop::kill}, Stop::kill},
        {{Stop::kill, Stop::terminate}, Stop::kill},
    };
    for (const auto& c : cases) {
        auto abort = SealedRun::Abort::make();
        for (Stop s : c.raised) abort->raise(s);
        std::vector<Stop> seen;
        abort->on([&](Stop s) { seen.push_back(s); });
        if (c.told) {
            EXPECT_EQ(seen, std::vector<Stop>{*c.told});
        } else {
            EXPECT_TRUE(seen.empty());
        }
    }
}

// The token's use count shows when a handler is destroyed: the test holds one reference and the
// stored handler's capture the other. The count is back to 1 as soon as on() returns, so whatever
// the old handler captured is let go at the replacement, not at the next raise.
TEST(SealedRunAbort, AReplacedHandlerIsReleasedAndNoLongerCalled) {
    auto abort = SealedRun::Abort::make();
    auto token = std::make_shared<int>(0);
    int first = 0, second = 0;
    abort->on([&first, token](Stop) { ++first; });
    EXPECT_EQ(token.use_count(), 2);
    abort->on([&second](Stop) { ++second; });
    EXPECT_EQ(token.use_count(), 1);
    abort->raise(Stop::terminate);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

// The handler calls raise() from inside its own delivery. If raise() held a plain mutex while
// calling the handler, this would hang instead of failing an expectation.
TEST(SealedRunAbort, AHandlerMayRaiseAgainWithoutDeadlock) {
    auto abort = SealedRun::Abort::make();
    std::vector<Stop> seen;
    abort->on([&](Stop s) {
        seen.push_back(s);
        if (s == Stop::terminate) abort->raise(Stop::kill);
    });
    abort->raise(Stop::terminate);
    EXPECT_EQ(seen, (std::vector<Stop>{Stop::terminate, Stop::kill}));
}

// Races on(), which must tell the new handler about the earlier terminate, against a raise of kill
// on another thread. Either may win, so the test accepts both lawful histories and repeats the
// race 2,000 times to meet different timings.
TEST(SealedRunAbort, AHandlerInstalledWhileAKillIsRaisedNeverSeesTerminateAfterKill) {
    for (int round = 0; round < 2'000; ++round) {
        auto abort = SealedRun::Abort::make();
        abort->raise(Stop::terminate);
        std::mutex seenLock;
        std::vector<Stop> seen;
        std::atomic<bool> go{false};
        std::thread raiser([&] {
            // Spins rather than sleeps so that the raise starts as close as possible to the on()
            // call below.
            while (!go.load()) {
            }
            abort->raise(Stop::kill);
        });
        go.store(true);
        abort->on([&](Stop s) {
            // A call that takes a moment widens the window in which two deliveries could overlap.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
            // The lock keeps the vector whole if two calls do overlap, so that a wrong order shows
            // up as a failed expectation and not as a data race.
            std::lock_guard guard(seenLock);
            seen.push_back(s);
        });
        // After the join both on() and raise() have returned, so the history is read when neither
        // call is still under way.
        raiser.join();
        std::lock_guard guard(seenLock);
        ASSERT_FALSE(seen.empty()) << "round " << round;
        EXPECT_EQ(seen.back(), Stop::kill) << "round " << round;
        // Kill alone means the raise came before the handler was told anything; terminate then
        // kill means the handler was told first. Terminate alone would be a lost kill.
        EXPECT_TRUE(seen == std::vector<Stop>{Stop::kill} || seen == (std::vector<Stop>{Stop::terminate, Stop::kill}))
            << "round " << round;
    }
}

// Lane and detached coroutines share one executor, so settle() brings both to rest before a test
// looks at the log or the counts.
struct LaneTest : ::testing::Test {
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    std::shared_ptr<SealedRun::Lane> lane = SealedRun::Lane::make(executor);
    std::vector<std::string> log;

    void settle() { executor->runUntilIdle(); }
    bool busy() {
        bool out = false;
        // The coroutine writes to a local through a reference, so settle() has to finish it before
        // this method returns.
        detach(readBusy(lane, out), executor);
        settle();
        return out;
    }
    std::size_t waiting() {
        std::size_t out = 0;
        detach(readWaiting(lane, out), executor);
        settle();
        return out;
    }
    // The helper coroutines take the lane by value, which keeps it alive in the coroutine frame.
    // What they take by reference must outlive them.
    static Task<void> readBusy(std::shared_ptr<SealedRun::Lane> lane, bool& out) { out = co_await lane->isBusy(); }
    static Task<void> readWaiting(std::shared_ptr<SealedRun::Lane> lane, std::size_t& out) {
        out = co_await lane->waitingCount();
    }
    // Enters and logs but never leaves: the lane stays held after the coroutine ends, until the
    // test calls leave().
    static Task<void> run(std::shared_ptr<SealedRun::Lane> lane, std::string name, std::vector<std::string>& log) {
        co_await lane->enter();
        log.push_back(name);
    }
    static Task<void> runUnlessCancelled(std::shared_ptr<SealedRun::Lane> lane, std::string name,
                                         std::vector<std::string>& log) {
        const bool entered = co_await lane->enterUnlessCancelled();
        log.push_back(name + (entered ? " entered" : " refused"));
    }
    void leave() {
        detach(lane->leave(), executor);
        settle();
    }
    // Runs what is still queued while log exists, since unfinished coroutines hold a reference to
    // it.
    ~LaneTest() override { settle(); }
};

TEST_F(LaneTest, RunsThatEnterTogetherHoldTheLaneOneAfterAnotherInArrivalOrder) {
    detach(run(lane, "a", log), executor);
    detach(run(lane, "b", log), executor);
    detach(run(lane, "c", log), executor);
    settle();
    EXPECT_EQ(log, std::vector<std::string>{"a"});
    EXPECT_EQ(waiting(), 2u);
    leave();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    // A newcomer queues behind c: the lane passed straight to b.
    detach(run(lane, "d", log), executor);
    // This settles both the arrival of d and the leave, so d queues and c, which waited longer,
    // gets the lane.
    leave();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    leave();
    // The fourth leave is the one for d. Nobody waits by then, so the lane becomes free.
    leave();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_FALSE(busy());
}

TEST_F(LaneTest, ACancelledTaskIsRefusedAndLeavesTheLaneAsItWas) {
    auto refused = [](std::shared_ptr<SealedRun::Lane> lane, std::vector<std::string>& log) -> Task<void> {
        // Cancel the running task itself, then ask.
        co_await yieldNow();
        const bool entered = co_await lane->enterUnlessCancelled();
        log.push_back(entered ? "entered" : "refused");
    };
    auto handle = detach(refused(lane, log), executor);
    handle.cancel();
    settle();
    EXPECT_EQ(log, std::vector<std::string>{"refused"});
    // No leave() was called, so a refusal that had quietly taken the lane would show up here as
    // busy.
    EXPECT_FALSE(busy());
    EXPECT_EQ(waiting(), 0u);
}

TEST_F(LaneTest, AWaiterCancelledWhileQueuedIsRemovedAndTheNextLeavePassesOn) {
    detach(run(lane, "holder", log), executor);
    settle();
    auto second = detach(runUnlessCancelled(lane, "second", log), executor);
    detach(runUnlessCancelled(lane, "third", log), executor);
    settle();
    EXPECT_EQ(waiting(), 2u);
    // The cancelled waiter has to resume with a refusal right away, without waiting for the holder
    // to leave.
    second.cancel();
    settle();
    EXPECT_EQ(log, (std::vector<std::string>{"holder", "second refused"}));
    EXPECT_EQ(waiting(), 1u);
    leave();
    EXPECT_EQ(log, (std::vector<std::string>{"holder", "second refused", "third entered"}));
    EXPECT_TRUE(busy());
    leave();
    EXPECT_FALSE(busy());
}

// Once leave() has passed the lane to a waiter, a late cancel must not take it back or free it; it
// stays busy until the matching leave().
TEST_F(LaneTest, CancellingAWaiterThatWasHandedTheLaneDoesNothing) {
    detach(run(lane, "holder", log), executor);
    settle();
    auto second = detach(runUnlessCancelled(lane, "second", log), executor);
    settle();
    leave();
    EXPECT_EQ(log, (std::vector<std::string>{"holder", "second entered"}));
    second.cancel();
    settle();
    EXPECT_TRUE(busy());
    leave();
    EXPECT_FALSE(busy());
}

TEST_F(LaneTest, ACancelForAnUnknownWaiterDoesNothing) {
    detach(run(lane, "holder", log), executor);
    detach(run(lane, "next", log), executor);
    settle();
    // The id belongs to no queued waiter, so the one that is waiting must keep its place and still
    // get the lane.
    detach(lane->cancel(Uuid{}), executor);
    settle();
    EXPECT_EQ(waiting(), 1u);
    leave();
    EXPECT_EQ(log, (std::vector<std::string>{"holder", "next"}));
    leave();
}

// On the shared pool, many runs that hold the lane never overlap and all get it.
TEST(SealedRunLaneThreads, NoTwoHoldersAtOnce) {
    auto lane = SealedRun::Lane::make();
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> entered{0};
    // The lambda captures nothing and gets everything as parameters, because a coroutine's
    // parameters live in its frame while captures live in the lambda object.
    auto one = [](std::shared_ptr<SealedRun::Lane> lane, std::atomic<int>& holders, std::atomic<int>& overlaps,
                  std::atomic<int>& entered, bool cancellable) -> Task<void> {
        if (cancellable) {
            const bool got = co_await lane->enterUnlessCancelled();
            if (!got) co_return;
        } else {
            co_await lane->enter();
        }
        // fetch_add returns the count before the addition, so anything but 0 means another task
        // was inside at the same time.
        if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
        entered.fetch_add(1);
        // Yielding while holding the lane gives other tasks the chance to break in.
        co_await yieldNow();
        // The count must drop before the lane is passed on; otherwise the next holder could still
        // see 1 and report an overlap that never happened.
        holders.fetch_sub(1);
        co_await lane->leave();
    };
    auto all = [&]() -> Task<void> {
        TaskGroup group;
        // Even numbers take the cancellable way in and odd ones the plain way, 32 of each. Nothing
        // is cancelled, so all 64 must enter.
        for (int i = 0; i < 64; ++i) group.spawn(one(lane, holders, overlaps, entered, i % 2 == 0));
        co_await group.wait();
    };
    blockingWait(all());
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(entered.load(), 64);
    EXPECT_FALSE(blockingWait(lane->isBusy()));
}

TEST(SealedRunLaneShared, IsOneInstance) { EXPECT_EQ(SealedRun::Lane::shared().get(), SealedRun::Lane::shared().get()); }

}  // namespace
}  // namespace tarnu
