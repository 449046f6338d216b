/*
 * Drives a real repository guard through construction, start, stop and turning off, with quiet
 * sources, in-memory settings and a temporary home. Guard tasks run on one test executor and
 * sleeps use a test clock, so a test decides when work proceeds and can look at the guard's state
 * between steps. The fixture's init() supplies a complete configuration that a test may alter
 * before it makes the guard. Separate groups cover the answer shared by several waiters and the
 * listing of candidate folders on a real directory tree.
 */
#include "repogate/guard/repo_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "core/async/continuation.h"
#include "core/base/identity.h"
#include "paste/integration/shell_config_files.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"
#include "repogate/guard/repo_watch_test_support.h"

namespace tarnu {

// Reaches the guard's state, which only its executor touches: the tests run
// everything on one test executor, so nothing else runs meanwhile.
struct RepoGuardTestAccess {
    // Hands out the live state by reference: tests read it after a step and also plant entries in
    // it before one.
    static RepoGuard::State& state(RepoGuard& guard) { return guard.state_; }
    static void storeTrustContext(RepoGuard& guard, const Uuid& id,
                                  RepoGuard::TrustContext context) {
        guard.storeTrustContext(id, std::move(context));
    }
};

namespace {

namespace fs = std::filesystem;
using testing::runToEnd;
using testing::TempDir;

// Stands in for the zsh integration and records removals instead of touching shell files. With
// fails set, a removal throws, which lets a test see how the guard goes on after an error.
class CountingShell final : public ZshIntegration {
  public:
    using ZshIntegration::ZshIntegration;
    void uninstall(ShellFeature feature) override {
        // Recorded before the throw, so a failing removal still counts and a test can wait for it.
        uninstalled.push_back(feature);
        if (fails)
            throw std::runtime_error("no");
    }
    std::vector<ShellFeature> uninstalled;
    bool fails = false;
};

// A git access without a git program (the template's removal has nothing to
// take out) and a sink that keeps nothing.
using watching_test::NoGit;
using watching_test::NullSink;

// Holds what a guard is built from. The guard gets a raw pointer to clock, so it must not outlive
// the fixture; the tests keep their guards local to the test body, which ends before the fixture's
// members go.
class RepoGuardTest : public ::testing::Test {
  public:
    void SetUp() override {
        // Links in the temporary path are resolved first, so paths built from home can be compared
        // as text with those the guard returns.
        home = fs::canonical(dir.path()) / "home";
        fs::create_directories(home);
        shell = std::make_shared<CountingShell>(
            "/bin/tarnu-check", std::make_shared<LocalShellConfigFiles>(home), home);
    }
    // A guard let go ends its own tasks; their last steps run here.
    void TearDown() override { executor->runUntilIdle(); }

    // Builds a new cache object over the same folder on every call. Its key source answers with no
    // key, and the last argument reports no triggers for any input.
    RepoCheck check() const {
        RepoVerdictCache cache(
            home / "cache" / "repo", [] { return std::optional<SymmetricKey>(); }, nullptr);
        return RepoCheck(std::move(cache), RepoScanning{}, *FileURL::fromPath(home.string(), true),
                         [](std::string_view) { return std::vector<RepoTrigger>{}; });
    }

    // Returns a fresh configuration each time, but the shell, defaults, executor and clock in it
    // are shared. Two guards made in one test therefore see the same saved settings.
    RepoGuard::Init init() {
        return RepoGuard::Init{
            .checkPath = "/bin/tarnu-check",
            .shell = shell,
            .gitTemplate = std::make_shared<RepoGitTemplate>("/bin/tarnu-check",
                                                             std::make_shared<NoGit>(), home),
            .check = check(),
            .changes = std::make_shared<QuietChanges>(),
            .flags = std::make_shared<QuietFlags>(),
            .defaults = defaults,
            .home = home.string(),
            .downloadsGranted = [] { return false; },
            .lister = [](const std::string&) { return 0; },
            .target = executor,
            .clock = &clock,
        };
    }

