/*
 * Exercises the folder scope on a real temporary tree: a home with the roots, other protected
 * places, and a folder beside home that links lead to. Most tests build a scope with a chosen set
 * of approved roots and run a table of paths against expected answers. Together they cover text
 * matching, reads outside and inside the roots, folder and watch answers, odd homes and unreadable
 * folders. The last one follows a path from its check to its opening while the tree changes in
 * between. Tests that depend on the machine skip themselves when it cannot show the case.
 */
#include "core/guard/checkup_folder_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using L = CheckupLocationLabel;
using Item = CheckupFolderScope::Item;
using Directory = CheckupFolderScope::Directory;
using testing::TempDir;

// A home with the three roots, a link to a folder elsewhere, and a folder
// beside home that the links can reach.
class CheckupFolderScopeTest : public ::testing::Test {
protected:
    // Runs before each test, so a test may add links or rename folders without affecting the
    // others.
    void SetUp() override {
        for (const char* f : {"home/Desktop/a", "home/Documents", "home/Downloads", "home/Pictures", "elsewhere/app",
                              "home/Library/Mail"})
            fs::create_directories(dir / f);
        dir.write("home/Desktop/note.txt", "x");
        dir.write("elsewhere/app/file", "x");
        fs::create_directories(dir / "home/Projects");
        // Home/Projects/app leads to elsewhere/app, so paths through it must be answered with the
        // place beside home.
        fs::create_symlink(dir / "elsewhere/app", dir / "home/Projects/app");
    }
    CheckupFolderScope scope(std::set<L> approved = {}) const { return CheckupFolderScope(home, std::move(approved)); }
    std::string at(std::string_view rest) const { return home + "/" + std::string(rest); }

    TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // declaration.
    std::string home = (dir / "home").string();
    std::string elsewhere = (dir / "elsewhere").string();
};

TEST(CheckupLocationLabelTest, RawValuesAreTheCaseNamesExactly) {
    EXPECT_EQ(parseCheckupLocationLabel("desktop"), L::desktop);
    EXPECT_EQ(parseCheckupLocationLabel("Desktop"), std::nullopt);
    EXPECT_EQ(parseCheckupLocationLabel("globalGitHooks"), L::globalGitHooks);
    EXPECT_EQ(toString(L::notesExports), "notesExports");
    EXPECT_EQ(CheckupFolderScope::name(L::downloads), "Downloads");
    EXPECT_EQ(CheckupFolderScope::name(L::pictures), std::nullopt);
}

TEST_F(CheckupFolderScopeTest, RootsMatchAsTextIgnoringCaseAndTheDataVolume) {
    const auto s = scope();
    struct Case {
        std::string path;
        std::optional<L> root;
    };
    // The cases check that a match needs a whole component ("Desktopper" is no root), that a
    // missing file still matches, and that home lies in no root. The explicit length of 3 keeps
    // the NUL and the "x" in the string.
    const Case cases[] = {
        {"/System/Volumes/Data" + at("desktop/a"), L::desktop},
        {at("Desktop"), L::desktop},
        {at("DOCUMENTS/x/"), L::documents},
        {at("Downloads/missing"), L::downloads},
        {at("Desktopper"), std::nullopt},
        {at("Pictures/x"), std::nullopt},
        {home, std::nullopt},
        {at("Desktop") + std::string("/\0x", 3), L::desktop},  // a text match, NUL or not
    };
    for (const Case& c : cases) EXPECT_EQ(s.root(c.path), c.root) << c.path;
}

