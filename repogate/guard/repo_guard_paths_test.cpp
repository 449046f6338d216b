/*
 * Pins the guard's path rules with tables of inputs and expected answers: how components compare,
 * what lies below a watched folder, where links and protected home places stop a walk, and which
 * folders are offered by default. Tests that need a disk build a HomeTree in a temporary directory
 * and pass its home to the functions; the others work on plain path text such as /Users/dev. The
 * expected texts are exact, so spelling and letter case of an answer count as much as whether
 * there is one. Several tests need a case-sensitive file system, since they make or look up names
 * that differ only in case.
 */
#include "repogate/guard/repo_guard_paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/base/canonical_path.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using Paths = RepoGuardPaths;
using Components = std::vector<std::string>;

// A fake home: real folders, its own Library, a protected Documents.
struct HomeTree {
    testing::TempDir dir;
    // Members initialise in declaration order, so dir must stand before top and top before home.
    // Resolving the temporary folder here keeps a link in its own path from adding a second
    // spelling to the exact comparisons below.
    std::string top = CanonicalPath::real(dir.path().string()).value();
    std::string home = top + "/Users/dev";

    // Only Users/dev is made; a test that needs Library or Documents on disk has to call make for
    // it.
    HomeTree() { fs::create_directories(home); }
    // Joins to top, not to home: a folder of the home needs its prefix, as make("Users/dev/Code")
    // gives home + "/Code". A folder that exists already is kept, so overlapping calls are fine.
    std::string make(const std::string& relative) const {
        fs::create_directories(top + "/" + relative);
        return top + "/" + relative;
    }
};

// Fills in the spellings by hand instead of through WatchedFolder::make, so each test states
// exactly which ones are compared. They are given in lowercase, the form lowercasedComponents
// yields.
WatchedFolder folderWith(std::vector<Components> spellings, bool inProtected = false) {
    return WatchedFolder{.base = "/", .stopped = "/", .inProtected = inProtected, .spellings = std::move(spellings)};
}