    std::shared_ptr<RepoGuard> make() { return RepoGuard::make(init()); }

    TempDir dir;
    fs::path home;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<CountingShell> shell;
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    TestClock clock;
};

TEST_F(RepoGuardTest, IdentityForTheHost) {
    const auto guard = make();
    EXPECT_EQ(guard->id(), GuardID::repo());
    EXPECT_EQ(guard->id().rawValue, "repo");
    EXPECT_EQ(guard->requirements(),
              (std::vector<GuardRequirement>{GuardRequirement::shellIntegration(),
                                             GuardRequirement::gitTemplate()}));
    // Before any start, and through every protocol it serves.
    EXPECT_TRUE(guard->hasCheckup());
    // Called through the base type, as a host that knows just TarnuGuard would call it.
    EXPECT_TRUE(static_cast<TarnuGuard&>(*guard).hasCheckup());
    // The cast starts from the base pointer, so it finds the second protocol only if the guard's
    // own class implements it.
    EXPECT_NE(dynamic_cast<FolderScopedCheckup*>(static_cast<TarnuGuard*>(guard.get())), nullptr);
    EXPECT_NE(dynamic_cast<RepoProjectRechecking*>(static_cast<TarnuGuard*>(guard.get())), nullptr);
    EXPECT_EQ(RepoGuard::maximumHeldRecoveryRoots, 400);
}

// Fixes the starting point that the lifecycle tests count from: generation 0, no sink and no
// tasks. The trust activation begins at the same generation and is already open before the first
// start.
TEST_F(RepoGuardTest, MadeStopped) {
    const auto guard = make();
    auto& state = RepoGuardTestAccess::state(*guard);
    EXPECT_FALSE(state.sink);
    EXPECT_TRUE(state.tasks.empty());
    EXPECT_EQ(state.generation, 0);
    EXPECT_FALSE(state.acted);
    EXPECT_EQ(state.trustContextCapacity, 512);
    EXPECT_EQ(state.accessRevision, 0u);
    ASSERT_TRUE(state.probe);
    EXPECT_EQ(state.probe->limit, 8192);
    EXPECT_EQ(state.externalLimit, ExternalFlagLimit{});
    EXPECT_EQ(guard->trustActivation()->state().generation, 0);
    EXPECT_TRUE(guard->trustActivation()->state().open);
    EXPECT_EQ(guard->stampedMemo()->size(), 0u);
    // The guard's lifecycle is its own, not the verdict cache's.
    EXPECT_NE(guard->trustActivation(), guard->check().cache.lifecycle());
    EXPECT_EQ(guard->timing(), RepoGuard::Timing{});
}

TEST_F(RepoGuardTest, BuildsWhatIsNotGiven) {
    auto bare = init();
    // With shell and template left null, make() has to build its own from the check path and the
    // home; the checks below read those two inputs back from the result.
    bare.shell = nullptr;
    bare.gitTemplate = nullptr;
    const auto guard = RepoGuard::make(std::move(bare));
    ASSERT_TRUE(guard->shell());
    ASSERT_TRUE(guard->template_());
    EXPECT_EQ(guard->template_()->checkPath(), "/bin/tarnu-check");
    EXPECT_EQ(guard->template_()->gitFolder(), home / RepoGitTemplate::directory());
    // Unlike the shell and the template, missing editors stay missing.
    EXPECT_FALSE(guard->editors());

    // Another home than the user's: git sees that folder's files only.
    const auto* other = dynamic_cast<const LocalGitConfig*>(guard->globalConfig().get());
    ASSERT_NE(other, nullptr);
    const LocalGitConfig::Environment overrides = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", home.string() + "/.config"},
        {"GIT_CONFIG_GLOBAL", home.string() + "/.gitconfig"},
        {"GIT_CONFIG_NOSYSTEM", "1"},
    };
    // Asks for these four entries without forbidding others, so further variables in the
    // environment do not fail the test.
    for (const auto& [key, value] : overrides) {
        ASSERT_TRUE(other->environment().contains(key)) << key;
        EXPECT_EQ(other->environment().at(key), value) << key;
    }

