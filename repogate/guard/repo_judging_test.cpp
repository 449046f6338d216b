// Parking, background completion and its outcomes, judging one root, flags,
// open-time and parked raises, over a fake scanner and a real sealed cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>

#include "paste/integration/shell_config_files.h"
#include "platform/log.h"
#include "repogate/guard/repo_guard.h"
#include "repogate/guard/repo_watch_test_support.h"
#include "tests/support/temp_dir.h"

namespace tarnu {

// Reaches the guard's state and its private steps: the tests run everything
// on one test executor, so nothing else runs meanwhile.
struct RepoGuardJudgingTestAccess {
    using Plan = RepoGuard::CompletionPlan;
    // Returned by reference, so a test can plant chains, parkings or raised records and the guard
    // works with them at its next step.
    static auto& state(RepoGuard& guard) { return guard.state_; }
    static void parkRoot(RepoGuard& guard, const std::string& root, const RepoGuard::Parking& parking) {
        guard.parkRoot(root, parking);
    }
    // Hands back the task without driving it; the fixture's run() brings it to its end.
    static Task<bool> probeParked(RepoGuard& guard, std::string root, RepoGuard::Witness witness) {
        return guard.probeParked(std::move(root), std::move(witness));
    }
    static void parkAfterCheck(RepoGuard& guard, const std::string& root, const std::optional<RepoVerdict>& verdict,
                               bool stampsHold, bool watchOwned, std::int64_t generation) {
        guard.parkAfterCheck(root, verdict, stampsHold, watchOwned, generation);
    }
    static void enqueue(RepoGuard& guard, const std::string& root, RepoGuard::CompletionOwner owner) {
        guard.enqueueCompletion(root, std::move(owner));
    }
    static void reset(RepoGuard& guard) { guard.resetWatchState(); }
    // Needs no guard: the decision is taken from the arguments, so a test can lay out lane,
    // earlier raises and cache entry by hand.
    static RepoGuard::CompletionPlan plan(const NoticeLane& lane, const RepoGuard::CompletionResult& result,
                                          const std::optional<RepoGuard::Raised>& prior,
                                          const std::optional<RepoVerdictCache::Entry>& entry, bool hasSink,
                                          const std::optional<std::string>& key,
                                          const std::function<bool(const RepoGuard::Raised::Version&)>& current) {
        return RepoGuard::planCompletion(lane, result, prior, entry, hasSink, key, current);
    }
};

namespace {

namespace fs = std::filesystem;
using Access = RepoGuardJudgingTestAccess;
using Entry = RepoVerdictCache::Entry;
using Pass = RepoGuard::Raised::Pass;
using testing::TempDir;
using namespace std::chrono_literals;

// One fixed key of 32 bytes. cache() is given it and writeEntry() writes with it, so what a test
// writes is readable by the guard.
SymmetricKey testKey() { return *SymmetricKey::make(std::string(32, 'k')); }

// The cache gate: the exclusive lock free or busy.
class FakeGate final : public RepoCacheGateAccess {
  public:
    // Set to false, it makes exclusive() answer null, which stands for a busy lock.
    bool exclusiveFree = true;
    // Counts requests, refused ones included. Tests read it as the number of attempts to record
    // what was shown. Mutable because exclusive() is const.
    mutable int exclusiveAsked = 0;
    std::optional<std::string> current() const override { return std::string(32, 'a'); }
    std::shared_ptr<void> shared() const override { return std::make_shared<int>(0); }
    Task<std::shared_ptr<void>> exclusive(Duration, TaskClock&) const override {
        ++exclusiveAsked;
        co_return exclusiveFree ? shared() : nullptr;
    }
};

// The scanner: each scan hands out the next verdict (the last one again and
// again), with the scanned root.
struct FakeScanner {
    // Must be filled before a scan runs, since the scan reads front() without a check. With {a,
    // b}, three scans give a, b, b.
    std::deque<RepoVerdict> verdicts;
    // Empty means that the open-time check has no verdict.
    std::optional<RepoVerdict> openTime;
    std::string fingerprint = "fp";
    bool stamps = true;
    std::optional<std::string> epoch;
    int scans = 0;
    // Counts fingerprint requests, which tells a test whether a step was decided before any
    // fingerprint was taken.
    int fingerprints = 0;
    // Runs inside a scan and a quick open-time check.
    std::function<void()> duringScan;
};

// The callbacks share the fake, so a change a test makes to it later also reaches a guard that was
// built with this scanning earlier.
RepoScanning scanningOver(std::shared_ptr<FakeScanner> fake) {
    RepoScanning s;
    s.knowledgeEpoch = [fake] { return fake->epoch; };
    // Each folder counts as its own project root, so the tests need no repository on disk.
    s.root = [](const FileURL& url) -> std::optional<FileURL> { return url; };
    s.fingerprint = [fake](const FileURL&, const std::vector<std::string>&) {
        ++fake->fingerprints;
        return fake->fingerprint;
    };
    s.scan = [fake](const FileURL& root, Duration, RepoScanner::Budget) {
        ++fake->scans;
        // Runs before the verdict is taken, in the middle of the guard's wait, which is where
        // tests reset the watch.
        if (fake->duringScan)
            fake->duringScan();
        RepoVerdict v = fake->verdicts.front();
        if (fake->verdicts.size() > 1)
            fake->verdicts.pop_front();
        // The queued verdict's own root is replaced, so one verdict can answer scans of several
        // projects.
        v.root = root;
        return v;
    };
    s.openTime = [fake](const FileURL& root) -> std::optional<RepoVerdict> {
        if (fake->duringScan)
            fake->duringScan();
        if (!fake->openTime)
            return std::nullopt;
        RepoVerdict v = *fake->openTime;
        v.root = root;
        return v;
    };
    s.stampsHold = [fake](const FileURL&) { return fake->stamps; };
    return s;
}

Finding finding(FindingKind kind, RiskLevel risk) {
    Finding out;
    out.kind = kind;
    out.risk = risk;
    out.title = "t";
    out.detail = "runs a command";
    return out;
}

// Names what a test wants to differ from the ordinary case: a stable, complete verdict with one
// high finding, fingerprint fp and digest d1.
struct VerdictShape {
    std::vector<std::string> skipped{};
    bool high = true;
    bool stable = true;
    bool incomplete = false;
    std::string fingerprint = "fp";
    std::optional<std::string> digest = std::string("d1");
    std::set<std::string> highIDs = {"repoInstallScript/a"};
    std::set<std::string> badIDs = {};
    std::optional<std::string> epoch{};
};

RepoVerdict verdictAt(const std::string& root, const VerdictShape& shape = {}) {
    RepoVerdict::Parts parts{.root = *FileURL::fromPath(root, true)};
    // The current version, so an entry made from this verdict is not stale by its rules; tests
    // that want older rules lower the number afterwards.
    parts.rulesVersion = RepoScanning::currentRulesVersion;
    parts.fingerprint = shape.fingerprint;
    parts.watched = {"package.json"};
    // Governs findings and risk; the ids in the summary come from highIDs and badIDs and are set
    // apart from it.
    if (shape.high) {
        parts.findings = {finding(FindingKind::repoInstallScript, RiskLevel::high)};
        parts.risk = RiskLevel::high;
    }
    parts.incomplete = shape.incomplete;
    parts.skipped = shape.skipped;
    parts.stable = shape.stable;
    parts.knowledgeEpoch = shape.epoch;
    parts.contentDigest = shape.digest;
    RepoRiskSummary summary{.risk = parts.risk};
    summary.high.insert(shape.highIDs.begin(), shape.highIDs.end());
    summary.bad.insert(shape.badIDs.begin(), shape.badIDs.end());
    parts.riskSummary = summary;
    return RepoVerdict::make(std::move(parts));
}

// Records what the guard delivers instead of showing it. The overload with a lane notes the lane
// and then calls the one without, so such a delivery fills both lists and fires the hook once.
class RecordingSink final : public RepoHighDisplaySink {
  public:
    Task<void> report(const ScanReport&, const GuardID&) override { co_return; }
    Task<void> notice(const GuardNotice& notice) override {
        notices.push_back(notice);
        // Called after the notice is stored, so a test can reset the guard in mid-delivery and
        // still see what was delivered.
        if (duringNotice)
            duringNotice();
        co_return;
    }
    Task<void> notice(const GuardNotice& notice, const NoticeLane& lane) override {
        lanes.push_back(lane);
        co_await this->notice(notice);
    }
    Task<void> nothingToRaise(const NoticeSubject&, const GuardID&, std::optional<CheckScope> scope) override {
        // The scope is kept so a test can tell which check had nothing to raise.
        nothing.push_back(scope);
        co_return;
    }
    Task<void> addRepoHighRows(const RepoHighDisplay&, const Uuid&, const GuardNoticeOccurrence&) override {
        co_return;
    }
    std::vector<GuardNotice> notices;
    std::vector<NoticeLane> lanes;
    std::vector<std::optional<CheckScope>> nothing;
    std::function<void()> duringNotice;
};

using watching_test::NoGit;

// Holds one project below one watched folder, with fake scanner, clock, sink and executor, over
// cache files in a temporary home. Tests build a guard with make(), drive its tasks with run() and
// then read state, sink and log.
class Judging : public ::testing::Test {
  public:
    void SetUp() override {
        // Made canonical because the temp folder may lie behind a link, and the tests compare
        // paths as strings; just the existing parent is resolved, as home is not there yet.
        home = (fs::canonical(dir.path()) / "home").string();
        watch = home + "/Code";
        project = watch + "/proj";
        fs::create_directories(project);
        // Stored before a guard is made, so the guard finds its watched folder in the defaults.
        defaults->set(RepoGuard::foldersKey, nlohmann::json::array({watch}));
    }
    // A test may end while a call of its guard still waits for work on
    // another thread (a cache write, a scan): every guard made is stopped,
    // and the executor runs until each call has ended and freed its guard.
    void TearDown() override {
        for (const auto& weak : made) {
            // The locked pointer ends with this iteration, so it does not itself keep the guard
            // from expiring below.
            if (const auto guard = weak.lock())
                run(guard->stop());
        }
        const auto allGone = [&] {
            return std::ranges::all_of(made, [](const auto& weak) { return weak.expired(); });
        };
        // Bounded, so a guard that is never freed fails the test instead of hanging the run.
        EXPECT_TRUE(executor->runUntil(allGone, std::chrono::seconds(10))) << "a guard outlived its test";
        executor->runUntilIdle();
    }

