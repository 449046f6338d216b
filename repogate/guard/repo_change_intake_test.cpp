#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "repogate/guard/repo_watch_test_support.h"

namespace tarnu {
namespace {

using namespace watching_test;
using Access = RepoWatchingTestAccess;

// Projects are the folders holding a `package.json`; every root lookup is
// noted.
class RepoChangeIntakeTest : public RepoFolderConsentTest {
  public:
    RepoCheck projectsCheck() {
        RepoVerdictCache cache(fs::path(home) / "cache" / "repo", [] { return std::optional<SymmetricKey>(); },
                               nullptr);
        RepoScanning scanning;
        scanning.root = [this](const FileURL& url) -> std::optional<FileURL> {
            asked.push_back(RepoGuardPaths::standardized(url.path()));
            // Called once.
            if (auto once = std::exchange(onLookup, nullptr))
                once();
            for (fs::path at = RepoGuardPaths::standardized(url.path()); at != at.parent_path(); at = at.parent_path())
                if (fs::exists(at / "package.json"))
                    return FileURL::fromPath(at.string(), true);
            return std::nullopt;
        };
        return RepoCheck(std::move(cache), std::move(scanning), *FileURL::fromPath(home, true),
                         [](std::string_view) { return std::vector<RepoTrigger>{}; });
    }
    void project(const std::string& folder) {
        fs::create_directories(folder);
        dir.write(fs::relative(folder + "/package.json", dir.path()).string(), "{}");
    }
    static double changedAt(const std::string& folder) {
        struct stat status {};
        ::stat(folder.c_str(), &status);
        return static_cast<double>(status.st_ctim.tv_sec) + static_cast<double>(status.st_ctim.tv_nsec) / 1e9;
    }
    RepoGuard::Touched touched(const std::vector<std::string>& batch, double since) {
        RootProbe probe(RepoGuard::rootProbeLimit);
        StampedMemo memo;
        return RepoGuard::touchedRoots(batch, projectsCheck(), probe, memo, since,
                                       [](const std::string&) { return true; }, RepoSkips::Index());
    }
    // A guard watching ~/Code with a sink that drops every notice, finding
    // projects as `projectsCheck` does (with `projects`) or as the standard
    // check does, with `steps` in place of its drain steps when given.
    std::shared_ptr<RepoGuard> watchingCode(bool projects = true, std::optional<RepoGuard::DrainSteps> steps = {}) {
        choose({home + "/Code"});
        auto made = init();
        if (projects)
            made.check = projectsCheck();
        auto guard = RepoGuard::make(std::move(made));
        if (steps)
            Access::steps(*guard, std::move(*steps));
        Access::state(*guard).sink = std::make_shared<NullSink>();
        guard->beginWatching();
        return guard;
    }

