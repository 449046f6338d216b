/*
 * Pins the limits of the three budgets and the way the cancellation test is kept. The expected
 * numbers are written out again here, not taken from the table, so a change of a limit has to be
 * made in both places.
 */
#include "repo/scan/scan_limits.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using RepoScanner::Budget;

TEST(ScanLimits, TheThreeColumns) {
    struct Column {
        Budget budget;
        std::int64_t entries, perFile, runPathFile, lockfile, totalBytes, reachableFiles, importDepth;
        double walkShare;
        Duration runPathTime;
        std::int64_t runPathBytes;
    };
    constexpr std::int64_t MiB = 1'048'576;
    // Sizes are in bytes, so 524'288 is 512 KiB. Limits that do not vary are checked as plain
    // numbers in the loop.
    const Column columns[] = {
        {Budget::standard, 20'000, 524'288, 2 * MiB, 16 * MiB, 24 * MiB, 200, 8, 0.4, milliseconds(1'500), 8 * MiB},
        {Budget::extended, 60'000, MiB, 8 * MiB, 32 * MiB, 64 * MiB, 1'000, 16, 0.4, milliseconds(3'000), 32 * MiB},
        {Budget::background, 300'000, 2 * MiB, 16 * MiB, 64 * MiB, 256 * MiB, 4'000, 32, 0.5, milliseconds(20'000),
         128 * MiB},
    };
    for (const auto& c : columns) {
        const auto caps = RepoSnapshotCaps::forBudget(c.budget, [] { return false; });
        // Names the budget in a failure message, because the checks are the same lines for each
        // column.
        SCOPED_TRACE(std::string(RepoScanner::toString(c.budget)));
        EXPECT_EQ(caps.entries, c.entries);
        EXPECT_EQ(caps.listingEntries, c.entries);
        EXPECT_EQ(caps.depth, 12);
        EXPECT_EQ(caps.perFile, c.perFile);
        EXPECT_EQ(caps.runPathFile, c.runPathFile);
        EXPECT_EQ(caps.lockfile, c.lockfile);
        EXPECT_EQ(caps.totalBytes, c.totalBytes);
        EXPECT_EQ(caps.reachableFiles, c.reachableFiles);
        EXPECT_EQ(caps.importDepth, c.importDepth);
        EXPECT_EQ(caps.walkShare, c.walkShare);
        EXPECT_EQ(caps.runPathTime, c.runPathTime);
        EXPECT_EQ(caps.runPathBytes, c.runPathBytes);
        EXPECT_EQ(caps.links, 2'000);
        EXPECT_EQ(caps.requiredParents, 2'304);
    }
    // The empty function replaces the default cancellation test, and calling it would throw. Only
    // a number is read from this record.
    EXPECT_EQ(RepoScanner::terminalHookEntryLimit, RepoSnapshotCaps::standard({}).listingEntries);
}

TEST(ScanLimits, CancellationIsAskedAfreshEachTime) {
    bool flag = false;
    // The lambda holds `flag` by reference, so the second call sees the new value. A record that
    // stored the first answer would still say false.
    const auto caps = RepoSnapshotCaps::standard([&] { return flag; });
    EXPECT_FALSE(caps.cancelled());
    flag = true;
    EXPECT_TRUE(caps.cancelled());
}

}  // namespace
}  // namespace tarnu
