#include "core/base/canonical_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <unordered_set>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The real path of a temporary folder (the temp root may itself be a link).
std::string realOf(const fs::path& p) { return *CanonicalPath::real(p.string()); }

// For paths that must exist, because the result is dereferenced; the expectation puts the path
// into the failure message.
CanonicalPath canonical(const std::string& path) {
    auto made = CanonicalPath::make(path);
    EXPECT_TRUE(made.has_value()) << path;
    return *made;
}

TEST(CanonicalPath, ResolvesLinksAndRelativePathsAndFailsOnMissing) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const std::string realFolder = realOf(dir / "real");

    EXPECT_EQ(canonical((dir / "link").string()).path(), realFolder);
    // The path steps through the link, back up with ".." and down into "real" again, and its
    // doubled trailing slash must vanish as well.
    EXPECT_EQ(canonical((dir / "link" / "." / ".." / "real//").string()).path(), realFolder);
    EXPECT_FALSE(CanonicalPath::make((dir / "missing").string()));
    EXPECT_FALSE(CanonicalPath::make(""));

    const auto previous = fs::current_path();
    fs::current_path(dir.path());
    auto relative = CanonicalPath::make("link");
    // The current folder belongs to the whole process, so it is restored before the assertion
    // below, which leaves the test when it fails.
    fs::current_path(previous);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->path(), realFolder);
}

TEST(CanonicalPath, ContainsIsEqualOrBelowPathAndSlash) {
    TempDir dir;
    // Parents stand before their children, since create_directory makes one level only.
    for (const char* name : {"x", "x/y", "xy", "x/y/z"}) fs::create_directory(dir / name);
    const std::string base = realOf(dir.path());
    struct Case {
        std::string outer, inner;
        bool contains;
    };
    // "x" and "xy" share their leading text, so a prefix test without the closing slash would fail
    // the fourth row. The rows with "/" as the outer path cover the one prefix that already ends
    // in a slash.
    const Case cases[] = {
        {base + "/x", base + "/x", true},     {base + "/x", base + "/x/y", true},
        {base + "/x", base + "/x/y/z", true}, {base + "/x", base + "/xy", false},
        {base + "/x/y", base + "/x", false},  {"/", base + "/x", true},
        {"/", "/", true},                     {"/", "/tmp", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical(c.outer).contains(canonical(c.inner)), c.contains) << c.outer << " ⊇ " << c.inner;
    }
}

TEST(CanonicalPath, EqualityHashAndOrderAreByBytes) {
    TempDir dir;
    // The composed and the decomposed spelling of one name are two files on
    // Linux: they stay two paths for equality, hashing, order and containment.
    fs::create_directory(dir / "caf\u00e9");
    // Here the accent is a separate combining character after a plain "e", so the name looks the
    // same but has different bytes.
    fs::create_directory(dir / "cafe\u0301");
    const auto composed = canonical((dir / "caf\u00e9").string());
    const auto decomposed = canonical((dir / "cafe\u0301").string());
    EXPECT_EQ(composed.path(), realOf(dir.path()) + "/caf\u00e9");
    EXPECT_EQ(decomposed.path(), realOf(dir.path()) + "/cafe\u0301");
    EXPECT_NE(composed, decomposed);
    EXPECT_EQ(decomposed, canonical((dir / "cafe\u0301").string()));
    // Two entries show that the spellings are not merged; the lookup below uses a freshly resolved
    // path, so it relies on hash and equality by content.
    std::unordered_set<CanonicalPath> set{composed, decomposed};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.count(canonical((dir / "cafe\u0301").string())), 1u);
    // Byte order: "e" (0x65) before the first byte of "é" (0xC3).
    EXPECT_LT(decomposed, composed);
    EXPECT_FALSE(composed < decomposed);
    fs::create_directory(dir / "caf\u00e9" / "x");
    EXPECT_TRUE(composed.contains(canonical((dir / "caf\u00e9" / "x").string())));
    // The folder "x" was made only under the composed name, and the decomposed one must not claim
    // it.
    EXPECT_FALSE(decomposed.contains(canonical((dir / "caf\u00e9" / "x").string())));

    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    EXPECT_LT(canonical((dir / "a").string()), canonical((dir / "b").string()));
    EXPECT_FALSE(canonical((dir / "b").string()) < canonical((dir / "a").string()));
}

