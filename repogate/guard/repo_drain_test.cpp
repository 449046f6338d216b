/*
 * Tests the folder-event drain on a clock that moves by hand. The fixture replaces the probe,
 * raise and judge steps with fakes that read its fields when called, so a test sets `cached`,
 * `moved` or `judgeTakes`, notes a change, starts the drain and runs the clock. The fakes log what
 * was judged or raised, and the tests compare those logs and the guard's own state. With a tick of
 * 1 s and a quiet time of 3 s, expected times fall on whole ticks counted from the start of the
 * drain.
 */
#include <functional>

#include "repogate/guard/repo_watch_test_support.h"

namespace tarnu {
namespace {

using namespace watching_test;
using Access = RepoWatchingTestAccess;

// The drain on the test clock over a fake judge: every checks root is noted
// with the time since the drain began.
class RepoDrainTest : public RepoFolderConsentTest {
  public:
    // The base comes first, since `home` and init() are used here. `openTime` isn't replaced and
    // keeps the guard's default.
    void SetUp() override {
        RepoFolderConsentTest::SetUp();
        root = home + "/Code/app";
        guard = RepoGuard::make(init());
        Access::state(*guard).sink = std::make_shared<NullSink>();
        begun = clock.now();
        Access::steps(*guard, RepoGuard::DrainSteps{
                                  .cachedParking = [this](const std::string&, const RepoCheck&) { return cached; },
                                  .probeParked = [this](std::string, RepoGuard::Witness) -> Task<bool> {
                                      co_return moved;
                                  },
                                  .raiseParked = [this](std::string r, std::optional<RepoGuard::Witness>,
                                                        std::int64_t) -> Task<void> {
                                      raised.push_back(r);
                                      co_return;
                                  },
                                  .judge = [this](std::string r) -> Task<void> {
                                      // Noted before the optional sleep, so the time is the start
                                      // of the judging and not its end. It counts from `begun`,
                                      // which is set here and again by tests that run several
                                      // cases.
                                      checks.emplace_back(r, clock.now() - begun);
                                      if (judgeTakes > Duration::zero())
                                          co_await sleepFor(clock, judgeTakes);
                                  },
                              });
    }
    // stop() runs to its end while the fixture still exists, because the fake steps hold `this`.
    void TearDown() override {
        runToEnd(executor, guard->stop());
        guard.reset();
        RepoFolderConsentTest::TearDown();
    }

    // The last change moves on with each call, while try_emplace keeps the first one; the drain
    // measures quiet from the former and `maxWait` from the latter.
    void change() {
        auto& state = Access::state(*guard);
        state.lastChange.insert_or_assign(root, clock.now());
        state.firstChange.try_emplace(root, clock.now());
    }
    // Moves the clock on in steps of 100 ms, running what became due, and
    // calls `each` at every whole second (from 1).
    void run(int seconds, const std::function<void(int)>& each = {}) {
        // Lets a drain just started reach its first sleep before the clock moves, so its ticks
        // count from the start. `each` is called after the work of that second, so a change it
        // makes comes after the pass at the same second.
        executor->runUntilIdle();
        for (int tenth = 1; tenth <= seconds * 10; ++tenth) {
            clock.advance(std::chrono::milliseconds(100));
            executor->runUntilIdle();
            if (tenth % 10 == 0 && each)
                each(tenth / 10);
        }
    }

