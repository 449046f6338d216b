/*
 * Tests the stored form, the scoping and the in-memory index of the guard's skips, mostly against
 * real folders built in a temporary tree. A test usually lays out folders, records their
 * identities in skips through `listing` or `covering`, and builds one `Index` from them. It then
 * renames, removes or relinks folders on disk and asks the same index again, so a changed answer
 * comes from the file system and not from a rebuilt index. The order of steps therefore matters:
 * identities have to be recorded before the folders change. Tests that need real identities skip
 * themselves on volumes without birth times, while those of JSON, scope and path text use made-up
 * identities or none.
 */
#include "repogate/guard/repo_skips.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/canonical_path.h"
#include "core/guard/checkup_folder_scope.h"
#include "platform/defaults.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using Identity = RepoSkip::Identity;
using RepoSkips::Index;

// A temporary tree on a file system that keeps birth times; the tests of
// identities skip elsewhere.
struct Tree {
    // Declared before `top`, whose initializer reads it: members are initialized in the order of
    // their declaration.
    testing::TempDir dir;
    // Resolved once here, so that paths built on it can be compared as plain text with the
    // resolved paths the index and `mainCheckout` answer.
    std::string top = CanonicalPath::real(dir.path().string()).value();

    // Creates missing parents too and returns the absolute path. A folder that already exists is
    // left alone and keeps its identity; only one removed or renamed beforehand is really made
    // anew.
    std::string make(const std::string& relative) const {
        fs::create_directories(top + "/" + relative);
        return top + "/" + relative;
    }
    // Replaces the whole content of an existing file. The stream is a temporary, closed at the end
    // of its statement, so the bytes are written out before the path is returned. Opening fails
    // silently when a folder stands at the path, and a link there is written through to its
    // target.
    std::string write(const std::string& relative, const std::string& bytes) const {
        fs::create_directories(fs::path(top + "/" + relative).parent_path());
        std::ofstream(top + "/" + relative, std::ios::binary) << bytes;
        return top + "/" + relative;
    }
    // Throws when the path has no identity, so it belongs after `NEED_BIRTH_TIMES`.
    Identity id(const std::string& path) const { return Identity::make(path).value(); }
};

// A macro because `GTEST_SKIP` returns from the function it stands in; inside a helper function it
// would leave only the helper and the test would run on.
#define NEED_BIRTH_TIMES(tree)                                                         \
    if (!Identity::make((tree).top)) GTEST_SKIP() << "no birth times on this volume"

// Builds a listing skip with the identities the roots have at the time of the call. Each root must
// exist by then, or `value()` throws. Later renames and removals are judged against these recorded
// identities.
RepoSkip listing(const std::string& folder, const std::vector<std::string>& roots) {
    RepoSkip skip{.folder = folder, .roots = {}, .coversNew = false, .folderID = std::nullopt};
    for (const auto& root : roots) skip.roots.push_back({root, Identity::make(root).value()});
    return skip;
}

// Builds a covering skip. Unlike in `listing`, a folder that cannot be identified does not throw
// but leaves `folderID` absent.
RepoSkip covering(const std::string& folder) {
    return RepoSkip{.folder = folder, .roots = {}, .coversNew = true, .folderID = Identity::make(folder)};
}

// Equal identities must also hash alike, or a lookup in `Index::ids` could miss a folder seen
// through another device number. The three inequalities change one compared field each: inode,
// seconds, nanoseconds.
TEST(RepoSkips, IdentityEqualityLeavesOutTheDevice) {
    const Identity a{.dev = 1, .ino = 7, .birth = 100, .birthNanos = 5};
    const Identity b{.dev = 2, .ino = 7, .birth = 100, .birthNanos = 5};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Identity>{}(a), std::hash<Identity>{}(b));
    EXPECT_NE(a, (Identity{.dev = 1, .ino = 8, .birth = 100, .birthNanos = 5}));
    EXPECT_NE(a, (Identity{.dev = 1, .ino = 7, .birth = 101, .birthNanos = 5}));
    EXPECT_NE(a, (Identity{.dev = 1, .ino = 7, .birth = 100, .birthNanos = 6}));
}

