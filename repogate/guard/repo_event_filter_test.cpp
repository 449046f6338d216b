#include "repogate/guard/repo_event_filter.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "core/base/canonical_path.h"
#include "core/base/identity.h"
#include "repo/scan/repo_fingerprint.h"
#include "repogate/verdicts/repo_verdict_cache.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using namespace RepoEventFilter;

TEST(RepoEventFilter, FolderNames) {
    EXPECT_EQ(noisyFolders().size(), 14u);
    EXPECT_EQ(ignoredFolders().size(), 13u);
    EXPECT_FALSE(ignoredFolders().contains("node_modules"));
    // With 13 names against 14, this subset check means exactly one noisy name is left out.
    for (auto name : ignoredFolders()) EXPECT_TRUE(noisyFolders().contains(name)) << name;
}

TEST(RepoEventFilter, IgnoredFolderBelowTheRoot) {
    struct Case {
        std::string event;
        std::string root;
        std::optional<std::string> folder;
    };
    // The rows fix the edges: node_modules is stepped over and the search goes on to build below
    // it, Build differs from build by case, a root itself named dist does not count, and dot
    // segments are resolved before matching, so /p/./a/../dist/x gives dist.
    const std::vector<Case> cases = {
        {"/p/sub/dist/x", "/p", "sub/dist"},
        {"/p/node_modules/x", "/p", std::nullopt},
        {"/p/node_modules/y/build/z", "/p", "node_modules/y/build"},
        {"/p/Build/x", "/p", std::nullopt},
        {"/p/Vendor/x", "/p", std::nullopt},
        {"/p/dist", "/p", "dist"},
        {"/p", "/p", std::nullopt},
        {"/p/", "/p", std::nullopt},
        {"/", "/p", std::nullopt},
        {"/q/dist/x", "/p", std::nullopt},
        {"/P/dist/x", "/p", std::nullopt},
        {"/dist/x", "/dist", std::nullopt},
        {"/p/./a/../dist/x", "/p/", "dist"},
        {"/dist/a", "/", "dist"},
    };
    for (const auto& c : cases) EXPECT_EQ(ignoredFolder(c.event, c.root), c.folder) << c.event << " " << c.root;
}

TEST(RepoEventFilter, StampedSet) {
    const Stamped empty = stamped({});
    const auto& manifests = RepoScanner::stampedManifests();
    // At most, not equal: manifests whose names differ only in letter case fold into one
    // lower-cased path.
    EXPECT_LE(empty.paths.size(), manifests.size());
    for (const auto& m : manifests) EXPECT_TRUE(empty.paths.contains(lowercased(m))) << m;
    EXPECT_TRUE(std::is_sorted(empty.folders.begin(), empty.folders.end()));

    // The repeated path must add its folders once, and package.json lies at the top and so adds no
    // folder.
    const Stamped some = stamped({"Pods/Manifest.lock", "a/b/c.json", "package.json", "a/b/c.json"});
    EXPECT_TRUE(some.paths.contains("pods/manifest.lock"));
    EXPECT_TRUE(some.paths.contains("a/b/c.json"));
    auto expected = empty.paths;
    expected.insert({"pods/manifest.lock", "a/b/c.json", "package.json"});
    EXPECT_EQ(some.paths, expected);
    for (const std::string folder : {"Pods", "a", "a/b"})
        EXPECT_NE(std::find(some.folders.begin(), some.folders.end(), folder), some.folders.end()) << folder;
    // Looking at neighbours finds every repeat only in a sorted list, which the next check
    // establishes.
    EXPECT_EQ(std::adjacent_find(some.folders.begin(), some.folders.end()), some.folders.end());
    EXPECT_TRUE(std::is_sorted(some.folders.begin(), some.folders.end()));
}