TEST(CanonicalPath, UrlRoundTripsAndOnlyFileUrlsResolve) {
    TempDir dir;
    // The percent sign must itself be encoded as "%25"; left as it is, the "%c" would be read back
    // as a broken escape.
    fs::create_directory(dir / "a b%c");
    const auto path = canonical((dir / "a b%c").string());
    EXPECT_NE(path.url().find("a%20b%25c"), std::string::npos);
    auto back = CanonicalPath::fromUrl(path.url());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, path);

    // Each of these is turned down for another reason: the scheme, a foreign host, digits that are
    // not hexadecimal, and an encoded zero byte.
    EXPECT_FALSE(CanonicalPath::fromUrl("https://example.com/tmp"));
    EXPECT_FALSE(CanonicalPath::fromUrl("file://otherhost/tmp"));
    EXPECT_FALSE(CanonicalPath::fromUrl("file:///tmp/%zz"));
    EXPECT_FALSE(CanonicalPath::fromUrl("file:///tmp/%00"));
    EXPECT_TRUE(CanonicalPath::fromUrl("file://localhost/tmp"));
}

TEST(CanonicalPath, RealFolderOfKeepsAMissingLastComponent) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const std::string realFolder = realOf(dir / "real");
    struct Case {
        std::string input;
        std::optional<std::string> expected;
    };
    // The second row differs from the first by a trailing slash, which is stripped before the
    // split. "/name-in-root" must not gain a second slash, and "no-slash" leaves an empty folder
    // text, which does not resolve.
    const Case cases[] = {
        {(dir / "link" / "missing.txt").string(), realFolder + "/missing.txt"},
        {(dir / "link" / "missing.txt").string() + "/", realFolder + "/missing.txt"},
        {"/name-in-root", std::string("/name-in-root")},
        {(dir / "nofolder" / "file").string(), std::nullopt},
        {"no-slash", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CanonicalPath::realFolderOf(c.input), c.expected) << c.input;
}

TEST(CanonicalPath, LinkFreeKeyIsOneKeyForEverySpellingAndNeverFails) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const std::string realFolder = realOf(dir / "real");
    EXPECT_EQ(CanonicalPath::linkFreeKey((dir / "link").string()), realFolder);
    // "x" does not exist, so realpath would fail on this text; the key works because "x/.." is
    // removed before anything is resolved.
    EXPECT_EQ(CanonicalPath::linkFreeKey((dir / "real" / "." / "x" / "..").string()), realFolder);
    // Only the part up to the link exists; it is replaced by its target, and the two missing names
    // follow unchanged.
    EXPECT_EQ(CanonicalPath::linkFreeKey((dir / "link" / "new" / "deeper").string()), realFolder + "/new/deeper");
    EXPECT_EQ(CanonicalPath::linkFreeKey((dir / "link" / "new" / ".." / "other").string()), realFolder + "/other");
}

