// The checkup's read summary and its project root plans.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "repogate/guard/repo_guard.h"
#include "repogate/guard/repo_notice_test_support.h"
#include "repogate/guard/repo_watch_test_support.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using Reason = CheckupUnreadReason;
using State = CheckupLocationCoverage::State;
using Label = CheckupLocationLabel;
using Unseen = RepoAccess::Unseen;
using Stop = RepoGuard::RepoCheckupStop;
using Tallies = RepoGuard::CheckupTallies;

// ---- the read summary ----------------------------------------------------------

struct SummaryCase {
    std::string name;
    Tallies tallies;
    State repositories;
    // Further expectations on the whole summary.
    std::function<void(const CheckupReadSummary&)> also = [](const CheckupReadSummary&) {};
};

// A label without an entry gives nullopt, which differs from an entry in state notRead; rows test
// the first with EXPECT_FALSE.
std::optional<State> stateOf(const CheckupReadSummary& summary, Label label) {
    const auto found = summary.locations().find(label);
    if (found == summary.locations().end())
        return std::nullopt;
    return found->second.state;
}

std::int64_t leftOf(const CheckupReadSummary& summary, Reason reason) {
    const auto found = summary.left().find(reason);
    return found == summary.left().end() ? 0 : found->second;
}

// Meant for summaries that have a count for repos: there is no default to fall back on, as leftOf
// has. The reference points into the summary, which must outlive it.
const CheckupReadCounts& repoCounts(const CheckupReadSummary& summary) {
    return summary.counts().at(CheckupProgress::Unit::repos);
}

