/*
 * Exercises the spool on a real temporary folder. Records go in through `write`, or are planted
 * with a chosen file time, and come out through `take` or vanish in `sweep`. `TestRecord` lets a
 * refusal be provoked through its body or its reference. The fixture fixes one `now` and dates
 * planted files relative to it, so the age limits are tested to half a second without waiting. The
 * tests look both at the answer and at what is left on the disk.
 */
#include "paste/seals/held_spool.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "rules/analysis/held_paste_record.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
// The spool stores and takes the paste analysis' held record directly.
static_assert(HeldRecord<PasteHeldRecord>);

namespace {

namespace fs = std::filesystem;
using tarnu::testing::readFile;
using tarnu::testing::TempDir;
using Time = PasteHeldSpool::Time;

// A stand-in record: a reference and a body text; "bad" does not validate.
struct TestRecord {
    std::string ref;
    std::string body;

    // The body "unencodable" gives no JSON, which makes `write` refuse after its reference check
    // but before it reaches the disk.
    std::optional<std::string> encoded() const {
        if (body == "unencodable") return std::nullopt;
        return nlohmann::json{{"ref", ref}, {"body", body}}.dump();
    }
    static std::optional<TestRecord> decode(std::string_view bytes) {
        // With exceptions off, bad JSON parses to a discarded value, which `is_object` rejects, so
        // "{" ends as an absent record.
        const auto j = nlohmann::json::parse(bytes, nullptr, false);
        if (!j.is_object() || !j.contains("ref") || !j["ref"].is_string() || !j.contains("body")) return std::nullopt;
        return TestRecord{j["ref"].get<std::string>(), j["body"].get<std::string>()};
    }
    std::optional<TestRecord> validated() const {
        if (body == "bad") return std::nullopt;
        return *this;
    }
    // Lets the optional that `take` returns be compared with the record that was written.
    bool operator==(const TestRecord&) const = default;
};
static_assert(HeldRecord<TestRecord>);

const std::string refA = "0123456789abcdef0123456789abcdef";
const std::string refB = "fedcba9876543210fedcba9876543210";

// Gives distinct well-formed references for 0 to 255 by replacing the first two digits: 3 starts
// with "30", 200 with "8c" (200 % 16 = 8, 200 / 16 = 12). 16 gives `refA` itself.
std::string refNumber(int i) {
    std::string r = refA;
    r[0] = "0123456789abcdef"[i % 16];
    r[1] = "0123456789abcdef"[i / 16];
    return r;
}

// A record whose JSON has exactly `size` bytes.
TestRecord recordOfSize(const std::string& ref, std::size_t size) {
    // An empty body leaves 52 bytes of JSON around a 32-digit reference, so a record of 1024 bytes
    // needs 972 letters. An "x" is never escaped and so takes exactly one byte.
    const std::size_t overhead = TestRecord{ref, ""}.encoded()->size();
    return TestRecord{ref, std::string(size - overhead, 'x')};
}

void setModified(const fs::path& p, Time when) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // The time is split into whole seconds and the nanoseconds left over: 1,500,000,000 becomes 1
    // s and 500,000,000 ns. Access and modification time get the same value.
    const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    // Dates a link itself rather than its target, so that a dangling link can be aged too. A
    // failed assertion here leaves only this helper, not the calling test.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

using ::tarnu::testing::modeOf;

using ::tarnu::testing::namesIn;

struct SpoolTest : ::testing::Test {
    // Must stay declared before `spool`, whose path is built from it.
    TempDir temp;
    PasteHeldSpool spool{temp / "Tarnu" / "paste-held"};
    Time now = std::chrono::system_clock::now();

