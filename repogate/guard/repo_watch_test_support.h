/*
 * Sets up a RepoGuard whose surroundings a test controls and can watch. SetUp makes the home's
 * folders, init() builds the guard's Init from the fixture's fields, and started() runs the
 * guard's start to its end on the shared test executor. The callables in that Init write back into
 * the fixture, so a test prepares answers, downloads or onList and later reads judged, withdrawn
 * and listings.
 */
#pragma once
// The fixture of the watch's tests: a guard over a temporary home on one
// test executor and a test clock, with quiet sources and a recording sink.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "paste/integration/shell_config_files.h"
#include "repogate/guard/repo_guard.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

namespace tarnu {

// Reaches the guard's state; the tests run everything on one test executor.
struct RepoWatchingTestAccess {
    static auto& state(RepoGuard& guard) { return guard.state_; }
    // Starts a drain by hand under the current generation and stores its handle in the guard's own
    // state.
    static void startDrain(RepoGuard& guard) {
        guard.state_.drain = detach(guard.drainChanges(guard.state_.generation), guard.executor());
    }
    static void resetWatchState(RepoGuard& guard) { guard.resetWatchState(); }
    static void giveBackWhenQuiet(RepoGuard& guard) { guard.giveBackWhenQuiet(); }
    static void steps(RepoGuard& guard, RepoGuard::DrainSteps steps) {
        guard.drainStepsOverride_ = std::move(steps);
    }
};

namespace watching_test {

// Runs a task that also waits on other executors (the installers' actors)
// to its end: the test executor runs until it has ended, for at most 10 s.
inline void finish(const std::shared_ptr<TestExecutor>& executor, Task<void> task) {
    // The flag is shared because the wait below can give up after 10 s while the detached task
    // still lives and may yet store into it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The lambda captures nothing: parameters are moved into the coroutine's frame, while captures
    // would die with the temporary lambda before the task ends.
    detach(
        [](Task<void> inner, std::shared_ptr<std::atomic<bool>> flag) -> Task<void> {
            co_await std::move(inner);
            flag->store(true);
        }(std::move(task), done),
        executor);
    // A failed assertion leaves only this function, so the calling test runs on after a timeout.
    ASSERT_TRUE(executor->runUntil([&] { return done->load(); }, std::chrono::seconds(10))) << "the task did not end";
}

namespace fs = std::filesystem;
using Label = CheckupLocationLabel;
using RepoAccess::Unseen;
using testing::runToEnd;
using testing::TempDir;
using namespace std::chrono_literals;

// Reads find nothing and writes are dropped, so a RepoGitTemplate built on it neither sees nor
// changes the git configuration of the machine.
class NoGit final : public GitConfigAccess {
  public:
    std::optional<std::string> gitPath() const override { return std::nullopt; }
    std::optional<std::string> get(const std::string&) const override { return std::nullopt; }
    std::optional<std::string> getGlobalOwn(const std::string&) const override { return std::nullopt; }
    std::vector<std::string> getAllGlobalOwn(const std::string&) const override { return {}; }
    void setGlobal(const std::string&, const std::string&) const override {}
    void addGlobal(const std::string&, const std::string&) const override {}
    void unsetGlobal(const std::string&) const override {}
    void unsetGlobal(const std::string&, const std::string&) const override {}
};

class NullSink final : public GuardSink {
  public:
    Task<void> report(const ScanReport&, const GuardID&) override { co_return; }
    Task<void> notice(const GuardNotice&) override { co_return; }
};

class RepoFolderConsentTest : public ::testing::Test {
  public:
    void SetUp() override {
        // The path is made canonical because later checks compare it as text, such as the
        // Documents prefix in init().
        home = (fs::canonical(dir.path()) / "home").string();
        for (const char* folder : {"Code/app", "Documents/acme/proj", "Downloads/proj", "Desktop"})
            fs::create_directories(home + "/" + folder);
    }
    // A guard let go ends its own tasks; their last steps were posted here
    // and run before the executor goes.
    void TearDown() override { executor->runUntilIdle(); }

    // Each call builds a new cache, check and set of sources but shares defaults, sensor and
    // executor, so a second guard sees the folders chosen for the first. The callables hold this
    // fixture, so a guard must not outlive it.
    RepoGuard::Init init() {
        RepoVerdictCache cache(fs::path(home) / "cache" / "repo", [] { return std::optional<SymmetricKey>(); },
                               nullptr);
        RepoScanning scanning;
        // The project holding anything in Documents is Documents itself.
        scanning.root = [this](const FileURL& url) -> std::optional<FileURL> {
            // For example, home/Documents/acme/proj gives home/Documents, while home/Code/app has
            // no root.
            if (url.path().starts_with(home + "/Documents"))
                return FileURL::fromPath(home + "/Documents", true);
            return std::nullopt;
        };
        RepoCheck check(std::move(cache), std::move(scanning), *FileURL::fromPath(home, true),
                        [](std::string_view) { return std::vector<RepoTrigger>{}; });
        return RepoGuard::Init{
            .checkPath = "/bin/tarnu-check",
            .shell = std::make_shared<ZshIntegration>(
                "/bin/tarnu-check", std::make_shared<LocalShellConfigFiles>(home), home, std::nullopt),
            .gitTemplate = std::make_shared<RepoGitTemplate>("/bin/tarnu-check", std::make_shared<NoGit>(), home),
            .check = std::move(check),
            .changes = std::make_shared<QuietChanges>(),
            .flags = std::make_shared<QuietFlags>(),
            .defaults = defaults,
            .home = home,
            .sensor = sensor,
            .onJudged = [this](const std::string& root) { judged.push_back(root); },
            .onWithdrawn = [this](const std::vector<std::string>& roots) { withdrawn.push_back(roots); },
            .downloadsGranted = [this] { return downloads; },
            .lister =
                [this](const std::string& folder) {
                    ++listings;
                    // The hook is cleared before it runs, so a listing it causes does not call it
                    // again, and it may set a new one.
                    if (auto once = std::exchange(onList, nullptr))
                        once();
                    // Looked up after the hook, which can therefore still change the answer of
                    // this very listing. A folder without an entry counts 0.
                    const auto found = answers.find(folder);
                    return found == answers.end() ? 0 : found->second;
                },
            .target = executor,
            .clock = &clock,
        };
    }

    void choose(const std::vector<std::string>& folders) { defaults->set(RepoGuard::foldersKey, folders); }
    void started(RepoGuard& guard) { finish(executor, guard.start(std::make_shared<NullSink>())); }

    TempDir dir;
    std::string home;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    // Null unless a test sets it, and copied by init(), so it has to be set before that call.
    std::shared_ptr<PushSensor> sensor;
    // The guard gets only its address.
    TestClock clock;
    bool downloads = false;
    std::map<std::string, std::int32_t> answers;
    int listings = 0;
    // Called once, from inside the next listing.
    std::function<void()> onList;
    std::vector<std::string> judged;
    // One entry per call, so a test can tell one withdrawal of two roots from two withdrawals.
    std::vector<std::vector<std::string>> withdrawn;
};

}  // namespace watching_test
}  // namespace tarnu
