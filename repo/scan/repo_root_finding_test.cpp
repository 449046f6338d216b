/*
 * Builds small folder trees on disk and checks which folder is chosen as the project root. The
 * cases move from marker runs and ".git" rules through strict mode and workspace declarations to
 * the probe's caching. Each tree's own top folder plays the home folder, which ends the upward
 * walk there and keeps the folders around the test tree out of the result.
 */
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
    // Turns the optional URL into an optional path so expectations can be written as plain
    // strings. Passing a probe sends the same lookup through the caches.
    std::optional<std::string> rootOf(const std::string& relative, RootProbe* probe = nullptr) const {
        const auto found = RepoScanner::root(*FileURL::fromPath(at(relative), false),
                                             *FileURL::fromPath(home(), true), probe);
        if (!found) return std::nullopt;
        return found->path();
    }
};

TEST(RepoRootFinding, GitAboveAnUnbrokenRunOfMarkers) {
    Tree t;
    // This ".git" is empty, so it does not stop the walk as a repository but counts as a marker.
    // "p/a/b" has none, "p/a" starts the run, and "p" extends it.
    t.p.folder("p/.git");
    t.p.file("p/a/package.json", "{}");
    t.p.folder("p/a/b");
    EXPECT_EQ(t.rootOf("p/a/b"), t.at("p"));
    // Starting from a file must give the same root as starting from its folder.
    t.p.file("p/a/b/file.txt");
    EXPECT_EQ(t.rootOf("p/a/b/file.txt"), t.at("p"));

    // A folder without a marker between them breaks the run.
    t.p.folder("q/.git");
    // "q/plain/x" becomes the candidate and the bare "q/plain" ends the run, so the ".git" in "q"
    // is not reached.
    t.p.folder("q/plain/x");
    t.p.file("q/plain/x/Cargo.toml");
    EXPECT_EQ(t.rootOf("q/plain/x"), t.at("q/plain/x"));
    // Neither folder exists; the walk goes up to the home folder without finding a mark.
    EXPECT_EQ(t.rootOf("nothing/here"), std::nullopt);
}

// git stops at a ".git" folder only when it is a repository; an empty one
// is passed by, as git's own search passes it.
TEST(RepoRootFinding, AGitFolderCountsOnlyWhenGitTakesIt) {
    Tree t;
    t.p.file("r/.git/HEAD", "ref: refs/heads/main\n");
    t.p.folder("r/.git/objects");
    t.p.folder("r/.git/refs");
    t.p.file("r/a/package.json", "{}");
    // Marks "r/a" but does not stop the walk there, so the complete repository in "r" is reached
    // and wins.
    t.p.folder("r/a/.git");
    EXPECT_EQ(t.rootOf("r/a"), t.at("r"));
    EXPECT_TRUE(RepoScanner::gitStopsAt(t.at("r"), false));
    EXPECT_FALSE(RepoScanner::gitStopsAt(t.at("r/a"), false));
    // A HEAD naming an object, and a ".git" file, stop it.
    t.p.file("r/a/.git/HEAD", std::string(40, 'a') + "\n");
    // Together with a HEAD of 40 hex digits these two folders complete the repository, so the walk
    // now ends at "r/a" instead of going on to "r".
    t.p.folder("r/a/.git/objects");
    t.p.folder("r/a/.git/refs");
    EXPECT_TRUE(RepoScanner::gitStopsAt(t.at("r/a"), false));
    EXPECT_EQ(t.rootOf("r/a"), t.at("r/a"));
    // A ".git" that is a file stops git whatever it contains; the place it points to need not
    // exist.
    t.p.file("s/.git", "gitdir: elsewhere\n");
    EXPECT_TRUE(RepoScanner::gitStopsAt(t.at("s"), false));
}

TEST(RepoRootFinding, HomeIsNeverARoot) {
    Tree t;
    // The marker sits in the home folder itself, so it must help neither a folder below nor a
    // lookup of the home folder.
    t.p.folder(".git");
    t.p.folder("work/notes");
    EXPECT_EQ(t.rootOf("work/notes"), std::nullopt);
    EXPECT_EQ(t.rootOf(""), std::nullopt);
}

