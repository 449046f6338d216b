/*
 * Checks how a verdict's findings become notice rows: the empty case, the order by risk, and the
 * facts and analysis gap a row carries. The verdicts come from the shared test helpers, so no
 * guard, cache or scan takes part.
 */
#include <gtest/gtest.h>

#include "repogate/guard/repo_notice_test_support.h"

namespace tarnu {
namespace {

using notice_test::finding;
using notice_test::verdict;

TEST(RepoNoticeRows, NoFindingsGiveNoList) {
    EXPECT_EQ(RepoGuard::noticeFindingRows(verdict({})), std::nullopt);
}

TEST(RepoNoticeRows, HighestRiskFirstEqualRisksInFindingOrder) {
    // The file name labels each finding. The two low ones sit at positions 0 and 2, so the
    // expected list shows that a tie keeps their order.
    const auto rows = RepoGuard::noticeFindingRows(verdict({
        finding(FindingKind::repoInstallScript, RiskLevel::low, "first-low"),
        finding(FindingKind::repoGitHook, RiskLevel::high, "high"),
        finding(FindingKind::repoInstallScript, RiskLevel::low, "second-low"),
        finding(FindingKind::repoRunsOnOpen, RiskLevel::medium, "medium"),
    }));
    ASSERT_TRUE(rows);
    std::vector<std::string> files;
    for (const auto& row : *rows) files.push_back(row.file.value_or("?"));
    EXPECT_EQ(files, (std::vector<std::string>{"high", "medium", "first-low", "second-low"}));
    EXPECT_EQ((*rows)[0].kind, FindingKind::repoGitHook);
}

TEST(RepoNoticeRows, FactsCopiedAndAnalysisFromTheCompleteness) {
    Finding f = finding(FindingKind::repoMaliciousDependency, RiskLevel::high, "package-lock.json");
    f.facts.package = "left-pad";
    f.facts.version = "1.0.0";
    f.facts.advisory = "MAL-1";
    f.facts.count = 2;
    f.facts.versionUnconfirmed = true;
    RepoVerdict v = verdict({f, finding(FindingKind::repoInstallScript, RiskLevel::medium, "package.json")});

    auto rows = RepoGuard::noticeFindingRows(v);
    ASSERT_TRUE(rows);
    const RepoNoticeFinding& row = (*rows)[0];
    EXPECT_EQ(row.package, "left-pad");
    EXPECT_EQ(row.version, "1.0.0");
    EXPECT_EQ(row.advisory, "MAL-1");
    EXPECT_EQ(row.count, 2);
    EXPECT_EQ(row.versionUnconfirmed, true);
    EXPECT_EQ(row.host, std::nullopt);
    // The verdict has no completeness yet, so no row may report an analysis gap.
    for (const auto& r : *rows) EXPECT_EQ(r.analysisIncomplete, std::nullopt);

    // Only the install script kind is named here, so the dependency row at index 0 must stay
    // without a gap.
    v.commandCompleteness =
        RepoCompleteness::make({{FindingKind::repoInstallScript, AnalysisIncomplete::Reason::workBudget}});
    rows = RepoGuard::noticeFindingRows(v);
    EXPECT_EQ((*rows)[0].analysisIncomplete, std::nullopt);
    EXPECT_EQ((*rows)[1].analysisIncomplete, v.commandCompleteness->analysis(FindingKind::repoInstallScript));
    // The comparison above would also hold if both sides were empty; this rules that out.
    EXPECT_TRUE((*rows)[1].analysisIncomplete);
}

}  // namespace
}  // namespace tarnu
