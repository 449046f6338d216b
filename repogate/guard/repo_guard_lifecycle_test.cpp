#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "platform/log.h"
#include "repogate/guard/repo_watch_test_support.h"

namespace tarnu {
namespace {

using namespace watching_test;
using Access = RepoWatchingTestAccess;

class FailingShell final : public ZshIntegration {
  public:
    using ZshIntegration::ZshIntegration;
    void uninstall(ShellFeature) override {
        ++removals;
        throw std::runtime_error("hold stuck");
    }
    int removals = 0;
};

class RepoGuardLifecycleTest : public RepoFolderConsentTest {
  public:
    fs::path cacheFolder() const { return fs::path(home) / "cache" / "repo"; }
};

TEST_F(RepoGuardLifecycleTest, StartWaitsForTheGateAtMostItsWait) {
    fs::create_directories(cacheFolder());
    const int held = ::open((cacheFolder().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const auto guard = RepoGuard::make(init());
    bool done = false;
    const Instant began = clock.now();
    detach(
        [](std::shared_ptr<RepoGuard> g, bool& flag) -> Task<void> {
            co_await g->start(std::make_shared<NullSink>());
            flag = true;
        }(guard, done),
        executor);
    // The lock stays taken for 5 s; the clock moves in 10 ms steps.
    for (int step = 0; step < 500 && !done; ++step) {
        executor->runUntil([&] { return done || clock.pendingTimers() > 0; }, std::chrono::seconds(10));
        clock.advance(std::chrono::milliseconds(10));
    }
    executor->runUntil([&] { return done; }, std::chrono::seconds(10));
    ASSERT_TRUE(done);
    const Duration waited = clock.now() - began;
    EXPECT_GE(waited, std::chrono::seconds(2));
    EXPECT_LT(waited, std::chrono::milliseconds(2100));
    ::close(held);
    EXPECT_TRUE(Access::state(*guard).sink);
    std::ifstream token(cacheFolder().string() + ".gate");
    std::string text((std::istreambuf_iterator<char>(token)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9a-f]{32}\n?"))) << text;
    EXPECT_TRUE(guard->check().cache.lifecycle()->state().open);
}

TEST_F(RepoGuardLifecycleTest, StopClearsAccessAndReportsNotRunning) {
    sensor = std::make_shared<PushSensor>(SensorID::repoSnapshot);
    const auto guard = RepoGuard::make(init());
    started(*guard);
    auto& state = Access::state(*guard);
    EXPECT_TRUE(state.accessObservation);
    EXPECT_EQ(state.tasks.size(), 3u);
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

TEST_F(RepoGuardLifecycleTest, UninstallGoesOnPastAFailedHoldRemoval) {
    auto made = init();
    auto shell = std::make_shared<FailingShell>("/bin/tarnu-check", std::make_shared<LocalShellConfigFiles>(home),
                                                home, std::nullopt);
    made.shell = shell;
    const auto guard = RepoGuard::make(std::move(made));
    // Leftovers: a cache entry, so the cache is closed and set aside.
    fs::create_directories(cacheFolder());
    dir.write(fs::relative(cacheFolder() / "old.json", dir.path()).string(), "{}");
    log::Capture capture;
    finish(executor, guard->reconcileOff());
    EXPECT_EQ(shell->removals, 1);
    int failures = 0;
    for (const auto& entry : capture.entries())
        if (entry.message.starts_with("repo hold uninstall failed: "))
            ++failures;
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(fs::exists(cacheFolder()));
    EXPECT_FALSE(guard->check().cache.lifecycle()->state().open);

    // Once started in this run, reconciling removes nothing.
    started(*guard);
    runToEnd(executor, guard->stop());
    finish(executor, guard->reconcileOff());
    EXPECT_EQ(shell->removals, 1);
}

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