TEST(RepoSkips, IdentityOfAPath) {
    Tree tree;
    NEED_BIRTH_TIMES(tree);
    const std::string folder = tree.make("p");
    const std::string file = tree.write("f", "x");
    fs::create_symlink(folder, tree.top + "/link");
    EXPECT_EQ(Identity::make(file), std::nullopt);
    EXPECT_EQ(Identity::make(tree.top + "/missing"), std::nullopt);
    EXPECT_EQ(Identity::make(tree.top + "/link"), Identity::make(folder));
    // Taken before the folder is removed, as it is the only record of the old identity to compare
    // with afterwards.
    const auto id = tree.id(folder);
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(id.ino, status.st_ino);
    // One part may be 0 on its own; only when both are does `make` treat the birth time as
    // missing.
    EXPECT_TRUE(id.birth != 0 || id.birthNanos != 0);
    // A folder made again at the same path is another folder.
    fs::remove(folder);
    tree.make("p");
    // A file system may hand the freed inode out again, in which case the birth time alone tells
    // the two folders apart.
    EXPECT_NE(Identity::make(folder), id);
}

// The table separates an absent result from an empty list: "[]" decodes to no skips, while one bad
// element spoils the whole value. In "no roots" the first skip is well formed, yet nothing is
// returned because the second lacks its "roots" key.
TEST(RepoSkips, StoredFormReadBack) {
    const std::string id = R"({"dev":1,"ino":2,"birth":3,"birthNanos":4})";
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::vector<RepoSkip>> skips;
    };
    // The same four values as the JSON text in `id`, which the cases splice in wherever an
    // identity is due.
    const Identity identity{.dev = 1, .ino = 2, .birth = 3, .birthNanos = 4};
    // Unknown keys are ignored but still parsed: the 40 nested arrays under "x" go past the
    // nesting limit and make the whole value undecodable. The inode must be a whole number that is
    // not negative, so 2.5 and -2 are refused rather than rounded or wrapped.
    const std::vector<Case> cases = {
        {"plain", R"([{"folder":"/a","roots":[{"path":"/a/p","id":)" + id + R"(}],"coversNew":false}])",
         std::vector<RepoSkip>{{"/a", {{"/a/p", identity}}, false, std::nullopt}}},
        {"escaped slashes, unknown keys, any order",
         R"([{"x":1,"roots":[],"folderID":)" + id + R"(,"coversNew":true,"folder":"\/a\/b"}])",
         std::vector<RepoSkip>{{"/a/b", {}, true, identity}}},
        {"coversNew and folderID absent", R"([{"folder":"/a","roots":[]}])",
         std::vector<RepoSkip>{{"/a", {}, false, std::nullopt}}},
        {"empty", "[]", std::vector<RepoSkip>{}},
        {"no roots", R"([{"folder":"/a","roots":[]},{"folder":"/b"}])", std::nullopt},
        {"no folder", R"([{"roots":[]}])", std::nullopt},
        {"root without id", R"([{"folder":"/a","roots":[{"path":"/a/p"}]}])", std::nullopt},
        {"identity key missing",
         R"([{"folder":"/a","roots":[{"path":"/a/p","id":{"dev":1,"ino":2,"birth":3}}]}])", std::nullopt},
        {"wrong type", R"([{"folder":"/a","roots":[],"coversNew":"yes"}])", std::nullopt},
        {"fractional inode",
         R"([{"folder":"/a","roots":[{"path":"/a/p","id":{"dev":1,"ino":2.5,"birth":3,"birthNanos":4}}]}])",
         std::nullopt},
        {"negative inode",
         R"([{"folder":"/a","roots":[{"path":"/a/p","id":{"dev":1,"ino":-2,"birth":3,"birthNanos":4}}]}])",
         std::nullopt},
        {"not an array", R"({"folder":"/a","roots":[]})", std::nullopt},
        {"not JSON", "[{", std::nullopt},
        {"nested too deep", R"([{"folder":"/a","roots":[],"x":)" + std::string(40, '[') + std::string(40, ']') + "}]",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RepoSkips::decode(c.bytes), c.skips) << c.name;
}