TEST_F(CheckupFolderScopeTest, ItemsOutsideTheRoots) {
    const auto s = scope({L::desktop});
    struct Case {
        std::string path;
        bool directory;
        Item item;
    };
    // Desktop is approved, yet none of these paths is inside it, so the approval must change
    // nothing. In the NUL case the length of 10 covers "/app", the NUL and "/file"; without it the
    // literal would end at "/app", which is admissible.
    const Case cases[] = {
        // A link to a folder elsewhere on the startup disk: its resolved path.
        {at("Projects/app"), true, Item::admitted(elsewhere + "/app", true)},
        {at("Projects/app/file"), false, Item::admitted(elsewhere + "/app/file")},
        {at("Projects/app/../app/file"), false, Item::admitted(elsewhere + "/app/file")},
        {at("Projects/app/missing"), false, Item::absent()},
        // Home, and any folder holding it, holds protected places.
        {home, true, Item::omitted(std::nullopt)},
        {dir.path().string(), true, Item::omitted(std::nullopt)},
        // A protected place that is no root.
        {at("Pictures"), true, Item::omitted(std::nullopt)},
        {at("Library/Mail/x"), false, Item::omitted(std::nullopt)},
        // Not absolute, or holding a NUL byte.
        {"relative/path", false, Item::omitted(std::nullopt)},
        {"", false, Item::omitted(std::nullopt)},
        {elsewhere + std::string("/app\0/file", 10), false, Item::omitted(std::nullopt)},
    };
    for (const Case& c : cases) EXPECT_EQ(s.item(c.path, c.directory), c.item) << c.path;
    // The trailing slash follows the hint passed in: true gives a folder's URL and false a file's.
    EXPECT_EQ(s.item(at("Projects/app"), true).fileURL()->text().back(), '/');
    EXPECT_NE(s.item(at("Projects/app/file"), false).fileURL()->text().back(), '/');
}

TEST_F(CheckupFolderScopeTest, InsideAnApprovedRootTheScopeWalksWithoutLinks) {
    // One link leaves the root and the other stays inside it. Both must be omitted, since the walk
    // refuses links wherever they lead.
    fs::create_symlink(dir / "elsewhere", dir / "home/Desktop/out");
    fs::create_symlink(dir / "home/Desktop/a", dir / "home/Desktop/inner");
    const auto s = scope({L::desktop});
    struct Case {
        std::string path;
        bool directory;
        Item item;
    };
    // The order of the walk decides between the two ".." cases: "a" exists, so the walk reaches
    // ".." and omits the path, while "b" is missing and ends the walk as absent before ".." is
    // looked at.
    const Case cases[] = {
        {at("Desktop"), true, Item::admitted(at("Desktop"), true)},
        {at("Desktop/a"), true, Item::admitted(at("Desktop/a"), true)},
        {at("Desktop/note.txt"), false, Item::admitted(at("Desktop/note.txt"))},
        {at("Desktop/gone.txt"), false, Item::absent()},
        {at("Desktop/note.txt"), true, Item::absent()},       // a file where a folder is asked
        {at("Desktop/note.txt/x"), false, Item::absent()},    // a file on the way
        {at("Desktop/a/../note.txt"), false, Item::omitted(L::desktop)},
        {at("Desktop/b/../note.txt"), false, Item::absent()},  // b does not exist
        {at("Desktop/./a"), true, Item::omitted(L::desktop)},
        {at("Desktop/out"), true, Item::omitted(L::desktop)},
        {at("Desktop/out/app"), true, Item::omitted(L::desktop)},
        {at("Desktop/inner"), true, Item::omitted(L::desktop)},
        // Lexical and case-blind: "desktop" is the Desktop root, and nothing
        // by that name exists on a case-sensitive disk.
        {at("desktop/note.txt"), false, Item::absent()},
    };
    for (const Case& c : cases) EXPECT_EQ(s.item(c.path, c.directory), c.item) << c.path;
}

TEST_F(CheckupFolderScopeTest, UnapprovedRootsWithholdEverythingUnderTheirLabel) {
    fs::create_symlink(dir / "home/Documents", dir / "elsewhere/docs");
    const auto s = scope({L::desktop});
    struct Case {
        std::string path;
        Item item;
    };
    // A missing path gets the same answer as an existing one, so the scope does not reveal what an
    // unapproved root contains.
    const Case cases[] = {
        {at("Documents"), Item::omitted(L::documents)},
        {at("Documents/missing/deeper"), Item::omitted(L::documents)},
        {at("Downloads/x"), Item::omitted(L::downloads)},
        {elsewhere + "/docs/x", Item::omitted(L::documents)},  // reached through a link
    };
    for (const Case& c : cases) EXPECT_EQ(s.item(c.path, false), c.item) << c.path;
    // With nothing approved, even a file that exists under Desktop is withheld.
    EXPECT_EQ(scope().item(at("Desktop/note.txt"), false), Item::omitted(L::desktop));
}

