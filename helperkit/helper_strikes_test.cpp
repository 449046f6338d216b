/*
 * Checks when a file that failed or was refused earlier is to be passed over, and that the stamp
 * identifying its version survives reading from disk and a round trip through JSON. The strike
 * tests record outcomes for a path and stamp, then ask about the same or a changed stamp at a
 * chosen moment. The caller passes the time in, so day limits are tested to the second without
 * waiting.
 */
#include "helperkit/helper_strikes.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using std::chrono::seconds;

const Date t0 = Date(seconds(1'800'000'000));

FileStamp stamp(std::int64_t size = 10) {
    return {.inode = 42, .modified = t0, .size = size, .changed = 7, .device = 3, .volume = std::nullopt};
}

TEST(HelperStrikes, TwoFailuresWithinADaySkipUntilTheDayIsOver) {
    HelperStrikes strikes;
    const std::string path = "/docs/a.pdf";
    EXPECT_FALSE(strikes.skip(path, stamp(), t0));
    strikes.record(path, stamp(), false, t0);
    EXPECT_FALSE(strikes.skip(path, stamp(), t0 + seconds(1)));
    strikes.record(path, stamp(), false, t0 + seconds(100));
    EXPECT_TRUE(strikes.skip(path, stamp(), t0 + seconds(100)));
    // The day runs from the second failure at 100, not from the first at 0: 100 + 86,399 is still
    // skipped, 100 + 86,400 is not.
    EXPECT_TRUE(strikes.skip(path, stamp(), t0 + seconds(100 + 86'399)));
    EXPECT_FALSE(strikes.skip(path, stamp(), t0 + seconds(100 + 86'400)));
    // The next failure after a quiet day counts from 1 again.
    strikes.record(path, stamp(), false, t0 + seconds(100 + 86'400));
    EXPECT_FALSE(strikes.skip(path, stamp(), t0 + seconds(100 + 86'401)));
}

TEST(HelperStrikes, FailuresADayApartCountAsOne) {
    HelperStrikes strikes;
    strikes.record("p", stamp(), false, t0);
    // A gap of exactly 86,400 seconds is already too long for the two failures to add up.
    strikes.record("p", stamp(), false, t0 + seconds(86'400));
    EXPECT_FALSE(strikes.skip("p", stamp(), t0 + seconds(86'401)));
}

TEST(HelperStrikes, RefusalLastsUntilTheFileChanges) {
    HelperStrikes strikes;
    strikes.record("p", stamp(), true, t0);
    EXPECT_TRUE(strikes.skip("p", stamp(), t0 + seconds(86'400 * 365)));
    // A new version: not skipped, and its first record starts afresh.
    EXPECT_FALSE(strikes.skip("p", stamp(11), t0 + seconds(5)));
    strikes.record("p", stamp(11), false, t0 + seconds(5));
    EXPECT_FALSE(strikes.skip("p", stamp(11), t0 + seconds(6)));
    // The record for size 11 displaced the refusal held for size 10, so even the old stamp is no
    // longer skipped.
    EXPECT_FALSE(strikes.skip("p", stamp(), t0 + seconds(6)));
}

TEST(HelperStrikes, StampsWithAndWithoutVolumeAndPathSpellingsDiffer) {
    HelperStrikes strikes;
    // The volume is part of the comparison, so a refusal recorded with one does not match the
    // otherwise equal stamp without it.
    const FileStamp onVolume = stamp().onVolume("Disk");
    strikes.record("/a/b", onVolume, true, t0);
    EXPECT_FALSE(strikes.skip("/a/b", stamp(), t0));
    EXPECT_TRUE(strikes.skip("/a/b", onVolume, t0));
    EXPECT_FALSE(strikes.skip("/a/./b", onVolume, t0));
    // Copies share one table.
    HelperStrikes copy = strikes;
    EXPECT_TRUE(copy.skip("/a/b", onVolume, t0));
}

TEST(FileStamp, OfAFileAndItsChanges) {
    testing::TempDir dir;
    const auto file = dir.write("doc.pdf", "0123456789");
    const auto first = FileStamp::of(file.string());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 10);
    EXPECT_TRUE(first->changed);
    EXPECT_TRUE(first->device);
    EXPECT_FALSE(first->volume);
    EXPECT_EQ(FileStamp::of(file.string()), first);
    EXPECT_FALSE(FileStamp::of((dir / "missing").string()));

    HelperStrikes strikes;
    strikes.record(file.string(), *first, true, t0);
    EXPECT_TRUE(strikes.skip(file.string(), *FileStamp::of(file.string()), t0));
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the next stamp is taken. The size goes from 10 to 14, which tells the versions apart even if
    // the clock of the file system is coarse.
    std::ofstream(file, std::ios::app) << "more";
    const auto second = FileStamp::of(file.string());
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_FALSE(strikes.skip(file.string(), *second, t0));
}

TEST(FileStamp, JSON) {
    const FileStamp bare{.inode = 9, .modified = t0, .size = 1, .changed = std::nullopt, .device = std::nullopt,
                         .volume = std::nullopt};
    const auto json = toJSON(bare);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    // Optional fields without a value leave no key behind.
    EXPECT_EQ(keys, (std::vector<std::string>{"inode", "modified", "size"}));
    EXPECT_EQ(fileStampFromJSON(json), bare);
    const FileStamp full = stamp().onVolume("V");
    EXPECT_EQ(fileStampFromJSON(toJSON(full)), full);
    EXPECT_FALSE(fileStampFromJSON(nlohmann::json{{"inode", 1}, {"size", 1}}));
}

}  // namespace
}  // namespace tarnu