TEST(RepoRootFinding, StrictModeCountsDanglingLinks) {
    Tree t;
    t.p.folder("p/src");
    t.p.link("p/.git", "missing-git-dir");
    // The link's target does not exist, so following it fails and "p" is neither a repository nor
    // marked.
    EXPECT_EQ(t.rootOf("p/src"), std::nullopt);
    // The lookup takes strict mode from the bound admission, not from an argument. The same link
    // is now seen without being followed and counts as a ".git" entry that is not a folder.
    const auto binding = RepoOutsideReads::bind(RepoOutsideReads::Admission{});
    EXPECT_EQ(t.rootOf("p/src"), t.at("p"));
}

// A workspace member belongs to the nearest enclosing project whose
// declared workspaces cover it, in every form the package managers read.
TEST(RepoRootFinding, WorkspaceMembersBelongToTheirWorkspaceRoot) {
    // An empty `want` stands for "w" itself, so those cases expect the workspace root, while a
    // named folder means the member stays its own project.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // under "w"
        std::string from;                                        // under "w"
        std::string want;                                        // under "w"; "-" for none
    };
    const std::string member = R"({"name":"app"})";
    // In these trees the folder between "w" and the member has no marker, so the marker run cannot
    // reach "w". A result of "w" therefore comes from the workspace step.
    const std::vector<Case> cases = {
        {"npm array", {{"package.json", R"({"workspaces":["packages/*"]})"}, {"packages/app/package.json", member}},
         "packages/app", ""},
        {"from a source folder of the member",
         {{"package.json", R"({"workspaces":["packages/*"]})"}, {"packages/app/package.json", member},
          {"packages/app/src/x/.keep", ""}},
         "packages/app/src/x", ""},
        {"object form", {{"package.json", R"({"workspaces":{"packages":["apps/**"]}})"}, {"apps/a/b/package.json", member}},
         "apps/a/b", ""},
        {"pnpm file", {{"pnpm-workspace.yaml", "packages:\n  - 'libs/*'\n"}, {"libs/core/package.json", member}},
         "libs/core", ""},
        {"literal member", {{"package.json", R"({"workspaces":["./tools/cli/"]})"}, {"tools/cli/package.json", member}},
         "tools/cli", ""},
        {"member with its own git folder",
         {{"package.json", R"({"workspaces":["packages/*"]})"}, {"packages/app/.git/HEAD", ""},
          {"packages/app/package.json", member}},
         "packages/app", ""},
        {"a folder the patterns leave out",
         {{"package.json", R"({"workspaces":["packages/*"]})"}, {"examples/demo/package.json", member}},
         "examples/demo", "examples/demo"},
        {"a wildcard does not enter node_modules",
         {{"package.json", R"({"workspaces":["*/*"]})"}, {"node_modules/dep/package.json", member}},
         "node_modules/dep", "node_modules/dep"},
        {"a negated pattern covers nothing",
         {{"package.json", R"({"workspaces":["!packages/app"]})"}, {"packages/app/package.json", member}},
         "packages/app", "packages/app"},
        {"no workspaces declared", {{"package.json", R"({"name":"top"})"}, {"packages/app/package.json", member}},
         "packages/app", "packages/app"},
        {"not JSON", {{"package.json", "{workspaces: packages/*"}, {"packages/app/package.json", member}},
         "packages/app", "packages/app"},
    };
    for (const auto& c : cases) {
        Tree t;
        for (const auto& [path, text] : c.files) t.p.file("w/" + path, text);
        const auto want = c.want == "-" ? std::nullopt
                                        : std::optional<std::string>(c.want.empty() ? t.at("w") : t.at("w/" + c.want));
        EXPECT_EQ(t.rootOf("w/" + c.from), want) << c.name;
        // The second lookup repeats the case with a fresh probe, as the cached path must agree
        // with the direct one.
        RootProbe probe(16);
        EXPECT_EQ(t.rootOf("w/" + c.from, &probe), want) << c.name << " (probe)";
    }
}

