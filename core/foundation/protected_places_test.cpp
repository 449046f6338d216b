/*
 * Exercises the text rules with fixed paths, and the two walkers with real folders, files and
 * links in a temporary home. The walk tests use the cache's record to see which paths were probed.
 * The open tests install a replacement VolumeSystem first, because the temporary folder may lie on
 * another file system and would then be refused; the same replacement can declare one inode to be
 * off the startup disk. Several of them also count descriptors before and after, to show that
 * refusals leave none open.
 */
#include "core/foundation/protected_places.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/foundation/volumes.h"
#include "tests/support/temp_dir.h"

namespace tarnu::ProtectedPlaces {
namespace {

namespace fs = std::filesystem;
using Granted = std::vector<std::string>;

TEST(ProtectedPlaces, ComparisonKeyAndComponents) {
    EXPECT_EQ(comparisonKey("/Users/Me/Desktop//"), "/users/me/desktop");
    // The comparison ignores case, so the volume prefix is folded in its mixed-case spelling as
    // well.
    EXPECT_EQ(comparisonKey("/System/Volumes/Data/Users/Me"), "/users/me");
    EXPECT_EQ(comparisonKey("/"), "/");
    // Slashes are removed only while two or more characters remain, which leaves the root instead
    // of an empty key.
    EXPECT_EQ(comparisonKey("///"), "/");
    EXPECT_EQ(comparisonKey("/ÄBC/"), "/äbc");

    // The dots stay in the list because only a walk can tell what ".." leads to.
    EXPECT_EQ(components("//a/./b/../c/"), (std::vector<std::string>{"a", ".", "b", "..", "c"}));
    EXPECT_EQ(components(""), std::vector<std::string>{});
    // The byte 0xFF is never valid in UTF-8 and comes back as U+FFFD, written here as its three
    // bytes.
    EXPECT_EQ(components("/a\xff"), (std::vector<std::string>{"a\xEF\xBF\xBD"}));
}

TEST(ProtectedPlaces, IsProtected) {
    const std::string home = "/Users/me";
    struct Case {
        const char* path;
        bool protected_;
    };
    // The false rows mark the borders of the rule: a name that merely starts like a protected one,
    // folders that only contain protected ones, another user's folder, and "/netx", which shares
    // just its first letters with "/net/".
    for (const Case& c : {
             Case{"/Users/me/Desktop", true},
             Case{"/Users/me/desktop/", true},
             Case{"/System/Volumes/Data/Users/Me/Desktop/x", true},
             Case{"/Users/me/Library/Application Support/com.apple.TCC/db", true},
             Case{"/Users/me/Library/Mail", true},
             Case{"/Users/me", false},
             Case{"/Users/me/DesktopFiles", false},
             Case{"/Users/me/Library", false},
             Case{"/Users/me/Library/Application Support", false},
             Case{"/Users/other/Desktop", false},
             Case{"/Volumes/Stick/a", true},
             Case{"/net/host/x", true},
             Case{"/Network", true},
             Case{"/netx/host", false},
         })
        EXPECT_EQ(isProtected(c.path, home), c.protected_) << c.path;

    // A home folder spelled decomposed matches a path spelled composed.
    const std::string decomposedHome = "/Users/Jose\xCC\x81";  // e + combining acute
    // The home prefix differs in bytes here, so this passes only through the canonical comparison.
    EXPECT_TRUE(isProtected("/Users/Jos\xC3\xA9/Documents/a", decomposedHome));
    // Shows that a canonical match of the home folder alone isn't enough; a protected name has to
    // follow.
    EXPECT_FALSE(isProtected("/Users/Jos\xC3\xA9/src", decomposedHome));
}

TEST(ProtectedPlaces, HoldsProtected) {
    const std::string home = "/Users/me";
    struct Case {
        const char* path;
        bool holds;
    };
    // "/Volumes" holds itself because it is a network root, while "Desktop" is protected but does
    // not hold itself. isGranted relies on this difference to drop grants that are too wide.
    for (const Case& c : {Case{"/", true}, Case{"/Users", true}, Case{"/Users/me", true},
                          Case{"/Users/me/Library", true}, Case{"/Users/me/Library/Application Support", true},
                          Case{"/Volumes", true}, Case{"/Volumes/Stick", false}, Case{"/Users/me/Desktop", false},
                          Case{"/Users/me/project", false}})
        EXPECT_EQ(holdsProtected(c.path, home), c.holds) << c.path;
}

TEST(ProtectedPlaces, IsGranted) {
    const std::string home = "/Users/me";
    const Granted proj{"/Users/me/Desktop/proj"};
    struct Case {
        const char* path;
        Granted granted;
        bool route;
        bool granted_;
    };
    // The rows on "Desktop" with and without route differ only in that flag. The later rows cover
    // grants that have no effect: a grantable folder itself, the home folder, and a place under a
    // protected name that can't be granted. The last row shows that a grant without effect does
    // not spoil the next one.
    for (const Case& c : {
             Case{"/Users/me/Desktop/proj/src", proj, false, true},
             Case{"/Users/me/Desktop/proj", proj, false, true},
             Case{"/Users/me/desktop/PROJ/src", proj, false, true},
             Case{"/Users/me/Desktop/projX", proj, false, false},
             Case{"/Users/me/Desktop", proj, false, false},
             Case{"/Users/me/Desktop", proj, true, true},
             Case{"/Users/me/Desktop/x", Granted{"/Users/me/Desktop"}, false, false},
             Case{"/Users/me/Desktop/x", Granted{"/Users/me"}, false, false},
             Case{"/Users/me/Library/Mail/x", Granted{"/Users/me/Library/Mail/x"}, false, false},
             Case{"/Volumes/Stick/a", Granted{"/Volumes/Stick"}, false, true},
             Case{"/Users/me/Documents/a/b", Granted{"/Users/me", "/Users/me/Documents/a"}, false, true},
         })
        EXPECT_EQ(isGranted(c.path, home, c.granted, c.route), c.granted_) << c.path;
}

TEST(ProtectedPlaces, StartupDiskOfTheRealSystem) {
    // Needs the explicit std::string, since the function is overloaded for a path and a
    // descriptor. No replacement VolumeSystem is installed here, so the machine's own answer is
    // tested.
    EXPECT_TRUE(isOnStartupDisk(std::string("/")));
    // /proc is a file system of its own, so a path there must be told apart from the root.
    EXPECT_FALSE(isOnStartupDisk(std::string("/proc/self")));
    EXPECT_FALSE(isOnStartupDisk(std::string("/does/not/exist")));
    EXPECT_FALSE(isOnStartupDisk(-1));
}

// A home folder in a temporary folder: tmp/Users/me.
struct HomeTree {
    testing::TempDir tmp;
    // Made canonical because the walk resolves links: if the temporary folder were reached through
    // one, results would be spelled differently from the expected paths. The members build on each
    // other, so their order of declaration matters.
    std::string root = fs::canonical(tmp.path()).string();
    std::string home = root + "/Users/me";
    HomeTree() { fs::create_directories(home); }
    std::string at(const std::string& rel) const { return home + "/" + rel; }
    void dir(const std::string& rel) const { fs::create_directories(at(rel)); }
    // Creates the folders above the file too, so a test can name a deep file without preparing its
    // parents.
    void file(const std::string& rel, const std::string& bytes = "x") const {
        fs::create_directories(fs::path(at(rel)).parent_path());
        std::FILE* f = std::fopen(at(rel).c_str(), "w");
        std::fputs(bytes.c_str(), f);
        std::fclose(f);
    }
    // The target is stored as given. A relative one is therefore read from the link's own folder,
    // and it need not exist.
    void link(const std::string& target, const std::string& rel) const { fs::create_symlink(target, at(rel)); }
};

TEST(ProtectedPlacesWalk, StopsBeforeAProtectedPlace) {
    HomeTree t;
    t.dir("Desktop");
    WalkCache cache;
    // "Desktop" is stopped at before the "..", so the answer is protected although the remaining
    // text leads to "proj". The reported path has the ".." applied.
    const auto walked = walk(t.at("Desktop/../proj"), t.home, {}, &cache, false);
    EXPECT_EQ(walked.resolution, Resolution::protected_(t.at("proj")));
    // The folder exists on disk, so an early probe would succeed unnoticed; only the cache's
    // record can reveal it.
    for (const auto& probed : cache.order()) EXPECT_EQ(probed.find("Desktop"), std::string::npos) << probed;
    // The last probe is the home folder, which shows that "proj" wasn't looked at either once the
    // walk had stopped.
    EXPECT_EQ(cache.order().back(), t.home);
    EXPECT_EQ(walk(t.at("Desktop/../proj"), t.home, {}, nullptr, true).resolution,
              Resolution::protected_(t.at("Desktop/../proj")));
}

TEST(ProtectedPlacesWalk, Resolutions) {
    HomeTree t;
    t.dir("proj/src");
    t.dir("Documents/secret");
    t.dir("Desktop/granted/src");
    t.link("Documents/secret", "into-documents");
    t.link(t.at("proj"), "absolute");
    t.link("proj/src", "relative");
    t.link("nowhere", "dangling");

    // Each row gives the same path to resolve and to presence. They differ in the granted row,
    // because presence takes no grants, and in the missing rows, where presence says gone.
    struct Case {
        std::string path;
        Granted granted;
        Resolution resolution;
        Presence presence;
    };
    // In "proj/missing/a/../b" the walk stops at "missing" and the rest is tidied as text, giving
    // "proj/missing/b". The rows with a NUL build their strings with an explicit length, since a
    // plain literal would end at it.
    const std::vector<Case> cases = {
        {t.at("proj/src"), {}, Resolution::outside(t.at("proj/src")), Presence::outside(t.at("proj/src"))},
        {t.at("absolute/src"), {}, Resolution::outside(t.at("proj/src")), Presence::outside(t.at("proj/src"))},
        {t.at("relative/./"), {}, Resolution::outside(t.at("proj/src")), Presence::outside(t.at("proj/src"))},
        {t.at("into-documents/x"), {}, Resolution::protected_(t.at("Documents/secret/x")),
         Presence::protected_(t.at("Documents/secret/x"))},
        {t.at("Desktop/granted/src"), {t.at("Desktop/granted")}, Resolution::outside(t.at("Desktop/granted/src")),
         Presence::protected_(t.at("Desktop/granted/src"))},
        {t.at("proj/missing/a/../b"), {}, Resolution::missing(t.at("proj/missing/b")),
         Presence::gone(t.at("proj/missing/b"))},
        {t.at("dangling"), {}, Resolution::missing(t.at("nowhere")), Presence::gone(t.at("nowhere"))},
        {t.at("proj") + std::string("\0x", 2), {}, Resolution::protected_(t.at("proj") + std::string("\0x", 2)),
         Presence::protected_(t.at("proj") + std::string("\0x", 2))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve(c.path, t.home, c.granted), c.resolution) << c.path;
        // presence can't be told about grants, so it is compared only for rows that have none.
        if (c.granted.empty()) {
            EXPECT_EQ(presence(c.path, t.home), c.presence) << c.path;
        }
    }
    EXPECT_EQ(resolveOutside(t.at("absolute"), t.home), t.at("proj"));
    EXPECT_EQ(resolveOutside(t.at("into-documents"), t.home), std::nullopt);
}

TEST(ProtectedPlacesWalk, ChainOf33LinksIsTooMany) {
    HomeTree t;
    t.dir("proj");
    // Link i points to link i + 1 and the last one, l32, to the folder, so the number of the
    // starting link sets how many are followed.
    for (int i = 0; i < 33; ++i) t.link(i == 32 ? "proj" : "l" + std::to_string(i + 1), "l" + std::to_string(i));
    // l0 .. l32 are 33 links; the 33rd stops the walk at l32.
    EXPECT_EQ(resolve(t.at("l0"), t.home, {}), Resolution::missing(t.at("l32")));
    EXPECT_EQ(presence(t.at("l0"), t.home), Presence::gone(t.at("l32")));
    // Starting one link later leaves 32, exactly the limit, and the walk gets through.
    EXPECT_EQ(resolve(t.at("l1"), t.home, {}), Resolution::outside(t.at("proj")));
}

TEST(ProtectedPlacesWalk, UnreadableComponent) {
    // A process that bypasses permission bits, such as one run by root, could read the closed
    // folder, and the test would show nothing.
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "permission bits do not bind this process";
    HomeTree t;
    t.dir("closed/inner");
    // Without search permission on "closed", the status call on "closed/inner" fails with a
    // permission error. That is different from a missing name and has to set the unread flag.
    fs::permissions(t.at("closed"), fs::perms::none);
    const auto walked = walk(t.at("closed/inner/x"), t.home, {}, nullptr, false);
    // Opened again before the checks, so the folder isn't left closed whichever way they turn out.
    fs::permissions(t.at("closed"), fs::perms::owner_all);
    EXPECT_EQ(walked.resolution, Resolution::missing(t.at("closed/inner/x")));
    EXPECT_TRUE(walked.unread);
}

TEST(ProtectedPlacesWalk, CacheAnswersRepeatsAndNoticesChanges) {
    HomeTree t;
    t.dir("proj");
    WalkCache cache;
    EXPECT_EQ(resolve(t.at("proj"), t.home, {}, &cache), Resolution::outside(t.at("proj")));
    // A copy, because order() returns a reference to the live list and the later comparison would
    // otherwise compare it with itself.
    const auto probed = cache.order();
    EXPECT_EQ(probed.back(), t.at("proj"));

    std::vector<std::string> visited;
    EXPECT_TRUE(cache.unchanged([&](const std::string& p) { visited.push_back(p); }));
    // An unchanged cache visits every recorded path, in the order it was first probed.
    EXPECT_EQ(visited, probed);

    // The cache keeps answering the old step until the caller checks.
    fs::remove(t.at("proj"));
    // The folder is replaced by a link, so the recorded step differs in kind from what is now on
    // disk.
    t.link("elsewhere", "proj");
    EXPECT_EQ(resolve(t.at("proj"), t.home, {}, &cache), Resolution::outside(t.at("proj")));
    // Answers taken from the cache add nothing to the record.
    EXPECT_EQ(cache.order(), probed);
    EXPECT_FALSE(cache.unchanged());
    // Without the cache the walk sees the new link, follows it and ends at its missing target.
    EXPECT_EQ(resolve(t.at("proj"), t.home, {}), Resolution::missing(t.at("elsewhere")));
}

// ---- No-touch open ----------------------------------------------------------

// Every folder is on the startup disk except the one whose inode is named.
struct StartupDiskExcept {
    // The installed object is what isOnStartupDisk consults through VolumeSystem::current(), so
    // this guard must live as long as the calls under test. Only the inode number is compared, not
    // the device.
    explicit StartupDiskExcept(ino_t other) {
        VolumeSystem::install(std::make_shared<const VolumeSystem>(VolumeSystem{
            .uuidOfFolder = [](const std::string&) { return std::string(); },
            .localMountPoints = [] { return std::vector<std::string>{}; },
            .onStartupDisk =
                [other](int fd) {
                    struct stat st {};
                    return ::fstat(fd, &st) == 0 && st.st_ino != other;
                },
        }));
    }
    // Takes the replacement out again, so it does not carry over into the next test.
    ~StartupDiskExcept() { VolumeSystem::install(nullptr); }
};

// The count includes "." and ".." and the descriptor used for the listing itself. These are the
// same on each call, so only the difference between two counts has a meaning.
int openDescriptorCount() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (::readdir(dir)) ++count;
    ::closedir(dir);
    return count;
}

std::uint16_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Cut to 16 bits with the file type included, the same form openNoTouch stores.
    return static_cast<std::uint16_t>(st.st_mode);
}

