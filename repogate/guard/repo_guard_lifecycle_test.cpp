/*
 * Drives the guard's start, stop, release and removal with a clock and an executor that the test
 * moves by hand, then checks the guard's inner state, the folders on disk and the log. Each test
 * builds its guard from init(), swapping in its own shell, streams or sensor where it needs to
 * watch a part. Coroutines advance only while the executor is run, and sleeping ones only once the
 * clock is advanced, so the order of those two calls is part of each test.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "platform/log.h"
#include "repogate/guard/repo_watch_test_support.h"

namespace tarnu {
namespace {

using namespace watching_test;
using Access = RepoWatchingTestAccess;

// A shell whose hold removal fails. The count goes up before the throw, so failed attempts are
// counted too.
class FailingShell final : public ZshIntegration {
  public:
    using ZshIntegration::ZshIntegration;
    void uninstall(ShellFeature) override {
        ++removals;
        throw std::runtime_error("hold stuck");
    }
    int removals = 0;
};

// Change and flag sources that keep the producer side of every stream they
// hand out, to show whether the guard's watch let go of them.
class KeptStreams final : public FolderChangeSource, public RepoFlagSource {
  public:
    // The kept producer outlives the guard's stream, so the test can still ask it whether the
    // reading side has ended.
    AsyncStream<std::vector<std::string>> changes(const std::vector<std::string>&) const override {
        auto made = AsyncStream<std::vector<std::string>>::make(Buffering::unbounded());
        changeProducers.push_back(made.producer);
        return std::move(made.stream);
    }
    AsyncStream<std::string> flagged() const override {
        auto made = AsyncStream<std::string>::make(Buffering::unbounded());
        flagProducers.push_back(made.producer);
        return std::move(made.stream);
    }
    // Mutable because the source interfaces hand out streams from const methods.
    mutable std::vector<AsyncStream<std::vector<std::string>>::Producer> changeProducers;
    mutable std::vector<AsyncStream<std::string>::Producer> flagProducers;
};

class RepoGuardLifecycleTest : public RepoFolderConsentTest {
  public:
    fs::path cacheFolder() const { return fs::path(home) / "cache" / "repo"; }
};

TEST_F(RepoGuardLifecycleTest, StartWaitsForTheGateAtMostItsWait) {
    fs::create_directories(cacheFolder());
    // flock belongs to the open file, not to the process, so this descriptor shuts out the guard's
    // own open of the same lock file. The lock lies beside the cache folder, not in it.
    const int held = ::open((cacheFolder().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const auto guard = RepoGuard::make(init());
    bool done = false;
    const Instant began = clock.now();
    // The lambda captures nothing on purpose: its temporary is gone after this statement while the
    // coroutine goes on. The guard and the flag are parameters, which live in the coroutine frame.
    detach(
        [](std::shared_ptr<RepoGuard> g, bool& flag) -> Task<void> {
            co_await g->start(std::make_shared<NullSink>());
            flag = true;
        }(guard, done),
        executor);
    // The lock stays taken for 5 s; the clock moves in 10 ms steps.
    for (int step = 0; step < 500 && !done; ++step) {
        // The clock may move only once the start is waiting on a timer or is done. Advancing
        // earlier would use up time before the wait began and blur the measured duration.
        executor->runUntil([&] { return done || clock.pendingTimers() > 0; }, std::chrono::seconds(10));
        clock.advance(std::chrono::milliseconds(10));
    }
    executor->runUntil([&] { return done; }, std::chrono::seconds(10));
    ASSERT_TRUE(done);
    const Duration waited = clock.now() - began;
    // The gate wait is 2 s, about 200 steps of 10 ms. The 100 ms above it leave room for whole
    // steps, and an end near 5 s would mean the start had waited for the lock itself.
    EXPECT_GE(waited, std::chrono::seconds(2));
    EXPECT_LT(waited, std::chrono::milliseconds(2100));
    ::close(held);
    // The lock was never given up during the start, so the sink, the token and the open cache show
    // that a missed gate does not stop it.
    EXPECT_TRUE(Access::state(*guard).sink);
    std::ifstream token(cacheFolder().string() + ".gate");
    std::string text((std::istreambuf_iterator<char>(token)), std::istreambuf_iterator<char>());
    // 32 lower-case hex digits, a newline after them or not.
    const std::string digits = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    EXPECT_TRUE(digits.size() == 32 && digits.find_first_not_of("0123456789abcdef") == std::string::npos) << text;
    EXPECT_TRUE(guard->check().cache.lifecycle()->state().open);
}

TEST_F(RepoGuardLifecycleTest, StopClearsAccessAndReportsNotRunning) {
    sensor = std::make_shared<PushSensor>(SensorID::repoSnapshot);
    const auto guard = RepoGuard::make(init());
    started(*guard);
    auto& state = Access::state(*guard);
    EXPECT_TRUE(state.accessObservation);
    EXPECT_EQ(state.tasks.size(), 3u);
    // Put in by hand so that stop() has an entry to clear; an empty map would prove nothing.
    state.folderRetryProjects[home + "/Code/app"] = {};
    runToEnd(executor, guard->stop());
    EXPECT_FALSE(state.sink);
    EXPECT_FALSE(state.sight);
    EXPECT_FALSE(state.accessObservation);
    EXPECT_TRUE(state.folderRetryProjects.empty());
    EXPECT_TRUE(state.tasks.empty());
    const SensorScope everywhere{.roots = {*CanonicalPath::make("/")}, .columns = {}};
    EXPECT_EQ(runToEnd(executor, sensor->coverage(everywhere)),
              Coverage::unavailable(CoverageGap::Reason::notRunning));
    // The legacy sweep found no cache folder: done for good.
    EXPECT_EQ(defaults->boolean(RepoGuard::legacySweptKey), true);
}

// Each case leaves one sleeping drain and two open streams, then drops the test's reference. A
// task holding the guard strongly across its sleep would keep it alive, and `weak` would not
// expire.
TEST_F(RepoGuardLifecycleTest, ALetGoGuardIsFreedAndItsOwnTasksEnd) {
    struct Case {
        const char* name;
        bool stopFirst;
    };
    for (const Case& c : {Case{"stopped, then let go", true}, Case{"let go while it runs", false}}) {
        SCOPED_TRACE(c.name);
        const auto streams = std::make_shared<KeptStreams>();
        auto made = init();
        made.changes = streams;
        made.flags = streams;
        auto guard = RepoGuard::make(std::move(made));
        started(*guard);
        // A change waits for the drain, which sleeps out its tick.
        Access::state(*guard).lastChange.insert_or_assign(home + "/Code/app", clock.now());
        Access::startDrain(*guard);
        executor->runUntilIdle();
        // Shows that the drain really sleeps. Without this, the zero timers expected at the end
        // could hold trivially.
        ASSERT_EQ(clock.pendingTimers(), 1u);
        if (c.stopFirst)
            runToEnd(executor, guard->stop());
        const std::weak_ptr<RepoGuard> weak = guard;
        guard.reset();
        // Ended tasks are unwound by the executor, so it has to run once more before timers and
        // producers are looked at.
        executor->runUntilIdle();
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(clock.pendingTimers(), 0u);
        ASSERT_EQ(streams->changeProducers.size(), 1u);
        ASSERT_EQ(streams->flagProducers.size(), 1u);
        EXPECT_TRUE(streams->changeProducers.front().isTerminated());
        EXPECT_TRUE(streams->flagProducers.front().isTerminated());
    }
}

TEST_F(RepoGuardLifecycleTest, UninstallGoesOnPastAFailedHoldRemoval) {
    auto made = init();
    auto shell = std::make_shared<FailingShell>("/bin/tarnu-check", std::make_shared<LocalShellConfigFiles>(home),
                                                home, std::nullopt);
    made.shell = shell;
    const auto guard = RepoGuard::make(std::move(made));
    // Leftovers: a cache entry, so the cache is closed and set aside.
    fs::create_directories(cacheFolder());
    dir.write(fs::relative(cacheFolder() / "old.json", dir.path()).string(), "{}");
    // The capture must exist before the removal runs, or the failure message would be missed.
    log::Capture capture;
    finish(executor, guard->reconcileOff());
    EXPECT_EQ(shell->removals, 1);
    int failures = 0;
    for (const auto& entry : capture.entries())
        if (entry.message.starts_with("repo hold uninstall failed: "))
            ++failures;
    EXPECT_EQ(failures, 1);
    // The cache removal comes through although the hold removal threw, so one failed part does not
    // stop the others.
    EXPECT_FALSE(fs::exists(cacheFolder()));
    EXPECT_FALSE(guard->check().cache.lifecycle()->state().open);

    // Once started in this run, reconciling removes nothing.
    started(*guard);
    // stop() clears the sink, so only the `acted` flag set by the start can hold back the second
    // reconcileOff. The removal count staying at 1 shows that it does.
    runToEnd(executor, guard->stop());
    finish(executor, guard->reconcileOff());
    EXPECT_EQ(shell->removals, 1);
}

// While the sink is set, closeCache() answers false and the folder stays. After stop() the same
// call closes the cache, sets it aside and sweeps it away.
TEST_F(RepoGuardLifecycleTest, ForgettingWaitsForAStoppedGuard) {
    const auto guard = RepoGuard::make(init());
    fs::create_directories(cacheFolder());
    started(*guard);
    finish(executor, guard->forgetEverything());
    EXPECT_TRUE(fs::exists(cacheFolder()));
    runToEnd(executor, guard->stop());
    finish(executor, guard->forgetEverything());
    EXPECT_FALSE(fs::exists(cacheFolder()));
}

}  // namespace
}  // namespace tarnu