    RepoVerdictCache cache() const {
        // Built anew on each call, yet the instances share directory, key, lifecycle and gate, so
        // an entry written through one is found through another.
        return RepoVerdictCache(home + "/cache/repo", [] { return std::optional(testKey()); }, lifecycle, gate);
    }
    RepoCheck check() const {
        return RepoCheck(cache(), scanningOver(scanner), *FileURL::fromPath(home, true),
                         [](std::string_view) { return std::vector<RepoTrigger>{}; });
    }
    void writeEntry(const Entry& entry) const { ASSERT_TRUE(cache().writeRecord(entry, testKey())); }
    // The pass matters because the completion tests expect an incomplete background entry to stand
    // and an incomplete standard one to be scanned again.
    Entry entryOf(const RepoVerdict& verdict, std::optional<RepoVerdictCache::Pass> pass) const {
        Entry entry{verdict};
        entry.pass = pass;
        return entry;
    }

    // The skips with one covering `folder`: a listing skip of it as its own
    // root, by its identity.
    RepoSkips::Index skipIndex(const std::string& folder) const {
        const auto id = RepoSkip::Identity::make(folder);
        EXPECT_TRUE(id) << "no folder identity here";
        if (!id)
            return {};
        return RepoSkips::Index({RepoSkip{.folder = folder,
                                          .roots = {{.path = folder, .id = *id}},
                                          .coversNew = false,
                                          .folderID = std::nullopt}},
                                {watch});
    }

    // Without approvals the guard has no folder scope and admits any root. A function that returns
    // an empty set is different: it puts a scope in force, and then home/Documents is left out.
    std::shared_ptr<RepoGuard> make(std::function<std::set<CheckupLocationLabel>()> approvals = {}) {
        const auto shell = std::make_shared<ZshIntegration>(
            "/bin/tarnu-check", std::make_shared<LocalShellConfigFiles>(home), home);
        auto guard = RepoGuard::make(RepoGuard::Init{
            .checkPath = "/bin/tarnu-check",
            .shell = shell,
            .gitTemplate = std::make_shared<RepoGitTemplate>("/bin/tarnu-check", std::make_shared<NoGit>(), home),
            .check = check(),
            .changes = std::make_shared<QuietChanges>(),
            .flags = std::make_shared<QuietFlags>(),
            .defaults = defaults,
            .home = home,
            .onJudged = [this](const std::string& root) { judged.push_back(root); },
            .downloadsGranted = [] { return true; },
            .lister = [](const std::string&) { return 0; },
            .folderApprovals = std::move(approvals),
            .target = executor,
            .clock = &clock,
        });
        // Weak, so the list does not keep the guard alive and TearDown can tell when the last
        // reference has gone.
        made.push_back(guard);
        return guard;
    }

    // Runs a task to its end: the executor until idle, the clock moved on
    // while timers wait, work from other threads waited for.
    template <typename T>
    T run(Task<T> task) {
        // An optional cannot hold void, so a bool marks the end of a task without a result.
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
        // The task and the result reference are passed as parameters, since these live in the
        // coroutine's frame; the result itself stays in run(), which waits for it.
        auto body = [](Task<T> inner, auto& result) -> Task<void> {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                result.emplace(true);
            } else {
                result.emplace(co_await std::move(inner));
            }
        };
        detach(body(std::move(task), out), executor);
        // A round runs what is ready, then moves the fake clock if a timer waits, or else gives
        // other threads up to 20 ms. The bound ends a stuck task: 100000 rounds of 10 ms are 1000
        // s of test time.
        for (int round = 0; round < 100000 && !out; ++round) {
            executor->runUntilIdle();
            if (out)
                break;
            if (clock.pendingTimers() > 0) {
                // As a side effect a run can move the clock, so tests that depend on exact times
                // work from clock.now().
                clock.advance(10ms);
            } else {
                executor->runUntil([&] { return out.has_value(); }, 20ms);
            }
        }
        EXPECT_TRUE(out.has_value()) << "the task did not end";
        if constexpr (!std::is_void_v<T>)
            return std::move(*out);
    }
    Task<void> start(std::shared_ptr<RepoGuard> guard) { co_await guard->start(sink); }

    std::vector<std::string> repoLines() const {
        std::vector<std::string> out;
        for (const auto& entry : capture.entries()) {
            // Lines of other categories are left out, so a test may compare the whole list.
            if (entry.category == "repo")
                out.push_back(entry.message);
        }
        return out;
    }