TEST(RepoSkips, StoredFormWritten) {
    // The extremes of the number types: a negative device has to stay signed, and the inode is the
    // largest 64-bit unsigned value, which a signed or floating-point detour would change.
    const std::vector<RepoSkip> skips = {
        {"/a/b", {{"/a/b/p", {.dev = -1, .ino = 18446744073709551615ull, .birth = 3, .birthNanos = 4}}}, false,
         std::nullopt},
        {"/c", {}, true, Identity{.dev = 5, .ino = 6, .birth = 7, .birthNanos = 8}},
    };
    const std::string bytes = RepoSkips::encode(skips);
    // Pins the exact bytes: no white space, keys in alphabetical order, "folderID" left out when
    // absent, and "roots" written even when empty, since `decode` requires it.
    EXPECT_EQ(bytes,
              R"([{"coversNew":false,"folder":"/a/b","roots":[{"id":{"birth":3,"birthNanos":4,"dev":-1,)"
              R"("ino":18446744073709551615},"path":"/a/b/p"}]},{"coversNew":true,"folder":"/c","folderID":)"
              R"({"birth":7,"birthNanos":8,"dev":5,"ino":6},"roots":[]}])");
    // Equality of identities leaves out the device, so this round trip would not notice a changed
    // device; the byte comparison above does.
    EXPECT_EQ(RepoSkips::decode(bytes), skips);
}

TEST(RepoSkips, LoadCleansAndSaveRemovesTheEmptyList) {
    MemoryUserDefaults defaults;
    EXPECT_TRUE(RepoSkips::load(defaults).empty());
    const Identity born{.dev = 1, .ino = 2, .birth = 3, .birthNanos = 0};
    const Identity unborn{.dev = 1, .ino = 9, .birth = 0, .birthNanos = 0};
    // One skip for each outcome of cleaning: "/a" loses the unborn root and keeps the other, "/b"
    // is left without roots and goes, "/c" is left without roots too but stays because it covers
    // new projects.
    const std::vector<RepoSkip> stored = {
        {"/a", {{"/a/x", unborn}, {"/a/y", born}}, false, std::nullopt},
        {"/b", {{"/b/x", unborn}}, false, std::nullopt},
        {"/c", {{"/c/x", unborn}}, true, std::nullopt},
    };
    RepoSkips::save(stored, defaults);
    EXPECT_TRUE(defaults.data(RepoSkips::defaultsKey).has_value());
    EXPECT_EQ(RepoSkips::load(defaults), (std::vector<RepoSkip>{{"/a", {{"/a/y", born}}, false, std::nullopt},
                                                                {"/c", {}, true, std::nullopt}}));
    RepoSkips::save({}, defaults);
    // The key itself must be gone, not merely hold an empty list.
    EXPECT_FALSE(defaults.value(RepoSkips::defaultsKey).has_value());
    EXPECT_TRUE(RepoSkips::load(defaults).empty());

    // An undecodable value reads as nothing and is left as it is.
    defaults.setData(RepoSkips::defaultsKey, R"([{"folder":"/a"}])");
    EXPECT_TRUE(RepoSkips::load(defaults).empty());
    EXPECT_EQ(defaults.data(RepoSkips::defaultsKey), R"([{"folder":"/a"}])");
    // Stored through `set` instead of `setData`; this too has to read as the empty list.
    defaults.set(RepoSkips::defaultsKey, "not data");
    EXPECT_TRUE(RepoSkips::load(defaults).empty());
}

TEST(RepoSkips, ScopedToTheFolderScope) {
    // The real scope over a home the test builds: Downloads approved,
    // Documents not, and a root inside the skip folder that is a link into
    // Documents (so the scope withholds it at its resolved place).
    Tree tree;
    const std::string folder = tree.make("Downloads/work");
    tree.make("Downloads/work/a");
    tree.make("Documents/secret");
    fs::create_symlink(tree.top + "/Documents/secret", folder + "/secret");
    // Both roots share this made-up identity, so narrowing can tell them apart by path only, and
    // the test needs no birth times.
    const Identity id{.dev = 1, .ino = 2, .birth = 3, .birthNanos = 4};
    const RepoSkip skip{folder, {{folder + "/a", id}, {folder + "/secret", id}}, false, std::nullopt};

    const CheckupFolderScope scope(tree.top, {CheckupLocationLabel::downloads});
    const RepoSkip narrowed{folder, {{folder + "/a", id}}, false, std::nullopt};
    EXPECT_EQ(skip.scoped(scope, std::nullopt), narrowed);
    EXPECT_EQ(skip.scoped(scope, std::set{CheckupLocationLabel::downloads}), narrowed);
    // The scope admits the folder, but the approved location holding it is Downloads, which is not
    // among the labels asked for.
    EXPECT_EQ(skip.scoped(scope, std::set{CheckupLocationLabel::desktop}), std::nullopt);

    // A folder the scope does not admit drops the skip; one whose roots all
    // fall away (one withheld, one gone) stays.
    const CheckupFolderScope refusing(tree.top, {});
    EXPECT_EQ(skip.scoped(refusing, std::nullopt), std::nullopt);
    const RepoSkip rootsRefused{folder, {{folder + "/gone", id}, {folder + "/secret", id}}, false, std::nullopt};
    // Narrowing keeps a listing skip that has no roots left, whereas `load` would drop one.
    EXPECT_EQ(rootsRefused.scoped(scope, std::nullopt), (RepoSkip{folder, {}, false, std::nullopt}));

    // The second skip lies outside Downloads and its folder does not exist. It falls away under
    // the scope even though it covers new projects, and comes back unchanged when no scope is
    // given.
    const std::vector<RepoSkip> list{skip, RepoSkip{tree.top + "/gone", {}, true, std::nullopt}};
    EXPECT_EQ(RepoSkips::scoped(list, &scope, std::nullopt), std::vector<RepoSkip>{narrowed});
    EXPECT_EQ(RepoSkips::scoped(list, nullptr, std::nullopt), list);
}

