/*
 * Pins down the exact results of the path rules, the stamp line, the link-refusing opens and the
 * digests. The path tests are tables of text alone, and the stamp tests fill stat structures by
 * hand, so their numbers do not depend on a disk. The remaining tests create small files and links
 * in a temporary folder. Stamp lines and digests are compared as literal text, so a change of
 * format shows up here.
 */
#include "repo/scan/repo_path_rules.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using namespace RepoPathRules;

TEST(RepoPathRules, SplitNormalizeContain) {
    EXPECT_EQ(splitPath("a//b/"), (std::vector<std::string_view>{"a", "", "b", ""}));
    EXPECT_EQ(splitPath(""), (std::vector<std::string_view>{""}));

    const std::pair<const char*, const char*> normal[] = {
        {"a/./b", "a/b"}, {"a/b/..", "a"}, {"..", ".."},  {"../..", "../.."}, {"a/../..", ".."}, {"", ""},
        {"/a/b", "a/b"},  {"a//b/", "a/b"}, {"a/../../b", "../b"}, {"./", ""}, {"a/b", "a/b"}, {"a", "a"},
        {"a/.b/c..", "a/.b/c.."},
    };
    for (const auto& [in, out] : normal) {
        EXPECT_EQ(normalize(in), out) << in;
        // One direction only: a normal path must come back unchanged, but ".." also comes back
        // unchanged and is not normal.
        if (isNormal(in)) {
            EXPECT_EQ(normalize(in), in) << in;
        }
    }
    for (const char* plain : {"", "a", "a/b", "a/.b/c.."}) EXPECT_TRUE(isNormal(plain)) << plain;
    for (const char* other : {"a//b", "a/", "./a", "a/..", "..", "/a"}) EXPECT_FALSE(isNormal(other)) << other;
    EXPECT_EQ(joined("", "x"), "x");
    EXPECT_EQ(joined("a/b", "x"), "a/b/x");
    // The ".." stays, since joining does not normalise; a caller that needs containment has to
    // check the result.
    EXPECT_EQ(joined("a", "../x"), "a/../x");

    EXPECT_TRUE(isContained(""));
    EXPECT_TRUE(isContained("a/..b"));
    EXPECT_TRUE(isContained("./.../x"));
    EXPECT_FALSE(isContained("a/../b"));
    EXPECT_FALSE(isContained("/a"));
    // The length is given because a plain literal would end at the NUL and leave just "a".
    EXPECT_FALSE(isContained(std::string_view("a\0b", 3)));

    EXPECT_EQ(lastComponent("a/b.txt"), "b.txt");
    EXPECT_EQ(lastComponent("b.txt"), "b.txt");
    EXPECT_EQ(lastComponent("a/"), "");
}

TEST(RepoPathRules, FixtureAndSkippedFolders) {
    EXPECT_EQ(fixtureFolderNames().size(), 8u);
    EXPECT_EQ(RepoScanner::walkSkippedFolders().size(), 28u);
    for (const char* path : {"testdata/x.json", "pkg/__tests__/a/b.js", "a//testdata//x"})
        EXPECT_TRUE(isFixturePath(path)) << path;
    // In the first two the fixture name is the last non-empty piece and so counts as the file; the
    // third differs in case; the last has no piece at all.
    for (const char* path : {"a/fixtures", "fixtures/", "Fixtures/x", ""}) EXPECT_FALSE(isFixturePath(path)) << path;

    EXPECT_TRUE(isInSkippedFolder("node_modules/x/index.js"));
    EXPECT_TRUE(isInSkippedFolder("src/.git"));
    EXPECT_TRUE(isInSkippedFolder("a/.angular/b"));
    // Only a whole piece matches, not a name that merely begins like a skipped one.
    EXPECT_FALSE(isInSkippedFolder("src/node_modules_x/a.js"));
    EXPECT_FALSE(isInSkippedFolder("Vendor/a"));
}

// The open fails, and a volume that cannot be asked counts as weak.
TEST(RepoPathRules, WeakTimesOfAMissingPath) { EXPECT_TRUE(hasWeakTimes("/no/such/place/for/tarnu")); }

