/*
 * Exercises risk summaries from comparison to storage: what counts as a rise, how wildcards cover
 * identities, how package identities are built, and what the JSON reader refuses. Expected values
 * are mostly whole summaries compared with the defaulted equality, so a stray identity or a wrong
 * legacy flag fails a test too.
 */
#include "repo/scan/repo_risk_summary.h"

#include <gtest/gtest.h>

#include "core/repo-state/repo_parts_digest.h"
#include "repo/scan/repo_verdict.h"

namespace tarnu {
namespace {

using Set = std::unordered_set<std::string>;

RepoRiskSummary summary(RiskLevel risk, Set high = {}, Set bad = {}, bool legacy = false) {
    return RepoRiskSummary{.risk = risk, .high = std::move(high), .bad = std::move(bad), .legacy = legacy};
}

TEST(RepoRiskSummary, Escalation) {
    // A summary never rises above itself: the risk is equal and each identity is found in its own
    // set.
    const auto s = summary(RiskLevel::medium, {"repoGitHook/ab"}, {"repoMaliciousDependency/x"});
    EXPECT_FALSE(s.escalation(s));
    EXPECT_FALSE(summary(RiskLevel::medium).escalation(summary(RiskLevel::medium)));
    // Here the risk alone rose, so the result carries the new level with both sets empty.
    EXPECT_EQ(summary(RiskLevel::high).escalation(summary(RiskLevel::medium)), summary(RiskLevel::high));

    const auto fresh = summary(RiskLevel::medium, {"repoGitHook/ab"});
    // The earlier wildcard absorbs "repoGitHook/ab", and medium is below high, so nothing rose.
    EXPECT_FALSE(fresh.escalation(summary(RiskLevel::high, {"repoGitHook/*"}, {}, true)));
    // A wildcard of another kind covers nothing here. The identity is reported, while the risk
    // field is clean because medium did not exceed high.
    EXPECT_EQ(fresh.escalation(summary(RiskLevel::high, {"repoInstallScript/*"})),
              summary(RiskLevel::clean, {"repoGitHook/ab"}));

    // Bad identities rise on their own; legacy flags play no part.
    EXPECT_EQ(summary(RiskLevel::low, {}, {"repoMaliciousPackage/p"}).escalation(summary(RiskLevel::high, {}, {}, true)),
              summary(RiskLevel::clean, {}, {"repoMaliciousPackage/p"}));
}

TEST(RepoRiskSummary, CoverageOfIdentitiesWithoutSlash) {
    EXPECT_TRUE(RepoRiskSummary::covers({"plain/*"}, "plain"));
    EXPECT_TRUE(RepoRiskSummary::covers({"repoGitHook/*"}, "repoGitHook/a/b"));
    EXPECT_FALSE(RepoRiskSummary::covers({"repoGitHook/*"}, "repoGitHooks/a"));
    EXPECT_FALSE(RepoRiskSummary::covers({"RepoGitHook/a"}, "repoGitHook/a"));
}

TEST(RepoRiskSummary, Union) {
    const auto joined = summary(RiskLevel::low, {"a/1"}, {"b/1"}).union_(summary(RiskLevel::medium, {"a/2"}, {}, true));
    EXPECT_EQ(joined, summary(RiskLevel::medium, {"a/1", "a/2"}, {"b/1"}, true));
}

TEST(RepoRiskSummary, PackageIdentity) {
    const auto npm = RepoRiskSummary::packageIdentity(FindingKind::repoMaliciousDependency,
                                                      RepoRiskSummary::Ecosystem::npm, "Left_Pad", std::nullopt, "1.0.0");
    // The name keeps its capital and underscore for npm, and the absent third text appears as an
    // empty string in the digest.
    EXPECT_EQ(npm, "repoMaliciousDependency/" + PartsDigest::of({"npm", "Left_Pad", "", "1.0.0"}));
    // PyPI names are compared in their canonical spelling.
    const auto a = RepoRiskSummary::packageIdentity(FindingKind::repoMaliciousPackage, RepoRiskSummary::Ecosystem::pypi,
                                                    "Foo_Bar", std::nullopt, std::nullopt);
    // Differs from the first call in spelling and in passing empty texts instead of absent ones;
    // neither may change the identity.
    const auto b = RepoRiskSummary::packageIdentity(FindingKind::repoMaliciousPackage, RepoRiskSummary::Ecosystem::pypi,
                                                    "foo-bar", "", "");
    EXPECT_EQ(a, b);
    // Same name and texts, but the ecosystem's text is part of the digest, so the identities
    // differ.
    EXPECT_NE(a, RepoRiskSummary::packageIdentity(FindingKind::repoMaliciousPackage, RepoRiskSummary::Ecosystem::crates,
                                                  "foo-bar", "", ""));
}

TEST(RepoRiskSummary, JsonNeedsAllFourKeys) {
    // Given out of order on purpose: the JSON below must list "a/1" before "b/2".
    const auto s = summary(RiskLevel::high, {"b/2", "a/1"}, {"c/3"}, false);
    EXPECT_EQ(s.toJson().dump(), R"({"risk":3,"high":["a/1","b/2"],"bad":["c/3"],"legacy":false})");
    EXPECT_EQ(RepoRiskSummary::fromJson(nlohmann::json::parse(s.toJson().dump())), s);
    // In turn: a key left out, an object where a list belongs, and a risk written as text instead
    // of a number.
    for (const char* bad : {R"({"risk":3,"high":[],"bad":[]})", R"({"risk":3,"high":{},"bad":[],"legacy":false})",
                            R"({"risk":"3","high":[],"bad":[],"legacy":false})"})
        EXPECT_THROW(RepoRiskSummary::fromJson(nlohmann::json::parse(bad)), nlohmann::json::exception) << bad;
    // Same members inserted in the other order, so the hash must not depend on insertion.
    EXPECT_EQ(std::hash<RepoRiskSummary>{}(s), std::hash<RepoRiskSummary>{}(summary(RiskLevel::high, {"a/1", "b/2"}, {"c/3"})));
}

TEST(RepoRiskSummary, StoredVerdictRebuildsALegacySummary) {
    auto verdict = RepoVerdict::make({.root = *FileURL::fromPath("/p", true), .risk = RiskLevel::high});
    // The two git hooks collapse into one wildcard. The medium malicious dependency and the low
    // compromised version count as bad whatever their risk, while the medium malicious package
    // enters neither set.
    verdict.findings = {
        Finding{.kind = FindingKind::repoGitHook, .risk = RiskLevel::high, .title = "a"},
        Finding{.kind = FindingKind::repoGitHook, .risk = RiskLevel::high, .title = "b"},
        Finding{.kind = FindingKind::repoMaliciousDependency, .risk = RiskLevel::medium, .title = "c"},
        Finding{.kind = FindingKind::repoMaliciousPackage, .risk = RiskLevel::medium, .title = "d"},
        Finding{.kind = FindingKind::repoCompromisedVersion, .risk = RiskLevel::low, .title = "e"},
    };
    EXPECT_EQ(RepoRiskSummary::storedVerdict(verdict),
              summary(RiskLevel::high, {"repoGitHook/*"}, {"repoMaliciousDependency/*", "repoCompromisedVersion/*"}, true));
    // Once the verdict has its own summary the findings are ignored, and the result is not marked
    // legacy.
    verdict.riskSummary = summary(RiskLevel::low);
    EXPECT_EQ(RepoRiskSummary::storedVerdict(verdict), summary(RiskLevel::low));
}

}  // namespace
}  // namespace tarnu