TEST(RepoCheckupSummary, Table) {
    // Tallies a row does not name keep their defaults. With checked at 0 a blocked folder gives
    // notRead, with 1 or more it gives partial. Rows with two causes fix which reason wins: full
    // disk access beats permission although its folder is listed second, unreadable beats a spent
    // time budget, and recentPartOnly beats sizeCap. Changing that ranking in checkupSummary shows
    // up here.
    const std::vector<SummaryCase> cases = {
        {"everything read", {.checked = 3, .largeFiles = 2}, State::read(),
         [](const CheckupReadSummary& s) {
             // Two large files are reported under sizeCap while repositories stays read; it takes
             // sizeCap in unread to make it partial.
             EXPECT_EQ(leftOf(s, Reason::sizeCap), 2);
             EXPECT_EQ(leftOf(s, Reason::timeBudget), 0);
             EXPECT_EQ(repoCounts(s).checked(), 3);
             EXPECT_EQ(repoCounts(s).skipped(), 0);
             EXPECT_FALSE(repoCounts(s).userSkipped());
             EXPECT_EQ(s.locations().at(Label::repositories).counts.at(CheckupProgress::Unit::repos), repoCounts(s));
         }},
        {"awaiting access, nothing checked",
         {.unseen = {{"/h/Desktop/a", Unseen::awaitingAccess(Label::desktop)}}},
         State::notRead(Reason::needsPermission)},
        {"awaiting access, one checked",
         {.checked = 1, .unseen = {{"/h/Desktop/a", Unseen::awaitingAccess(Label::desktop)}}},
         State::partial(Reason::needsPermission)},
        {"full disk access before permission",
         {.unseen = {{"/a", Unseen::awaitingAccess(Label::desktop)},
                     {"/b", Unseen::refused(CoverageGap::Reason::fullDiskAccess)},
                     {"/c", Unseen::untilCheckup()}}},
         State::notRead(Reason::needsFullDiskAccess)},
        {"an unreadable folder", {.checked = 2, .unseen = {{"/a", Unseen::refused(CoverageGap::Reason::unreadable)}}},
         State::partial(Reason::unreadable)},
        {"only Downloads waits", {.checked = 1, .unseen = {{"/h/Downloads", Unseen::untilDownloads()}}}, State::read(),
         [](const CheckupReadSummary& s) {
             // A folder waiting for the Downloads answer is reported on its own location and
             // leaves repositories at read, whereas one awaiting Desktop access makes repositories
             // partial.
             EXPECT_EQ(stateOf(s, Label::downloads), State::notRead(Reason::needsPermission));
         }},
        {"no Downloads entry without its folder", {.checked = 1}, State::read(),
         [](const CheckupReadSummary& s) { EXPECT_FALSE(stateOf(s, Label::downloads)); }},
        {"cancelled", {.checked = 1, .stop = Stop::cancelled}, State::partial(Reason::stopped)},
        {"a stopped project", {.checked = 1, .unread = {{Reason::stopped, 1}}}, State::partial(Reason::stopped)},
        {"unreadable before the budget",
         {.checked = 1, .stop = Stop::timeBudget, .unread = {{Reason::unreadable, 1}}},
         State::partial(Reason::unreadable)},
        {"budget spent", {.checked = 3, .skipped = 7, .stop = Stop::timeBudget}, State::partial(Reason::timeBudget),
         [](const CheckupReadSummary& s) { EXPECT_EQ(leftOf(s, Reason::timeBudget), 7); }},
        {"skipped under a cap", {.checked = 400, .skipped = 3, .capped = true}, State::partial(Reason::itemCap)},
        {"skipped without a cap", {.checked = 1, .skipped = 1}, State::partial(Reason::unreadable),
         [](const CheckupReadSummary& s) { EXPECT_EQ(leftOf(s, Reason::timeBudget), 0); }},
        {"capped alone", {.checked = 400, .capped = true}, State::partial(Reason::itemCap)},
        {"recent part before size",
         {.checked = 2, .unread = {{Reason::recentPartOnly, 2}, {Reason::sizeCap, 1}}},
         State::partial(Reason::recentPartOnly),
         [](const CheckupReadSummary& s) { EXPECT_EQ(leftOf(s, Reason::recentPartOnly), 2); }},
        {"size cap", {.checked = 2, .unread = {{Reason::sizeCap, 1}}, .largeFiles = 4}, State::partial(Reason::sizeCap)},
        {"cannot compare, none uncompared",
         {.checked = 2, .unread = {{Reason::cantCompare, 2}}, .uncompared = 0}, State::partial(Reason::cantCompare),
         [](const CheckupReadSummary& s) { EXPECT_EQ(leftOf(s, Reason::cantCompare), 1); }},
        {"cannot compare, counted",
         {.checked = 2, .unread = {{Reason::cantCompare, 1}}, .uncompared = 5}, State::partial(Reason::cantCompare),
         [](const CheckupReadSummary& s) { EXPECT_EQ(leftOf(s, Reason::cantCompare), 5); }},
        {"uncompared without the reason", {.checked = 2, .uncompared = 5}, State::read(),
         [](const CheckupReadSummary& s) { EXPECT_EQ(leftOf(s, Reason::cantCompare), 0); }},
        {"omitted labels drop the skipped count",
         {.checked = 1, .skipped = 4, .omitted = {Label::desktop}}, State::partial(Reason::unreadable),
         [](const CheckupReadSummary& s) {
             // One omitted label takes the skipped count away, but the 4 skipped projects still
             // weigh on the state: without a cap or stop they give partial with unreadable.
             EXPECT_FALSE(repoCounts(s).skipped());
             EXPECT_EQ(stateOf(s, Label::desktop), State::notRead(Reason::needsPermission));
         }},
        {"seen and omitted", {.checked = 1, .omitted = {Label::documents}, .seen = {Label::documents, Label::desktop}},
         State::read(),
         [](const CheckupReadSummary& s) {
             // Documents is in both sets and omitted wins, so it counts as not read; Desktop is
             // just seen and counts as read.
             EXPECT_EQ(stateOf(s, Label::documents), State::notRead(Reason::needsPermission));
             EXPECT_EQ(stateOf(s, Label::desktop), State::read());
         }},
        {"seen in an incomplete checkup", {.checked = 1, .seen = {Label::desktop}, .incomplete = true}, State::read(),
         [](const CheckupReadSummary& s) {
             // An incomplete checkup lowers a seen label from read to partial, yet repositories
             // itself stays read.
             EXPECT_EQ(stateOf(s, Label::desktop), State::partial(Reason::unreadable));
         }},
        {"repositories replaced loses its counts", {.checked = 2, .seen = {Label::repositories}}, State::read(),
         [](const CheckupReadSummary& s) { EXPECT_TRUE(s.locations().at(Label::repositories).counts.empty()); }},
        {"hooks unread", {.checked = 1, .hooksIncomplete = true}, State::read(),
         [](const CheckupReadSummary& s) {
             EXPECT_EQ(stateOf(s, Label::globalGitHooks), State::partial(Reason::unreadable));
         }},
        {"user skips counted", {.checked = 1, .userSkipped = 2}, State::read(),
         [](const CheckupReadSummary& s) { EXPECT_EQ(repoCounts(s).userSkipped(), 2); }},
        {"negative user skips left out", {.checked = 1, .userSkipped = -1}, State::read(),
         [](const CheckupReadSummary& s) { EXPECT_FALSE(repoCounts(s).userSkipped()); }},
    };
    for (const SummaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckupReadSummary summary = RepoGuard::checkupSummary(c.tallies);
        EXPECT_EQ(stateOf(summary, Label::repositories), c.repositories);
        EXPECT_TRUE(summary.unanswered().empty());
        // Can be called without a test because SummaryCase fills it with a lambda that does
        // nothing; an empty std::function would throw here.
        c.also(summary);
    }
}