TEST(RepoEventFilter, DecisionForOneRoot) {
    testing::TempDir dir;
    const std::string root = CanonicalPath::real(dir.path().string()).value();
    // Paths are lower-cased while folders keep their written case, as stamped() would deliver
    // them.
    const Stamped set{.paths = {"pods/manifest.lock", "tools/build/config.json"},
                      .folders = {"Pods", "tools", "tools/build"}};

    struct Case {
        std::string name;
        std::vector<std::string> events;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"outside every ignored folder", {root + "/src"}, true},
        {"the root itself", {root}, true},
        {"elsewhere", {"/elsewhere/dist"}, true},
        {"inside node_modules", {root + "/node_modules/x"}, true},
        {"noise only", {root + "/dist/a", root + "/node_modules/y/build/z", root + "/.venv/lib"}, false},
        {"noise, then a change", {root + "/dist/a", root + "/src"}, true},
        {"a stamped file in the ignored folder", {root + "/Pods/x"}, true},
        {"the ignored folder is a stamped path's folder", {root + "/tools/build/x"}, true},
        {"only a textual prefix of a stamped folder", {root + "/Podsx/dist/y"}, false},
        {"no events", {}, false},
    };
    const auto filter = RootFilter::make(root, set);
    // Neither Pods nor tools exists on disk yet, so a missing stamped folder does not count as a
    // link.
    EXPECT_FALSE(filter.linked);
    for (const auto& c : cases) EXPECT_EQ(filter.passes(c.events), c.passes) << c.name;

    // Without a stamped set, every group passes.
    const auto unknown = RootFilter::make(root, std::nullopt);
    EXPECT_TRUE(unknown.linked);
    EXPECT_TRUE(unknown.passes({root + "/dist/a"}));

    // A stamped folder that is a link keeps every group.
    fs::create_directories(root + "/real");
    // The name tools is still free here, because the cases above used path texts without creating
    // anything.
    fs::create_symlink(root + "/real", root + "/tools");
    // A new filter is needed, since linked is settled in make() and the earlier one keeps its old
    // answer.
    const auto linked = RootFilter::make(root, set);
    EXPECT_TRUE(linked.linked);
    EXPECT_TRUE(linked.passes({root + "/dist/a"}));
}

TEST(RepoEventFilter, DecisionsLookEachRootUpOnce) {
    std::map<std::string, int> asked;
    Decisions decisions([&](const std::string& root) -> std::optional<Stamped> {
        ++asked[root];
        if (root == "/unknown") return std::nullopt;
        // An empty set differs from none: it holds no folder, so /p/dist/a is plain noise and is
        // dropped.
        return Stamped{};
    });
    EXPECT_FALSE(decisions.passes("/p", {"/p/dist/a"}));
    EXPECT_TRUE(decisions.passes("/p", {"/p/src"}));
    EXPECT_TRUE(decisions.passes("/unknown", {"/unknown/dist/a"}));
    // The second group shows that an absent set is kept as well and not asked for again.
    EXPECT_TRUE(decisions.passes("/unknown", {"/unknown/dist/b"}));
    EXPECT_EQ(asked, (std::map<std::string, int>{{"/p", 1}, {"/unknown", 1}}));
}

TEST(RepoEventFilter, CurrentStampedThroughTheMemo) {
    testing::TempDir dir;
    const std::string home = CanonicalPath::real(dir.path().string()).value();
    const std::string project = home + "/proj";
    fs::create_directories(project);
    const auto key = SymmetricKey::make(std::string(32, 'k'));
    const RepoVerdictCache cache(home + "/repo", [key] { return key; }, nullptr);

    std::map<std::string, std::pair<std::string, std::optional<Stamped>>> kept;
    int remembered = 0;
    const MemoAccess memo{
        .lookup = [&](const std::string& root, const std::string& stamp) -> std::optional<std::optional<Stamped>> {
            const auto it = kept.find(root);
            // The outer optional says whether the memo answers at all. A remembered none comes
            // back as a filled outer optional with an empty inner one, which must not be read as a
            // miss.
            if (it == kept.end() || it->second.first != stamp) return std::nullopt;
            return it->second.second;
        },
        .remember =
            [&](const std::string& root, const std::string& stamp, const std::optional<Stamped>& value) {
                // One call here means one rebuild, so the counts below tell a memo hit from fresh
                // work.
                ++remembered;
                kept[root] = {stamp, value};
            },
    };

    // No cached verdict: remembered as none, and not rebuilt while the stamp holds.
    EXPECT_EQ(currentStamped(project, cache, memo), std::nullopt);
    EXPECT_EQ(currentStamped(project, cache, memo), std::nullopt);
    EXPECT_EQ(remembered, 1);
    // A dash is the stamp while the root has no entry in the cache.
    EXPECT_EQ(kept.at(project).first, "-");

    // A cached verdict changes the stamp: rebuilt from its watched paths.
    RepoVerdict::Parts parts{.root = *FileURL::fromPath(project, true)};
    parts.fingerprint = "fp";
    // The capital S lets the check below see the lower-casing.
    parts.watched = {"Scripts/run.sh"};
    cache.store(RepoVerdict::make(std::move(parts)), RepoVerdictCache::Pass::standard);
    const auto value = currentStamped(project, cache, memo);
    // Stops the test here when there is no value, as the next line dereferences it.
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->paths.contains("scripts/run.sh"));
    EXPECT_EQ(remembered, 2);
    EXPECT_EQ(currentStamped(project, cache, memo), value);
    EXPECT_EQ(remembered, 2);

    // A root without a real path has none, and nothing is remembered.
    EXPECT_EQ(currentStamped(home + "/missing", cache, memo), std::nullopt);
    EXPECT_EQ(remembered, 2);
}

}  // namespace
}  // namespace tarnu