TEST(FilePresence, LexicalPieces) {
    struct Case {
        std::string input;
        std::vector<std::string> pieces;
    };
    // In "a/b/../../.." the third ".." finds nothing left to remove, and a relative path gives
    // pieces just as an absolute one does.
    const Case cases[] = {
        {"/a/b/c", {"a", "b", "c"}},   {"//a///b/", {"a", "b"}}, {"/a/./b/../c", {"a", "c"}},
        {"/../../a", {"a"}},           {"", {}},                 {"/", {}},
        {"a/b/../../..", {}},          {"rel/x", {"rel", "x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(FilePresence::lexical(c.input), c.pieces) << c.input;
}

TEST(FilePresence, JudgesRealPaths) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    // Neither this target nor the next one is ever created. The first link is judged itself, the
    // second only as the ancestor of a missing path.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_directory_symlink(dir / "unmounted-place", dir / "mountlink");
    dir.write("folder/file", "x");

    struct Case {
        fs::path path;
        FilePresence expected;
    };
    // Below a regular file lstat reports ENOTDIR rather than ENOENT, and both must lead to gone.
    // "missing/deeper/still" needs several steps up before an existing folder is found.
    const Case cases[] = {
        {dir / "folder" / "file", FilePresence::present},
        {dir / "dangling", FilePresence::present},
        {dir / "folder" / "missing", FilePresence::gone},
        {dir / "missing" / "deeper" / "still", FilePresence::gone},
        {dir / "folder" / "file" / "below-a-file", FilePresence::gone},
        // Below a link to a place that is not there now: cannot be judged.
        {dir / "mountlink" / "x", FilePresence::unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FilePresence::of(c.path.string()), c.expected) << c.path;
        EXPECT_FALSE(FilePresence::onMissingVolume(c.path.string()));
        // Unknown must not pass as gone, so the shortcut is checked against every row.
        EXPECT_EQ(FilePresence::isKnownGone(c.path.string()), c.expected == FilePresence::gone);
    }
}

TEST(FilePresence, UnreadableFolderIsUnknown) {
    // A user who bypasses the mode bits would get ENOENT for the missing "x", and the answer would
    // be gone.
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "file permissions are bypassed";
    TempDir dir;
    fs::create_directory(dir / "closed");
    ::chmod((dir / "closed").c_str(), 0);
    // Without search permission lstat fails with EACCES, which does not tell whether "x" exists,
    // so no ancestor is consulted.
    EXPECT_EQ(FilePresence::of((dir / "closed" / "x").string()), FilePresence::unknown);
    ::chmod((dir / "closed").c_str(), 0700);
}

// A file system of a few paths, recording every call, to judge volume folders
// that this machine does not have.
struct FakeFileSystem {
    std::map<std::string, bool> nodes;  // path -> is a link
    std::map<std::string, int> errors;  // path -> errno of lstat
    // Holds the paths in call order; those given to stat carry "stat " in front, which tells them
    // from lstat calls.
    std::vector<std::string> touched;
    // The returned functions keep a pointer to this object, so it must outlive them and stay in
    // place.
    FilePresence::FileSystem calls() {
        return {[this](const std::string& p, bool& isLink) {
                    touched.push_back(p);
                    // Errors are looked up before nodes, so a path can be made to fail whether or
                    // not it is listed as a node.
                    if (auto e = errors.find(p); e != errors.end()) return e->second;
                    auto n = nodes.find(p);
                    if (n == nodes.end()) return ENOENT;
                    isLink = n->second;
                    return 0;
                },
                [this](const std::string& p) {
                    touched.push_back("stat " + p);
                    // Following always fails here, which makes every link in this file system a
                    // dangling one.
                    return ENOENT;
                }};
    }
};

TEST(FilePresence, PathOnAVolumeThatIsNotMountedIsUnknownWithoutTouchingIt) {
    struct Case {
        std::string path;
        FilePresence expected;
        bool onMissingVolume;
    };
    // "/Users/me/link/x" is unknown because its nearest existing ancestor is a dangling link, and
    // "/Users/me/denied/x" because of its own error. "/elsewhere/x" climbs to the root, which is
    // neither a link nor a volume folder, and is gone.
    const Case cases[] = {
        {"/Volumes/USB/docs/a.txt", FilePresence::unknown, true},
        {"/volumes/usb", FilePresence::unknown, true},
        {"/System/Volumes/Data/Volumes/Disk/x", FilePresence::unknown, true},
        {"/Users/me/missing", FilePresence::gone, false},
        {"/Users/me/link/x", FilePresence::unknown, false},
        {"/Users/me/denied/x", FilePresence::unknown, false},
        {"/elsewhere/x", FilePresence::gone, false},
    };
    for (const auto& c : cases) {
        // A new object for each row keeps the recorded calls of one path apart from those of the
        // next.
        FakeFileSystem fake;
        // The map tells upper from lower case, so both "/Volumes" and "/volumes" are listed;
        // without the second, "/volumes/usb" would climb to the root and count as gone.
        fake.nodes = {{"/", false},
                      {"/Volumes", false},
                      {"/volumes", false},
                      {"/System", false},
                      {"/System/Volumes", false},
                      {"/System/Volumes/Data", false},
                      {"/System/Volumes/Data/Volumes", false},
                      {"/Users", false},
                      {"/Users/me", false},
                      {"/Users/me/link", true}};
        fake.errors = {{"/Users/me/denied/x", EACCES}};
        const auto judged = FilePresence::judge(c.path, fake.calls());
        EXPECT_EQ(judged.presence, c.expected) << c.path;
        EXPECT_EQ(judged.onMissingVolume, c.onMissingVolume) << c.path;
        if (c.onMissingVolume) {
            // Only lstat of the path and its missing ancestors, then the volume folder.
            for (const auto& t : fake.touched) EXPECT_FALSE(t.starts_with("stat ")) << t;
        }
    }
}

TEST(NodeIdentity, LinkOrTargetAndTypeBitsOnly) {
    TempDir dir;
    const auto file = dir.write("file", "x", 0640);
    fs::create_symlink(file, dir / "link");

    auto target = NodeIdentity::of((dir / "link").string(), true);
    auto link = NodeIdentity::of((dir / "link").string(), false);
    auto direct = NodeIdentity::of(file.string(), false);
    ASSERT_TRUE(target && link && direct);
    // Following the link must give the file's own device, inode and type, while the link looked at
    // by itself is a node of its own.
    EXPECT_EQ(*target, *direct);
    EXPECT_NE(*link, *direct);
    // The file was made with mode 0640, so exact equality with the bare type shows that the
    // permission bits are gone.
    EXPECT_EQ(target->type, S_IFREG);
    EXPECT_EQ(link->type, S_IFLNK);

    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The descriptor leads to the same node as the path, although one goes through fstat and the
    // other through lstat.
    EXPECT_EQ(NodeIdentity::of(fd), direct);
    ::close(fd);
    EXPECT_FALSE(NodeIdentity::of(-1));
    EXPECT_FALSE(NodeIdentity::of((dir / "missing").string(), true));

    EXPECT_EQ(NodeIdentity::make(1, 2, S_IFDIR | 0755).type, S_IFDIR);
    EXPECT_EQ(NodeIdentity::make(1, 2, S_IFDIR | 0755), NodeIdentity::make(1, 2, S_IFDIR | 0700));
    // Device numbers are not truncated to 32 bits.
    EXPECT_NE(NodeIdentity::make(0x1'0000'0001ULL, 2, S_IFREG), NodeIdentity::make(1, 2, S_IFREG));
    // Modes that differ only in permission bits make equal identities, and equal values must hash
    // alike to work as keys in unordered containers.
    EXPECT_EQ(std::hash<NodeIdentity>{}(NodeIdentity::make(1, 2, S_IFREG | 0644)),
              std::hash<NodeIdentity>{}(NodeIdentity::make(1, 2, S_IFREG)));
}

TEST(ChangeTime, SameDeviceGivesTheTimeOtherwiseNone) {
    TempDir dir;
    const auto file = dir.write("file", "x");
    struct ::stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Built without a cast, which compiles only where the system clock ticks at least as finely as
    // a nanosecond.
    const auto expected = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec));

    // The file lies directly in the folder passed as home, so both are on one device and the time
    // is reported.
    EXPECT_EQ(ChangeTime::of(file.string(), dir.path().string()).at, expected);
    EXPECT_FALSE(ChangeTime::of((dir / "missing").string(), dir.path().string()).at);
    // /proc is another device than any real folder.
    EXPECT_FALSE(ChangeTime::of("/proc/self/stat", dir.path().string()).at);
}

TEST(ChangeTime, AnyTwoAreEqualAndHashAlike) {
    const ChangeTime none{};
    // One value holds no time and the other five seconds past the epoch, so neither equality nor
    // the hash can depend on the contents.
    const ChangeTime some{std::chrono::system_clock::time_point(std::chrono::seconds(5))};
    EXPECT_EQ(none, some);
    EXPECT_EQ(std::hash<ChangeTime>{}(none), std::hash<ChangeTime>{}(some));
}

}  // namespace
}  // namespace tarnu