    fs::path fileOf(const std::string& ref) const { return spool.directory / (ref + ".json"); }
    // A negative age dates the file ahead of `now`. The date is set last because writing the bytes
    // would renew it.
    void plant(const std::string& ref, std::string_view bytes, std::chrono::duration<double> age) {
        fs::create_directories(spool.directory);
        const auto p = fileOf(ref);
        temp.write(fs::relative(p, temp.path()).string(), bytes);
        setModified(p, now - std::chrono::duration_cast<Time::duration>(age));
    }
};

TEST(PasteHeldSpoolLive, IsUnderTheSupportFolder) {
    EXPECT_EQ(PasteHeldSpool::live("/home/u").directory,
              fs::path("/home/u/Library/Application Support/Tarnu/paste-held"));
}

TEST_F(SpoolTest, WriteCreatesPrivateFoldersAndFileAndTakeReadsItOnce) {
    const TestRecord record{refA, "held"};
    ASSERT_TRUE(spool.write(record, now));
    EXPECT_EQ(modeOf(temp / "Tarnu"), 0700u);
    EXPECT_EQ(modeOf(spool.directory), 0700u);
    EXPECT_EQ(modeOf(fileOf(refA)), 0600u);
    EXPECT_EQ(namesIn(spool.directory), (std::set<std::string>{refA + ".json"}));
    // The file holds exactly the encoded JSON, with nothing added around it.
    EXPECT_EQ(readFile(fileOf(refA)), *record.encoded());

    EXPECT_EQ(spool.take<TestRecord>(refA, now), record);
    EXPECT_FALSE(fs::exists(fileOf(refA)));
    EXPECT_FALSE(spool.take<TestRecord>(refA, now));
}

TEST_F(SpoolTest, MalformedReferenceIsRefusedBeforeTouchingTheDisk) {
    // One reference is a digit short, the other has 32 digits but some capitals: both length and
    // case count.
    for (const std::string& bad : {refA.substr(1), std::string("0123456789ABCDEF0123456789abcdef")}) {
        EXPECT_FALSE(spool.write(TestRecord{bad, "x"}, now)) << bad;
        EXPECT_FALSE(fs::exists(temp / "Tarnu")) << bad;
    }
    EXPECT_FALSE(spool.write(TestRecord{refA, "unencodable"}, now));
    EXPECT_FALSE(fs::exists(temp / "Tarnu"));
}

TEST_F(SpoolTest, RecordSizeLimitIs1024Bytes) {
    EXPECT_FALSE(spool.write(recordOfSize(refA, 1025), now));
    // The size is refused before any folder is created.
    EXPECT_FALSE(fs::exists(temp / "Tarnu"));
    ASSERT_TRUE(spool.write(recordOfSize(refA, 1024), now));
    EXPECT_EQ(fs::file_size(fileOf(refA)), 1024u);
    EXPECT_TRUE(spool.take<TestRecord>(refA, now));
}

TEST_F(SpoolTest, FullFolderRefusesUntilTheSweepMakesRoom) {
    // At one second old, all 16 survive the sweep inside `write`, so the folder is still full.
    for (int i = 0; i < 16; ++i) plant(refNumber(i), "{}", std::chrono::seconds(1));
    EXPECT_FALSE(spool.write(TestRecord{refB, "x"}, now));
    EXPECT_FALSE(fs::exists(fileOf(refB)));

    // Past 600 s this one entry is swept, which leaves 15 and makes the new record the 16th.
    setModified(fileOf(refNumber(3)), now - std::chrono::seconds(601));
    EXPECT_TRUE(spool.write(TestRecord{refB, "x"}, now));
    EXPECT_FALSE(fs::exists(fileOf(refNumber(3))));
    EXPECT_EQ(namesIn(spool.directory).size(), 16u);
}

// After the clock steps back, records dated ahead of it do not keep the
// folder full until the clock catches up.
TEST_F(SpoolTest, RecordsDatedFarAheadDoNotFillTheFolder) {
    // Two hours ahead is beyond the 30 s allowance, so the sweep inside `write` removes all 16.
    for (int i = 0; i < 16; ++i) plant(refNumber(i), "{}", std::chrono::hours(-2));
    EXPECT_TRUE(spool.write(TestRecord{refB, "x"}, now));
    EXPECT_EQ(namesIn(spool.directory), (std::set<std::string>{refB + ".json"}));
}

TEST_F(SpoolTest, AgeLimitIsExactly600Seconds) {
    // Both limits are inclusive: 600 s old and 30 s ahead are kept, half a second more on either
    // side is stale.
    plant(refA, *TestRecord{refA, "a"}.encoded(), std::chrono::seconds(600));
    plant(refB, *TestRecord{refB, "b"}.encoded(), std::chrono::duration<double>(600.5));
    // A little ahead of the clock is kept; far ahead (the clock was stepped
    // back) is as stale as too old.
    const auto skewed = refNumber(200);
    plant(skewed, *TestRecord{skewed, "s"}.encoded(), std::chrono::seconds(-30));
    const auto future = refNumber(201);
    plant(future, *TestRecord{future, "f"}.encoded(), std::chrono::duration<double>(-30.5));
    const auto farFuture = refNumber(202);
    plant(farFuture, *TestRecord{farFuture, "f"}.encoded(), std::chrono::seconds(-3600));
    spool.sweep(now);
    EXPECT_TRUE(fs::exists(fileOf(refA)));
    EXPECT_FALSE(fs::exists(fileOf(refB)));
    EXPECT_TRUE(fs::exists(fileOf(skewed)));
    EXPECT_FALSE(fs::exists(fileOf(future)));
    EXPECT_FALSE(fs::exists(fileOf(farFuture)));
    EXPECT_TRUE(spool.take<TestRecord>(refA, now));
    EXPECT_TRUE(spool.take<TestRecord>(skewed, now));
    // The sweep has deleted this file, so it is planted again to show that `take` checks the age
    // by itself.
    plant(farFuture, *TestRecord{farFuture, "f"}.encoded(), std::chrono::seconds(-3600));
    EXPECT_FALSE(spool.take<TestRecord>(farFuture, now));

    plant(refB, *TestRecord{refB, "b"}.encoded(), std::chrono::duration<double>(600.5));
    EXPECT_FALSE(spool.take<TestRecord>(refB, now));
    EXPECT_FALSE(fs::exists(fileOf(refB)));
}

TEST_F(SpoolTest, SweepRemovesStaleEntriesOfAnyKind) {
    fs::create_directories(spool.directory / "old-folder" / "inner");
    temp.write("Tarnu/paste-held/old-folder/inner/f", "x");
    // Dated after its contents exist, because adding `inner` renews the folder's own time.
    setModified(spool.directory / "old-folder", now - std::chrono::seconds(700));
    temp.write("Tarnu/paste-held/.leftover.tmp", "x");
    setModified(spool.directory / ".leftover.tmp", now - std::chrono::seconds(700));
    fs::create_symlink(temp / "nowhere", spool.directory / "dangling");
    setModified(spool.directory / "dangling", now - std::chrono::seconds(700));
    // Carries the real clock's time, slightly later than `now`, which the 30 s allowance absorbs.
    temp.write("Tarnu/paste-held/fresh", "x");
    spool.sweep(now);
    EXPECT_EQ(namesIn(spool.directory), (std::set<std::string>{"fresh"}));
}

TEST_F(SpoolTest, TakeDeletesWhateverItRefuses) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"names another reference", *TestRecord{refB, "x"}.encoded()},
        {"2000 bytes", std::string(2000, ' ')},
        {"not JSON", "{"},
        {"does not validate", *TestRecord{refA, "bad"}.encoded()},
    };
    for (const auto& c : cases) {
        // Planted anew for each case, since the previous `take` deleted the file.
        plant(refA, c.bytes, std::chrono::seconds(1));
        EXPECT_FALSE(spool.take<TestRecord>(refA, now)) << c.what;
        EXPECT_FALSE(fs::exists(fileOf(refA))) << c.what;
    }
}