TEST(RepoSkips, IndexBuilding) {
    Tree tree;
    NEED_BIRTH_TIMES(tree);
    const std::string watched = tree.make("Code");
    const std::string inside = tree.make("Code/Inside");
    const std::string above = tree.top;
    fs::create_symlink(watched, tree.top + "/CodeLink");
    // Listed by both "/first" and "/second" below, to show which folder the index keeps for a
    // repeated identity.
    const Identity id{.dev = 1, .ino = 2, .birth = 3, .birthNanos = 4};

    // Of the five covering skips only the one below the watched folder may survive. The others
    // name the watched folder itself, in another letter case or through a link as well, or a
    // folder that holds it.
    const std::vector<RepoSkip> skips = {
        {"/first", {{"/first/p", id}}, false, std::nullopt},
        {"/second", {{"/second/p", id}, {"/second/q", {.dev = 1, .ino = 3, .birth = 3, .birthNanos = 4}}}, false,
         std::nullopt},
        covering(inside),
        covering(watched),
        covering(tree.top + "/code"),   // another letter case
        covering(tree.top + "/CodeLink"),  // the watched folder through a link
        covering(above),                // holds the watched folder
    };
    const Index index(skips, {watched});
    // Three roots are listed, but two share an identity, so there are two entries; the shared one
    // keeps the folder of the earlier skip.
    EXPECT_EQ(index.ids.size(), 2u);
    EXPECT_EQ(index.ids.at(id), "/first");
    ASSERT_EQ(index.covered.size(), 1u);
    EXPECT_EQ(index.covered[0].folder, inside);
    EXPECT_EQ(index.covered[0].resolved, inside);
    EXPECT_EQ(index.covered[0].id, Identity::make(inside));
    EXPECT_TRUE(Index().empty());
    EXPECT_FALSE(Index().covers("/"));
}

TEST(RepoSkips, ListedRootsFollowTheirIdentity) {
    Tree tree;
    NEED_BIRTH_TIMES(tree);
    const std::string folder = tree.make("Skip");
    const std::string project = tree.make("Skip/app");
    tree.make("Skip/app/packages/ui");
    const std::string other = tree.make("Skip/other");
    const std::string outside = tree.make("Elsewhere");
    const std::vector<RepoSkip> skips{listing(folder, {project})};
    // Built once and asked throughout: the index keeps the recorded identity, and each answer
    // below depends on what is on disk at that moment.
    const Index index(skips, {tree.top});

    EXPECT_TRUE(index.covers(project));
    fs::create_symlink(project, tree.top + "/applink");
    EXPECT_TRUE(index.covers(tree.top + "/applink"));  // reached through a link
    // Found by walking up: neither "ui" nor "packages" is listed, but their ancestor "app" has the
    // recorded identity.
    EXPECT_TRUE(index.covers(project + "/packages/ui"));
    // A listing skip covers neither the siblings of its roots nor its own folder.
    EXPECT_FALSE(index.covers(other));
    EXPECT_FALSE(index.covers(folder));
    EXPECT_EQ(index.countInForce(skips, {}), 1);

    // Renamed inside its skip folder: still covered.
    fs::rename(project, folder + "/renamed");
    EXPECT_TRUE(index.covers(folder + "/renamed"));
    EXPECT_TRUE(index.covers(folder + "/renamed/packages/ui"));
    EXPECT_FALSE(index.covers(project));
    // The listed root is no longer itself at its path, but a given project
    // maps to the skip's folder.
    EXPECT_EQ(index.countInForce(skips, {}), 0);
    EXPECT_EQ(index.countInForce(skips, {folder + "/renamed"}), 1);

    // Moved out of the folder: not covered.
    fs::rename(folder + "/renamed", outside + "/app");
    // The identity still matches here; the project is refused because it no longer lies inside the
    // skip's folder.
    EXPECT_FALSE(index.covers(outside + "/app"));

    // Cloned again at the same path: a new folder, not covered.
    tree.make("Skip/app");
    EXPECT_FALSE(index.covers(project));
}

