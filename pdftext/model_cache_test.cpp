// The recognition model cache: opening, resetting, the repair markers and the
// sweep of stale sibling folders.
#include "pdftext/model_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu::pdftext {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::namesIn;

// A name that isFingerprintName accepts, so in the sweep test it is the match with `keeping` that
// saves this folder.
constexpr const char* fingerprint = "0123456789abcdef";

// Sets the time on the entry itself, not on a link's target. Adding or removing an entry in a
// folder renews its time, so call this after the folder's content is in place.
void ageBy(const fs::path& path, std::time_t seconds) {
    const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A failed lstat leaves the zeroed time, far too old for the freshness check that uses this.
std::time_t modifiedAt(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mtim.tv_sec;
}

TEST(ModelCache, FingerprintIsTheFirstEightDigestBytesOfProgramZeroAndBuild) {
    // The pinned digits fix the hash input as "exe", a zero byte and "build"; a change of order or
    // separator would rename existing cache folders and fails here.
    EXPECT_EQ(fingerprintOf("exe", "build"), "948a4e032d4c5c53");
    EXPECT_NE(fingerprintOf("exe", "build2"), fingerprintOf("exe", "build"));
    const std::optional<std::string> own = buildFingerprint();
    ASSERT_TRUE(own.has_value());
    // The digest depends on the test binary and the kernel, so its form is checked instead of a
    // value.
    EXPECT_TRUE(isFingerprintName(*own));
}

// Covers the edges of the accepted form: 15 and 17 characters, upper-case letters, a single
// upper-case letter at the end, the letter after f, and an empty name.
TEST(ModelCache, FingerprintNames) {
    struct Case {
        const char* name;
        bool expected;
    } const cases[] = {
        {"0123456789abcdef", true}, {"ffffffffffffffff", true}, {"0123456789ABCDEF", false},
        {"0123456789abcdeF", false}, {"0123456789abcde", false}, {"0123456789abcdef0", false},
        {"0123456789abcdeg", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isFingerprintName(c.name), c.expected) << c.name;
}

TEST(ModelCache, FirstOpenCreatesAPrivateEmptyFolderToWarmUp) {
    testing::TempDir dir;
    // The base is reached through a link; the cache path is the resolved one.
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "cache");
    std::optional<ModelCache> cache = ModelCache::openIn((dir / "cache").string(), fingerprint);
    ASSERT_TRUE(cache.has_value());
    // The canonical form is needed on this side too, since the temporary folder may itself be
    // reached through a link.
    const fs::path root = fs::canonical(dir / "real") / "tarnu-pdftext";
    EXPECT_EQ(cache->path, (root / fingerprint).string());
    EXPECT_EQ(cache->marker, cache->path + ".partial");
    EXPECT_TRUE(cache->needsWarmUp);
    EXPECT_EQ(modeOf(cache->path), 0700u);
    EXPECT_EQ(modeOf(cache->path + ".lock"), 0600u);
    EXPECT_EQ(modeOf(cache->marker), 0600u);
    EXPECT_TRUE(fs::is_empty(cache->path));
    EXPECT_EQ(std::string(std::getenv("CFFIXED_USER_HOME")), cache->path);
    EXPECT_EQ(std::string(std::getenv("TESSDATA_PREFIX")), cache->path);
    // The lock is held until release.
    const int other = ::open((cache->path + ".lock").c_str(), O_RDWR);
    // flock belongs to the open file description, so this second open of the file conflicts with
    // the cache's lock even within one process.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    cache->release();
    EXPECT_EQ(cache->lock, -1);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

TEST(ModelCache, ACompleteFolderIsKeptAndOnlyTouched) {
    testing::TempDir dir;
    std::optional<ModelCache> first = ModelCache::openIn(dir.path().string(), fingerprint);
    ASSERT_TRUE(first.has_value());
    std::ofstream(first->path + "/eng.traineddata") << "model";
    // Stands in for a finished fill: without the marker the next open takes the folder as
    // complete.
    fs::remove(first->marker);
    first->release();
    // An hour back, so the touch by the second open shows against the five seconds of slack below.
    ageBy(first->path, 3600);
    const auto before = namesIn(dir / "tarnu-pdftext");

    std::optional<ModelCache> second = ModelCache::openIn(dir.path().string(), fingerprint);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->needsWarmUp);
    EXPECT_EQ(namesIn(dir / "tarnu-pdftext"), before);
    EXPECT_EQ(testing::readFile(second->path + "/eng.traineddata"), "model");
    EXPECT_GE(modifiedAt(second->path), std::time(nullptr) - 5);
    second->release();
}

TEST(ModelCache, AnUnfinishedFillIsResetAtTheNextOpen) {
    testing::TempDir dir;
    std::optional<ModelCache> first = ModelCache::openIn(dir.path().string(), fingerprint);
    ASSERT_TRUE(first.has_value());
    std::ofstream(first->path + "/half") << "x";
    // The marker is still there at this point, which is what makes the second open drop "half".
    first->release();

    std::optional<ModelCache> second = ModelCache::openIn(dir.path().string(), fingerprint);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->needsWarmUp);
    EXPECT_TRUE(fs::is_empty(second->path));
    second->release();
}