    // Declared first and so destroyed last: the files stay until the members that use them are
    // gone.
    TempDir dir;
    std::string home, watch, project;
    std::shared_ptr<FakeGate> gate = std::make_shared<FakeGate>();
    std::shared_ptr<RepoVerdictCache::Lifecycle> lifecycle = std::make_shared<RepoVerdictCache::Lifecycle>();
    std::shared_ptr<FakeScanner> scanner = std::make_shared<FakeScanner>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    // Guards hold a plain pointer to it, which is why TearDown waits until they have been freed.
    TestClock clock;
    std::vector<std::string> judged;
    log::Capture capture;
    std::vector<std::weak_ptr<RepoGuard>> made;
};

// ---- parked roots -------------------------------------------------------------

TEST_F(Judging, ParkingOfAFinishedCheck) {
    using Parking = RepoGuard::Parking;
    // The skip named walk is what these tests use for a listing that was cut short; the epoch is
    // set so the witness case can show it carried over.
    const RepoVerdict cut = verdictAt(project, {.skipped = {"walk"}, .epoch = "e1"});
    struct Case {
        std::string name;
        std::optional<RepoVerdict> verdict;
        bool stampsHold;
        Parking want;
    };
    // A cancelled check is not parked even though its listing was cut, while an unstable verdict,
    // failing stamps or a further membership gap still park the root but without a witness.
    const std::vector<Case> cases = {
        {"no verdict", std::nullopt, true, Parking::none()},
        {"cancelled", verdictAt(project, {.skipped = {"walk", "cancelled"}}), true, Parking::none()},
        {"whole project listed", verdictAt(project), true, Parking::none()},
        {"unstable", verdictAt(project, {.skipped = {"walk"}, .stable = false}), true, Parking::unwitnessed()},
        {"stamps do not hold", cut, false, Parking::unwitnessed()},
        {"membership gap beyond the cut", verdictAt(project, {.skipped = {"walk", "walk-directory-witness"}}), true,
         Parking::unwitnessed()},
        {"witnessed", cut, true,
         Parking::witnessed({.watched = {"package.json"},
                             .fingerprint = "fp",
                             .rulesVersion = RepoScanning::currentRulesVersion,
                             .knowledgeEpoch = "e1"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RepoGuard::parking(c.verdict, c.stampsHold), c.want) << c.name;
}

TEST_F(Judging, ParkingEndsTheChain) {
    const auto guard = make();
    auto& state = Access::state(*guard);
    const RepoGuard::Witness witness{.watched = {"package.json"}, .fingerprint = "fp", .rulesVersion = 1};
    // A mark left from before, so the first step can show that it stays untouched and the second
    // that it is replaced as a whole, recoverNotice included.
    const RepoGuard::ParkedRoot earlier{.chain = 0s, .recoverNotice = true};

    // No chain: nothing at all, even for a witnessed parking.
    state.parked[project] = earlier;
    Access::parkRoot(*guard, project, RepoGuard::Parking::witnessed(witness));
    EXPECT_EQ(state.parked.at(project), earlier);
    EXPECT_TRUE(repoLines().empty());

    // A chain of 2.5 s: parked with the witness, the mark replaced.
    state.chains[project] = {.started = clock.now()};
    // The chain's length is the clock at parking minus started: 2500 ms here, both in the record
    // and in the log line.
    clock.advance(2500ms);
    Access::parkRoot(*guard, project, RepoGuard::Parking::witnessed(witness));
    EXPECT_FALSE(state.chains.contains(project));
    EXPECT_EQ(state.parked.at(project),
              (RepoGuard::ParkedRoot{.witness = witness, .chain = 2500ms, .recoverNotice = false}));
    EXPECT_EQ(repoLines(), std::vector<std::string>{"repo parked witness=true chain_ms=2500"});

    state.chains[project] = {.started = clock.now()};
    clock.advance(1ms);
    // This parking has no witness, so the earlier one must go: if kept, it would describe a state
    // this check did not vouch for.
    Access::parkRoot(*guard, project, RepoGuard::Parking::unwitnessed());
    EXPECT_EQ(state.parked.at(project), (RepoGuard::ParkedRoot{.chain = 1ms}));
    EXPECT_EQ(repoLines().back(), "repo parked witness=false chain_ms=1");

    // Not parked: the record goes, nothing is logged.
    capture.clear();
    state.chains[project] = {.started = clock.now()};
    Access::parkRoot(*guard, project, RepoGuard::Parking::none());
    EXPECT_FALSE(state.parked.contains(project));
    EXPECT_TRUE(repoLines().empty());
}

TEST_F(Judging, ParkedProbe) {
    const auto guard = make();
    // The witness that matches the fake as it stands; the others change one field of it, so a
    // moved result has one cause.
    const RepoGuard::Witness same{
        .watched = {"package.json"}, .fingerprint = "fp", .rulesVersion = RepoScanning::currentRulesVersion};
    // The expected count of fingerprints shows the order of the probe: zero means that rules or
    // epoch settled it before a fingerprint was asked for.
    struct Case {
        std::string name;
        RepoGuard::Witness witness;
        std::optional<std::string> epochNow;
        bool moved;
        int fingerprints;
    };
    RepoGuard::Witness rules = same;
    rules.rulesVersion -= 1;
    RepoGuard::Witness edited = same;
    edited.fingerprint = "older";
    RepoGuard::Witness epoch = same;
    epoch.knowledgeEpoch = "e1";
    const std::vector<Case> cases = {
        {"unchanged", same, std::nullopt, false, 1},
        {"rules moved", rules, std::nullopt, true, 0},
        {"an epoch now, none witnessed", same, "e1", true, 0},
        {"the same epoch", epoch, "e1", false, 1},
        {"a witnessed file edited", edited, std::nullopt, true, 1},
    };
    for (const auto& c : cases) {
        // Set for each case, null included, so the epoch of an earlier case does not carry over.
        scanner->epoch = c.epochNow;
        scanner->fingerprints = 0;
        capture.clear();
        EXPECT_EQ(run(Access::probeParked(*guard, project, c.witness)), c.moved) << c.name;
        EXPECT_EQ(scanner->fingerprints, c.fingerprints) << c.name;
        EXPECT_EQ(repoLines(), std::vector<std::string>{std::string("repo parked probe moved=") +
                                                        (c.moved ? "true" : "false")})
            << c.name;
    }
}

TEST_F(Judging, ParkingFromTheCache) {
    using P = RepoVerdictCache::Pass;
    const RepoVerdict cut = verdictAt(project, {.skipped = {"walk"}});
    // Lowered on the finished verdict, so it differs from cut in its rules version alone.
    RepoVerdict oldRules = cut;
    oldRules.rulesVersion -= 1;
    const RepoGuard::Witness witness{
        .watched = {"package.json"}, .fingerprint = "fp", .rulesVersion = RepoScanning::currentRulesVersion};
    struct Case {
        std::string name;
        std::optional<Entry> entry;
        bool stamps;
        std::optional<std::string> epochNow;
        std::optional<RepoGuard::ParkedRoot> want;
    };
    // A root parks from the cache when a background pass left a current, stable verdict with a
    // listing cut. The stamps then decide on the witness, and a finding to raise decides on
    // recoverNotice; chain is 0s because no chain was timed.
    const std::vector<Case> cases = {
        {"no entry", std::nullopt, true, std::nullopt, std::nullopt},
        {"a standard pass", entryOf(cut, P::standard), true, std::nullopt, std::nullopt},
        {"an extended pass", entryOf(cut, P::extended), true, std::nullopt, std::nullopt},
        {"a background pass that listed everything", entryOf(verdictAt(project), P::background), true, std::nullopt,
         std::nullopt},
        {"older rules", entryOf(oldRules, P::background), true, std::nullopt, std::nullopt},
        {"another knowledge epoch", entryOf(cut, P::background), true, "e2", std::nullopt},
        {"unstable", entryOf(verdictAt(project, {.skipped = {"walk"}, .stable = false}), P::background), true,
         std::nullopt, std::nullopt},
        {"current, with a witness and its notice to recover", entryOf(cut, P::background), true, std::nullopt,
         RepoGuard::ParkedRoot{.witness = witness, .chain = 0s, .recoverNotice = true}},
        {"stamps no longer hold", entryOf(cut, P::background), false, std::nullopt,
         RepoGuard::ParkedRoot{.chain = 0s, .recoverNotice = true}},
        {"nothing to raise", entryOf(verdictAt(project, {.skipped = {"walk"}, .high = false}), P::background), true,
         std::nullopt, RepoGuard::ParkedRoot{.witness = witness, .chain = 0s, .recoverNotice = false}},
    };
    for (const auto& c : cases) {
        // Clears the entry of the previous case, which could otherwise answer in place of this
        // one.
        fs::remove_all(home + "/cache");
        if (c.entry)
            writeEntry(*c.entry);
        scanner->stamps = c.stamps;
        scanner->epoch = c.epochNow;
        EXPECT_EQ(RepoGuard::cachedParking(project, check()), c.want) << c.name;
    }
    // A folder that does not exist gives no parking rather than an error.
    EXPECT_EQ(RepoGuard::cachedParking(home + "/missing", check()), std::nullopt);
}

TEST_F(Judging, ParkingAfterAWatchOwnedCheck) {
    const RepoVerdict cut = verdictAt(project, {.skipped = {"walk"}});
    const auto guard = make();
    auto& state = Access::state(*guard);
    // Starts a chain again, because a parking that goes through removes it.
    const auto open = [&] { state.chains[project] = {.started = clock.now()}; };

    // Owned by a notice, or from an older generation: nothing changes.
    open();
    // The two calls fail one condition each: the first is not owned by the watch, the second has a
    // generation that differs from the current one.
    Access::parkAfterCheck(*guard, project, cut, true, false, state.generation);
    Access::parkAfterCheck(*guard, project, cut, true, true, state.generation + 1);
    EXPECT_TRUE(state.chains.contains(project));
    EXPECT_FALSE(state.parked.contains(project));

    Access::parkAfterCheck(*guard, project, cut, true, true, state.generation);
    ASSERT_TRUE(state.parked.contains(project));
    EXPECT_TRUE(state.parked.at(project).witness);

    // A skipped root is unparked, whatever its verdict.
    open();
    // Put in place after the root was parked, so the call has both a chain and a parked record to
    // remove.
    state.skipIDs = skipIndex(project);
    ASSERT_TRUE(guard->isSkipped(project));
    Access::parkAfterCheck(*guard, project, cut, true, true, state.generation);
    EXPECT_FALSE(state.parked.contains(project));
    EXPECT_FALSE(state.chains.contains(project));

    // A root the folder consent leaves out is unparked too.
    const std::string documents = home + "/Documents/proj";
    fs::create_directories(documents);
    // The second guard has a folder scope without approvals. Both a chain and a parked record are
    // planted, to show that the refusal clears them rather than leaving them behind.
    const auto consenting = make([] { return std::set<CheckupLocationLabel>{}; });
    auto& other = Access::state(*consenting);
    other.chains[documents] = {.started = clock.now()};
    other.parked[documents] = {.chain = 1s};
    Access::parkAfterCheck(*consenting, documents, verdictAt(documents, {.skipped = {"walk"}}), true, true,
                           other.generation);
    EXPECT_FALSE(other.parked.contains(documents));
    EXPECT_FALSE(other.chains.contains(documents));
}

// Scans run as pending answers off the guard: awaiting one leaves its
// holders' references as they were.
TEST_F(Judging, APendingAnswerKeepsItsHolders) {
    auto answer = [](int n) -> Task<int> { co_return n; };
    const auto pending = PendingAnswer<int>::start(answer(7), executor);
    const std::weak_ptr<PendingAnswer<int>> watcher = pending;
    // Takes the pointer by value and awaits the same answer twice; the second wait gets the stored
    // 7 again, so the sum is 14.
    auto twice = [](std::shared_ptr<PendingAnswer<int>> p) -> Task<int> {
        const int first = co_await p->value();
        const int second = co_await p->value();
        co_return first + second;
    };
    EXPECT_EQ(run(twice(pending)), 14);
    // One reference is left, the one in pending. A count of two would mean that an await had kept
    // its copy alive.
    EXPECT_EQ(watcher.use_count(), 1);
}

// ---- the background completion scan ------------------------------------------

TEST_F(Judging, CompletionScan) {
    using P = RepoVerdictCache::Pass;
    const RepoVerdict complete = verdictAt(project);
    const RepoVerdict partial = verdictAt(project, {.incomplete = true});
    RepoVerdict oldRules = complete;
    oldRules.rulesVersion -= 1;
    struct Case {
        std::string name;
        std::optional<Entry> entry;
        RepoVerdict scanned;
        bool stamps;
        bool scans;
        // The reason reported for the scan. It is empty for a cancelled one, although its log line
        // still says why=no-entry.
        std::optional<RepoScanReason> reason;
        bool cached;
        bool stampsHold;
        // Empty where the cache answers: without a scan nothing is logged.
        std::string line;
    };
    // An incomplete entry is answered from the cache if a background pass left it and scanned
    // again if a standard pass did. In the log, partial follows from incompleteness or from a
    // skipped item, so the readmes case counts as partial with nothing marked incomplete.
    const std::vector<Case> cases = {
        {"no entry", std::nullopt, complete, true, true, RepoScanReason::noEntry, false, false,
         "repo completed risk=high partial=false stable=true why=no-entry ms=0"},
        {"a current complete entry answers", entryOf(complete, P::standard), complete, true, false, std::nullopt,
         true, true, ""},
        {"an incomplete entry of a background pass answers", entryOf(partial, P::background), complete, true, false,
         std::nullopt, true, true, ""},
        {"an incomplete entry of a standard pass is finished", entryOf(partial, P::standard), complete, true, true,
         RepoScanReason::partial, false, false, "repo completed risk=high partial=false stable=true why=partial ms=0"},
        {"older rules", entryOf(oldRules, P::background), complete, true, true, RepoScanReason::rules, false, false,
         "repo completed risk=high partial=false stable=true why=rules ms=0"},
        {"a cancelled scan counts for nothing", std::nullopt, verdictAt(project, {.skipped = {"cancelled"}}), true,
         true, std::nullopt, false, false, "repo completed risk=high partial=true stable=true why=no-entry ms=0"},
        {"a listing cut whose stamps hold", std::nullopt, verdictAt(project, {.skipped = {"walk"}}), true, true,
         RepoScanReason::noEntry, false, true, "repo completed risk=high partial=true stable=true why=no-entry ms=0"},
        {"a listing cut whose stamps do not", std::nullopt, verdictAt(project, {.skipped = {"walk"}}), false, true,
         RepoScanReason::noEntry, false, false,
         "repo completed risk=high partial=true stable=true why=no-entry ms=0"},
        {"a skipped entry without incompleteness is partial", std::nullopt,
         verdictAt(project, {.skipped = {"readmes"}, .high = false}), true, true, RepoScanReason::noEntry, false,
         false, "repo completed risk=clean partial=true stable=true why=no-entry ms=0"},
    };
    for (const auto& c : cases) {
        fs::remove_all(home + "/cache");
        if (c.entry)
            writeEntry(*c.entry);
        scanner->verdicts = {c.scanned};
        scanner->scans = 0;
        // Volume stamps are asked for staleness too: they hold for the entry.
        scanner->stamps = true;
        if (!c.stamps)
            scanner->stamps = false;
        capture.clear();
        // The call is synchronous and nothing moves the fake clock meanwhile, hence ms=0 in the
        // expected lines.
        const auto result = RepoGuard::completionScan(check(), project, 20s, nullptr, clock);
        EXPECT_EQ(scanner->scans, c.scans ? 1 : 0) << c.name;
        EXPECT_EQ(result.reason, c.reason) << c.name;
        EXPECT_EQ(result.cached.has_value(), c.cached) << c.name;
        // A fresh verdict and a cached one exclude each other in these cases: where a scan ran
        // there is a verdict, where none ran there is cached.
        EXPECT_EQ(result.verdict.has_value(), c.scans) << c.name;
        EXPECT_EQ(result.stampsHold, c.stampsHold) << c.name;
        const auto lines = repoLines();
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty()) << c.name;
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.name;
        }
    }
}

TEST_F(Judging, CompletionScanOfAnUnresolvableRoot) {
    // Scanned with no-entry; no old cache file is looked for.
    scanner->verdicts = {verdictAt(home + "/gone")};
    // The folder gone is never created, so its path cannot be resolved on disk, yet the scan still
    // takes place.
    const auto result = RepoGuard::completionScan(check(), home + "/gone", 20s, nullptr, clock);
    EXPECT_EQ(result.reason, RepoScanReason::noEntry);
    EXPECT_EQ(scanner->scans, 1);
}

// ---- the completion queue ------------------------------------------------------

TEST_F(Judging, QueueKeepsOneItemPerOwnerKind) {
    const auto guard = make();
    auto& state = Access::state(*guard);
    // A completer stands in, so nothing runs.
    state.completer = TaskHandle{};
    using Owner = RepoGuard::CompletionOwner;
    Access::enqueue(*guard, project, Owner::independent(NoticeLane::own()));
    // Same root and same kind of owner, so it is dropped and the first item keeps its own lane.
    Access::enqueue(*guard, project, Owner::independent(NoticeLane::external()));
    ASSERT_EQ(state.completing.size(), 1u);
    EXPECT_EQ(state.completing[0].owner, Owner::independent(NoticeLane::own()));
    Access::enqueue(*guard, project, Owner::watch());
    Access::enqueue(*guard, project, Owner::watch());
    Access::enqueue(*guard, watch + "/other", Owner::watch());
    // Two items for project, one per owner kind, plus the watch's item for other; the repeated
    // watch item added nothing.
    ASSERT_EQ(state.completing.size(), 3u);
    EXPECT_EQ(state.completing[1].owner, Owner::watch());
    EXPECT_EQ(state.completing[2].root, watch + "/other");
}

TEST_F(Judging, CompleterWorksTheQueueInOrder) {
    const auto guard = make();
    run(start(guard));
    auto& state = Access::state(*guard);
    const std::string other = watch + "/other";
    fs::create_directories(other);
    // One verdict is enough for both roots, because the fake repeats the last one and puts in the
    // scanned root.
    scanner->verdicts = {verdictAt(project, {.high = false})};
    using Owner = RepoGuard::CompletionOwner;
    // The watch's item parks its root when it ends.
    state.chains[project] = {.started = clock.now()};
    // The first item sets the completer going; the second joins the queue that it works through.
    Access::enqueue(*guard, project, Owner::watch());
    Access::enqueue(*guard, other, Owner::independent(NoticeLane::external()));
    EXPECT_TRUE(state.completer);
    executor->runUntilIdle();
    EXPECT_EQ(scanner->scans, 2);
    EXPECT_TRUE(state.completing.empty());
    EXPECT_FALSE(state.completer);
    // Neither root had a cache entry, so the two scans count under the same reason.
    EXPECT_EQ(state.scanReasons.at(RepoScanReason::noEntry), 2);
    EXPECT_FALSE(state.chains.contains(project));
    // A complete verdict parks nothing.
    EXPECT_FALSE(state.parked.contains(project));

    // A later item starts a fresh completer.
    Access::enqueue(*guard, other, Owner::watch());
    EXPECT_TRUE(state.completer);
    executor->runUntilIdle();
    EXPECT_FALSE(state.completer);
}

TEST_F(Judging, CompleterDropsWhatIsNoLongerWatched) {
    const std::string documents = home + "/Documents/proj";
    fs::create_directories(documents);
    const auto guard = make([] { return std::set<CheckupLocationLabel>{}; });
    run(start(guard));
    auto& state = Access::state(*guard);
    scanner->verdicts = {verdictAt(project, {.high = false})};
    using Owner = RepoGuard::CompletionOwner;
    // Planted so that the drop has something to clear; the root lies in Documents, which the empty
    // approvals leave out, so it never reaches the scanner.
    state.chains[documents] = {.started = clock.now()};
    state.parked[documents] = {.chain = 1s};
    Access::enqueue(*guard, documents, Owner::watch());
    executor->runUntilIdle();
    EXPECT_EQ(scanner->scans, 0);
    EXPECT_FALSE(state.chains.contains(documents));
    EXPECT_FALSE(state.parked.contains(documents));

    // A skip drops the watch's item, not a notice's.
    state.skipIDs = skipIndex(project);
    Access::enqueue(*guard, project, Owner::watch());
    executor->runUntilIdle();
    EXPECT_EQ(scanner->scans, 0);
    // The same skipped root queued for a notice is still scanned, which raises the count from 0 to
    // 1.
    Access::enqueue(*guard, project, Owner::independent(NoticeLane::own()));
    executor->runUntilIdle();
    EXPECT_EQ(scanner->scans, 1);
}

TEST_F(Judging, AResetDuringTheScanLeavesOnlyItsCount) {
    const auto guard = make();
    run(start(guard));
    auto& state = Access::state(*guard);
    scanner->verdicts = {verdictAt(project, {.skipped = {"walk"}})};
    const std::int64_t before = state.generation;
    // A stop and a start while the scan runs.
    scanner->duringScan = [&] {
        Access::reset(*guard);
        Access::reset(*guard);
    };
    state.chains[project] = {.started = clock.now()};
    Access::enqueue(*guard, project, RepoGuard::CompletionOwner::watch());
    executor->runUntilIdle();
    EXPECT_EQ(scanner->scans, 1);
    // Two resets move the generation by two, so it differs from the one that the running scan
    // started with, and the result's parking and raise are dropped.
    EXPECT_EQ(state.generation, before + 2);
    // The count comes through, as it tells that a scan took place, not what it found.
    EXPECT_EQ(state.scanReasons.at(RepoScanReason::noEntry), 1);
    EXPECT_TRUE(state.completing.empty());
    EXPECT_FALSE(state.completer);
    EXPECT_FALSE(state.parked.contains(project));
    EXPECT_TRUE(state.raised.empty());
    EXPECT_TRUE(sink->notices.empty());

    // The new generation's first item starts a new completer.
    scanner->duringScan = {};
    Access::enqueue(*guard, project, RepoGuard::CompletionOwner::independent(NoticeLane::own()));
    EXPECT_TRUE(state.completer);
    executor->runUntilIdle();
    EXPECT_EQ(scanner->scans, 2);
}

// ---- completion outcomes -------------------------------------------------------

RepoGuard::Raised::Version versionOf(const RepoVerdict& verdict, bool delivered = false) {
    // Builds the raised version a verdict is expected to leave. The open-time test compares it
    // with the guard's own record, so a field added to the record has to be filled here as well.
    return RepoGuard::Raised::Version{
        .fingerprint = verdict.fingerprint,
        .watched = verdict.watched,
        .contentDigest = verdict.contentDigest,
        .read = verdict.presentationRead(),
        .summary = RepoRiskSummary::storedVerdict(verdict),
        .delivered = delivered,
    };
}

TEST_F(Judging, CompletionOutcomeBranches) {
    using Plan = Access::Plan;
    using Step = Plan::Step;
    using Raised = RepoGuard::Raised;
    const NoticeLane own = NoticeLane::own();
    const NoticeLane external = NoticeLane::external();
    const RepoVerdict v = verdictAt(project, {.skipped = {"walk"}});
    // Another content with the same read is not possible without an own
    // read: a different digest differs in read too.
    const RepoVerdict other = verdictAt(project, {.fingerprint = "fp2", .digest = "d2"});
    // Adds a bad finding on top of the high one, which makes it more than v; weaker below goes the
    // other way and has no finding.
    const RepoVerdict worse =
        verdictAt(project, {.fingerprint = "fp2", .digest = "d2", .badIDs = {"repoMaliciousDependency/x"}});
    const RepoVerdict weaker = verdictAt(project, {.high = false, .fingerprint = "fp3", .digest = "d3"});
    const RepoVerdict clean = verdictAt(project, {.high = false});
    const RepoVerdict cleanUnstable = verdictAt(project, {.high = false, .stable = false});
    const auto raised = [](std::map<Pass, Raised::Version> versions, std::optional<std::string> worktree = {}) {
        return Raised{.worktree = std::move(worktree), .versions = std::move(versions)};
    };
    // The two ways into the plan: a result with cached set was answered by the cache, one with
    // verdict set comes from a scan.
    const RepoGuard::CompletionResult cached{.cached = v, .stampsHold = true};
    const RepoGuard::CompletionResult scanned{.verdict = v, .reason = RepoScanReason::partial};
    // Allowed at clean with empty sets, so v counts as an escalation over the allowance, and its
    // summary is already among the shown ones. That pairing is what turns a raise into an offer of
    // rows.
    Entry allowedShown{v};
    allowedShown.allowedFingerprint = v.fingerprint;
    allowedShown.allowedRisk = RiskLevel::clean;
    allowedShown.allowedHigh = std::set<std::string>{};
    allowedShown.allowedBad = std::set<std::string>{};
    allowedShown.allowedLegacy = false;
    allowedShown.shown = std::vector<RepoRiskSummary>{RepoRiskSummary::storedVerdict(v)};

    struct Case {
        std::string name;
        NoticeLane lane;
        RepoGuard::CompletionResult result;
        std::optional<Raised> prior;
        std::optional<Entry> entry;
        bool moved;  // raised fingerprints no longer current
        Plan want;
        // Stands for the worktree the check runs in; w2 against a record from w1 makes the earlier
        // raise count for nothing.
        std::optional<std::string> key = std::nullopt;
        bool hasSink = true;
    };
    // Best read in pairs. On the scanned way, v raised as a background version covers v; a
    // delivered one adds the shown record on the own lane, while another digest and read lead to a
    // new raise. Against a standard version the question is whether anything new is above it:
    // worse over v raises, v over other does not.
    const std::vector<Case> cases = {
        // The cached way never raises.
        {"cached, never raised: rows only", own, cached, std::nullopt, std::nullopt, false, {Step::offer}},
        {"cached, covered", own, cached, raised({{Pass::background, versionOf(v)}}), std::nullopt, false,
         {Step::trustThenOffer}},
        {"cached, foreign, other background content", external, cached,
         raised({{Pass::background, versionOf(worse)}}), std::nullopt, false, {Step::offer}},
        {"cached, own, other background content and read, every version current", own, cached,
         raised({{Pass::background, versionOf(worse)}}), std::nullopt, false, {Step::trustThenOffer}},
        {"cached, own, other background content and read, a version moved", own, cached,
         raised({{Pass::background, versionOf(worse)}}), std::nullopt, true, {Step::offer}},
        {"cached, own, nothing new above the standard version", own, cached,
         raised({{Pass::standard, versionOf(worse)}}), std::nullopt, false, {Step::trustThenOffer}},
        {"cached, own, the standard version moved", own, cached, raised({{Pass::standard, versionOf(worse)}}),
         std::nullopt, true, {Step::offer}},
        {"cached, foreign, above the standard version", external, cached,
         raised({{Pass::standard, versionOf(weaker)}}), std::nullopt, false, {Step::offer}},
        // The scanned way.
        {"scanned, nothing to raise, complete: withdrawn", own, {.verdict = clean}, std::nullopt, std::nullopt, false,
         {Step::withdraw}},
        {"scanned, nothing to raise, unstable: nothing", own, {.verdict = cleanUnstable}, std::nullopt, std::nullopt,
         false, {Step::nothing}},
        {"scanned, no verdict", own, {.stampsHold = true}, std::nullopt, std::nullopt, false, {Step::nothing}},
        {"scanned, no sink", own, scanned, std::nullopt, std::nullopt, false, {Step::nothing}, std::nullopt, false},
        {"scanned, escalation already shown in this worktree", own, scanned, std::nullopt, allowedShown, false,
         {Step::offer}},
        {"scanned, never raised", own, scanned, std::nullopt, std::nullopt, false, {Step::raise}},
        {"scanned, raised in another worktree", own, scanned, raised({{Pass::background, versionOf(v)}}, "w1"),
         std::nullopt, false, {Step::raise}, "w2"},
        {"scanned, covered by undelivered versions", own, scanned, raised({{Pass::background, versionOf(v)}}),
         std::nullopt, false, {Step::covered}},
        {"scanned, covered by delivered versions: shown record", own, scanned,
         raised({{Pass::background, versionOf(v, true)}}), std::nullopt, false, {.step = Step::covered,
                                                                               .shownRecord = true}},
        {"scanned, foreign, covered: no shown record", external, scanned,
         raised({{Pass::background, versionOf(v, true)}}), std::nullopt, false, {Step::covered}},
        {"scanned, foreign, other background content", external, scanned,
         raised({{Pass::background, versionOf(other)}}), std::nullopt, false, {Step::raise}},
        {"scanned, own, other background content and read", own, scanned,
         raised({{Pass::background, versionOf(other)}}), std::nullopt, false, {Step::raise}},
        {"scanned, nothing new above a delivered standard version", own, scanned,
         raised({{Pass::standard, versionOf(other, true)}}), std::nullopt, false,
         {.step = Step::aboveStandard, .delivered = true}},
        {"scanned, foreign, above the standard version: not delivered", external, scanned,
         raised({{Pass::standard, versionOf(other, true)}}), std::nullopt, false, {.step = Step::aboveStandard}},
        {"scanned, the standard version moved", own, scanned, raised({{Pass::standard, versionOf(other, true)}}),
         std::nullopt, true, {Step::raise}},
        {"scanned, worse than the standard version", own, {.verdict = worse}, raised({{Pass::standard, versionOf(v)}}),
         std::nullopt, false, {Step::raise}},
    };
    for (const auto& c : cases) {
        // One answer serves for the versions asked about: moved means that none of the raised
        // fingerprints is current.
        const std::function<bool(const Raised::Version&)> current = [&](const Raised::Version&) { return !c.moved; };
        EXPECT_EQ(Access::plan(c.lane, c.result, c.prior, c.entry, c.hasSink, c.key, current), c.want) << c.name;
    }
}

TEST_F(Judging, CompletionRaisesAndRecordsWhatWasShown) {
    const auto guard = make();
    run(start(guard));
    auto& state = Access::state(*guard);
    scanner->verdicts = {verdictAt(project, {.skipped = {"walk"}})};
    Access::enqueue(*guard, project, RepoGuard::CompletionOwner::independent(NoticeLane::external()));
    executor->runUntilIdle();
    ASSERT_TRUE(state.raised.contains(project));
    EXPECT_TRUE(state.raised.at(project).versions.contains(Pass::background));
    // The foreign lane records no delivered version.
    EXPECT_FALSE(state.raised.at(project).versions.at(Pass::background).delivered);
    // One request for the exclusive lock: the shown record is attempted on the external lane too.
    EXPECT_EQ(gate->exclusiveAsked, 1);
}

// ---- external flags -----------------------------------------------------------

TEST_F(Judging, FlagsAreLimited) {
    scanner->verdicts = {verdictAt(project, {.high = false})};
    const auto guard = make();
    run(start(guard));
    std::vector<std::string> roots;
    for (int i = 0; i < 6; ++i) {
        roots.push_back(watch + "/p" + std::to_string(i));
        fs::create_directories(roots.back());
    }
    // Gives the refusal line of this flag, or judged if none was logged; the log is cleared first
    // so an earlier refusal is not read again.
    const auto flag = [&](const std::string& root) {
        capture.clear();
        run(guard->handleExternalFlag(root));
        for (const auto& line : repoLines()) {
            if (line.starts_with("repo flag refused"))
                return line;
        }
        return std::string("judged");
    };
    const Instant start = clock.now();
    EXPECT_EQ(flag(project), "judged");
    // The same root is refused 10 s after its admission and admitted at 30 s, so this refusal
    // comes from the spacing per root, not from the count of five.
    clock.advance(10s);
    EXPECT_EQ(flag(project), "repo flag refused: rate limit");
    clock.advance(20s);
    EXPECT_EQ(flag(project), "judged");

    // A refused missing folder takes none of the minute's five.
    EXPECT_EQ(flag(watch + "/missing"), "repo flag refused: protected or missing folder");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(flag(roots[i]), "judged") << i;
    // Admissions so far: project at 0 s and 30 s, then p0, p1 and p2, which makes five; the
    // missing folder is not among them.
    EXPECT_EQ(flag(roots[3]), "repo flag refused: rate limit");
    // Once the first admission is 60 s old, one more is admitted.
    clock.advance(start + 60s - clock.now());
    // The first admission has left the window, so four remain and p3 makes five again; the next
    // flag is refused.
    EXPECT_EQ(flag(roots[3]), "judged");
    EXPECT_EQ(flag(roots[4]), "repo flag refused: rate limit");
}

TEST_F(Judging, FlaggedFolderStaysBelowTheWatchedFolders) {
    fs::create_directories(home + "/elsewhere/p");
    // One link leads to a project inside the watched folder and one leads outside it; both are
    // refused, so the check turns on the path going through a link, not on where it ends.
    fs::create_directory_symlink(project, watch + "/link");
    fs::create_directory_symlink(home + "/elsewhere/p", watch + "/out");
    fs::create_directories(home + "/Library/p");
    const std::vector<std::string> watching = {watch, home};
    struct Case {
        std::string root;
        std::optional<std::string> want;
    };
    // The second row shows that a dot segment and a trailing slash are normalised away, and the
    // answer is the plain path.
    const std::vector<Case> cases = {
        {project, project},
        {watch + "/./proj/", project},
        // Through a link inside the watched folder, even to a folder there.
        {watch + "/link", std::nullopt},
        {watch + "/out", std::nullopt},
        // Outside the watched folders: never its real location.
        {home + "/elsewhere/p", std::nullopt},
        {"/tmp", std::nullopt},
        {watch + "/missing", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RepoGuard::flaggedFolder(c.root, {watch}, home), c.want) << c.root;
    // The home's Library folder is refused even below a watched home.
    EXPECT_EQ(RepoGuard::flaggedFolder(home + "/Library/p", watching, home), std::nullopt);
    // The same folder was refused above with just Code watched; it passes here since home is now
    // in the list.
    EXPECT_EQ(RepoGuard::flaggedFolder(home + "/elsewhere/p", watching, home), home + "/elsewhere/p");
}

// ---- judging one root -----------------------------------------------------------

TEST_F(Judging, SkippedProjectsOnTheOwnLaneOnly) {
    scanner->verdicts = {verdictAt(project, {.high = false})};
    const auto guard = make();
    run(start(guard));
    auto& state = Access::state(*guard);
    state.skipIDs = skipIndex(project);
    // Returns at the skip test, which comes before the hand-over, so the agents' callback has
    // nothing either.
    run(guard->judgeRoot(project, NoticeLane::own(), false));
    EXPECT_EQ(scanner->scans, 0);
    EXPECT_TRUE(judged.empty());
    // The external lane passes over the skip test and the hand-over together, hence one scan and
    // still no callback.
    run(guard->judgeRoot(project, NoticeLane::external(), false));
    EXPECT_EQ(scanner->scans, 1);
    EXPECT_TRUE(judged.empty());

    // Not skipped: handed to agents once judged.
    state.skipIDs = RepoSkips::Index();
    run(guard->judgeRoot(project, NoticeLane::own(), false));
    EXPECT_EQ(judged, std::vector<std::string>{project});
}

TEST_F(Judging, ARootOutsideTheApprovalsIsLeftAlone) {
    const std::string documents = home + "/Documents/proj";
    fs::create_directories(documents);
    const auto guard = make([] { return std::set<CheckupLocationLabel>{}; });
    run(start(guard));
    auto& state = Access::state(*guard);
    // Planted to show the order of the gates: the scope refuses before judgeRoot() takes the early
    // mark, so the mark is still there for a later pass.
    state.raisedEarly.insert(documents);
    run(guard->judgeRoot(documents, NoticeLane::own(), true));
    EXPECT_EQ(scanner->scans, 0);
    EXPECT_TRUE(state.raisedEarly.contains(documents));
}

TEST_F(Judging, AResetDuringTheJudgmentLeavesOnlyItsCount) {
    scanner->verdicts = {verdictAt(project)};
    const auto guard = make();
    run(start(guard));
    auto& state = Access::state(*guard);
    // The generation moves while judgeRoot() waits for its evaluation, so it ends at its first
    // comparison, ahead of the raise and the shown record.
    scanner->duringScan = [&] { Access::reset(*guard); };
    run(guard->judgeRoot(project, NoticeLane::own(), false));
    EXPECT_EQ(scanner->scans, 1);
    EXPECT_EQ(state.scanReasons.at(RepoScanReason::noEntry), 1);
    EXPECT_TRUE(state.raised.empty());
    EXPECT_TRUE(sink->notices.empty());
    EXPECT_EQ(gate->exclusiveAsked, 0);
}

TEST_F(Judging, JudgedOnceRaisedOnce) {
    scanner->verdicts = {verdictAt(project)};
    const auto guard = make();
    run(start(guard));
    auto& state = Access::state(*guard);
    run(guard->judgeRoot(project, NoticeLane::own(), false));
    ASSERT_EQ(sink->notices.size(), 1u);
    EXPECT_EQ(sink->notices[0].title, "Risky project");
    EXPECT_EQ(sink->lanes[0], NoticeLane::own());
    ASSERT_TRUE(state.raised.contains(project));
    EXPECT_TRUE(state.raised.at(project).versions.at(Pass::standard).delivered);
    EXPECT_EQ(gate->exclusiveAsked, 1);
    EXPECT_EQ(state.trustContexts.size(), 1u);

    // Judged again: what was raised covers it.
    run(guard->judgeRoot(project, NoticeLane::own(), false));
    EXPECT_EQ(sink->notices.size(), 1u);

    // The external lane raises on its own lane and marks nothing delivered.
    const std::string other = watch + "/other";
    fs::create_directories(other);
    run(guard->judgeRoot(other, NoticeLane::external(), false));
    ASSERT_EQ(sink->notices.size(), 2u);
    EXPECT_EQ(sink->lanes[1], NoticeLane::external());
    // judgeRoot() marks a version delivered on the own lane alone, although the notice did reach
    // the sink.
    EXPECT_FALSE(state.raised.at(other).versions.at(Pass::standard).delivered);
}

TEST_F(Judging, AnEarlyRaiseCoversTheStandardPass) {
    scanner->verdicts = {verdictAt(project)};
    const auto guard = make();
    run(start(guard));
    auto& state = Access::state(*guard);
    const RepoVerdict quick = verdictAt(project);
    // Both records are needed: the set makes the pass look for an early raise at all, and the map
    // holds the version it is compared with.
    state.raisedEarly.insert(project);
    state.lastRaisedEarly[project] =
        RepoGuard::Raised{.worktree = std::nullopt, .versions = {{Pass::standard, versionOf(quick)}}};
    // The scanned verdict has the same findings as the early version, so nothing is new and the
    // delivery is left out.
    run(guard->judgeRoot(project, NoticeLane::own(), false));
    EXPECT_TRUE(sink->notices.empty());
    // The shown record is still made, and the early raise counts once.
    EXPECT_EQ(gate->exclusiveAsked, 1);
    EXPECT_FALSE(state.raisedEarly.contains(project));
}

TEST_F(Judging, TheWatchChainTakesTheStandardParking) {
    const auto guard = make();
    run(start(guard));
    auto& state = Access::state(*guard);
    struct Case {
        std::string name;
        RepoVerdict verdict;
        RepoGuard::Parking want;
    };
    const std::vector<Case> cases = {
        {"stable", verdictAt(project, {.skipped = {"walk"}, .high = false}), RepoGuard::Parking::none()},
        {"unstable with a listing cut", verdictAt(project, {.skipped = {"walk"}, .high = false, .stable = false}),
         RepoGuard::Parking::unwitnessed()},
    };
    for (const auto& c : cases) {
        // Without this the second case could be answered by the first one's cached verdict, and
        // its unstable result would not be seen.
        fs::remove_all(home + "/cache");
        scanner->verdicts = {c.verdict};
        // judgeRoot() updates a chain that is already there and starts none, so the chain must be
        // planted.
        state.chains[project] = {.started = clock.now()};
        run(guard->judgeRoot(project, NoticeLane::own(), true));
        ASSERT_TRUE(state.chains.contains(project)) << c.name;
        // The stable case keeps the chain's initial value, since judgeRoot() writes a parking just
        // for an unstable verdict with a listing cut.
        EXPECT_EQ(state.chains.at(project).standardParking, c.want) << c.name;
        // The watch's own chain: nothing queued here.
        EXPECT_TRUE(state.completing.empty()) << c.name;
    }
}

TEST_F(Judging, AStopDuringTheDeliveryKeepsTheVersionUndelivered) {
    const auto guard = make();
    run(start(guard));
    auto& state = Access::state(*guard);
    scanner->verdicts = {verdictAt(project, {.skipped = {"walk"}})};
    // The version is recorded before the sink is called, so a reset at this point leaves the
    // record in place; the delivered mark and the shown record, which come later, are left out.
    sink->duringNotice = [&] { Access::reset(*guard); };
    Access::enqueue(*guard, project, RepoGuard::CompletionOwner::independent(NoticeLane::own()));
    executor->runUntilIdle();
    ASSERT_EQ(sink->notices.size(), 1u);
    ASSERT_TRUE(state.raised.contains(project));
    EXPECT_FALSE(state.raised.at(project).versions.at(Pass::background).delivered);
    EXPECT_EQ(gate->exclusiveAsked, 0);

    // Without a stop: delivered, and shown as parked.
    sink->duringNotice = {};
    // Without this the earlier version would still count as raised, and the second round could not
    // show a fresh delivery.
    state.raised.clear();
    Access::enqueue(*guard, project, RepoGuard::CompletionOwner::independent(NoticeLane::own()));
    executor->runUntilIdle();
    ASSERT_EQ(sink->notices.size(), 2u);
    EXPECT_TRUE(state.raised.at(project).versions.at(Pass::background).delivered);
    EXPECT_EQ(gate->exclusiveAsked, 1);
}

// ---- open time -----------------------------------------------------------------

TEST_F(Judging, OpenTimeRaiseIsRememberedOnce) {
    const auto guard = make();
    run(start(guard));
    auto& state = Access::state(*guard);
    // The fingerprint and digest are the defaults fp and d1, from which the cases below differ.
    scanner->openTime = verdictAt(project);
    run(guard->raiseAtOpenTime(project));
    EXPECT_EQ(repoLines(), std::vector<std::string>{"repo raised at open time findings=1"});
    EXPECT_TRUE(state.raisedEarly.contains(project));
    ASSERT_TRUE(state.lastRaisedEarly.contains(project));
    // A copy: the entry is erased below and put back from it.
    const RepoGuard::Raised early = state.lastRaisedEarly.at(project);
    EXPECT_EQ(early.versions.size(), 1u);
    EXPECT_EQ(early.versions.at(Pass::standard), versionOf(verdictAt(project)));
    EXPECT_EQ(judged, std::vector<std::string>{project});

    // The same quick verdict again: nothing new, nothing logged.
    capture.clear();
    run(guard->raiseAtOpenTime(project));
    EXPECT_TRUE(repoLines().empty());

    // Other content with the same findings (taken later in the project's
    // arrival): still the one notice; the record follows the newer verdict.
    // New findings are a new notice.
    struct Case {
        const char* name;
        VerdictShape shape;
        // The total since the start of the test, so 1 means no further notice after the first and
        // 2 means one more.
        std::size_t notices;
    };
    const std::vector<Case> cases{
        {"same findings, other content", {.fingerprint = "fp2", .digest = std::string("d2")}, 1},
        {"same findings, no digest", {.fingerprint = "fp3", .digest = std::nullopt}, 1},
        {"a new finding", {.fingerprint = "fp4", .digest = std::string("d4"),
                           .badIDs = {"repoInstallScript/b"}}, 2},
    };
    for (const auto& c : cases) {
        scanner->openTime = verdictAt(project, c.shape);
        run(guard->raiseAtOpenTime(project));
        EXPECT_EQ(sink->notices.size(), c.notices) << c.name;
        ASSERT_TRUE(state.lastRaisedEarly.contains(project)) << c.name;
        // The record is replaced even when no notice is sent, so the next comparison is with the
        // newest content.
        EXPECT_EQ(state.lastRaisedEarly.at(project).versions.at(Pass::standard), versionOf(verdictAt(project, c.shape)))
            << c.name;
    }
    // Goes back to the first record, so the steps below do not depend on the last case.
    state.lastRaisedEarly[project] = early;

    // A complete quick verdict with nothing to raise forgets it and says so.
    scanner->openTime = verdictAt(project, {.high = false});
    run(guard->raiseAtOpenTime(project));
    EXPECT_FALSE(state.lastRaisedEarly.contains(project));
    ASSERT_EQ(sink->nothing.size(), 1u);
    EXPECT_EQ(sink->nothing[0], CheckScope::openTime);

    // An incomplete one changes nothing.
    state.lastRaisedEarly[project] = early;
    // Incomplete, so the lack of findings proves nothing and the early raise stays on record.
    scanner->openTime = verdictAt(project, {.high = false, .incomplete = true});
    run(guard->raiseAtOpenTime(project));
    EXPECT_TRUE(state.lastRaisedEarly.contains(project));
    EXPECT_EQ(sink->nothing.size(), 1u);
}

TEST_F(Judging, OpenTimeLeavesAFinalCachedVerdictAlone) {
    const auto guard = make();
    run(start(guard));
    auto& state = Access::state(*guard);
    // Current, complete and gap-free, even though risky.
    writeEntry(entryOf(verdictAt(project), RepoVerdictCache::Pass::standard));
    // A risky open-time verdict is on hand, so the silence comes from the cached entry, not from a
    // lack of findings.
    scanner->openTime = verdictAt(project);
    run(guard->raiseAtOpenTime(project));
    EXPECT_TRUE(repoLines().empty());
    EXPECT_TRUE(state.lastRaisedEarly.empty());
}

TEST_F(Judging, OpenTimeDropsAJudgementOfAnOlderGeneration) {
    const auto guard = make();
    run(start(guard));
    auto& state = Access::state(*guard);
    scanner->openTime = verdictAt(project);
    // The watch is reset while the quick check runs.
    scanner->duringScan = [&] { Access::reset(*guard); };
    // The quick check returns its verdict after the reset, so it belongs to the older generation,
    // and neither a log line nor an early mark may follow from it.
    run(guard->raiseAtOpenTime(project));
    EXPECT_TRUE(repoLines().empty());
    EXPECT_FALSE(state.raisedEarly.contains(project));
    EXPECT_TRUE(state.lastRaisedEarly.empty());
}

TEST_F(Judging, OpenTimeOutsideTheApprovalsChangesNothing) {
    const std::string documents = home + "/Documents/proj";
    fs::create_directories(documents);
    const auto guard = make([] { return std::set<CheckupLocationLabel>{}; });
    run(start(guard));
    // The quick verdict would be worth raising, so the empty results come from the folder scope.
    scanner->openTime = verdictAt(documents);
    run(guard->raiseAtOpenTime(documents));
    EXPECT_TRUE(repoLines().empty());
    EXPECT_TRUE(Access::state(*guard).lastRaisedEarly.empty());
    EXPECT_TRUE(judged.empty());
}

// ---- raising a parked project from the cache ------------------------------------

TEST_F(Judging, ParkedRaiseFromTheCache) {
    const auto guard = make();
    run(start(guard));
    auto& state = Access::state(*guard);
    const RepoVerdict cut = verdictAt(project, {.skipped = {"walk"}});
    // A background entry with a listing cut and a high finding is the kind that parks with a
    // witness, which the next line relies on when it unwraps both optionals.
    writeEntry(entryOf(cut, RepoVerdictCache::Pass::background));
    const RepoGuard::Witness witness = *RepoGuard::cachedParking(project, check())->witness;

    // A witness that moved raises nothing.
    RepoGuard::Witness moved = witness;
    // The entry still says fp, so a witness with another fingerprint no longer describes it and
    // the raise is refused.
    moved.fingerprint = "older";
    run(guard->raiseParkedFromCache(project, moved, state.generation));
    EXPECT_FALSE(state.raised.contains(project));

    // The parked witness: raised as a background version, shown as parked.
    run(guard->raiseParkedFromCache(project, witness, state.generation));
    ASSERT_TRUE(state.raised.contains(project));
    EXPECT_TRUE(state.raised.at(project).versions.contains(Pass::background));
    EXPECT_EQ(gate->exclusiveAsked, 1);

    // Covered only by delivered versions: an undelivered one does not count.
    state.raised.at(project).versions.at(Pass::background).delivered = false;
    // Called without a witness, which is accepted; the count of lock requests goes to 2 because
    // the undelivered version lets the notice be raised again.
    run(guard->raiseParkedFromCache(project, std::nullopt, state.generation));
    EXPECT_EQ(gate->exclusiveAsked, 2);
    state.raised.at(project).versions.at(Pass::background).delivered = true;
    // With the version marked delivered the call ends before the shown record, so the count stays
    // at 2.
    run(guard->raiseParkedFromCache(project, std::nullopt, state.generation));
    EXPECT_EQ(gate->exclusiveAsked, 2);

    // An older generation: delivered unmarked, no shown record.
    state.raised.erase(project);
    // An old generation does not stop the raise itself, so a record appears, but the delivered
    // mark and the shown record that follow are left out.
    run(guard->raiseParkedFromCache(project, std::nullopt, state.generation - 1));
    ASSERT_TRUE(state.raised.contains(project));
    EXPECT_FALSE(state.raised.at(project).versions.at(Pass::background).delivered);
    EXPECT_EQ(gate->exclusiveAsked, 2);
}

TEST_F(Judging, ShownRecordWithoutTheGateLock) {
    const auto guard = make();
    run(start(guard));
    auto& state = Access::state(*guard);
    // The exclusive lock is refused, so the request is counted but nothing may be written under
    // it.
    gate->exclusiveFree = false;
    const RepoVerdict cut = verdictAt(project, {.skipped = {"walk"}});
    writeEntry(entryOf(cut, RepoVerdictCache::Pass::background));
    run(guard->raiseParkedFromCache(project, std::nullopt, state.generation));
    EXPECT_EQ(gate->exclusiveAsked, 1);
    // Read back through a separate cache instance, so the check is on what was stored and not on
    // the guard's own copy.
    const auto entry = cache().peek(*FileURL::fromPath(project, true));
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->shown);
    // The record itself went on.
    EXPECT_TRUE(state.raised.contains(project));
}

}  // namespace
}  // namespace tarnu