TEST(RepoSkips, LinkedWorktreesOfAListedRoot) {
    Tree tree;
    NEED_BIRTH_TIMES(tree);
    const std::string folder = tree.make("Skip");
    const std::string main = tree.make("Skip/main");
    tree.make("Skip/main/.git/worktrees/wt");
    const std::string worktree = tree.make("Skip/wt");
    // A relative path counts from the worktree folder: "Skip/wt" followed by
    // "../main/.git/worktrees/wt" leads into the main checkout.
    tree.write("Skip/wt/.git", "gitdir: ../main/.git/worktrees/wt\n");
    // The way back: without this file naming the worktree's own ".git", the link would be
    // one-sided and `mainCheckout` would answer nothing.
    tree.write("Skip/main/.git/worktrees/wt/gitdir", worktree + "/.git\n");
    const Index index({listing(folder, {main})}, {tree.top});

    EXPECT_EQ(RepoSkips::mainCheckout(worktree), main);
    EXPECT_TRUE(index.covers(worktree));
    EXPECT_TRUE(index.covers(worktree + "/"));

    struct Case {
        std::string name;
        std::function<void()> change;
    };
    // The changes below capture this by reference, so it has to outlive `cases`.
    const std::string dotGit = worktree + "/.git";
    // Each change breaks one condition of a linked worktree. For the size case, the "gitdir:" line
    // with its line end takes 34 bytes, and 4096 - 34 = 4062 spaces bring the file to 4096, one
    // more than `firstLine` reads.
    const std::vector<Case> cases = {
        {"gitdir file names another file",
         [&] { tree.write("Skip/main/.git/worktrees/wt/gitdir", tree.write("Skip/decoy", "x") + "\n"); }},
        {"gitdir file names the worktree folder",
         [&] { tree.write("Skip/main/.git/worktrees/wt/gitdir", worktree + "\n"); }},
        {".git of 4096 bytes",
         [&] { tree.write("Skip/wt/.git", "gitdir: ../main/.git/worktrees/wt\n" + std::string(4096 - 34, ' ')); }},
        {".git a link",
         [&] {
             // The link's target holds a proper "gitdir:" line and the way back names that target,
             // so everything would agree if the link were followed. What rules it out is that
             // ".git" itself is a link.
             const std::string real = tree.write("Skip/real-git", "gitdir: " + main + "/.git/worktrees/wt\n");
             fs::remove(dotGit);
             fs::create_symlink(real, dotGit);
             tree.write("Skip/main/.git/worktrees/wt/gitdir", real + "\n");
         }},
        {".git a folder",
         [&] {
             // The file has to go first, as a folder cannot be created over it.
             fs::remove(dotGit);
             fs::create_directory(dotGit);
         }},
        {"no worktrees folder in the path",
         [&] {
             // Both files agree with each other here as well; only the "worktrees" folder is
             // missing from the path.
             tree.make("Skip/main/.git/other/wt");
             tree.write("Skip/wt/.git", "gitdir: ../main/.git/other/wt\n");
             tree.write("Skip/main/.git/other/wt/gitdir", dotGit + "\n");
         }},
        {"not a gitdir line", [&] { tree.write("Skip/wt/.git", "worktree: ../main/.git/worktrees/wt\n"); }},
    };
    // The index is not rebuilt between cases, so `covers` has to read the worktree's files afresh
    // at each question.
    for (const auto& c : cases) {
        // Each case starts from the working worktree.
        fs::remove_all(dotGit);
        // Needs the removal before it: an earlier case may have left a link, which would be
        // written through, or a folder, which cannot be opened for writing.
        tree.write("Skip/wt/.git", "gitdir: ../main/.git/worktrees/wt\n");
        tree.write("Skip/main/.git/worktrees/wt/gitdir", dotGit + "\n");
        // Shows that the reset worked, so the refusal that follows is due to this case's change
        // alone.
        ASSERT_TRUE(index.covers(worktree)) << c.name;
        c.change();
        EXPECT_EQ(RepoSkips::mainCheckout(worktree), std::nullopt) << c.name;
        EXPECT_FALSE(index.covers(worktree)) << c.name;
    }

    // A worktree outside the skip folder is not covered.
    const std::string away = tree.make("Away/wt");
    tree.make("Skip/main/.git/worktrees/away");
    tree.write("Away/wt/.git", "gitdir: " + main + "/.git/worktrees/away\n");
    tree.write("Skip/main/.git/worktrees/away/gitdir", away + "/.git\n");
    // The worktree is properly linked to the listed root, so the refusal on the next line rests on
    // its location only.
    EXPECT_EQ(RepoSkips::mainCheckout(away), main);
    EXPECT_FALSE(index.covers(away));
}

