/*
 * Exercises the nested-finding filter against in-memory tables instead of the cache and the disk.
 * The fixture sets up a case in which every condition for dropping a finding holds; the tests then
 * confirm the drop and break one condition at a time to see the finding stay. Further tests cover
 * shorter prefixes and the memo, findings without a folder, and the extra condition on dependency
 * kinds.
 */
#include <gtest/gtest.h>

#include <map>

#include "repogate/guard/repo_notice_test_support.h"

namespace tarnu {
namespace {

using notice_test::finding;
using notice_test::summary;
using notice_test::verdict;

// Nested verdicts by folder, file change times and project roots, as plain
// tables; every lookup is counted.
struct World {
    // Keys are full folder paths, and a folder missing here has no nested verdict.
    std::map<std::string, RepoVerdict> nested;
    // Keys are full file paths; a missing file stands for an unknown change time.
    std::map<std::string, Date> changed;
    std::set<std::string> roots;
    // Raised by the nested-verdict lookup alone, which makes the memo's effect visible to the
    // tests.
    int lookups = 0;

    RepoVerdict filter(const RepoVerdict& v) {
        return RepoGuard::withoutNestedFindings(
            v,
            [this](const std::string& folder) -> std::optional<RepoVerdict> {
                ++lookups;
                const auto found = nested.find(folder);
                if (found == nested.end()) return std::nullopt;
                return found->second;
            },
            [this](const std::string& file) -> std::optional<Date> {
                const auto found = changed.find(file);
                if (found == changed.end()) return std::nullopt;
                return found->second;
            },
            [this](const std::string& folder) { return roots.contains(folder); });
    }
};

// The reference moment: change times are set a few seconds before or after it to put a file on
// either side of the scan.
const Date scanTime = *DateCoding::standard().date(800000000);

// A project at /p with the finding `f` in a/b/x.js and a nested project at
// /p/a/b whose verdict, taken after the file changed, reports the same.
struct NestedCase : ::testing::Test {
    void SetUp() override {
        world.roots = {"/p/a/b"};
        // Five seconds before the reference, so the nested verdict is recent enough to speak for
        // the file.
        world.changed["/p/a/b/x.js"] = scanTime - std::chrono::seconds(5);
        world.nested.emplace("/p/a/b", verdict({inner()}, "/p/a/b", summary(RiskLevel::high, {"repoRemoteLoader/1"})));
    }
    // The outer finding is medium and the inner one high: a nested finding may be riskier than the
    // one it replaces, but not less risky. The paths differ because each is relative to its own
    // project.
    static Finding outer() { return finding(FindingKind::repoRemoteLoader, RiskLevel::medium, "a/b/x.js"); }
    static Finding inner() { return finding(FindingKind::repoRemoteLoader, RiskLevel::high, "x.js"); }
    RepoVerdict project(std::vector<Finding> more = {}) {
        std::vector<Finding> findings{outer()};
        findings.insert(findings.end(), more.begin(), more.end());
        RepoVerdict v = verdict(std::move(findings), "/p", summary(RiskLevel::medium, {"repoRemoteLoader/1"}));
        // Serves as a marker: a verdict returned whole keeps it, while one rebuilt without some
        // findings loses it.
        v.highDisplay = RepoHighDisplay::make({});
        return v;
    }
    World world;
};

TEST_F(NestedCase, ReportedByTheNestedProjectIsDropped) {
    const Finding low = finding(FindingKind::repoInstallScript, RiskLevel::low, "package.json");
    const RepoVerdict filtered = world.filter(project({low}));
    ASSERT_EQ(filtered.findings.size(), 1u);
    EXPECT_EQ(filtered.findings[0], low);
    // Only the low finding is left, so the risk follows it down.
    EXPECT_EQ(filtered.risk, RiskLevel::low);
    EXPECT_FALSE(filtered.highDisplay);

    const RepoVerdict onlyNested = world.filter(project());
    EXPECT_TRUE(onlyNested.findings.empty());
    // Dropping the last finding still yields a verdict, with clean as its risk.
    EXPECT_EQ(onlyNested.risk, RiskLevel::clean);
}

TEST_F(NestedCase, KeptUnlessEverythingHolds) {
    const auto kept = [&](const char* name) {
        const RepoVerdict v = project();
        const RepoVerdict filtered = world.filter(v);
        // Equality shows that no finding went; the marker checked next shows that the verdict was
        // not rebuilt.
        EXPECT_EQ(filtered, v) << name;
        EXPECT_TRUE(filtered.highDisplay) << name;
    };
    {
        // Each block saves the world and puts it back, so that only one condition is broken at a
        // time.
        auto saved = world;
        world.changed["/p/a/b/x.js"] = scanTime + std::chrono::seconds(5);
        kept("the nested verdict is older than the file");
        world.changed.clear();
        kept("the file's change time is unknown");
        world = saved;
    }
    {
        auto saved = world;
        // The nested verdict is still found here; it is the root test alone that refuses it.
        world.roots.clear();
        kept("the folder is no project root");
        world = saved;
    }
    {
        auto saved = world;
        // Low is below the outer finding's medium, so the nested report does not stand in for it.
        world.nested.at("/p/a/b").findings[0].risk = RiskLevel::low;
        kept("the nested finding is less risky");
        world = saved;
    }
    {
        auto saved = world;
        // Kind, file and risk still match, which leaves the comparison of the facts to tell the
        // two apart.
        world.nested.at("/p/a/b").findings[0].facts.host = "other";
        kept("the nested finding names another finding");
        world = saved;
    }
    {
        auto saved = world;
        // The project's summary lists repoRemoteLoader/1 and this one lists no identity, so the
        // kind is not covered.
        world.nested.at("/p/a/b").riskSummary = summary(RiskLevel::high);
        kept("the nested summary lacks the project's identities of the kind");
        world = saved;
    }
}

TEST_F(NestedCase, ShorterPrefixesAreTriedAndMemoised) {
    // The nested project at /p/a reports the file as b/x.js.
    world.nested.clear();
    // For a/b/x.js the prefix a/b finds nothing, and the walk goes on to a, where the remainder is
    // b/x.js.
    world.roots = {"/p/a"};
    world.nested.emplace("/p/a", verdict({finding(FindingKind::repoRemoteLoader, RiskLevel::high, "b/x.js")}, "/p/a",
                                         summary(RiskLevel::high, {"repoRemoteLoader/1"})));
    Finding second = outer();
    // The match does not compare titles, so this finding is dropped along with the first.
    second.title = "second";
    const RepoVerdict filtered = world.filter(project({second}));
    EXPECT_TRUE(filtered.findings.empty());
    // a/b and a, each asked once for the two findings.
    EXPECT_EQ(world.lookups, 2);
}

TEST(RepoNestedFilter, SingleComponentAndNoFileAreKept) {
    World world;
    // Even with /p listed as a root, neither finding has a folder below it to ask about.
    world.roots = {"/p"};
    const RepoVerdict v = verdict({finding(FindingKind::repoInstallScript, RiskLevel::high, "x.js"),
                                   finding(FindingKind::repoInstallScript, RiskLevel::high)});
    EXPECT_EQ(world.filter(v), v);
    EXPECT_EQ(world.lookups, 0);
}

TEST(RepoNestedFilter, DependencyKindsOnlyWhenEveryDependencyReadLiesInside) {
    const Finding dep = finding(FindingKind::repoMaliciousDependency, RiskLevel::high, "web/package-lock.json");
    World world;
    world.roots = {"/p/web"};
    world.changed["/p/web/package-lock.json"] = scanTime - std::chrono::seconds(1);
    world.nested.emplace("/p/web", verdict({finding(FindingKind::repoMaliciousDependency, RiskLevel::high,
                                                    "package-lock.json")},
                                           "/p/web", summary(RiskLevel::high, {}, {"repoMaliciousDependency/x"})));
    RepoVerdict v = verdict({dep}, "/p", summary(RiskLevel::high, {}, {"repoMaliciousDependency/x"}));
    // The dependency files in this list lie under web/, and paths that are no dependency reads
    // don't count wherever they are.
    v.watched = {"web/package-lock.json", "web/package.json", "README.md", "web/index.js"};
    EXPECT_TRUE(world.filter(v).findings.empty());
    // A dependency file at the top of the project now lies outside web/, which is enough to keep
    // the finding.
    v.watched.push_back("package.json");
    EXPECT_EQ(world.filter(v).findings.size(), 1u);

    RepoVerdict none = verdict({});
    // An empty watched list has no read outside the prefix, so the answer is true.
    none.watched.clear();
    EXPECT_TRUE(RepoGuard::dependencyReadsInside("web", none));
    RepoVerdict prefixOnly = verdict({});
    // "webapp" begins with "web" but not with "web/", so it must count as outside.
    prefixOnly.watched = {"webapp/package.json"};
    EXPECT_FALSE(RepoGuard::dependencyReadsInside("web", prefixOnly));
}

}  // namespace
}  // namespace tarnu