    std::string root;
    std::shared_ptr<RepoGuard> guard;
    Instant begun;
    std::optional<RepoGuard::ParkedRoot> cached;
    bool moved = true;
    Duration judgeTakes = Duration::zero();
    std::vector<std::pair<std::string, Duration>> checks;
    std::vector<std::string> raised;
};

TEST_F(RepoDrainTest, OneChangeIsTakenUpOnceQuiet) {
    change();
    clock.advance(std::chrono::milliseconds(500));
    Access::startDrain(*guard);
    // At 2.5 s the change is half a second short of quiet. Running on to 10 s shows that it isn't
    // taken up a second time.
    run(10);
    ASSERT_EQ(checks.size(), 1u);
    // Passes at 1.5, 2.5 and 3.5 s: the first at least 3 s after the change.
    EXPECT_EQ(checks[0], std::make_pair(root, Duration(std::chrono::milliseconds(3500))));
    auto& state = Access::state(*guard);
    EXPECT_TRUE(state.lastChange.empty());
    EXPECT_TRUE(state.firstChange.empty());
    // The chain ended with the fake judge's parking (none), and the drain
    // ended with nothing pending.
    EXPECT_TRUE(state.chains.empty());
    EXPECT_FALSE(state.parked.contains(root));
    EXPECT_FALSE(state.drain);
    // Quiet: the memory the burst left free was given back, once.
    EXPECT_EQ(state.quietGiveBacks, 1);
}

TEST_F(RepoDrainTest, MemoryIsGivenBackOnlyWhenNothingIsPending) {
    auto& state = Access::state(*guard);
    struct Case {
        const char* name;
        std::function<void()> pending;
        std::int64_t giveBacks;
    };
    // Each case leaves one thing pending, and no drain was started, so that one thing alone
    // decides the count.
    const std::vector<Case> cases{
        {"nothing pending", [] {}, 1},
        {"a completion queued", [&] { state.completing.push_back({root, RepoGuard::CompletionOwner::watch()}); }, 0},
        {"a chain running", [&] { state.chains[root] = {.started = clock.now()}; }, 0},
        {"a change waiting", [&] { state.lastChange[root] = clock.now(); }, 0},
    };
    for (const auto& c : cases) {
        // Reset per case, or the queue of one case would hide the result of the next.
        state.completing.clear();
        state.chains.clear();
        state.lastChange.clear();
        state.quietGiveBacks = 0;
        c.pending();
        Access::giveBackWhenQuiet(*guard);
        EXPECT_EQ(state.quietGiveBacks, c.giveBacks) << c.name;
    }
    // Takes away the last case's change, so that TearDown starts with nothing pending.
    state.completing.clear();
    state.chains.clear();
    state.lastChange.clear();
}

TEST_F(RepoDrainTest, ChangesWithoutPauseWaitAtMostMaxWait) {
    change();
    Access::startDrain(*guard);
    // A change every 2 s keeps the last one at most 2 s old at any pass, below the 3 s of quiet.
    // The first change is at 0 s, so `maxWait` releases the root at the 30 s pass.
    run(40, [&](int second) {
        if (second % 2 == 0 && second < 40)
            change();
    });
    ASSERT_GE(checks.size(), 1u);
    EXPECT_EQ(checks[0].second, Duration(std::chrono::seconds(30)));
}

// Ten times 0.8 s gives 8 s; ten times 0.1 s gives 1 s, which the quiet time lifts to 3 s. `moved`
// is true by default, so the probe sends the root on to the judge, where the time is noted.
TEST_F(RepoDrainTest, ParkedRootsWaitTenTimesTheirChain) {
    const struct {
        const char* name;
        Duration chain;
        Duration due;
    } cases[] = {
        {"0.8 s chain", std::chrono::milliseconds(800), std::chrono::seconds(8)},
        {"quiet floor", std::chrono::milliseconds(100), std::chrono::seconds(3)},
    };
    for (const auto& c : cases) {
        checks.clear();
        begun = clock.now();
        auto& state = Access::state(*guard);
        // Parked anew for each case, because the judged chain of the case before ended without
        // parking.
        state.parked.insert_or_assign(root, RepoGuard::ParkedRoot{.witness = RepoGuard::Witness{}, .chain = c.chain});
        change();
        Access::startDrain(*guard);
        run(12);
        ASSERT_EQ(checks.size(), 1u) << c.name;
        EXPECT_EQ(checks[0].second, c.due) << c.name;
    }
}

// The witness is there and the probe reports no move, so the judge isn't called. With a chain of
// zero the wait is the plain 3 s of quiet, within the 5 s run.
TEST_F(RepoDrainTest, ParkedVerdictStandsAndIsHandedToAgents) {
    moved = false;
    auto& state = Access::state(*guard);
    state.parked.insert_or_assign(root, RepoGuard::ParkedRoot{.witness = RepoGuard::Witness{},
                                                              .chain = Duration::zero(),
                                                              .recoverNotice = true});
    change();
    Access::startDrain(*guard);
    run(5);
    EXPECT_TRUE(checks.empty());
    EXPECT_EQ(judged, (std::vector<std::string>{root}));
    EXPECT_EQ(raised, (std::vector<std::string>{root}));
    // at() throws if the root is gone, so this also checks that it stayed parked.
    EXPECT_FALSE(state.parked.at(root).recoverNotice);
    // A second change raises nothing again.
    change();
    Access::startDrain(*guard);
    run(5);
    EXPECT_EQ(raised.size(), 1u);
}

// The root isn't parked at first, so the cache is asked. The entry found has no witness, so
// probeParked isn't called and the verdict stands. Its zero chain asks for no wait beyond the
// quiet already passed, so this is settled in one pass.
TEST_F(RepoDrainTest, CacheProbeParksWithoutAChain) {
    moved = false;
    cached = RepoGuard::ParkedRoot{.witness = std::nullopt, .chain = Duration::zero(), .recoverNotice = false};
    change();
    Access::startDrain(*guard);
    run(5);
    EXPECT_TRUE(checks.empty());
    EXPECT_TRUE(Access::state(*guard).parked.contains(root));
}

// 40 s goes past the 30 s of `maxWait`, so neither a pause nor a long wait gets around a running
// chain. The change stays pending, and that keeps the drain alive.
TEST_F(RepoDrainTest, RunningChainIsNeverTakenUp) {
    auto& state = Access::state(*guard);
    state.chains.insert_or_assign(root, RepoGuard::WatchChain{});
    change();
    Access::startDrain(*guard);
    run(40, [&](int second) {
        if (second % 5 == 0)
            change();
    });
    EXPECT_TRUE(checks.empty());
    EXPECT_TRUE(state.lastChange.contains(root));
    EXPECT_TRUE(state.drain);
}

TEST_F(RepoDrainTest, SkippedAndUnadmittedRootsAreDropped) {
    auto& state = Access::state(*guard);
    // A skip of the whole Code folder, covering new projects.
    RepoSkip skip;
    skip.folder = home + "/Code";
    skip.coversNew = true;
    skip.folderID = RepoSkip::Identity::make(home + "/Code");
    if (!skip.folderID)
        GTEST_SKIP() << "no birth times on this volume";
    state.skipIDs = RepoSkips::Index({skip}, {});
    // Shows that the skip really covers the root, so a failure further down points to the drain
    // and not to the setup.
    ASSERT_TRUE(state.skipIDs.covers(root));
    change();
    Access::startDrain(*guard);
    run(5);
    EXPECT_TRUE(checks.empty());
    // The change is erased before admission is tested, so the root is dropped and not tried again
    // at each tick.
    EXPECT_TRUE(state.lastChange.empty());
    EXPECT_TRUE(state.firstChange.empty());
    EXPECT_FALSE(state.parked.contains(root));
}

// The judge starts at 3 s and sleeps until 8 s, so at 4 s the chain is still running. The reset
// falls inside that sleep, and the old drain wakes to a generation that is no longer its own.
TEST_F(RepoDrainTest, ResetDuringTheJudgeLeavesTheNewWatchAlone) {
    judgeTakes = std::chrono::seconds(5);
    change();
    Access::startDrain(*guard);
    run(4);
    ASSERT_EQ(checks.size(), 1u);
    auto& state = Access::state(*guard);
    ASSERT_TRUE(state.chains.contains(root));
    // The new watch: a reset, a new change and a drain of its own.
    Access::resetWatchState(*guard);
    const std::string other = home + "/Code/other";
    state.lastChange.insert_or_assign(other, clock.now());
    state.firstChange.insert_or_assign(other, clock.now());
    // An empty handle stands for the new watch's drain. No loop runs behind it, so the other root
    // stays pending unless the old drain touches it.
    state.drain = TaskHandle();
    // Runs to 10 s, past the end of the old judge at 8 s.
    run(6);
    // The old drain ended without parking, and left `drain` and the new
    // change alone.
    EXPECT_TRUE(state.drain.has_value());
    EXPECT_TRUE(state.lastChange.contains(other));
    EXPECT_FALSE(state.parked.contains(root));
    EXPECT_TRUE(state.chains.empty());
    EXPECT_EQ(checks.size(), 1u);
}

}  // namespace
}  // namespace tarnu
