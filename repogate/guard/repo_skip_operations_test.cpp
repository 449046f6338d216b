// The skip operations on the guard: the notices of skipped projects, and the
// withdrawal from agents that every store of the skips brings.
#include <gtest/gtest.h>

#include "repogate/guard/repo_notice_test_support.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;

// Gives each test a guard over a Code folder with two projects, app and other, and preferences
// kept in memory. The folders are made on disk because a skip needs their real identity.
class RepoSkipOperations : public ::testing::Test, public notice_test::GuardFixture {
  protected:
    RepoSkipOperations() {
        code = home / "Code";
        app = (code / "app").string();
        other = (code / "other").string();
        fs::create_directories(app);
        fs::create_directories(other);
        // Set before the guard is made, so Code is already its watched folder at the start.
        defaults->set(RepoGuard::foldersKey, nlohmann::json::array({code.string()}));
        guard = RepoGuard::make(RepoGuard::Init{
            .checkPath = "/bin/tarnu-check",
            .check = check(),
            .changes = std::make_shared<QuietChanges>(),
            .flags = std::make_shared<QuietFlags>(),
            .defaults = defaults,
            .home = home.string(),
            .onJudged = [](const std::string&) {},
            .onWithdrawn = [this](const std::vector<std::string>& roots) { withdrawn.push_back(roots); },
            .downloadsGranted = [] { return false; },
            .lister = [](const std::string&) { return 0; },
            .target = executor,
            .clock = &clock,
        });
    }

    // Builds the stored form directly, with the project as both folder and single root, so the
    // tests can reach storeSkips without the walk of addSkip. It needs a file system that keeps
    // birth times.
    RepoSkip skipOf(const std::string& root) const {
        const auto id = RepoSkip::Identity::make(root);
        EXPECT_TRUE(id);
        return RepoSkip{.folder = root, .roots = {{.path = root, .id = *id}}, .coversNew = false, .folderID = {}};
    }

    // Makes a project notice from one risky finding; the tests then change a single property to
    // see whether it still matches.
    GuardNotice projectNotice(const std::string& root, bool openTime = false) const {
        const RepoVerdict v = notice_test::verdict(
            {notice_test::finding(FindingKind::repoInstallScript, RiskLevel::high, "package.json")}, root);
        return RepoGuard::riskyProjectNotice(v, std::nullopt, std::nullopt, openTime, false);
    }

    fs::path code;
    std::string app;
    std::string other;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::vector<std::vector<std::string>> withdrawn;
    std::shared_ptr<RepoGuard> guard;
};

// Five notices differ from each other in guard, scope, subject or project, and only the first
// meets the conditions of skippedRows together.
TEST_F(RepoSkipOperations, SkippedRowsAreTheGuardsOwnProjectNoticesOnly) {
    const GuardNotice own = projectNotice(app);
    GuardNotice foreign = projectNotice(app);
    foreign.guardID = GuardID::paste();
    const GuardNotice scoped = projectNotice(app, true);
    GuardNotice file = projectNotice(app);
    // The file lies inside the skipped project, so the path would match; the kind of subject is
    // what excludes it.
    file.subject = NoticeSubject::file(*FileURL::fromPath(app + "/package.json", false));
    const GuardNotice unskipped = projectNotice(other);
    const std::vector<GuardNotice> notices = {own, foreign, scoped, file, unskipped};

    // With no skip stored the index is empty and nothing matches, which shows the later result
    // comes from the stored skip.
    EXPECT_TRUE(guard->skippedRows(notices).empty());
    guard->storeSkips({skipOf(app)});
    EXPECT_EQ(guard->skippedRows(notices), std::unordered_set<Uuid>{own.id});
    EXPECT_TRUE(guard->isSkipped(app));
    EXPECT_FALSE(guard->isSkipped(other));
}

TEST_F(RepoSkipOperations, StoringWithdrawsNewlySkippedRootsFromAgents) {
    // Both projects are handed over, so the single withdrawal of app also shows that the unskipped
    // one stays.
    guard->handToAgents(app);
    guard->handToAgents(other);
    guard->storeSkips({skipOf(app)});
    EXPECT_EQ(withdrawn, (std::vector<std::vector<std::string>>{{app}}));
    // Removing a skip that is not there rewrites the list and withdraws
    // nothing more.
    guard->removeSkip((code / "nowhere").string());
    // The count of one proves that the unrelated skip survived the rewrite.
    EXPECT_EQ(guard->skips().size(), 1u);
    EXPECT_EQ(withdrawn.size(), 1u);
    // Removing the last skip empties the list, and the rebuilt index stops covering the project at
    // once.
    guard->removeSkip(app);
    EXPECT_TRUE(guard->skips().empty());
    EXPECT_FALSE(guard->isSkipped(app));
}

TEST_F(RepoSkipOperations, RefusalsAndWatchedFolders) {
    const std::string homePath = home.string();
    const std::vector<std::string> watched = {code.string()};
    // Home also holds the watched Code folder, so this pins the order of the checks: homeOrTop
    // wins.
    EXPECT_EQ(RepoGuard::skipRefusal(homePath, homePath, watched), RepoSkip::Refusal::homeOrTop);
    EXPECT_EQ(RepoGuard::skipRefusal("/", homePath, watched), RepoSkip::Refusal::homeOrTop);
    // No folder named CODE is made here; the match comes from comparing the components in lower
    // case.
    EXPECT_EQ(RepoGuard::skipRefusal(homePath + "/CODE", homePath, watched), RepoSkip::Refusal::holdsWatched);
    // A project below a watched folder may be skipped. Only the watched folder itself or one above
    // it is refused.
    EXPECT_EQ(RepoGuard::skipRefusal(app, homePath, watched), std::nullopt);
    EXPECT_TRUE(RepoGuard::holdsWatched(homePath, watched));
    EXPECT_FALSE(RepoGuard::holdsWatched(app, watched));
}

TEST_F(RepoSkipOperations, TheWalkEntersNoHiddenNoisyOrLinkedFolder) {
    // Each folder gets a child, so being empty cannot be the reason why two of them are missing
    // from the result.
    for (const char* name : {".hidden", "node_modules", "plain"})
        fs::create_directories(code / "app" / name / "deep");
    // The target is a real folder, so only the refusal to follow links keeps it out.
    fs::create_directory_symlink(other, code / "app" / "link");
    const std::vector<std::string> children = RepoGuard::skipChildFolders(app);
    EXPECT_EQ(children, std::vector<std::string>{app + "/plain"});
    // A project inside a recorded root is not recorded apart.
    const auto roots = RepoGuard::skipProjectRoots(code.string(), [&](const std::string& folder) {
        // Names app as the root for app and whatever lies below it, and no root elsewhere. Code is
        // therefore expanded, app is recorded, and other adds nothing.
        return folder.starts_with(app) ? std::optional<std::string>(app) : std::nullopt;
    });
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots.front().path, app);
}

}  // namespace
}  // namespace tarnu