TEST(RepoRootFinding, AnUnweighableDeclarationCoversItsFolder) {
    Tree t;
    // At 3 MiB the file is over the 2 MiB limit, so its declaration is unknown and covers "w/x/y".
    // The unmarked "w/x" breaks the marker run, so "w" is reached no other way.
    t.p.file("w/package.json", std::string(3 * 1024 * 1024, ' '));
    t.p.file("w/x/y/package.json", "{}");
    EXPECT_EQ(t.rootOf("w/x/y"), t.at("w"));

    // A linked declaration is not followed while an admission is bound.
    Tree linked;
    linked.p.file("elsewhere.json", R"({"workspaces":["x/*"]})");
    linked.p.link("w/package.json", "../elsewhere.json");
    linked.p.file("w/x/y/package.json", "{}");
    linked.p.file("w/other/z/package.json", "{}");
    EXPECT_EQ(linked.rootOf("w/x/y"), linked.at("w"));
    EXPECT_EQ(linked.rootOf("w/other/z"), linked.at("w/other/z"));
    const auto binding = RepoOutsideReads::bind(RepoOutsideReads::Admission{});
    // With the link no longer followed the declaration is unreadable, which counts as covering
    // every folder below, so "other/z" now belongs to "w".
    EXPECT_EQ(linked.rootOf("w/other/z"), linked.at("w"));
}

// What coding agents run by themselves marks a project as a manifest does.
TEST(RepoRootFinding, AgentConfigurationMarksAProject) {
    // For most nested names the folder is the marker and the file just brings it into being. For
    // ".github" the file itself is the marker, as that folder alone is not in the list.
    for (const std::string marker : {".claude/settings.json", ".mcp.json", "CLAUDE.md", "AGENTS.md", ".codex/config.toml",
                                     ".cursor/mcp.json", ".gemini/settings.json", ".windsurf/hooks.json",
                                     ".devin/hooks.json", ".github/copilot-instructions.md"}) {
        Tree t;
        t.p.file("agent/" + marker, "{}");
        t.p.folder("agent/src");
        EXPECT_EQ(t.rootOf("agent/src"), t.at("agent")) << marker;
    }
}

TEST(RepoRootFinding, ProbeCachesWithinABatch) {
    Tree t;
    t.p.folder("p/src");
    t.p.file("p/package.json", "{}");
    RootProbe probe(2);
    EXPECT_EQ(t.rootOf("p/src", &probe), t.at("p"));
    // Removing the file changes the folder's change time, but within the batch the stored root is
    // returned before the disk is looked at.
    std::filesystem::remove(t.p.root / "p/package.json");
    EXPECT_EQ(t.rootOf("p/src", &probe), t.at("p"));  // the root result is reused
    EXPECT_TRUE(probe.answers.contains(t.at("p")));
    // Clearing the roots forces a new walk, and the raised batch number makes the old answer for
    // "p" subject to the inode and change time check.
    probe.nextBatch();
    EXPECT_TRUE(probe.roots.empty());
    EXPECT_EQ(t.rootOf("p/src", &probe), std::nullopt);  // the folder changed: measured again

    // Two answers are at the limit and survive; the third exceeds it and empties the map at the
    // next batch. Two calls leave the batch number at 2.
    RootProbe full(2);
    full.answers = {{"a", {}}, {"b", {}}};
    full.nextBatch();
    EXPECT_EQ(full.answers.size(), 2u);
    full.answers["c"] = {};
    full.nextBatch();
    EXPECT_TRUE(full.answers.empty());
    EXPECT_EQ(full.batch, 2);

    // Declared workspaces are read once per batch.
    Tree w;
    w.p.file("w/package.json", R"({"workspaces":["packages/*"]})");
    w.p.file("w/packages/app/package.json", "{}");
    w.p.folder("w/packages/app/src");
    RootProbe declaring(16);
    EXPECT_EQ(w.rootOf("w/packages/app", &declaring), w.at("w"));
    // The declaration is gone from the disk, but this batch has already stored it. The next lookup
    // uses a different path, "packages/app/src", so it misses the stored root and has to reach the
    // stored declaration.
    w.p.file("w/package.json", "{}");
    EXPECT_EQ(w.rootOf("w/packages/app/src", &declaring), w.at("w"));
    declaring.nextBatch();
    // The new batch reads the rewritten file, which declares nothing. "w" is still marked, but the
    // bare "w/packages" separates it from the member.
    EXPECT_EQ(w.rootOf("w/packages/app", &declaring), w.at("w/packages/app"));
}

}  // namespace
}  // namespace tarnu
