/*
 * Checks npm snapshots over small tables written in the fixture, over the shipped tables and
 * through the live source, then the process-wide switch for cloud files. The fixture gives each
 * test its own delta path in a temporary folder, so writing a delta in one test doesn't affect
 * another. Several tests hold an old snapshot while the file changes, to show that its answers
 * stay fixed.
 */
#include "repogate/cache/npm_package_table.h"

#include <gtest/gtest.h>

#include "repogate/cache/dataless_files.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

// One npm row with no versions or ranges, which the tests expect to match every version of that
// name they ask for.
const std::string kDelta = R"({"schema":"tarnu-known-bad-packages-delta/v1","generatedAt":"2025-01-01T00:00:00Z",
    "base":{"commit":"abcdef1","date":"2025-01-01"},
    "npm":[{"name":"fresh-evil","versions":"","ranges":"","advisory":""}],"pypi":[]})";

class NpmTable : public ::testing::Test {
protected:
    // Must be declared before file, whose path is built from it: members are initialised in
    // declaration order.
    testing::TempDir dir;
    KnownBadDelta::File file{dir / "delta.json", [](const std::string&) {}};
    // The npm rows cover three kinds of answer: a bare name is listed whole, a name with a version
    // matches that release, and one with an open range can give an unconfirmed match. The second
    // table holds a Python name that npm lookups must not find.
    KnownBadPackages base{"whole\nlisted\t1.0.0\t\tMAL-1\nmaybe\t1.0.0\t0..?\tMAL-2\n", "pyonly\n", "", "", "base"};
};

TEST_F(NpmTable, AnswersFromTheTables) {
    const auto s = NpmPackageTable::snapshot(file, base);
    EXPECT_EQ(s.epoch(), "base");
    EXPECT_TRUE(s.complete());
    EXPECT_EQ(s.match("whole", "3.0.0"), NpmPackageMatch::wholeName());
    EXPECT_EQ(s.match("whole", std::nullopt), NpmPackageMatch::wholeName());
    // This placeholder version is let through even for a name that is listed whole.
    EXPECT_EQ(s.match("whole", "0.0.1-security"), NpmPackageMatch::noMatch());
    EXPECT_EQ(s.match("listed", "1.0.0"), NpmPackageMatch::release("MAL-1"));
    // Without a version, a name listed by release gives no match, since nothing shows that the
    // listed release is meant.
    EXPECT_EQ(s.match("listed", std::nullopt), NpmPackageMatch::noMatch());
    // Version 2.0.0 is not the listed 1.0.0 but falls in the range that starts at 0 and has an
    // unknown end, so the match is unconfirmed.
    EXPECT_EQ(s.match("maybe", "2.0.0"), NpmPackageMatch::unconfirmed("MAL-2"));  // intervening at arrival
    EXPECT_EQ(s.match("pyonly", "1.0.0"), NpmPackageMatch::noMatch());
    EXPECT_EQ(s.match("absent", "1.0.0"), NpmPackageMatch::noMatch());
}

// Before the first write there is no delta file, and the epoch is that of the base tables alone. A
// delta in use adds its digest to the epoch, so a changed file shows there.
TEST_F(NpmTable, ADeltaChangesLaterSnapshotsOnly) {
    const auto before = NpmPackageTable::snapshot(file, base);
    EXPECT_EQ(NpmPackageTable::snapshot(file, base).epoch(), before.epoch());
    file.write(kDelta);
    const auto after = NpmPackageTable::snapshot(file, base);
    EXPECT_EQ(after.epoch(), "base+delta:" + file.current()->digest);
    EXPECT_EQ(after.match("fresh-evil", "1.0.0"), NpmPackageMatch::wholeName());
    EXPECT_EQ(before.match("fresh-evil", "1.0.0"), NpmPackageMatch::noMatch());

    // A delta that can't be used makes the snapshot incomplete and marks its epoch, but the base
    // rows still answer.
    file.write("{}");
    const auto refused = NpmPackageTable::snapshot(file, base);
    EXPECT_FALSE(refused.complete());
    EXPECT_EQ(refused.epoch(), "base+delta:unread");
    EXPECT_EQ(refused.match("listed", "1.0.0"), NpmPackageMatch::release("MAL-1"));
}

// Two calls of the source must run the callback twice, which shows that no snapshot is kept
// between them.
TEST_F(NpmTable, LookupReadsItsSourceAtEveryCall) {
    int calls = 0;
    const auto source = NpmPackageTable::lookup([&] {
        ++calls;
        return base;
    });
    EXPECT_EQ(source().epoch(), "base");
    source();
    EXPECT_EQ(calls, 2);
}