// Both functions drop empty parts, so doubled and trailing slashes vanish and "/" and "" alike
// give an empty list. They differ on dots: /a/./b/../C keeps all five parts when lowercased, but
// standardizing resolves them and leaves a, c.
TEST(RepoGuardPaths, LowercasedAndStandardizedComponents) {
    struct Case {
        std::string path;
        Components lowered;
        Components standard;
    };
    const std::vector<Case> cases = {
        {"/", {}, {}},
        {"", {}, {}},
        {"a//B/", {"a", "b"}, {"a", "b"}},
        {"/Users/Ann//Code/", {"users", "ann", "code"}, {"users", "ann", "code"}},
        {"/a/./b/../C", {"a", ".", "b", "..", "c"}, {"a", "c"}},
        {"/ÄBC/Ω", {"äbc", "ω"}, {"äbc", "ω"}},
        // Composed for comparison: a decomposed name gives the precomposed one.
        {"/Cafe\u0301/E\u0301", {"caf\u00e9", "\u00e9"}, {"caf\u00e9", "\u00e9"}},
        // Names that are not UTF-8 keep their bytes, so they stay apart.
        {"/A\xff/B\xfe", {"a\xff", "b\xfe"}, {"a\xff", "b\xfe"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Paths::lowercasedComponents(c.path), c.lowered) << c.path;
        EXPECT_EQ(Paths::standardizedComponents(c.path), c.standard) << c.path;
    }
    EXPECT_EQ(Paths::standardized("/a/b/../c/"), "/a/c");
    // Going up from the root stays at the root, so the result is still an absolute path and not
    // empty text.
    EXPECT_EQ(Paths::standardized("/.."), "/");
}

// The match goes by whole components and ignores case, which is why Projectsx is not below
// Projects. An empty list means the folder itself and nullopt means outside it; a caller must not
// treat the two alike.
TEST(RepoGuardPaths, RelativePathBelowAWatchedFolder) {
    const auto projects = folderWith({{"users", "dev", "projects"}});
    struct Case {
        std::string path;
        std::optional<Components> below;
    };
    const std::vector<Case> cases = {
        {"/Users/dev/Projects/Demo/src", Components{"Demo", "src"}},
        {"/users/DEV/projects", Components{}},
        {"//Users//dev/Projects/", Components{}},
        {"/Users/dev/Projectsx", std::nullopt},
        {"/Users/dev", std::nullopt},
        {"/Other/dev/Projects/x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(projects.relativePath(c.path), c.below) << c.path;

    // Components compare under canonical equivalence; the answer keeps the
    // path's own bytes.
    const auto cafe = WatchedFolder::make("/Users/dev/Caf\u00e9", "/");
    struct Spelled {
        std::string path;
        std::optional<Components> below;
    };
    // The second row matches the folder in capitals with a separate accent, yet its answer keeps
    // U+0301 uncomposed. The last row has no accent at all and is a different folder.
    const std::vector<Spelled> spelled = {
        {"/Users/dev/Cafe\u0301/x", Components{"x"}},
        {"/Users/dev/CAFE\u0301/Cafe\u0301", Components{"Cafe\u0301"}},
        {"/Users/dev/Caf\u00e9", Components{}},
        {"/Users/dev/Cafe/x", std::nullopt},
    };
    for (const auto& c : spelled) EXPECT_EQ(cafe.relativePath(c.path), c.below) << c.path;
    // The same with the forms swapped: here the folder has the decomposed name, so its spellings
    // must be composed as well, not just the path.
    EXPECT_EQ(WatchedFolder::make("/Users/dev/Cafe\u0301", "/").relativePath("/Users/dev/Caf\u00e9/x"),
              (Components{"x"}));

    // The first spelling that matches answers; "/" holds every path.
    const auto two = folderWith({{"users", "dev", "projects"}, {"private", "var", "work"}});
    EXPECT_EQ(two.relativePath("/private/var/work/x"), (Components{"x"}));
    // A single empty spelling, which is what "/" splits into, is a prefix of every path, so the
    // whole path comes back in its own letters. Having no spelling at all is the opposite: nothing
    // matches.
    EXPECT_EQ(folderWith({{}}).relativePath("/a/B"), (Components{"a", "B"}));
    EXPECT_EQ(folderWith({}).relativePath("/a"), std::nullopt);
    // The bytes FF and FE are both invalid UTF-8. If each became the same replacement character,
    // the two folders would compare equal and this would answer x.
    EXPECT_EQ(folderWith({{"a", "\xff"}}).relativePath("/a/\xfe/x"), std::nullopt);
}

TEST(RepoGuardPaths, WatchedFolderSpellings) {
    HomeTree tree;
    const std::string real = tree.make("real/Work");
    fs::create_symlink(real, tree.top + "/link");
    // One spelling when all three agree.
    EXPECT_EQ(WatchedFolder::spellingsOf(real), (std::vector<std::string>{real}));
    EXPECT_EQ(WatchedFolder::spellingsOf(real + "/./"), (std::vector<std::string>{real}));
    // Through a link: the link's spelling and the real one.
    const auto viaLink = WatchedFolder::spellingsOf(tree.top + "/link");
    // Compared as sets, so neither order nor a repeated entry is noticed here; the size of 2
    // checked on the folder below covers repeats.
    EXPECT_EQ(std::set<std::string>(viaLink.begin(), viaLink.end()),
              (std::set<std::string>{tree.top + "/link", real}));

    // The link is resolved for base and stopped, while both names stay as spellings. A path is
    // therefore recognised under either: LINK/x through the link's name, real/Work/y through the
    // target's.
    const auto folder = WatchedFolder::make(tree.top + "/link", tree.home);
    EXPECT_EQ(folder.base, real);
    EXPECT_EQ(folder.stopped, real);
    EXPECT_FALSE(folder.inProtected);
    EXPECT_EQ(folder.spellings.size(), 2u);
    EXPECT_EQ(folder.relativePath(tree.top + "/LINK/x"), (Components{"x"}));
    EXPECT_EQ(folder.relativePath(real + "/y"), (Components{"y"}));

    // This folder does not exist on disk, so the protected flag and stopped must come out right
    // for a missing folder too.
    const auto documents = WatchedFolder::make(tree.home + "/Documents/Code", tree.home);
    EXPECT_TRUE(documents.inProtected);
    EXPECT_EQ(documents.stopped, tree.home + "/Documents/Code");

    // The spellings keep the order the folder is built with: a watched link
    // to an ancestor cuts a path below the link by the link's own spelling,
    // not by the ancestor that holds every path.
    fs::create_symlink("/", tree.top + "/rootlink");
    const auto rootLink = WatchedFolder::make(tree.top + "/rootlink", tree.home);
    ASSERT_FALSE(rootLink.spellings.empty());
    EXPECT_EQ(rootLink.spellings.front(), Paths::lowercasedComponents(tree.top + "/rootlink"));
    // Were the empty spelling of "/" tried first, the answer would be the full list of the path's
    // components instead of X alone.
    EXPECT_EQ(rootLink.relativePath(tree.top + "/rootlink/X"), (Components{"X"}));
    EXPECT_EQ(rootLink.relativePath("/etc/X"), (Components{"etc", "X"}));
}

TEST(RepoGuardPaths, RootBelowWatchedFolders) {
    HomeTree tree;
    const std::string watched = tree.make("Users/dev/Projects");
    tree.make("Users/dev/Projects/Demo/src");
    fs::create_symlink(watched + "/Demo", watched + "/Linked");
    std::ofstream(watched + "/file").put('x');
    const std::vector<std::string> watching{watched};

    struct Case {
        std::string path;
        std::optional<std::string> root;
    };
    // Above the watched folder's end case is ignored, but below it a name must exist as written:
    // projects/Demo is found, projects/demo is not. Dot parts are refused rather than resolved,
    // even where Demo/../Demo would lead back to Demo. A file or a missing name is no root either.
    const std::vector<Case> cases = {
        {watched, watched},
        {watched + "/Demo/src", watched + "/Demo/src"},
        // The watched folder's spelling above, the path's own letters below.
        {tree.top + "/users/DEV/projects/Demo", watched + "/Demo"},
        {tree.top + "/users/DEV/projects/demo", std::nullopt},
        // No link is followed, even to a folder inside the watched one.
        {watched + "/Linked", std::nullopt},
        {watched + "/Linked/src", std::nullopt},
        {watched + "/file", std::nullopt},
        {watched + "/Missing", std::nullopt},
        {watched + "/Demo/../Demo", std::nullopt},
        {watched + "/Demo/./src", std::nullopt},
        {tree.home + "/Elsewhere", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Paths::rootBelowWatchedFolders(c.path, watching, tree.home), c.root) << c.path;

    // A protected place stops the walk under a folder outside them, not under
    // a folder inside one.
    const std::string protectedProject = tree.make("Users/dev/Documents/Code/p");
    EXPECT_EQ(Paths::rootBelowWatchedFolders(protectedProject, {tree.home}, tree.home), std::nullopt);
    EXPECT_EQ(Paths::rootBelowWatchedFolders(protectedProject, {tree.home + "/Documents"}, tree.home),
              protectedProject);

    // A deleted base is passed over for the next folder.
    EXPECT_EQ(Paths::rootBelowWatchedFolders(watched + "/Demo", {tree.top + "/gone", watched}, tree.home),
              watched + "/Demo");
    // The home holds Demo too, two levels down, so both folders lead to the same text and
    // overlapping watched folders do not change the answer.
    EXPECT_EQ(Paths::rootBelowWatchedFolders(watched + "/Demo", {tree.top + "/Users/dev", watched}, tree.home),
              watched + "/Demo");

    // A failing status probe gives the folder up.
    const Paths::Lstat failing = [&](const std::string& path) {
        return path.ends_with("/src") ? Paths::lstatFailed : Paths::lstatMode(path);
    };
    // The probe fails only for paths ending in /src, so Demo is still found. Demo/src exists on
    // disk, yet an unanswered probe must count as a refusal, not as a folder.
    EXPECT_EQ(Paths::rootBelowWatchedFolders(watched + "/Demo", watching, tree.home, failing), watched + "/Demo");
    EXPECT_EQ(Paths::rootBelowWatchedFolders(watched + "/Demo/src", watching, tree.home, failing), std::nullopt);
}

// The walk starts at the watched folder and goes down the changed path until it meets a link; the
// folder reached by then is the answer. No target is ever named in these cases, so a change seen
// through a link cannot point the guard into another place.
TEST(RepoGuardPaths, LinkFreeChange) {
    HomeTree tree;
    const std::string code = tree.make("Users/dev/Code");
    tree.make("Users/dev/Code/app/src");
    const std::string private_ = tree.make("Users/dev/Documents/private-proj/sub");
    // Leads from the watched folder into Documents, so following it would name a protected
    // project.
    fs::create_directory_symlink(tree.home + "/Documents/private-proj", code + "/doclink");
    // Points back to its own ancestor: following it would allow app/src/loop/src/loop and so on
    // without end. The walk stops at loop and answers app/src.
    fs::create_directory_symlink(code + "/app", code + "/app/src/loop");
    std::ofstream(code + "/app/file").put('x');
    const std::vector<WatchedFolder> watching{WatchedFolder::make(code, tree.home)};

    struct Case {
        std::string changed;
        std::string named;
    };
    const std::vector<Case> cases = {
        {code, code},
        {code + "/app/src", code + "/app/src"},
        {code + "/app/file", code + "/app/file"},
        // A link, or a path through one, is the real folder holding it.
        {code + "/doclink", code},
        {code + "/doclink/sub", code},
        {code + "/app/src/loop/src", code + "/app/src"},
        // Gone, or in no watched folder: as given.
        {code + "/gone/deeper", code + "/gone/deeper"},
        {private_, private_},
    };
    for (const auto& c : cases) EXPECT_EQ(Paths::linkFreeChange(c.changed, watching), c.named) << c.changed;

    // The closest watched folder decides: a folder chosen through a link is
    // no link below itself.
    fs::create_directory_symlink(code + "/app", tree.home + "/applink");
    const std::vector<WatchedFolder> both{WatchedFolder::make(tree.home, tree.home),
                                          WatchedFolder::make(tree.home + "/applink", tree.home)};
    // The home comes first in the list and holds this path as well, but seen from there applink is
    // a link and the answer would be the home. The closer folder starts its walk below applink,
    // where src is a real folder.
    EXPECT_EQ(Paths::linkFreeChange(tree.home + "/applink/src", both), tree.home + "/applink/src");
    // Only the home holds this path; the walk passes Code and stops at doclink.
    EXPECT_EQ(Paths::linkFreeChange(tree.home + "/Code/doclink/x", both), tree.home + "/Code");
}

TEST(RepoGuardPaths, DisplayFolder) {
    HomeTree tree;
    const std::string home = tree.home;
    const std::string project = tree.make("Users/dev/Code/p");
    const std::string outside = tree.make("srv/app");
    tree.make("Users/dev/Library/x");
    tree.make("Users/dev/Documents/q");
    // The .. puts the link beside the project, at Code/out, which is the name the cases use.
    fs::create_symlink(outside, project + "/../out");
    fs::create_symlink(home + "/Library/x", home + "/Code/lib");

    struct Case {
        std::string root;
        std::vector<std::string> watching;
        std::optional<std::string> folder;
    };
    // With nothing watched, the home, the folders above it, its protected places and missing
    // folders give no answer. A link is followed to its real place, as Code/out to srv/app, and a
    // trailing slash is dropped. Code/lib ends in Library/x, so it is refused until Library is
    // watched.
    const std::vector<Case> cases = {
        {home, {}, std::nullopt},
        {"/", {}, std::nullopt},
        {tree.top + "/Users", {}, std::nullopt},
        {tree.top, {}, std::nullopt},
        {home + "/Library", {}, std::nullopt},
        {home + "/Library/x", {}, std::nullopt},
        {home + "/Documents/q", {}, std::nullopt},
        {home + "/Code/missing", {}, std::nullopt},
        {project, {}, project},
        {project + "/", {}, project},
        {home + "/Code/out", {}, outside},
        // A watched folder leads where the rules above refuse.
        {home + "/Library/x", {home + "/Library"}, home + "/Library/x"},
        {home + "/Documents/q", {home + "/Documents"}, home + "/Documents/q"},
        {home, {home}, home},
        // Through a link the walk below the watched folder refuses, the real
        // place is answered when it lies under a watched folder.
        {home + "/Code/lib", {}, std::nullopt},
        {home + "/Code/lib", {home + "/Library"}, home + "/Library/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(Paths::displayFolder(c.root, c.watching, home), c.folder) << c.root;
}

// The first tally decides which reasons appear, and a reason missing from the second counts as
// zero: rules gives 5 - 3 = 2, fingerprint 2 - 0 = 2, and notice, found only in the second, is
// left out.
TEST(RepoGuardPaths, ScanReasonDeltas) {
    using R = RepoScanReason;
    const Paths::ScanTally now{{R::rules, 5}, {R::fingerprint, 2}};
    const Paths::ScanTally before{{R::rules, 3}, {R::notice, 4}};
    EXPECT_EQ(Paths::scanReasonDeltas(now, before), (Paths::ScanTally{{R::rules, 2}, {R::fingerprint, 2}}));
    // With the tallies swapped, rules gives 3 - 5 = -2: a drop stays negative and is not raised to
    // zero.
    EXPECT_EQ(Paths::scanReasonDeltas(before, now), (Paths::ScanTally{{R::rules, -2}, {R::notice, 4}}));
    EXPECT_EQ(Paths::scanReasonDeltas({}, now), Paths::ScanTally{});
}

TEST(RepoGuardPaths, DefaultFolders) {
    HomeTree tree;
    const std::string home = tree.home;
    // Downloads is listed although it was not made on disk, and it stays last once other folders
    // are found.
    EXPECT_EQ(Paths::defaultFolders(home), (std::vector<std::string>{home + "/Downloads"}));

    tree.make("Users/dev/Projects");
    tree.make("Users/dev/Code");
    tree.make("Users/dev/work");
    std::ofstream(home + "/src").put('x');                      // a file is no folder
    fs::create_symlink(home + "/Projects", home + "/repos");    // the same folder twice
    fs::create_symlink(home + "/Code", home + "/code");         // again, in another case
    fs::create_symlink(home + "/Documents", home + "/GitHub");  // into a protected place
    // Made after the link that points to it. With the target present, GitHub is left out because
    // of where it leads and not because the link is broken.
    tree.make("Users/dev/Documents");
    EXPECT_EQ(Paths::defaultFolders(home), (std::vector<std::string>{home + "/Code", home + "/Projects",
                                                                     home + "/work", home + "/Downloads"}));
    // A trailing slash on the home must not end up as a double slash in the answers.
    EXPECT_EQ(Paths::defaultFolders(home + "/").back(), home + "/Downloads");

    // Two folders whose names differ only in case are two folders here.
    HomeTree sensitive;
    // Unlike the code link above, these are two separate real folders, so dropping one by its
    // lowercased name would lose a folder.
    sensitive.make("Users/dev/Code");
    sensitive.make("Users/dev/code");
    EXPECT_EQ(Paths::defaultFolders(sensitive.home),
              (std::vector<std::string>{sensitive.home + "/Code", sensitive.home + "/code",
                                        sensitive.home + "/Downloads"}));
}

TEST(RepoGuardPaths, AdmitsProject) {
    const std::string home = "/Users/dev";
    const std::vector<std::string> homes{home};
    const auto watchedHome = WatchedFolder{
        .base = home, .stopped = home, .inProtected = false, .spellings = {{"users", "dev"}}};
    // Here inProtected is false although the folder lies in Library, and library/dev/p is still
    // admitted through it, so the flag alone does not decide the Library cases.
    const auto watchedLibrary = WatchedFolder{.base = home + "/Library/Dev",
                                              .stopped = home + "/Library/Dev",
                                              .inProtected = false,
                                              .spellings = {{"users", "dev", "library", "dev"}}};
    const auto grantedDocuments = WatchedFolder{.base = home + "/Documents",
                                                .stopped = home + "/Documents",
                                                .inProtected = true,
                                                .spellings = {{"users", "dev", "documents"}}};
    struct Case {
        std::string project;
        std::vector<WatchedFolder> watching;
        bool admitted;
    };
    // Outside the protected places a project needs no watched folder. Inside one, watching the
    // home is not enough; the watched folder must itself lie at or below the protected place and
    // hold the project. Dots are resolved first, so Documents/../p counts as p in the home.
    const std::vector<Case> cases = {
        {home + "/p", {}, true},
        {"/srv/p", {}, true},
        {home + "/Library/Dev/p", {watchedHome}, false},
        {home + "/library/dev/p", {watchedLibrary}, true},
        {home + "/Library/Other/p", {watchedLibrary}, false},
        {home + "/Documents/p", {watchedHome}, false},
        {home + "/Documents/p", {watchedLibrary}, false},
        {home + "/Documents/p", {watchedHome, grantedDocuments}, true},
        {home + "/Documents/../p", {}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(Paths::admitsProject(c.project, c.watching, homes), c.admitted) << c.project;
    // Without home spellings nothing is protected.
    EXPECT_TRUE(Paths::admitsProject(home + "/Documents/p", {}, {}));
}

TEST(RepoGuardPaths, FolderHolds) {
    const std::vector<std::string> homes{"/Users/dev", "/private/home/dev"};
    struct Case {
        std::string folder;
        std::string path;
        bool holds;
    };
    // Only paths strictly below the folder count, by whole components. A folder at or above the
    // home holds nothing, so /Users refuses even /Users/x. The homes are taken as names of one
    // place: Code below the first also holds Code/p below the second.
    const std::vector<Case> cases = {
        {"/Users/dev", "/Users/dev/Code/p", false},  // holds protected places
        {"/Users/dev/Code", "/Users/dev/Code/p", true},
        {"/Users/dev/Code", "/users/dev/code/p", true},
        {"/Users/dev/Code", "/Users/dev/Code", false},
        {"/Users/dev/Code", "/Users/dev/Codex/p", false},
        {"/Users/dev/Code", "/private/home/dev/Code/p", true},  // another home spelling
        {"/srv/Code", "/srv/Code/a/b", true},
        {"/Users", "/Users/x", false},
    };
    // The path is handed over already split, lowercased and free of dots; the folder is passed as
    // plain text.
    for (const auto& c : cases)
        EXPECT_EQ(Paths::folderHolds(c.folder, homes, Paths::standardizedComponents(c.path)), c.holds)
            << c.folder << " " << c.path;
}

// Whole components are compared with case kept, so a/bc is not under a/b, and A/b is not a/b.
TEST(RepoGuardPaths, LiesAtOrUnder) {
    HomeTree tree;
    const std::string b = tree.make("a/b");
    fs::create_symlink(b, tree.top + "/lb");
    EXPECT_FALSE(Paths::liesAtOrUnder(tree.top + "/a/bc", {b}));
    EXPECT_TRUE(Paths::liesAtOrUnder(b + "/c", {b}));
    EXPECT_TRUE(Paths::liesAtOrUnder(b, {b}));
    EXPECT_TRUE(Paths::liesAtOrUnder(b + "/c", {tree.top + "/lb"}));
    // The listed folder is resolved but the path is not: lb becomes a/b, and the text lb/c does
    // not lie under it. A caller therefore has to pass a path with its links resolved.
    EXPECT_FALSE(Paths::liesAtOrUnder(tree.top + "/lb/c", {tree.top + "/lb"}));
    EXPECT_FALSE(Paths::liesAtOrUnder(tree.top + "/A/b", {b}));
    EXPECT_TRUE(Paths::liesAtOrUnder("/x", {"/"}));
    EXPECT_FALSE(Paths::liesAtOrUnder("/x", {}));
}

TEST(RepoGuardPaths, CutAtNoisyFolder) {
    // The cut falls before the first noisy name, so node_modules/x/build ends at p and not at x.
    // Dots are resolved even when nothing is cut, a noisy name directly below the root leaves "/",
    // and node_modulesx is no match because names are compared whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Users/a/p/node_modules/x/build", "/Users/a/p"},
        {"/Users/a/p/Build", "/Users/a/p/Build"},
        {"/Users/a/p/./src/../lib/", "/Users/a/p/lib"},
        {"/Users/a/p/x/.venv/lib", "/Users/a/p/x"},
        {"/node_modules/x", "/"},
        {"/Users/a/p/node_modulesx/y", "/Users/a/p/node_modulesx/y"},
    };
    for (const auto& [url, cut] : cases) EXPECT_EQ(Paths::cutAtNoisyFolder(url), cut) << url;
}

}  // namespace
}  // namespace tarnu