TEST(RepoCheckupSummary, StopTexts) {
    EXPECT_EQ(RepoGuard::stopText(Stop::none), "none");
    EXPECT_EQ(RepoGuard::stopText(Stop::cancelled), "cancelled");
    EXPECT_EQ(RepoGuard::stopText(Stop::timeBudget), "timeBudget");
}

// ---- project root plans ---------------------------------------------------------

// A home with project folders; a folder is a project root when it holds a
// ".proj" file, and the root finder answers the nearest such folder.
class RepoRootPlanTest : public ::testing::Test {
  protected:
    // The temp directory is made canonical first, since it may lie behind a link and the tests
    // compare paths as strings. home is appended afterwards because fs::canonical throws for a
    // path that does not exist.
    RepoRootPlanTest() {
        home = fs::canonical(dir.path()) / "home";
        code = home / "Code";
        fs::create_directories(code);
    }

    // The stream is a temporary, so the marker is written and closed before the return. The folder
    // comes back in the spelling given.
    std::string project(const fs::path& folder) {
        fs::create_directories(folder);
        std::ofstream(folder / ".proj") << "x";
        return folder.string();
    }

    // The root finder is the one part of scanning set here. The key callback gives no key and the
    // last callback no triggers.
    RepoCheck check() const {
        RepoVerdictCache cache(home / "cache" / "repo", [] { return std::optional<SymmetricKey>(); }, nullptr);
        RepoScanning scanning;
        scanning.root = [](const FileURL& url) -> std::optional<FileURL> {
            // Climbs from the folder itself: for Code/app/src it tests src, then app, and answers
            // app if the marker is there. The root path is its own parent, so without that
            // comparison the loop would not end; a relative path runs out as an empty one.
            for (fs::path at = url.path(); !at.empty() && at != at.root_path(); at = at.parent_path()) {
                if (fs::exists(at / ".proj"))
                    return FileURL::fromPath(at.string(), true);
            }
            return std::nullopt;
        };
        return RepoCheck(std::move(cache), std::move(scanning), *FileURL::fromPath(home.string(), true),
                         [](std::string_view) { return std::vector<RepoTrigger>{}; });
    }

    RepoGuard::RepoProjectRootPlan plan(std::vector<std::string> raised, std::int64_t limit,
                                        const RepoSkips::Index& skips = {}) const {
        // gate and none are handed over by address, so they have to be named locals that live
        // through the call; the default skips lives until the caller's full expression ends.
        const RepoCheck gate = check();
        const RepoSkips::Index none;
        return RepoGuard::RepoProjectRootPlan::plan({
            .folders = {code.string()},
            .raised = std::move(raised),
            .limit = limit,
            .check = &gate,
            .retrySkips = &none,
            .skips = &skips,
        });
    }

    testing::TempDir dir;
    fs::path home;
    fs::path code;
};