// The tables and the first snapshot go out of scope, and the optional is then emptied, so copy
// alone keeps the tables alive when it is asked.
TEST_F(NpmTable, ASnapshotKeepsItsTablesForGood) {
    std::optional<NpmPackageSnapshot> kept;
    {
        const KnownBadPackages tables{"gone-evil\n", "", "", "", "short-lived"};
        const auto s = NpmPackageTable::of(tables);
        kept.emplace(s);
    }
    const auto copy = *kept;
    kept.reset();
    EXPECT_EQ(copy.epoch(), "short-lived");
    EXPECT_EQ(copy.match("gone-evil", "1.0.0"), NpmPackageMatch::wholeName());
}

TEST_F(NpmTable, LiveIsOneConstantSource) {
    EXPECT_EQ(&NpmPackageTable::live(), &NpmPackageTable::live());
    EXPECT_EQ(NpmPackageTable::live()().epoch(), NpmPackageTable::live()().epoch());
}

TEST_F(NpmTable, LiveAnswersFromTheShippedTables) {
    const auto s = NpmPackageTable::live()();
    EXPECT_FALSE(s.epoch().empty());
    // The live source reads the standard delta file of the machine the test runs on, so
    // completeness can't be taken for granted; currentEpoch gives nullopt without it.
    if (s.complete()) {
        EXPECT_EQ(NpmPackageTable::currentEpoch(), s.epoch());
    }
}

// The same steps as the live source, over the npm table the product ships.
TEST_F(NpmTable, OverTheShippedNpmTable) {
    const auto shipped = NpmPackageTable::snapshot(file, KnownBadPackages::bundled());
    EXPECT_EQ(shipped.epoch(), KnownBadPackages::shippedKnowledgeEpoch());
    EXPECT_TRUE(shipped.complete());
    const std::string whole = "@aa-techops-ui/ping-authentication";
    EXPECT_EQ(shipped.match(whole, "1.0.0"), NpmPackageMatch::wholeName());
    EXPECT_EQ(shipped.match(whole, std::nullopt), NpmPackageMatch::wholeName());
    EXPECT_EQ(shipped.match(whole, "0.0.1-security"), NpmPackageMatch::noMatch());
    const std::string versioned = "@accordproject/concerto-analysis";
    // Just the kind of match is checked, not its advisory. The neighbouring 3.24.0 must not match,
    // which shows that the row is tied to a release.
    EXPECT_TRUE(std::holds_alternative<NpmPackageMatch::Release>(shipped.match(versioned, "3.24.1").value));
    EXPECT_EQ(shipped.match(versioned, "3.24.0"), NpmPackageMatch::noMatch());
    EXPECT_EQ(shipped.match(versioned, std::nullopt), NpmPackageMatch::noMatch());
    EXPECT_EQ(shipped.match("left-pad", "1.3.0"), NpmPackageMatch::noMatch());

    // A delta in use extends the shipped knowledge; the earlier snapshot
    // keeps answering as it did.
    file.write(kDelta);
    // The new snapshot has both the shipped rows and the delta's row, while the one taken before
    // the write still doesn't know the added name.
    const auto extended = NpmPackageTable::snapshot(file, KnownBadPackages::bundled());
    EXPECT_EQ(extended.epoch(), KnownBadPackages::shippedKnowledgeEpoch() + "+delta:" + file.current()->digest);
    EXPECT_EQ(extended.match("fresh-evil", std::nullopt), NpmPackageMatch::wholeName());
    EXPECT_EQ(extended.match(whole, "2.0.0"), NpmPackageMatch::wholeName());
    EXPECT_EQ(shipped.match("fresh-evil", std::nullopt), NpmPackageMatch::noMatch());
    EXPECT_EQ(extended.epoch(), NpmPackageTable::snapshot(file, KnownBadPackages::bundled()).epoch());
}

// The switch is shared by the whole process, so the test resets it at the start and at the end. A
// refusing hook must leave it unset, and an empty hook counts as acceptance.
TEST(DatalessFiles, LeavingInTheCloud) {
    DatalessFiles::resetForTesting();  // an earlier run of this test switched it off
    DatalessFiles::setPolicyHookForTesting([] { return false; });
    EXPECT_FALSE(DatalessFiles::leaveInTheCloud());
    EXPECT_FALSE(DatalessFiles::leftInTheCloud());
    DatalessFiles::setPolicyHookForTesting({});
    EXPECT_TRUE(DatalessFiles::leaveInTheCloud());
    EXPECT_TRUE(DatalessFiles::leftInTheCloud());
    DatalessFiles::resetForTesting();
}

}  // namespace
}  // namespace tarnu