// A listed root may be renamed inside its skip folder, but a covering skip holds only while the
// folder at the recorded path still has the recorded identity.
TEST(RepoSkips, CoveringSkipFollowsItsFolder) {
    Tree tree;
    NEED_BIRTH_TIMES(tree);
    const std::string folder = tree.make("Clients");
    tree.make("Clients/a/src");
    const std::vector<RepoSkip> skips{covering(folder)};
    const Index index(skips, {tree.top});

    EXPECT_TRUE(index.covers(folder));
    EXPECT_TRUE(index.covers(folder + "/a/src"));
    // Made after the index was built: a covering skip looks at the folder above the project and
    // needs no record of the project itself.
    EXPECT_TRUE(index.covers(tree.make("Clients/new")));
    EXPECT_FALSE(index.covers(tree.make("Other")));
    EXPECT_EQ(index.countInForce(skips, {}), 1);
    EXPECT_EQ(index.identifiedCoveredCount(), 1);

    // Through a link into the folder.
    fs::create_symlink(folder + "/a", tree.top + "/Other/a");
    EXPECT_TRUE(index.covers(tree.top + "/Other/a"));

    // Another folder whose name differs only in letter case does not count.
    tree.make("clients/b");
    // On a volume that tells letter case apart, `isInside` would accept this path, since it
    // compares lower-cased components. The path alone therefore cannot decide.
    EXPECT_FALSE(index.covers(tree.top + "/clients/b"));

    // Renamed, or deleted and made again: nothing under it is covered.
    fs::rename(folder, tree.top + "/Moved");
    // "Moved" carries the recorded identity, but the skip names the old path, where there is no
    // folder now.
    EXPECT_FALSE(index.covers(tree.top + "/Moved/a"));
    EXPECT_EQ(index.countInForce(skips, {}), 0);
    tree.make("Clients/a");
    EXPECT_FALSE(index.covers(folder + "/a"));
    // There is a folder at the recorded path again, but with another identity, so it does not
    // count.
    EXPECT_EQ(index.identifiedCoveredCount(), 0);

    // A covering skip without an identity covers nothing.
    const Index unidentified({RepoSkip{tree.top + "/Moved", {}, true, std::nullopt}}, {tree.top});
    EXPECT_FALSE(unidentified.covers(tree.top + "/Moved/a"));
}

TEST(RepoSkips, IsInside) {
    Tree tree;
    const std::string b = tree.make("a/b");
    fs::create_symlink(b, tree.top + "/lb");
    struct Case {
        std::string url;
        std::string folder;
        bool inside;
    };
    // Whole components are compared, so "a/bc" is not inside "a/b". Links are resolved on either
    // side, and ".." is taken out first: "a/b/../x" becomes "a/x". The paths ending in "c" are
    // never created, so a missing last part must not prevent an answer.
    const std::vector<Case> cases = {
        {b, b, true},
        {b + "/c", tree.top + "/A/B", true},
        {tree.top + "/a/bc", b, false},
        {tree.top + "/lb/c", b, true},
        {b + "/c", tree.top + "/lb", true},
        {b + "/../x", b, false},
        {tree.top + "/a", b, false},
    };
    for (const auto& c : cases) EXPECT_EQ(RepoSkips::isInside(c.url, c.folder), c.inside) << c.url << " " << c.folder;
}