TEST(OpenNoTouch, OpensARegularFileWithTheModesOnTheWay) {
    HomeTree t;
    t.file("a/b/file.txt", "hello");
    // "a" and "a/b" get different modes, so that folders listed in the wrong order would not go
    // unnoticed.
    fs::permissions(t.at("a"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::permissions(t.at("a/b"), fs::perms::owner_all);
    // Excepts inode 0, which none of the files in the tree has, so each of them counts as on the
    // startup disk.
    StartupDiskExcept disk(0);
    const auto opened = openNoTouch(t.at("a/b/file.txt"), t.home, {}, std::nullopt, {});
    ASSERT_TRUE(opened);
    char buffer[16] = {};
    // The buffer is larger than the file and zeroed, so five bytes read prove the full content and
    // still leave a terminator for the string comparison.
    EXPECT_EQ(::read(opened->fd, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "hello");
    ::close(opened->fd);
    EXPECT_EQ(opened->size, 5);
    EXPECT_EQ(opened->uid, ::geteuid());
    EXPECT_TRUE(S_ISREG(opened->mode));
    EXPECT_EQ(opened->path, t.at("a/b/file.txt"));
    EXPECT_EQ(opened->folderModes,
              (std::vector<std::uint16_t>{modeOf(t.home), modeOf(t.at("a")), modeOf(t.at("a/b"))}));
    // Confirms that the two modes really differ on this file system; otherwise the check of their
    // order would prove nothing.
    EXPECT_NE(opened->folderModes[1], opened->folderModes[2]);
}

TEST(OpenNoTouch, RefusalsAndAbsences) {
    HomeTree t;
    const std::string alias = t.root + "/alias-of-home";
    // This link lies outside the home folder, so a path through it works only when the caller
    // names it as an alias.
    fs::create_directory_symlink(t.home, alias);
    t.file("a/file.txt");
    t.file("Desktop/proj/f.txt");
    t.file("Desktop/open.txt");
    t.dir("othervol/inner");
    t.file("othervol/inner/f.txt");
    // A reading open of a pipe without a writer would normally wait, so the refusal has to come
    // from the status call, before any open.
    ASSERT_EQ(::mkfifo(t.at("fifo").c_str(), 0600), 0);
    t.file("outside-home.txt");
    t.link(t.root + "/elsewhere", "abs-outside");
    // 1100 characters is above the 1023 that are accepted, and the refusal must come from the
    // length, not from the missing target.
    t.link(std::string(1100, 'x'), "long-target");
    // l1 -> l2 -> ... -> l9 -> a/file.txt: nine links; l2 starts a chain of eight.
    for (int i = 1; i <= 9; ++i) t.link(i == 9 ? "a/file.txt" : "l" + std::to_string(i + 1), "l" + std::to_string(i));
    struct stat otherVolume {};
    ASSERT_EQ(::stat(t.at("othervol").c_str(), &otherVolume), 0);
    // Only the folder "othervol" is excepted. The file below it is refused because the walk checks
    // each folder it enters, not just the last.
    StartupDiskExcept disk(otherVolume.st_ino);

    const auto refused = std::unexpected(OpenRefusal::refused);
    const auto absent = std::unexpected(OpenRefusal::absent);
    struct Case {
        std::string path;
        Granted granted;
        std::expected<OpenedFile, OpenRefusal> expected;  // a success only says "opened"
        std::vector<std::string> aliases = {};
    };
    const OpenedFile ok{};
    // Absent stands for a missing name or a folder, refused for a broken rule. "a/file.txt/x" is
    // therefore refused, not absent, while "a/missing/deeper" is absent. With a grant on
    // "Desktop/proj" the walk may pass "Desktop", yet "Desktop/open.txt" beside it stays closed.
    const std::vector<Case> cases = {
        {t.at("a"), {}, absent},
        {t.at("a/missing"), {}, absent},
        {t.at("a/missing/deeper"), {}, absent},
        {t.home, {}, absent},
        {t.at("../x"), {}, refused},
        {t.at("a/../../x"), {}, refused},
        {t.at("a/./file.txt"), {}, ok},
        {t.at("a/../a/file.txt"), {}, ok},
        {t.at("a/file.txt/x"), {}, refused},
        {t.at("a/file.txt/./."), {}, ok},
        {t.at("Desktop/proj/f.txt"), {t.at("Desktop/proj")}, ok},
        {t.at("Desktop/proj/f.txt"), {}, refused},
        {t.at("Desktop/open.txt"), {t.at("Desktop/proj")}, refused},
        {t.at("othervol/inner/f.txt"), {}, refused},
        {t.at("fifo"), {}, refused},
        {t.at("fifo/x"), {}, refused},
        {t.at("abs-outside/x"), {}, refused},
        {t.at("long-target"), {}, refused},
        {t.at("l1"), {}, refused},
        {t.at("l2"), {}, ok},
        {alias + "/a/file.txt", {}, ok, {alias}},
        {alias + "/a/file.txt", {}, refused},
        {t.root + "/outside-home.txt", {}, refused},
        {"a/file.txt", {}, refused},
        {t.at("a/file.txt") + std::string("\0", 1), {}, refused},
    };
    const int before = openDescriptorCount();
    for (const auto& c : cases) {
        const auto result = openNoTouch(c.path, t.home, c.aliases, std::nullopt, c.granted);
        // Only success or failure is compared here; the expected file is a blank value whose
        // fields don't matter.
        EXPECT_EQ(result.has_value(), c.expected.has_value()) << c.path;
        if (result) {
            EXPECT_TRUE(S_ISREG(result->mode));
            ::close(result->fd);
        } else if (!c.expected) {
            EXPECT_EQ(result.error(), c.expected.error()) << c.path;
        }
    }
    // Refusals leave the walk at different depths, so an unchanged count shows that the folders
    // are closed on each of those ways out.
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(OpenNoTouch, AbsoluteLinkInsideHomeRestartsTheWalk) {
    HomeTree t;
    t.file("b/f.txt");
    t.dir("a/deep");
    // The folder left behind and the one jumped to get different modes, so a stale entry would
    // show in the list.
    fs::permissions(t.at("a/deep"), fs::perms::owner_all);
    fs::permissions(t.at("b"), fs::perms::owner_all | fs::perms::others_exec);
    t.link(t.at("b"), "a/deep/jump");
    StartupDiskExcept disk(0);
    const auto opened = openNoTouch(t.at("a/deep/jump/f.txt"), t.home, {}, std::nullopt, {});
    ASSERT_TRUE(opened);
    ::close(opened->fd);
    EXPECT_EQ(opened->path, t.at("b/f.txt"));
    // Only home and "b" appear. The modes of "a" and "a/deep" were dropped when the absolute link
    // sent the walk back to home.
    EXPECT_EQ(opened->folderModes, (std::vector<std::uint16_t>{modeOf(t.home), modeOf(t.at("b"))}));
}

TEST(OpenNoTouch, Boundary) {
    HomeTree t;
    t.file("a/proj/src/main.c");
    t.link("src/main.c", "a/proj/inside");
    t.link("src/gone.c", "a/proj/dangling");
    t.link("proj", "a/on-the-way");
    t.file("b/x.txt");
    StartupDiskExcept disk(0);
    const std::optional<std::string> boundary = t.at("a/proj");
    struct Case {
        std::string path;
        std::optional<OpenRefusal> refusal;  // none: opened
    };
    // "on-the-way" leads to the boundary folder, yet its own name is neither inside the boundary
    // nor on the way to it. A dangling link inside is refused, whereas a plainly missing name
    // there is absent. "a" may be entered as the way to the boundary, but it is a folder, so
    // absent.
    for (const Case& c : {
             Case{t.at("a/proj/src/main.c"), std::nullopt},
             Case{t.at("a/proj/inside"), std::nullopt},
             Case{t.at("a/on-the-way/src/main.c"), OpenRefusal::refused},
             Case{t.at("b/x.txt"), OpenRefusal::refused},
             Case{t.at("a/proj/dangling"), OpenRefusal::refused},
             Case{t.at("a/proj/src/missing.c"), OpenRefusal::absent},
             Case{t.at("a"), OpenRefusal::absent},
         }) {
        const auto result = openNoTouch(c.path, t.home, {}, boundary, {});
        if (result) ::close(result->fd);
        EXPECT_EQ(result ? std::nullopt : std::optional(result.error()), c.refusal) << c.path;
    }
    // The file itself would open; it is the boundary, lying outside home and the aliases, that
    // causes the refusal.
    EXPECT_EQ(openNoTouch(t.at("a/proj/src/main.c"), t.home, {}, t.root + "/elsewhere", {}).error(),
              OpenRefusal::refused);
}

TEST(OpenNoTouch, AFileOffTheStartupDiskIsRefused) {
    // As a file bind-mounted from another file system: its folder is on the
    // startup disk, the file itself is not.
    HomeTree t;
    t.file("a/bound.txt");
    t.file("a/plain.txt");
    struct stat st {};
    ASSERT_EQ(::stat(t.at("a/bound.txt").c_str(), &st), 0);
    StartupDiskExcept disk(st.st_ino);
    const int before = openDescriptorCount();
    EXPECT_EQ(openNoTouch(t.at("a/bound.txt"), t.home, {}, std::nullopt, {}).error(), OpenRefusal::refused);
    // The file's descriptor isn't on the folder stack, so this count shows that the refusal closes
    // it separately.
    EXPECT_EQ(openDescriptorCount(), before);
    // A neighbour in the same folder still opens, so the refusal above came from the file and not
    // from its folder.
    const auto plain = openNoTouch(t.at("a/plain.txt"), t.home, {}, std::nullopt, {});
    ASSERT_TRUE(plain);
    ::close(plain->fd);
}

TEST(OpenNoTouch, HomeOffTheStartupDiskIsRefused) {
    HomeTree t;
    t.file("f.txt");
    struct stat st {};
    ASSERT_EQ(::stat(t.home.c_str(), &st), 0);
    // Only the home folder's own inode is excepted. The file would pass its check, so the refusal
    // has to come from the test made on home before the walk starts.
    StartupDiskExcept disk(st.st_ino);
    EXPECT_EQ(openNoTouch(t.at("f.txt"), t.home, {}, std::nullopt, {}).error(), OpenRefusal::refused);
}

}  // namespace
}  // namespace tarnu::ProtectedPlaces