    std::vector<std::string> asked;
    std::function<void()> onLookup;
};

TEST_F(RepoChangeIntakeTest, NoisyFoldersFormGroupsOfTheirProject) {
    const std::string p = home + "/Code/p";
    project(p);
    const auto answer = touched({p + "/src", p + "/node_modules/x", p + "/node_modules/y/z"}, 0);
    // Two groups, one lookup each: /p/src and /p (cut at node_modules).
    std::ranges::sort(asked);
    EXPECT_EQ(asked, (std::vector<std::string>{p, p + "/src"}));
    // Without a cached verdict every group passes the filter.
    EXPECT_EQ(answer.touched, (std::set<std::string>{p}));
    EXPECT_TRUE(answer.openRoots.empty());
}

TEST_F(RepoChangeIntakeTest, FreshClonesBelowFoldersInNoProject) {
    const std::string app = home + "/Code/app";
    project(app);
    fs::create_directories(app + "/.vscode");
    const double made = changedAt(app);
    // A batch 1 s after the clone, with the 2.5 s window: found, and it
    // holds an open-time folder.
    const auto recent = touched({home + "/Code"}, made + 1 - 2.5);
    EXPECT_EQ(recent.touched, (std::set<std::string>{app}));
    EXPECT_EQ(recent.openRoots, (std::vector<std::string>{app}));
    // 3 s after it: not looked at.
    EXPECT_TRUE(touched({home + "/Code"}, made + 3 - 2.5).touched.empty());

    // A fresh folder holding a project one level down.
    const std::string org = home + "/Code/org";
    project(org + "/old");
    EXPECT_TRUE(touched({home + "/Code"}, changedAt(org) - 1).touched.contains(org + "/old"));
    EXPECT_TRUE(RepoGuard::holdsOpenTimeFolder(app));
    EXPECT_FALSE(RepoGuard::holdsOpenTimeFolder(org + "/old"));
}

TEST_F(RepoChangeIntakeTest, AFixtureFolderOfAWorkTreeIsNoProjectOfItsOwn) {
    const std::string tree = home + "/Code/tree";
    project(tree);
    fs::create_directories(tree + "/.git");
    const std::string loose = home + "/Code/loose";  // no work tree around it
    project(loose + "/test/fixtures/p");
    const std::string outer = home + "/Code/outer";  // a work tree in another's fixtures
    fs::create_directories(outer + "/.git");
    fs::create_directories(outer + "/testdata/inner/.git");
    struct Case {
        const char* name;
        std::string root;
        std::optional<std::string> owner;
    };
    const std::vector<Case> cases{
        {"below a fixture folder", tree + "/test/fixtures/shadow", tree},
        {"the fixture folder itself", tree + "/__fixtures__", tree},
        {"deep below one", tree + "/pkg/testdata/a/b", tree},
        {"no fixture on the way", tree + "/packages/a", std::nullopt},
        {"a fixture name above the work tree", home + "/Code/fixtures/app", std::nullopt},
        {"no work tree around", loose + "/test/fixtures/p", std::nullopt},
        {"a work tree in fixtures, itself", outer + "/testdata/inner", outer},
        {"the work tree", tree, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RepoGuard::fixtureOwner(c.root, home), c.owner) << c.name;

    // The guard's root finder answers the work tree for a fixture project.
    project(tree + "/test/fixtures/shadow");
    const RepoCheck check = RepoGuard::withFixtureRoots(projectsCheck(), home);
    const auto found = check.root(*FileURL::fromPath(tree + "/test/fixtures/shadow/src", true));
    ASSERT_TRUE(found);
    EXPECT_EQ(RepoGuardPaths::standardized(found->path()), tree);
    const auto loneRoot = check.root(*FileURL::fromPath(loose + "/test/fixtures/p", true));
    ASSERT_TRUE(loneRoot);
    EXPECT_EQ(RepoGuardPaths::standardized(loneRoot->path()), loose + "/test/fixtures/p");
}

TEST_F(RepoChangeIntakeTest, OpenTimeFoldersGoToTheOpenTimeRaise) {
    std::vector<std::string> raisedAtOpen;
    const auto guard = watchingCode(true, RepoGuard::DrainSteps{.openTime = [&](std::string root) -> Task<void> {
                                        raisedAtOpen.push_back(root);
                                        co_return;
                                    }});
    auto& state = Access::state(*guard);
    const std::string p = home + "/Code/p";
    project(p);
    fs::create_directories(p + "/.vscode");
    runToEnd(executor, guard->handleChangedFolders({p + "/.vscode"}));
    EXPECT_EQ(raisedAtOpen, (std::vector<std::string>{p}));
    // Recorded too: without a cached verdict the change passes the filter.
    EXPECT_TRUE(state.lastChange.contains(p));
}

TEST_F(RepoChangeIntakeTest, BatchesTheGuardMayNotLookAtLeaveNoTrace) {
    const auto guard = watchingCode(false);
    auto& state = Access::state(*guard);
    const std::string earlier = home + "/Code/earlier";
    state.lastChange.insert_or_assign(earlier, clock.now());
    // Documents is protected and no watched folder covers it; Library too.
    runToEnd(executor, guard->handleChangedFolders({home + "/Documents/acme/proj", home + "/Library/x"}));
    EXPECT_EQ(state.lastChange.size(), 1u);
    EXPECT_TRUE(state.firstChange.empty());
    EXPECT_FALSE(state.drain);
    ASSERT_TRUE(state.probe);
}

TEST_F(RepoChangeIntakeTest, ALinkInAWatchedFolderLeadsToNoProject) {
    const auto guard = watchingCode();
    auto& state = Access::state(*guard);
    // A project under Documents and one outside the home, each reached
    // through a link placed in the watched folder.
    project(home + "/Documents/private-proj");
    project(fs::canonical(dir.path()).string() + "/outside/proj");
    fs::create_directory_symlink(home + "/Documents/private-proj", home + "/Code/doclink");
    fs::create_directory_symlink(fs::canonical(dir.path()).string() + "/outside/proj", home + "/Code/outlink");
    runToEnd(executor, guard->handleChangedFolders(
                           {home + "/Code/doclink", home + "/Code/doclink/src", home + "/Code/outlink"}));
    EXPECT_TRUE(state.lastChange.empty());
    // The folder holding the links was looked up, nothing through them.
    EXPECT_TRUE(std::ranges::count(asked, home + "/Code") > 0);
    for (const auto& path : asked)
        EXPECT_TRUE(path.find("link") == std::string::npos && path.find("proj") == std::string::npos) << path;
}

TEST_F(RepoChangeIntakeTest, ChangesAreRecordedForTheDrain) {
    const auto guard = watchingCode();
    auto& state = Access::state(*guard);
    const std::string p = home + "/Code/p";
    project(p);
    runToEnd(executor, guard->handleChangedFolders({p + "/src"}));
    ASSERT_TRUE(state.lastChange.contains(p));
    const Instant first = state.firstChange.at(p);
    EXPECT_TRUE(state.drain);
    clock.advance(std::chrono::milliseconds(500));
    runToEnd(executor, guard->handleChangedFolders({p + "/lib"}));
    EXPECT_EQ(state.firstChange.at(p), first);
    EXPECT_EQ(state.lastChange.at(p), clock.now());

    // A reset while the computation runs: nothing recorded, the probe gone.
    state.lastChange.clear();
    state.firstChange.clear();
    onLookup = [&] { Access::resetWatchState(*guard); };
    runToEnd(executor, guard->handleChangedFolders({p + "/docs"}));
    EXPECT_TRUE(state.lastChange.empty());
    EXPECT_FALSE(state.probe);
    runToEnd(executor, guard->handleChangedFolders({p + "/docs"}));
    ASSERT_TRUE(state.probe);
    EXPECT_EQ(state.probe->limit, RepoGuard::rootProbeLimit);
}

}  // namespace
}  // namespace tarnu