TEST_F(RepoRootPlanTest, RaisedRootsBeyondTheCapStayUnchecked) {
    // Two levels down, out of the folder phase's sight.
    std::vector<std::string> raised;
    for (int i = 0; i < 450; ++i)
        raised.push_back(project(code / "group" / ("p" + std::to_string(1000 + i))));
    // The limit of 1000 leaves room for all 450, so stopping at 400 comes from a cap on raised
    // roots alone; the other 50 are reported as unchecked.
    const auto answer = plan(raised, 1000);
    EXPECT_EQ(answer.urls.size(), 400u);
    EXPECT_EQ(answer.urls.front(), raised.front());
    EXPECT_TRUE(answer.capped);
    EXPECT_EQ(answer.uncheckedRecoveryRoots, 50);

    // One of the last 50 found again by the folder phase no longer counts.
    const std::string direct = project(code / "direct");
    raised.push_back(direct);
    // Now 451 roots are raised and 51 lie past the cap. direct sits right under Code, so the
    // folder phase finds it and it joins the 400 as number 401, leaving 51 - 1 = 50 unchecked.
    const auto again = plan(raised, 1000);
    EXPECT_EQ(again.urls.size(), 401u);
    EXPECT_EQ(again.urls.back(), direct);
    EXPECT_EQ(again.uncheckedRecoveryRoots, 50);
    EXPECT_TRUE(again.capped);
}

TEST_F(RepoRootPlanTest, LimitZeroPlansNothingButKeepsSkippedRoots) {
    const std::string skipped = project(code / "a-skipped");
    project(code / "b-app");
    // Made after project(), so that the folder exists when its identity is taken.
    const auto id = RepoSkip::Identity::make(skipped);
    ASSERT_TRUE(id);
    const RepoSkips::Index skips({RepoSkip{
                                     .folder = skipped, .roots = {{.path = skipped, .id = *id}}, .coversNew = false, .folderID = {}}},
                                 {code.string()});
    const auto answer = plan({}, 0, skips);
    EXPECT_TRUE(answer.urls.empty());
    EXPECT_TRUE(answer.capped);
    // Skipped roots are gathered even when nothing may be planned, so a limit of 0 does not make a
    // skip look as if its project had gone.
    EXPECT_EQ(answer.kept, std::vector<std::string>{skipped});
}

TEST_F(RepoRootPlanTest, AProjectMetTwiceIsPlannedOnce) {
    const std::string app = project(code / "app");
    const std::string other = project(code / "other");
    // Three spellings of one folder. x is never created, so the file system could not follow the
    // last one; it still must not be planned or counted as unchecked. The folder phase then meets
    // app once more under Code.
    const auto answer = plan({app, (code / "." / "app").string(), (code / "x" / ".." / "app").string()}, 400);
    EXPECT_EQ(answer.urls, (std::vector<std::string>{app, other}));
    EXPECT_FALSE(answer.capped);
    EXPECT_EQ(answer.uncheckedRecoveryRoots, 0);
    EXPECT_TRUE(answer.kept.empty());
}

TEST_F(RepoRootPlanTest, RecoveryRootIsTheFolderItsOwnRootOnly) {
    const std::string app = project(code / "app");
    fs::create_directories(code / "app" / "src");
    const RepoGuard::RepoRecoveryGrant grant({code.string()}, check());
    EXPECT_EQ(grant.recoveryRoot(app), app);
    // The root finder answers app for src, so src is not its own root and gets nothing, not even
    // the root above it.
    EXPECT_FALSE(grant.recoveryRoot((code / "app" / "src").string()));
    EXPECT_FALSE(grant.recoveryRoot(project(home / "elsewhere")));
    EXPECT_FALSE(grant.recoveryRoot(project(home / "Library" / "thing")));
}

// ---- staleness ----------------------------------------------------------------

// A guard over a home without projects whose raised roots are asked through the
// held-roots callback; `meanwhile` runs inside that call.
class RepoCheckupRun : public ::testing::Test, public notice_test::GuardFixture {
  protected:
    // The guard shares defaults with the fixture, so meanwhile can change the folder list under a
    // running checkup. clock is handed over by address and must outlive the guard.
    std::shared_ptr<RepoGuard> guardWith(std::function<void()> meanwhile) {
        defaults->set(RepoGuard::foldersKey, nlohmann::json::array({(home / "Code").string()}));
        fs::create_directories(home / "Code");
        // No folder is a project: nothing is scanned.
        RepoCheck gate = check();
        gate.scanning.root = [](const FileURL&) { return std::optional<FileURL>(); };
        return RepoGuard::make(RepoGuard::Init{
            .checkPath = "/bin/tarnu-check",
            .check = std::move(gate),
            .changes = std::make_shared<QuietChanges>(),
            .flags = std::make_shared<QuietFlags>(),
            .defaults = defaults,
            .home = home.string(),
            .heldEarlyRoots = [meanwhile]() -> Task<std::vector<std::string>> {
                // meanwhile is read from the lambda's closure, not from the coroutine's own frame,
                // so the closure has to stay alive until the task has run.
                meanwhile();
                co_return std::vector<std::string>{};
            },
            .downloadsGranted = [] { return true; },
            .lister = [](const std::string&) { return 0; },
            .globalConfig = std::make_shared<watching_test::NoGit>(),
            .target = executor,
            .clock = &clock,
        });
    }
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
};