TEST(RepoSkips, FirstLineOfASmallFile) {
    Tree tree;
    struct Case {
        std::string name;
        std::string bytes;
        // The prefix the line must begin with; absent when any first line will do.
        std::optional<std::string_view> after;
        std::optional<std::string> line;
    };
    // The prefix is looked for before trimming, so a leading space defeats it, while the space
    // after "gitdir:" is trimmed from the rest. The limit is on the whole file, not the line: "x"
    // with 4094 line ends makes 4095 bytes and is read, one more line end and nothing is. The
    // literals before "b" are split because "b" is a hex digit and would be taken into the escape.
    const std::vector<Case> cases = {
        {"plain", "gitdir: /a/b\n", "gitdir:", "/a/b"},
        {"no prefix", "  /a/b\t \nnext", std::nullopt, "/a/b"},
        {"empty lines first", "\r\n\n\x0b\x0c  x\r\ny", std::nullopt, "x"},
        {"no line end", "gitdir:x", "gitdir:", "x"},
        {"other spaces trimmed", "gitdir:\xc2\xa0\xe3\x80\x80/p\xe2\x80\x89", "gitdir:", "/p"},
        {"separator ends a line", "a\xe2\x80\xa8" "b", std::nullopt, "a"},
        {"next line ends a line", "a\xc2\x85" "b", std::nullopt, "a"},
        {"prefix not at the start", " gitdir: /a", "gitdir:", std::nullopt},
        {"other first line", "x\ngitdir: /a", "gitdir:", std::nullopt},
        {"only line ends", "\n\r\n", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt, std::nullopt},
        {"not UTF-8", "gitdir: /a\xff", "gitdir:", std::nullopt},
        {"4095 bytes", "x" + std::string(4094, '\n'), std::nullopt, "x"},
        {"4096 bytes", "x" + std::string(4095, '\n'), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same file, so nothing of the previous content remains.
        const std::string path = tree.write("f", c.bytes);
        EXPECT_EQ(RepoSkips::firstLine(path, c.after), c.line) << c.name;
    }
    const std::string target = tree.write("target", "x\n");
    fs::create_symlink(target, tree.top + "/link");
    // The target alone would give "x"; the final link is what makes the answer absent.
    EXPECT_EQ(RepoSkips::firstLine(tree.top + "/link", std::nullopt), std::nullopt);
    EXPECT_EQ(RepoSkips::firstLine(tree.top, std::nullopt), std::nullopt);
    EXPECT_EQ(RepoSkips::firstLine(tree.top + "/missing", std::nullopt), std::nullopt);
}

TEST(RepoSkips, CountInForce) {
    Tree tree;
    NEED_BIRTH_TIMES(tree);
    const std::string one = tree.make("One");
    const std::string a = tree.make("One/a");
    const std::string two = tree.make("Two");
    const std::string b = tree.make("Two/b");
    const std::string three = tree.make("Three");
    // Both kinds of skip together: two listing one root each, and one covering its folder.
    const std::vector<RepoSkip> skips{listing(one, {a}), listing(two, {b}), covering(three)};
    const Index index(skips, {tree.top});
    EXPECT_EQ(index.countInForce(skips, {}), 3);
    // A listed root gone, then a given project of the folder brings it back.
    fs::remove(b);
    // "Two" has lost its only root and drops out, leaving "One" and "Three".
    EXPECT_EQ(index.countInForce(skips, {}), 2);
    // The given project belongs to "One", which already counts through its listed root. A skip
    // counts once, and "Two" gains nothing from it, so the number stays 2.
    EXPECT_EQ(index.countInForce(skips, {a}), 2);
    // A root that is itself but no longer inside its skip folder's spelling.
    fs::rename(a, tree.top + "/a");
    // The root of "One" is gone from its listed path as well, so only the covering skip on "Three"
    // is left.
    EXPECT_EQ(index.countInForce(skips, {}), 1);
    // The moved folder still has the listed identity but lies outside "One", so giving it does not
    // bring that skip back.
    EXPECT_EQ(index.countInForce(skips, {tree.top + "/a"}), 1);
}

}  // namespace
}  // namespace tarnu