    // The user's own home, spelled with a trailing "/": no overrides.
    auto own = init();
    // The added "/" makes the text differ from the user's home while the folder is the same, so a
    // plain comparison of the two texts would wrongly add the overrides.
    own.home = TarnuIdentity::homeFolder().string() + "/";
    const auto mine = RepoGuard::make(std::move(own));
    const auto* same = dynamic_cast<const LocalGitConfig*>(mine->globalConfig().get());
    ASSERT_NE(same, nullptr);
    // The reference is a config built with no overrides, which keeps the check independent of the
    // variables of the machine that runs it.
    EXPECT_EQ(same->environment(), LocalGitConfig({}, std::nullopt).environment());
    EXPECT_FALSE(same->environment().contains("GIT_CONFIG_NOSYSTEM"));

    // A given access is kept.
    auto given = init();
    const auto access = std::make_shared<NoGit>();
    given.globalConfig = access;
    EXPECT_EQ(RepoGuard::make(std::move(given))->globalConfig(), access);
}

TEST_F(RepoGuardTest, SavedFolders) {
    // Code is created and Downloads is not, yet both are expected among the defaults.
    fs::create_directories(home / "Code");
    const std::vector<std::string> defaultsOfHome = {(home / "Code").string(),
                                                     (home / "Downloads").string()};
    struct Case {
        std::string name;
        std::optional<nlohmann::json> saved;
        std::vector<std::string> want;
    };
    // The defaults stand in when nothing is saved or the value is not a list. Any list replaces
    // them, even one that ends up empty: [3] gives no folders, not Code and Downloads. Within a
    // list, entries that are not absolute path texts are dropped one by one, and the rest keep
    // their order and spelling, so "/a/../c" is not shortened.
    const std::vector<Case> cases = {
        {"nothing saved", std::nullopt, defaultsOfHome},
        {"not a list", nlohmann::json("/w"), defaultsOfHome},
        {"an item that is no text is dropped", nlohmann::json::array({"/w", 3, nullptr, "/v"}), {"/w", "/v"}},
        {"no text at all is no folders", nlohmann::json::array({3}), {}},
        {"an empty list is no folders", nlohmann::json::array(), {}},
        {"kept as written, in order",
         nlohmann::json::array({"/b/", "/a/../c", "/a"}),
         {"/b/", "/a/../c", "/a"}},
        {"no folder in a relative entry", nlohmann::json::array({"rel/x", "", "/a"}), {"/a"}},
    };
    for (const auto& c : cases) {
        // A new store per case, so no saved value carries over into the row where nothing is
        // saved.
        MemoryUserDefaults store;
        if (c.saved)
            store.set(RepoGuard::foldersKey, *c.saved);
        EXPECT_EQ(RepoGuard::savedFolders(store, home.string()), c.want) << c.name;
    }
    // The same reading through a guard, which takes its folders from the defaults it was given.
    defaults->set(RepoGuard::foldersKey, nlohmann::json::array({"/x"}));
    EXPECT_EQ(make()->folders(), std::vector<std::string>{"/x"});
}

TEST_F(RepoGuardTest, SkipIndexAtConstruction) {
    fs::create_directories(home / "Code");
    const std::string code = (home / "Code").string();
    // The file identity under which the second skip's project root is expected in the index.
    const RepoSkip::Identity root{.dev = 1, .ino = 77, .birth = 5, .birthNanos = 6};
    // Two kinds of skip are saved: one covers the whole Code folder, including new projects, and
    // names no roots; the other covers no folder but names one root by identity. The first should
    // land in covered and the second in ids.
    RepoSkips::save(
        {RepoSkip{.folder = code, .roots = {}, .coversNew = true, .folderID = std::nullopt},
         RepoSkip{.folder = "/elsewhere",
                  .roots = {{.path = "/elsewhere/p", .id = root}},
                  .coversNew = false,
                  .folderID = std::nullopt}},
        *defaults);

    // codeCovered tells whether the covering skip on Code is expected in force, which depends on
    // whether Code is among the watched folders.
    struct Case {
        std::string name;
        std::optional<nlohmann::json> folders;
        bool codeCovered;
    };
    // A covering skip on a watched folder is out of force: the default
    // folders stand in only while nothing is saved.
    const std::vector<Case> cases = {
        {"defaults hold Code", std::nullopt, false},
        {"an empty saved list holds nothing", nlohmann::json::array(), true},
        {"saved Code", nlohmann::json::array({code}), false},
        {"saved another folder", nlohmann::json::array({(home / "other").string()}), true},
    };
    for (const auto& c : cases) {
        if (c.folders) {
            defaults->set(RepoGuard::foldersKey, *c.folders);
        } else {
            // Removing the key differs from saving an empty list: without the key the defaults
            // apply and hold Code, so the covering skip drops out; with an empty list nothing is
            // watched and it stays.
            defaults->remove(RepoGuard::foldersKey);
        }
        // The index under test is the one built at construction, so a new guard is made after each
        // change of the saved folders.
        const auto guard = make();
        const auto& index = RepoGuardTestAccess::state(*guard).skipIDs;
        EXPECT_EQ(index.covered.size(), c.codeCovered ? 1u : 0u) << c.name;
        // The skip by root identity is the same in every row, as the watched folders affect just
        // the covering skip.
        EXPECT_EQ(index.ids.size(), 1u) << c.name;
        EXPECT_EQ(index.ids.at(root), "/elsewhere") << c.name;
    }

    // Under folder approvals the index starts empty, skips saved or not.
    auto approving = init();
    // Set by the approvals callback, to show that construction does not call it. Asking is left
    // until later.
    bool asked = false;
    approving.folderApprovals = [&asked] {
        asked = true;
        return std::set<CheckupLocationLabel>{CheckupLocationLabel::documents};
    };
    const auto guard = RepoGuard::make(std::move(approving));
    EXPECT_TRUE(RepoGuardTestAccess::state(*guard).skipIDs.empty());
    EXPECT_FALSE(asked);
}

// The contexts differ just in their activation, which lets a test tell a replaced context from the
// one it replaced.
RepoGuard::TrustContext trustContext(const RepoCheck& check, std::int64_t activation) {
    return RepoGuard::TrustContext{
        .verdict = RepoVerdict::make({.root = *FileURL::fromPath("/p", true)}),
        .rootID = std::nullopt,
        .targetID = std::nullopt,
        .activation = activation,
        .check = check,
        .limit = nullptr,
    };
}

// Spreads n over the first four bytes, lowest byte first, so different numbers give different ids.
// For example, 512 becomes 0, 2, 0, 0; its low byte equals that of 0, and the second byte tells
// them apart.
Uuid uuid(std::uint32_t n) {
    Uuid out;
    for (int i = 0; i < 4; ++i)
        out.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return out;
}

// Contexts live in a map with a separate list for their order, and the two must stay in step.
// Storing ids 0 to 512 makes 513 entries for a capacity of 512, so id 0 goes and id 1 becomes the
// oldest.
TEST_F(RepoGuardTest, TrustContextsKeepTheNewest) {
    const auto guard = make();
    auto& state = RepoGuardTestAccess::state(*guard);
    for (std::uint32_t n = 0; n < 513; ++n)
        RepoGuardTestAccess::storeTrustContext(*guard, uuid(n), trustContext(guard->check(), n));
    EXPECT_EQ(state.trustOrder.size(), 512u);
    EXPECT_EQ(state.trustContexts.size(), 512u);
    EXPECT_FALSE(state.trustContexts.contains(uuid(0)));
    EXPECT_EQ(state.trustOrder.front(), uuid(1));
    EXPECT_EQ(state.trustOrder.back(), uuid(512));
    // The sizes are equal, so finding every listed id in the map shows that eviction removed the
    // same entry from both.
    for (const Uuid& id : state.trustOrder)
        EXPECT_TRUE(state.trustContexts.contains(id));

    // A repeated id replaces its context and evicts nothing.
    RepoGuardTestAccess::storeTrustContext(*guard, uuid(5), trustContext(guard->check(), 99));
    EXPECT_EQ(state.trustContexts.size(), 512u);
    EXPECT_EQ(state.trustContexts.at(uuid(5)).activation, 99);
    EXPECT_TRUE(state.trustContexts.contains(uuid(1)));

    // A smaller capacity is honoured at the next store.
    state.trustContextCapacity = 2;
    // One store has to evict many entries here: 512 are held, one is added, and two may remain.
    RepoGuardTestAccess::storeTrustContext(*guard, uuid(1000), trustContext(guard->check(), 0));
    // Id 512 survives next to the new one, so replacing the context of id 5 did not move it to the
    // newest place; otherwise 5 would stand here.
    EXPECT_EQ(state.trustOrder, (std::vector<Uuid>{uuid(512), uuid(1000)}));
    EXPECT_EQ(state.trustContexts.size(), 2u);
}

// Fills the state by hand with entries of two kinds, then stops and starts the guard. What belongs
// to one watch must be gone, while what was already raised, counted or remembered for trust must
// remain.
TEST_F(RepoGuardTest, StopAndStartResetOnlyTheWatch) {
    const auto guard = make();
    auto& state = RepoGuardTestAccess::state(*guard);
    const std::string root = "/w/p";
    state.raised[root] = RepoGuard::Raised{};
    state.lastRaisedEarly[root] = RepoGuard::Raised{};
    state.raisedEarly.insert(root);
    state.scanReasons[RepoScanReason::noEntry] = 3;
    RepoGuardTestAccess::storeTrustContext(*guard, uuid(1), trustContext(guard->check(), 0));
    state.externalLimit.recent.push_back(clock.now());
    state.chains[root] = RepoGuard::WatchChain{.started = clock.now()};
    state.parked[root] = RepoGuard::ParkedRoot{};
    state.completing.push_back({root, RepoGuard::CompletionOwner::watch()});
    state.firstChange[root] = clock.now();
    state.lastChange[root] = clock.now();
    // The clock is never advanced, so this sleep can end only by cancellation. The clock is passed
    // as an argument because a capture would die with the temporary lambda while the coroutine is
    // still suspended.
    const TaskHandle drain = detach(
        [](TaskClock& c) -> Task<void> { co_await sleepFor(c, std::chrono::hours(1)); }(clock),
        executor);
    state.drain = drain;
    // The same task is held in both places, as the drain and in the list of tasks.
    state.tasks.push_back(drain);

    // The stop runs to its end before the start begins, so the two changes of generation cannot
    // interleave.
    runToEnd(executor, guard->stop());
    watching_test::finish(executor, guard->start(std::make_shared<NullSink>()));

    EXPECT_TRUE(drain.isCancelled());
    // The stop raises the generation from 0 to 1 and the start to 2. The trust activation has to
    // move in step with it.
    EXPECT_EQ(state.generation, 2);
    EXPECT_EQ(guard->trustActivation()->state().generation, 2);
    EXPECT_TRUE(state.sink);
    EXPECT_TRUE(state.acted);
    // Chains, parked roots, completions and change times describe the watch that ended; carried
    // over, they would make the new watch act on old changes.
    EXPECT_TRUE(state.chains.empty());
    EXPECT_TRUE(state.parked.empty());
    EXPECT_TRUE(state.completing.empty());
    EXPECT_TRUE(state.displayTargets.empty());
    EXPECT_TRUE(state.firstChange.empty());
    EXPECT_TRUE(state.lastChange.empty());
    // The new watch's pump, batch consumer and flag consumer.
    EXPECT_EQ(state.tasks.size(), 3u);
    // The cancelled drain must also be let go, not just cancelled.
    EXPECT_FALSE(state.drain);
    EXPECT_FALSE(state.completer);
    // These entries outlast the watch: a restart neither forgets what was raised nor resets the
    // scan counts, the trust contexts or the recent external flags.
    EXPECT_EQ(state.raised.size(), 1u);
    EXPECT_EQ(state.lastRaisedEarly.size(), 1u);
    EXPECT_EQ(state.raisedEarly.size(), 1u);
    EXPECT_EQ(state.scanReasons.at(RepoScanReason::noEntry), 3);
    EXPECT_EQ(state.trustContexts.size(), 1u);
    EXPECT_EQ(state.externalLimit.recent.size(), 1u);

    runToEnd(executor, guard->stop());
    EXPECT_FALSE(state.sink);
    // Stopping counts as a change of generation too, so the number goes on to 3 and does not fall
    // back.
    EXPECT_EQ(state.generation, 3);
}

// Dropping the last reference to a guard that was never stopped must cancel the tasks in its list.
TEST_F(RepoGuardTest, GoesAndCancelsItsTasks) {
    auto guard = make();
    const TaskHandle task =
        detach([](TaskClock& c) -> Task<void> { co_await sleepFor(c, std::chrono::hours(1)); }(clock), executor);
    RepoGuardTestAccess::state(*guard).tasks.push_back(task);
    // Expires once no owner is left, which shows that nothing else, such as a stored callback,
    // keeps the guard alive.
    const std::weak_ptr<RepoGuard> gone = guard;
    guard.reset();
    EXPECT_TRUE(gone.expired());
    // Its own tasks end with it rather than outlive it.
    EXPECT_TRUE(task.isCancelled());
    // Cancellation only marks the task; it needs a turn on the executor to leave its sleep and
    // finish.
    executor->runUntilIdle();
    EXPECT_TRUE(task.isFinished());
    // The cancelled sleep must also have withdrawn its timer from the clock.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(RepoGuardTest, TurnedOffUndoesOnlyAStoppedGuard) {
    const auto guard = make();
    watching_test::finish(executor, guard->start(std::make_shared<NullSink>()));
    // The guard is running, so the call has to return without removing anything.
    runToEnd(executor, guard->turnedOff());
    EXPECT_TRUE(shell->uninstalled.empty());

    runToEnd(executor, guard->stop());
    // Runs the executor until at least n removals are recorded, and reports whether that happened
    // within the limit.
    const auto undone = [&](std::size_t n) {
        return executor->runUntil([&] { return shell->uninstalled.size() >= n; },
                                  std::chrono::seconds(10));
    };
    detach(guard->turnedOff(), executor);
    ASSERT_TRUE(undone(1));
    EXPECT_EQ(shell->uninstalled, std::vector<ShellFeature>{ShellFeature::repo});
    // Once per call; a failing removal does not stop the next parts.
    shell->fails = true;
    detach(guard->turnedOff(), executor);
    ASSERT_TRUE(undone(2));
    // The removal is recorded before it throws, so reaching two does not mean the undo is over.
    // This waits until the guard has cleared its running undo.
    executor->runUntil([&] { return !RepoGuardTestAccess::state(*guard).undoing; },
                       std::chrono::seconds(10));
    EXPECT_FALSE(RepoGuardTestAccess::state(*guard).undoing);
}

TEST_F(RepoGuardTest, UndoesOneAtATime) {
    const auto guard = make();
    auto& state = RepoGuardTestAccess::state(*guard);
    // Holds one suspended hook per undo that has begun, so its size tells how many got that far.
    std::vector<Continuation<void>> gates;
    // Suspends each undo before it removes anything, until the test resumes its gate.
    state.beforeUndo = [&gates]() -> Task<void> {
        co_await withContinuation<void>(
            [&gates](Continuation<void> c) { gates.push_back(std::move(c)); });
    };
    std::atomic<int> ended = 0;
    // Takes the guard by value, so the coroutine keeps it alive while it waits, and counts only
    // after turnedOff() has returned.
    auto turnOff = [](std::shared_ptr<RepoGuard> g, std::atomic<int>& count) -> Task<void> {
        co_await g->turnedOff();
        ++count;
    };
    detach(turnOff(guard, ended), executor);
    detach(turnOff(guard, ended), executor);
    executor->runUntilIdle();
    // The second waits for the first's answer before its own hook runs.
    ASSERT_EQ(gates.size(), 1u);
    gates[0].resume();
    // Letting the first undo go on is what allows the second to reach its hook; by then exactly
    // one removal has happened.
    ASSERT_TRUE(executor->runUntil([&] { return gates.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(shell->uninstalled.size(), 1u);
    gates[1].resume();
    ASSERT_TRUE(executor->runUntil([&] { return ended == 2; }, std::chrono::seconds(10)));
    // The second call is not folded into the first: two calls make two removals, one after the
    // other.
    EXPECT_EQ(shell->uninstalled.size(), 2u);
    EXPECT_FALSE(state.undoing);
}

// Calls the guard's protocols without a start, so each has to answer from a guard with no sink and
// no watch.
TEST_F(RepoGuardTest, ProtocolAnswersOnAStoppedGuard) {
    const auto guard = make();
    // Nothing to walk: one read summary, nothing checked.
    const CheckupResult full = runToEnd(executor, guard->checkup());
    EXPECT_EQ(full.checked, 0);
    EXPECT_EQ(full.skipped, 0);
    EXPECT_TRUE(full.readSummaries.contains(GuardID::repo()));
    // No labels, and no folder approvals: answered at once, nothing read.
    const CheckupResult scoped = runToEnd(executor, guard->checkup(std::set<CheckupLocationLabel>{}));
    // An empty scope counts as incomplete with this guard listed as partly done, so it cannot be
    // taken for a full checkup that found nothing.
    EXPECT_TRUE(scoped.incomplete);
    EXPECT_EQ(scoped.partly, CheckupResult::GuardSet{GuardID::repo()});
    EXPECT_TRUE(scoped.readSummaries.empty());
    // A project that cannot be read still gets an answer: an unreadable outcome and no notices,
    // not an error.
    const auto rechecked = runToEnd(executor, guard->recheckProject(*FileURL::fromPath("/p", true)));
    EXPECT_TRUE(rechecked.notices.empty());
    EXPECT_EQ(rechecked.outcome, RepoProjectCheck::Outcome::unreadable());
}

TEST(RepoGuardPendingAnswer, EveryWaiterGetsTheOneAnswer) {
    const auto executor = std::make_shared<TestExecutor>();
    // Empty until the task has run far enough to suspend; then it holds the continuation that
    // decides the answer.
    std::optional<Continuation<int>> gate;
    auto pending = PendingAnswer<int>::start(
        [](std::optional<Continuation<int>>& g) -> Task<int> {
            co_return co_await withContinuation<int>(
                [&g](Continuation<int> c) { g.emplace(std::move(c)); });
        }(gate),
        executor);
    std::vector<int> got;
    auto wait = [](std::shared_ptr<PendingAnswer<int>> p, std::vector<int>& out) -> Task<void> {
        out.push_back(co_await p->value());
    };
    // Both waiters arrive before there is an answer, so one resume has to serve two suspended
    // coroutines.
    detach(wait(pending, got), executor);
    detach(wait(pending, got), executor);
    executor->runUntilIdle();
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(pending->isFinished());
    // Shows that the task itself was started; resuming an empty optional would be undefined.
    ASSERT_TRUE(gate);
    gate->resume(7);
    executor->runUntilIdle();
    EXPECT_EQ(got, (std::vector<int>{7, 7}));
    // A waiter after the end is answered at once.
    EXPECT_EQ(runToEnd(executor, pending->value()), 7);

    auto failing = PendingAnswer<int>::start(
        []() -> Task<int> {
            throw std::runtime_error("lost");
            // Never reached, but its presence makes the lambda a coroutine. Without it the
            // exception would leave the call itself and not be stored in the task.
            co_return 0;
        }(),
        executor);
    EXPECT_THROW(runToEnd(executor, failing->value()), std::runtime_error);
    // Asked a second time on purpose: a stored failure is thrown to every caller, not used up by
    // the first.
    EXPECT_THROW(runToEnd(executor, failing->value()), std::runtime_error);
}

// Builds one folder with a child for each reason to list or leave out: plain folders, a hidden
// one, folders with noisy names, one for the filter to refuse, a file and a link to a folder.
class CandidateFoldersTest : public ::testing::Test {
  public:
    void SetUp() override {
        root = fs::canonical(dir.path()).string();
        for (const char* name :
             {"a", "b", ".hidden", "node_modules", "Pods", "pkg", "refused", "build"}) {
            fs::create_directory(dir / name);
        }
        dir.write("file", "x");
        // Points at a listed folder, so following links would make "link" appear in the results
        // beside "a".
        fs::create_directory_symlink(dir / "a", dir / "link");
    }

    // Strips the root and the "/" after it, so root + "/a" becomes "a". The result is a set, so
    // the comparisons do not depend on the order of the listing.
    std::set<std::string> names(const std::vector<std::string>& paths) const {
        std::set<std::string> out;
        for (const std::string& path : paths) {
            EXPECT_TRUE(path.starts_with(root + "/")) << path;
            out.insert(path.substr(root.size() + 1));
        }
        return out;
    }

    // Gives the time of the last status change, not of the last content change, in seconds as a
    // double. Nanoseconds are rounded at this size, so the exact comparison below holds only if
    // the listing converts the time the same way.
    static double ctimeOf(const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        return static_cast<double>(status.st_ctim.tv_sec) +
               static_cast<double>(status.st_ctim.tv_nsec) / 1e9;
    }

    TempDir dir;
    std::string root;
};

TEST_F(CandidateFoldersTest, SkipsHiddenNoisyRefusedLinksAndPackages) {
    // Refuses one child by its full path, which shows that the filter is given whole paths and not
    // bare names.
    const auto include = [this](const std::string& child) { return child != root + "/refused"; };
    const auto packages = [this](const std::string& child) -> std::optional<bool> {
        if (child == root + "/pkg")
            return true;
        if (child == root + "/b")
            return std::nullopt;  // unreadable: not a package
        return false;
    };
    EXPECT_EQ(names(RepoGuard::candidateFolders(root, false, 64, include, 0, packages)),
              (std::set<std::string>{"a", "b"}));
    // Linux has no packages by default.
    EXPECT_EQ(names(RepoGuard::candidateFolders(root, false, 64, include, 0)),
              (std::set<std::string>{"a", "b", "pkg"}));
    // The fourth argument caps the number of results: four fewer than none is not an issue at 0,
    // which gives an empty list, and 1 gives a single folder out of three.
    EXPECT_EQ(RepoGuard::candidateFolders(root, false, 1, include, 0).size(), 1u);
    EXPECT_TRUE(RepoGuard::candidateFolders(root, false, 0, include, 0).empty());
    // A root that is missing or is a file gives an empty list, not an error.
    EXPECT_TRUE(RepoGuard::candidateFolders(root + "/missing", false, 64, include, 0).empty());
    EXPECT_TRUE(RepoGuard::candidateFolders(root + "/file", false, 64, include, 0).empty());
}

TEST_F(CandidateFoldersTest, RecentOnlyKeepsFoldersChangedSince) {
    const auto all = [](const std::string&) { return true; };
    const double a = ctimeOf(dir / "a");
    const auto listed = names(RepoGuard::candidateFolders(root, true, 64, all, a));
    // A folder changed exactly then is listed.
    EXPECT_TRUE(listed.contains("a"));
    // The newest change among the four folders that can be listed. One second past it, none of
    // them counts as recent.
    const double latest =
        std::max({a, ctimeOf(dir / "b"), ctimeOf(dir / "pkg"), ctimeOf(dir / "refused")});
    EXPECT_TRUE(RepoGuard::candidateFolders(root, true, 64, all, latest + 1).empty());
    // The same late time without the recent filter has no effect: a, b, pkg and refused are
    // listed, as this filter accepts every child.
    EXPECT_EQ(names(RepoGuard::candidateFolders(root, false, 64, all, latest + 1)).size(), 4u);
}

}  // namespace
}  // namespace tarnu
