/*
 * Tests the row cap, the merge, the checks made on reading and the publishing of live rows. The
 * helpers build rows that differ only by a number, so an expected display can be written as a
 * short list. Reading is tested by writing a display to JSON, valid or not, and parsing it back.
 */
#include "core/repo-state/repo_high_display.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

RepoNoticeFinding row(int n, RiskLevel risk = RiskLevel::high) {
    // The number goes into the package label, which is what makes two rows distinct when a merge
    // compares them.
    return RepoNoticeFinding::make({.kind = FindingKind::repoGitHook, .risk = risk, .package = "p" + std::to_string(n)});
}

std::vector<RepoNoticeFinding> rows(int from, int count) {
    std::vector<RepoNoticeFinding> out;
    for (int i = from; i < from + count; ++i) out.push_back(row(i));
    return out;
}

std::string errorOf(const std::string& text) {
    try {
        RepoHighDisplay::fromJson(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception& e) {
        return e.what();
    }
    return "";
}

std::string displayJson(const std::vector<RepoNoticeFinding>& list, bool clipped = false) {
    // The struct is filled directly because make would cut 257 rows to 256 and the reader's limit
    // would never be reached.
    return RepoHighDisplay{.rows = list, .clipped = clipped}.toJson().dump();
}

TEST(RepoHighDisplay, RowCapAndMerging) {
    const auto capped = RepoHighDisplay::make(rows(0, 300));
    EXPECT_EQ(capped.rows.size(), 256u);
    EXPECT_TRUE(capped.clipped);
    EXPECT_EQ(capped.rows.back(), row(255));
    EXPECT_FALSE(RepoHighDisplay::make(rows(0, 256)).clipped);

    const auto a = RepoHighDisplay::make(rows(0, 200));
    EXPECT_EQ(a.merging(a), a);
    // The two lists share no row, so 200 rows come from the first, 56 from the second, and 144 are
    // cut.
    const auto merged = a.merging(RepoHighDisplay::make(rows(200, 200)));
    EXPECT_EQ(merged.rows.size(), 256u);
    EXPECT_TRUE(merged.clipped);

    // Duplicates inside the first display go too; the first occurrence wins.
    const auto withDuplicates = RepoHighDisplay::make({row(1), row(2), row(1)}).merging(RepoHighDisplay::make({row(3), row(2)}, true));
    EXPECT_EQ(withDuplicates, RepoHighDisplay::make({row(1), row(2), row(3)}, true));
}

TEST(RepoHighDisplay, ReadingChecksCountAndRows) {
    EXPECT_EQ(RepoHighDisplay::fromJson(nlohmann::json::parse(displayJson(rows(0, 256)))).rows.size(), 256u);
    const std::string invalid = "Invalid Repo High display rows (at \"rows\")";
    EXPECT_NE(errorOf(displayJson(rows(0, 257))).find(invalid), std::string::npos);
    EXPECT_NE(errorOf(displayJson({row(1), row(2, RiskLevel::medium)})).find(invalid), std::string::npos);
    auto withSnippet = row(3);
    // The evidence is attached after the row is built. The row still reads as a finding; it is the
    // display that refuses its snippet.
    withSnippet.evidence = RepoFindingEvidence::make({.ruleID = "r", .reason = "x", .snippet = "curl"});
    EXPECT_NE(errorOf(displayJson({withSnippet})).find(invalid), std::string::npos);

    // These three fail on a missing flag, on rows that are no array and on a row without a risk.
    EXPECT_FALSE(errorOf(R"({"rows":[]})").empty());
    EXPECT_FALSE(errorOf(R"({"rows":{},"clipped":false})").empty());
    EXPECT_FALSE(errorOf(R"({"rows":[{"kind":"repoGitHook"}],"clipped":false})").empty());
    const auto empty = RepoHighDisplay::fromJson(nlohmann::json::parse(R"({"rows":[],"clipped":true})"));
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_TRUE(empty.clipped);
    EXPECT_EQ(empty.toJson().dump(), R"({"rows":[],"clipped":true})");
}

TEST(RepoLiveHighRows, AddPublishesOnlyRealChanges) {
    RepoLiveHighRows live;
    int notified = 0;
    live.observe([&](const std::optional<RepoHighDisplay>&) { ++notified; });

    live.add(RepoHighDisplay{}, std::nullopt);
    // One medium row rejects the whole call, so the valid first row is not published either.
    live.add(RepoHighDisplay::make({row(1), row(2, RiskLevel::medium)}), std::nullopt);
    EXPECT_FALSE(live.refreshed());

    // Rows all in the current display: nothing published.
    const auto current = RepoHighDisplay::make({row(1), row(2)});
    live.add(RepoHighDisplay::make({row(2)}), current);
    EXPECT_FALSE(live.refreshed());
    EXPECT_EQ(notified, 0);

    RepoLiveHighRows fresh;
    fresh.add(RepoHighDisplay::make({row(1)}), std::nullopt);
    ASSERT_TRUE(fresh.refreshed());
    EXPECT_EQ(*fresh.refreshed(), RepoHighDisplay::make({row(1)}, true));

    live.add(RepoHighDisplay::make({row(3)}), current);
    EXPECT_EQ(*live.refreshed(), RepoHighDisplay::make({row(1), row(2), row(3)}));
    // Live rows now exist, so the absent current no longer matters. Row 3 is already among them,
    // and the count stays at 1.
    live.add(RepoHighDisplay::make({row(3)}), std::nullopt);
    EXPECT_EQ(notified, 1);

    RepoLiveHighRows other;
    // The same rows reached in one step give an equal value, yet the two holders compare unequal
    // because they are different objects.
    other.add(RepoHighDisplay::make({row(3)}), RepoHighDisplay::make({row(1), row(2)}));
    EXPECT_EQ(other.refreshed(), live.refreshed());
    EXPECT_FALSE(other == live);
    EXPECT_TRUE(live == live);
}

}  // namespace
}  // namespace tarnu