TEST_F(RepoCheckupRun, AnUnchangedGuardAnswersItsReadSummary) {
    const auto guard = guardWith([] {});
    const CheckupResult result = testing::runToEnd(executor, guard->checkup());
    EXPECT_FALSE(result.incomplete);
    // Zero projects checked is still a finished checkup: the summary is there and says read,
    // whereas a stale result carries no summary at all.
    EXPECT_EQ(result.checked, 0);
    ASSERT_TRUE(result.readSummaries.contains(GuardID::repo()));
    EXPECT_EQ(stateOf(result.readSummaries.at(GuardID::repo()), Label::repositories), State::read());
}

TEST_F(RepoCheckupRun, AFolderListChangedMeanwhileGivesTheStaleResult) {
    // The list goes from Code to Other after the checkup has begun, so what it gathered belongs to
    // a list that is no longer saved.
    const auto guard = guardWith([this] {
        defaults->set(RepoGuard::foldersKey, nlohmann::json::array({(home / "Other").string()}));
    });
    const CheckupResult result = testing::runToEnd(executor, guard->checkup());
    // The whole result equals the fixed stale answer; the lines below state what a caller can rely
    // on in that answer.
    EXPECT_EQ(result, RepoGuard::staleCheckup());
    EXPECT_TRUE(result.incomplete);
    EXPECT_TRUE(result.readSummaries.empty());
    EXPECT_TRUE(result.partly.empty());
}

TEST_F(RepoCheckupRun, AFolderScopedCheckupKeepsARefusedFolderUnderItsSavedAddress) {
    const std::string acme = (home / "Documents" / "acme").string();
    fs::create_directories(acme);
    // docs leads to Documents, so home/docs/acme reaches acme by a path whose text does not name
    // Documents.
    fs::create_directory_symlink(home / "Documents", home / "docs");
    struct Case {
        const char* name;
        std::string saved;
    };
    // Each saved address is admitted under another spelling than its own.
    const std::vector<Case> cases = {
        {"trailing slash", acme + "/"},
        {"doubled slash", (home / "Documents").string() + "//acme"},
        {"a link on the path", (home / "docs" / "acme").string()},
    };
    for (const auto& c : cases) {
        auto store = std::make_shared<MemoryUserDefaults>();
        store->set(RepoGuard::foldersKey, nlohmann::json::array({c.saved}));
        // Unlike in guardWith, the lister answers EPERM instead of 0 and Documents is approved, so
        // the folder is within the scope but reading it is refused.
        const auto guard = RepoGuard::make(RepoGuard::Init{
            .checkPath = "/bin/tarnu-check",
            .check = check(),
            .changes = std::make_shared<QuietChanges>(),
            .flags = std::make_shared<QuietFlags>(),
            .defaults = store,
            .home = home.string(),
            .downloadsGranted = [] { return true; },
            .lister = [](const std::string&) { return EPERM; },
            .globalConfig = std::make_shared<watching_test::NoGit>(),
            .folderApprovals = [] { return std::set<Label>{Label::documents}; },
            .target = executor,
            .clock = &clock,
        });
        RepoWatchingTestAccess::state(*guard).sink = std::make_shared<watching_test::NullSink>();
        (void)testing::runToEnd(executor, guard->checkup(std::set<Label>{Label::documents}));
        const auto observation = guard->currentAccessObservation();
        // An ASSERT ends the whole test here, so later spellings are not tried once an observation
        // is missing; the EXPECT below lets them go on.
        ASSERT_TRUE(observation) << c.name;
        // The whole map is compared, so a second entry under the admitted spelling would fail just
        // as a wrong key or reason does.
        EXPECT_EQ(observation->unseen,
                  (RepoAccess::UnseenMap{{RepoGuardPaths::standardized(c.saved), Unseen::accessRefused(Label::documents)}}))
            << c.name;
    }
}

}  // namespace
}  // namespace tarnu