TEST_F(SpoolTest, TakeDeletesAFolderOrALinkOfThatNameButNotItsTarget) {
    fs::create_directories(fileOf(refA));
    EXPECT_FALSE(spool.take<TestRecord>(refA, now));
    EXPECT_FALSE(fs::exists(fileOf(refA)));

    const auto target = temp.write("target.json", *TestRecord{refA, "x"}.encoded());
    fs::create_symlink(target, fileOf(refA));
    EXPECT_FALSE(spool.take<TestRecord>(refA, now));
    // Asks about the link itself: `exists` would follow it and answer for the target.
    EXPECT_FALSE(fs::is_symlink(fileOf(refA)));
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(SpoolTest, MalformedReferenceTakesAndDeletesNothing) {
    plant(refA, *TestRecord{refA, "x"}.encoded(), std::chrono::seconds(1));
    // On a volume that ignores case this names the same file as `refA`; the checks below hold
    // either way.
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
    plant(upper, *TestRecord{upper, "x"}.encoded(), std::chrono::seconds(1));
    EXPECT_FALSE(spool.take<TestRecord>(upper, now));
    EXPECT_TRUE(fs::exists(fileOf(upper)));
    EXPECT_FALSE(spool.take<TestRecord>(refA.substr(1), now));
    EXPECT_TRUE(fs::exists(fileOf(refA)));
}

TEST_F(SpoolTest, SpoolPathThatIsALinkRefusesEveryWrite) {
    fs::create_directories(temp / "real");
    fs::create_directories(temp / "Tarnu");
    fs::create_symlink(temp / "real", spool.directory);
    EXPECT_FALSE(spool.write(TestRecord{refA, "x"}, now));
    // The link is not followed either: nothing may appear in the folder it points to.
    EXPECT_TRUE(fs::is_empty(temp / "real"));
}

TEST_F(SpoolTest, SecondWriteOfOneReferenceReplacesTheRecord) {
    ASSERT_TRUE(spool.write(TestRecord{refA, "one"}, now));
    ASSERT_TRUE(spool.write(TestRecord{refA, "two"}, now));
    EXPECT_EQ(namesIn(spool.directory), (std::set<std::string>{refA + ".json"}));
    EXPECT_EQ(spool.take<TestRecord>(refA, now)->body, "two");
}

}  // namespace
}  // namespace tarnu