TEST(ModelCache, ResetRemovesALinkButNeverItsTarget) {
    testing::TempDir dir;
    fs::create_directory(dir / "outside");
    dir.write("outside/keep", "kept");
    fs::create_directory(dir / "folder");
    // Following this link during the reset would delete "keep" outside the folder.
    fs::create_directory_symlink(dir / "outside", dir / "folder" / "link");
    fs::create_directory(dir / "folder" / "sub");
    dir.write("folder/sub/file", "x");
    ASSERT_TRUE(resetCacheFolder((dir / "folder").string(), (dir / "folder.partial").string()));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    EXPECT_EQ(modeOf(dir / "folder"), 0700u);
    EXPECT_EQ(testing::readFile(dir / "outside" / "keep"), "kept");

    // A link in place of the folder itself goes as well; the folder is made anew.
    fs::remove(dir / "folder");
    fs::create_directory_symlink(dir / "outside", dir / "folder");
    // Here removeTree takes away the link itself, and mkdir puts a real folder under the same
    // name.
    ASSERT_TRUE(resetCacheFolder((dir / "folder").string(), (dir / "folder.partial").string()));
    EXPECT_FALSE(fs::is_symlink(dir / "folder"));
    EXPECT_EQ(testing::readFile(dir / "outside" / "keep"), "kept");

    // No partial file, no reset.
    EXPECT_FALSE(resetCacheFolder((dir / "folder").string(), (dir / "missing" / "p").string()));
}

TEST(ModelCache, EachRepairIsSpentOnce) {
    testing::TempDir dir;
    std::optional<ModelCache> cache = ModelCache::openIn(dir.path().string(), fingerprint);
    ASSERT_TRUE(cache.has_value());
    // Makes the folder look complete, so the marker found after the claim must come from the
    // reset.
    fs::remove(cache->marker);
    std::ofstream(cache->path + "/model") << "m";

    EXPECT_TRUE(claimRewarm(*cache, false));
    EXPECT_EQ(modeOf(cache->path + ".rewarmed"), 0600u);
    EXPECT_TRUE(fs::exists(cache->marker));
    EXPECT_TRUE(fs::is_empty(cache->path));
    std::ofstream(cache->path + "/model") << "m";
    // A refused claim returns before the reset, so the model written above survives.
    EXPECT_FALSE(claimRewarm(*cache, false));
    EXPECT_TRUE(fs::exists(cache->path + "/model"));

    EXPECT_TRUE(claimRewarm(*cache, true));
    EXPECT_EQ(modeOf(cache->path + ".rewarmed-sandboxed"), 0600u);
    EXPECT_TRUE(fs::is_empty(cache->path));
    EXPECT_FALSE(claimRewarm(*cache, true));
    cache->release();
}

TEST(ModelCache, SweepRemovesOnlyStaleUnlockedFingerprintFoldersAndLibrary) {
    testing::TempDir dir;
    const fs::path root = dir.path();
    constexpr std::time_t day = 86'400;
    // The limit is 14 days or 1,209,600 seconds: 15 days make 1,296,000 and go, 13 days make
    // 1,123,200 and stay. The names kept in spite of 15 days are upper case, one digit short,
    // unrelated, or the one passed as `keeping`.
    struct Case {
        const char* name;
        std::time_t age;
        bool removed;
    } const cases[] = {
        {"1111111111111111", 15 * day, true},
        {"2222222222222222", 13 * day, false},
        {"AAAAAAAAAAAAAAAA", 15 * day, false},
        {"333333333333333", 15 * day, false},
        {"Library", 15 * day, true},
        {"other", 15 * day, false},
        {fingerprint, 15 * day, false},
    };
    for (const Case& c : cases) {
        fs::create_directory(root / c.name);
        dir.write(std::string(c.name) + "/inside", "x");
    }
    for (const char* suffix : {".partial", ".rewarmed", ".rewarmed-sandboxed", ".lock"}) {
        dir.write(std::string("1111111111111111") + suffix, "");
    }
    // A stale folder whose lock another worker holds stays.
    fs::create_directory(root / "4444444444444444");
    // The sweep opens the lock file anew, so this lock blocks it although both are in one process.
    const int held = ::open((root / "4444444444444444.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ageBy(root / "4444444444444444", 15 * day);
    // A link to a stale folder is no folder of the sweep's.
    fs::create_directory(root / "target");
    // lstat reports a link here, so the sweep drops the name before it looks at any age.
    fs::create_directory_symlink(root / "target", root / "5555555555555555");
    ageBy(root / "target", 15 * day);
    // Ages come last, because writing "inside" renewed the folder times.
    for (const Case& c : cases) ageBy(root / c.name, c.age);

    sweepStaleCaches(root.string(), fingerprint, std::time(nullptr));
    for (const Case& c : cases) EXPECT_EQ(fs::exists(root / c.name), !c.removed) << c.name;
    for (const char* suffix : {".partial", ".rewarmed", ".rewarmed-sandboxed"}) {
        EXPECT_FALSE(fs::exists(root / (std::string("1111111111111111") + suffix))) << suffix;
    }
    EXPECT_TRUE(fs::exists(root / "1111111111111111.lock"));
    EXPECT_TRUE(fs::exists(root / "4444444444444444" / ""));
    EXPECT_TRUE(fs::is_symlink(root / "5555555555555555"));
    EXPECT_TRUE(fs::exists(root / "target"));
    ::close(held);
}

TEST(ModelCache, OpeningAFreshFolderSweepsItsStaleSiblings) {
    testing::TempDir dir;
    const fs::path root = dir / "tarnu-pdftext";
    // No lock file exists for this sibling; the sweep makes one when it takes the lock.
    fs::create_directories(root / "1111111111111111");
    ageBy(root / "1111111111111111", 15 * 86'400);
    std::optional<ModelCache> cache = ModelCache::openIn(dir.path().string(), fingerprint);
    ASSERT_TRUE(cache.has_value());
    EXPECT_FALSE(fs::exists(root / "1111111111111111"));
    cache->release();
}

}  // namespace
}  // namespace tarnu::pdftext
