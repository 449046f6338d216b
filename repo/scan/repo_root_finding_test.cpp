#include "repo/scan/repo_root_finding.h"

#include <gtest/gtest.h>

#include "repo/scan/repo_outside_reads.h"
#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu {
namespace {

using testing::Project;

struct Tree {
    Project p;
    std::string home() const { return p.root.string(); }
    std::string at(const std::string& relative) const { return p.root.string() + "/" + relative; }
    std::optional<std::string> rootOf(const std::string& relative, RootProbe* probe = nullptr) const {
        const auto found = RepoScanner::root(*FileURL::fromPath(at(relative), false),
                                             *FileURL::fromPath(home(), true), probe);
        if (!found) return std::nullopt;
        return found->path();
    }
};

TEST(RepoRootFinding, GitAboveAnUnbrokenRunOfMarkers) {
    Tree t;
    t.p.folder("p/.git");
    t.p.file("p/a/package.json", "{}");
    t.p.folder("p/a/b");
    EXPECT_EQ(t.rootOf("p/a/b"), t.at("p"));
    t.p.file("p/a/b/file.txt");
    EXPECT_EQ(t.rootOf("p/a/b/file.txt"), t.at("p"));

    // A folder without a marker between them breaks the run.
    t.p.folder("q/.git");
    t.p.folder("q/plain/x");
    t.p.file("q/plain/x/Cargo.toml");
    EXPECT_EQ(t.rootOf("q/plain/x"), t.at("q/plain/x"));
    EXPECT_EQ(t.rootOf("nothing/here"), std::nullopt);
}

TEST(RepoRootFinding, HomeIsNeverARoot) {
    Tree t;
    t.p.folder(".git");
    t.p.folder("work/notes");
    EXPECT_EQ(t.rootOf("work/notes"), std::nullopt);
    EXPECT_EQ(t.rootOf(""), std::nullopt);
}

TEST(RepoRootFinding, StrictModeCountsDanglingLinks) {
    Tree t;
    t.p.folder("p/src");
    t.p.link("p/.git", "missing-git-dir");
    EXPECT_EQ(t.rootOf("p/src"), std::nullopt);
    const auto binding = RepoOutsideReads::bind(RepoOutsideReads::Admission{});
    EXPECT_EQ(t.rootOf("p/src"), t.at("p"));
}

TEST(RepoRootFinding, ProbeCachesWithinABatch) {
    Tree t;
    t.p.folder("p/src");
    t.p.file("p/package.json", "{}");
    RootProbe probe(2);
    EXPECT_EQ(t.rootOf("p/src", &probe), t.at("p"));
    std::filesystem::remove(t.p.root / "p/package.json");
    EXPECT_EQ(t.rootOf("p/src", &probe), t.at("p"));  // the root result is reused
    EXPECT_TRUE(probe.answers.contains(t.at("p")));
    probe.nextBatch();
    EXPECT_TRUE(probe.roots.empty());
    EXPECT_EQ(t.rootOf("p/src", &probe), std::nullopt);  // the folder changed: measured again

    RootProbe full(2);
    full.answers = {{"a", {}}, {"b", {}}};
    full.nextBatch();
    EXPECT_EQ(full.answers.size(), 2u);
    full.answers["c"] = {};
    full.nextBatch();
    EXPECT_TRUE(full.answers.empty());
    EXPECT_EQ(full.batch, 2);
}

}  // namespace
}  // namespace tarnu