TEST(RepoPathRules, StampLines) {
    struct ::stat file {};
    file.st_mode = S_IFREG | 0644;
    file.st_size = 42;
    // The 5 nanoseconds appear as ".5", without leading zeros: the part after the dot is a count,
    // not a decimal fraction.
    file.st_mtim = {1'700'000'000, 5};
    file.st_ctim = {1'700'000'001, 123'456'789};
    // The highest unsigned value; printed as a signed number it would read -1.
    file.st_ino = 18'446'744'073'709'551'615ULL;
    EXPECT_EQ(stampLine("a/b.js", file, std::nullopt), "a/b.js|42|1700000000.5|1700000001.123456789|18446744073709551615\n");
    EXPECT_EQ(stampLine("a/b.js", file, std::string("0123456789abcdef")),
              "a/b.js|42|1700000000.5|1700000001.123456789|18446744073709551615|0123456789abcdef\n");

    struct ::stat folder = file;
    folder.st_mode = S_IFDIR | 0755;
    // In decimal this is 4294967299; cut to 32 bits it would be 3, the same as another device's
    // number.
    folder.st_dev = static_cast<dev_t>(0x1'0000'0003ULL);  // wider than 32 bits, kept whole
    folder.st_size = 4096;
    EXPECT_EQ(stampLine("src", folder, std::nullopt),
              "src|dir:4294967299|4096|1700000000.5|1700000001.123456789|18446744073709551615\n");
    EXPECT_EQ(stampLine("gone.js", std::nullopt, std::nullopt), "gone.js|-\n");

    // The widest numbers each field can hold, all at once.
    struct ::stat widest {};
    widest.st_mode = S_IFDIR | 0755;
    widest.st_dev = static_cast<dev_t>(UINT64_MAX);
    widest.st_size = INT64_MIN;
    widest.st_mtim = {INT64_MIN, -1};
    widest.st_ctim = {INT64_MAX, INT64_MIN};
    widest.st_ino = UINT64_MAX;
    // The lowest signed value takes 19 digits and a sign, as wide as the highest unsigned one with
    // its 20 digits.
    EXPECT_EQ(stampLine("d", widest, std::string("ab")),
              "d|dir:18446744073709551615|-9223372036854775808|-9223372036854775808.-1|"
              "9223372036854775807.-9223372036854775808|18446744073709551615|ab\n");
}

TEST(RepoPathRules, FolderStatAndContentDigest) {
    testing::TempDir dir;
    // Resolved first, because a link anywhere above the temporary folder would make every open
    // below fail.
    const std::string root = fs::canonical(dir.path()).string();
    fs::create_directory(dir / "d");
    std::ofstream(dir / "empty").close();
    std::ofstream(dir / "abc") << "abc";
    fs::create_symlink(dir / "abc", dir / "link");
    fs::create_directory_symlink(dir / "d", dir / "dlink");

    EXPECT_TRUE(folderStat(root + "/d"));
    EXPECT_FALSE(folderStat(root + "/dlink"));
    EXPECT_FALSE(folderStat(root + "/abc"));
    EXPECT_FALSE(folderStat(root + "/missing"));

    // An empty file still has a digest, that of no bytes; none is kept for failures. Both values
    // are the first 16 characters of the full SHA-256.
    EXPECT_EQ(contentDigest(root + "/empty"), "e3b0c44298fc1c14");
    EXPECT_EQ(contentDigest(root + "/abc"), "ba7816bf8f01cfea");
    EXPECT_FALSE(contentDigest(root + "/link"));
    EXPECT_FALSE(contentDigest(root + "/dlink/x"));
    // A folder can be opened for reading, so it is the type check on the descriptor that turns it
    // away.
    EXPECT_FALSE(contentDigest(root + "/d"));

    // Only the first MiB counts.
    std::string big(1024 * 1024, 'x');
    std::ofstream(dir / "big1") << big << "tail-one";
    // Both files have the same length and differ only after the first 1,048,576 bytes, so the
    // digests are equal.
    std::ofstream(dir / "big2") << big << "tail-two";
    EXPECT_EQ(contentDigest(root + "/big1"), contentDigest(root + "/big2"));
}

TEST(RepoPathRules, DefaultReadFillsUpToTheBuffer) {
    testing::TempDir dir;
    std::ofstream(dir / "f") << "hello";
    const int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> buffer(16);
    // The first read gives 5 bytes and the next gives 0, which ends the loop with 11 bytes of the
    // buffer untouched.
    EXPECT_EQ(defaultRead(fd, buffer), 5u);
    std::vector<std::uint8_t> small(3);
    // The same descriptor gives data again because each call starts at offset 0; the full buffer
    // stops it after "hel".
    EXPECT_EQ(defaultRead(fd, small), 3u);
    // An empty buffer is a success with count 0, and no read is made.
    EXPECT_EQ(defaultRead(fd, std::span<std::uint8_t>()), 0u);
    ::close(fd);
    EXPECT_FALSE(defaultRead(-1, buffer));
}

TEST(RepoPathRules, PartsDigestFraming) {
    EXPECT_EQ(RepoScanner::partsDigest(std::vector<std::string>{"abc"}), PartsDigest::sha256Hex("3:abc"));
    // The empty part still leaves its "0:", so the list differs from one that holds "ab" alone,
    // framed as "2:ab".
    EXPECT_EQ(RepoScanner::partsDigest(std::vector<std::string>{"", "ab"}), PartsDigest::sha256Hex("0:2:ab"));
    PartsDigest running;
    // Feeding parts one by one must give the same digest as passing them as a list.
    feedPart("abc", running);
    EXPECT_EQ(running.hex(), PartsDigest::sha256Hex("3:abc"));
}

}  // namespace
}  // namespace tarnu