TEST_F(CheckupFolderScopeTest, DirectoriesTurnAbsentIntoOmitted) {
    const auto s = scope({L::documents});
    // Item would say absent here; a folder answer has no such case and names the root instead.
    EXPECT_EQ(s.directory(at("Documents/missing")), Directory::omitted(L::documents));
    EXPECT_EQ(s.directory(at("Projects/missing")), Directory::omitted(std::nullopt));
    EXPECT_EQ(s.directory(at("Documents")), Directory::admitted(at("Documents")));
    EXPECT_EQ(s.directory(at("Projects/app")), Directory::admitted(elsewhere + "/app"));
    EXPECT_EQ(s.directory(at("Desktop")), Directory::omitted(L::desktop));
    // As text this path lies in Documents, but the NUL makes it unusable, so it is omitted before
    // a root is looked for.
    EXPECT_EQ(s.directory(at("Documents") + std::string("\0", 1)), Directory::omitted(std::nullopt));
    EXPECT_EQ(s.directory(at("Projects/app")).fileURL()->text().back(), '/');
}

TEST_F(CheckupFolderScopeTest, WatchedFoldersMayBeProtectedPlacesThatAreNoRoot) {
    fs::create_symlink(dir / "home/Pictures", dir / "elsewhere/pics");
    // This link lies inside a protected place, unlike the one above, which leads to it from
    // outside. Only the outer one is resolved on the way.
    fs::create_symlink(dir / "elsewhere", dir / "home/Pictures/out");
    const auto s = scope({L::desktop});
    using O = CheckupFolderScope::Observation;
    struct Case {
        std::string path;
        O observation;
    };
    // Pictures and Library pass only through the second admission, as item() omits them.
    // Library/Mail/missing is admitted although it does not exist, because the status walk stops
    // at the first missing prefix without meeting a link.
    const Case cases[] = {
        {at("Desktop/gone"), O{Item::absent(), L::desktop}},
        {at("Desktop/a"), O{Item::admitted(at("Desktop/a"), true), std::nullopt}},
        {at("Pictures"), O{Item::admitted(at("Pictures"), true), std::nullopt}},
        {at("Library"), O{Item::admitted(at("Library"), true), std::nullopt}},  // holds Mail
        {at("Library/Mail/missing"), O{Item::admitted(at("Library/Mail/missing"), true), std::nullopt}},
        // Home, the roots and what holds them never get the second admission.
        {home, O{Item::omitted(std::nullopt), std::nullopt}},
        {dir.path().string(), O{Item::omitted(std::nullopt), std::nullopt}},
        {at("Documents/x"), O{Item::omitted(L::documents), std::nullopt}},
        // Links before the protected place are resolved; one inside it, or a
        // "..", makes the path no plain one.
        {elsewhere + "/pics", O{Item::admitted(at("Pictures"), true), std::nullopt}},
        {at("Pictures/out"), O{Item::omitted(std::nullopt), std::nullopt}},
        {at("Pictures/out/app"), O{Item::omitted(std::nullopt), std::nullopt}},
        {at("Pictures/../Pictures"), O{Item::omitted(std::nullopt), std::nullopt}},
        {at("Pictures") + std::string("\0", 1), O{Item::omitted(std::nullopt), std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.watchedObservation(c.path), c.observation) << c.path;
        // The shorter call must give the same item and drop only the root.
        EXPECT_EQ(s.watched(c.path), c.observation.item) << c.path;
    }
}

TEST_F(CheckupFolderScopeTest, AnotherVolumeIsWatchedButNotRead) {
    struct ::stat shm {}, root {};
    // Where both paths share a device there is no second volume to test with, so the test is
    // skipped.
    if (::stat("/dev/shm", &shm) != 0 || ::stat("/", &root) != 0 || shm.st_dev == root.st_dev)
        GTEST_SKIP() << "no other volume at /dev/shm";
    const auto s = scope();
    // Reading is refused because the place is not on the startup disk; watching gets the second
    // admission, as no link lies on the path and no root is involved.
    EXPECT_EQ(s.item("/dev/shm", true), Item::omitted(std::nullopt));
    EXPECT_EQ(s.watched("/dev/shm"), Item::admitted("/dev/shm", true));
}

TEST_F(CheckupFolderScopeTest, AHomeIsTakenAtItsRealPath) {
    fs::create_symlink(dir / "home", dir / "homelink");
    const CheckupFolderScope s((dir / "homelink").string(), {L::desktop});
    // The link is taken out once, at construction, and later answers are given under the real
    // home.
    EXPECT_EQ(s.realHome(), home);
    EXPECT_EQ(s.item((dir / "homelink/Desktop/note.txt").string(), false), Item::admitted(at("Desktop/note.txt")));
    EXPECT_EQ(s.root(at("Desktop/x")), L::desktop);
    EXPECT_EQ(s.root((dir / "homelink/Desktop/x").string()), std::nullopt);  // text only

    // The relative, empty and NUL homes fail the check of the text, and the other two fail to
    // resolve to a place outside the protected ones. The length of 9 keeps the NUL after the eight
    // characters of "/dev/shm".
    for (const std::string& bad : {(dir / "missing").string(), std::string("relative"), std::string(),
                                   std::string("/Volumes/Disk"), std::string("/dev/shm\0", 9)}) {
        const CheckupFolderScope none(bad, {L::desktop});
        EXPECT_EQ(none.realHome(), std::nullopt) << bad;
        EXPECT_EQ(none.item(elsewhere, true), Item::omitted(std::nullopt));
        // Without a real home the second admission is closed too, so even an ordinary folder
        // cannot be watched.
        EXPECT_EQ(none.watched(elsewhere), Item::omitted(std::nullopt));
        EXPECT_EQ(none.root(bad + "/Desktop"), std::nullopt);
    }
}

TEST_F(CheckupFolderScopeTest, AnUnreadableComponentIsOmittedWithItsRoot) {
    // Mode 0 stops nobody who may bypass permissions, and the paths below would then be admitted.
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "file permissions do not bind this process";
    fs::create_directories(dir / "home/Desktop/a/locked/inner");
    fs::create_directories(dir / "elsewhere/locked/inner");
    ::chmod((dir / "home/Desktop/a/locked").c_str(), 0);
    ::chmod((dir / "elsewhere/locked").c_str(), 0);
    const auto s = scope({L::desktop});
    // The status call on "inner" is denied, which differs from finding nothing there, so the
    // answer is omitted and not absent.
    EXPECT_EQ(s.item(at("Desktop/a/locked/inner"), true), Item::omitted(L::desktop));
    EXPECT_EQ(s.item(elsewhere + "/locked/inner", true), Item::omitted(std::nullopt));
    ::chmod((dir / "home/Desktop/a/locked").c_str(), 0700);
    ::chmod((dir / "elsewhere/locked").c_str(), 0700);
}

TEST_F(CheckupFolderScopeTest, AnAdmittedPathOpensOnlyWithoutLinks) {
    const auto s = scope();
    const Item item = s.item(at("Projects/app/file"), false);
    ASSERT_EQ(item.kind, Item::Kind::admitted);
    struct ::stat before {};
    // Taken between the check and the opening; the later calls compare what they open with this
    // device and inode.
    ASSERT_EQ(::lstat(item.url.c_str(), &before), 0);
    int fd = CheckupFolderScope::openAdmitted(item.url, O_RDONLY, &before);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The given path has a link on the way: refused.
    EXPECT_EQ(CheckupFolderScope::openAdmitted(at("Projects/app/file"), O_RDONLY), -ELOOP);
    // A link swapped in after the check.
    fs::rename(dir / "elsewhere/app", dir / "elsewhere/app2");
    // The path now reaches the very same file through a link. Its inode would still match, so only
    // the refusal of links can stop this one.
    fs::create_symlink(dir / "elsewhere/app2", dir / "elsewhere/app");
    EXPECT_EQ(CheckupFolderScope::openAdmitted(item.url, O_RDONLY, &before), -ELOOP);
    // Another file put in its place.
    fs::remove(dir / "elsewhere/app");
    // No link is left on the path, so the opening itself succeeds. The first file still exists
    // under app2, so the new one must have another inode and the comparison turns it away.
    fs::create_directories(dir / "elsewhere/app");
    dir.write("elsewhere/app/file", "y");
    EXPECT_EQ(CheckupFolderScope::openAdmitted(item.url, O_RDONLY, &before), -ESTALE);
    EXPECT_EQ(CheckupFolderScope::openAdmitted("relative", O_RDONLY), -EINVAL);
}

}  // namespace
}  // namespace tarnu
