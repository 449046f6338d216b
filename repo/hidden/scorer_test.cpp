/*
 * Drives score() and its helpers with hits built in memory, and pins which hits survive, in what
 * order and at what risk. The cases go from merging inside one finding slot, through corroboration
 * and the limit of six findings, to the display forms, the project evidence and the risk summary.
 * Tests that need another slot or quiet-gap rule pass a ScoringPolicy; the others run on its
 * defaults. FactsInDisplayForm is the one case that builds a project folder, since it needs real
 * links.
 */
#include "repo/hidden/scorer.h"

#include <gtest/gtest.h>

#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu::Scorer {
namespace {

// The family defaults to trigger, so hits built without one share a family and do not raise each
// other. A test that wants independent signals passes a second family.
RepoHit hit(FindingKind kind, std::string rule, RiskLevel risk, std::string file = "a.js",
            RepoHit::Family family = RepoHit::Family::trigger) {
    return RepoHit{.rule = std::move(rule), .kind = kind, .family = family, .risk = risk, .file = std::move(file),
                   .why = "why"};
}

// Keeps the order of o.hits, so a comparison with this list checks the order as well as the choice
// of hits.
std::vector<std::string> rules(const Outcome& o) {
    std::vector<std::string> out;
    for (const RepoHit& h : o.hits) out.push_back(h.rule);
    return out;
}

constexpr auto kOpen = FindingKind::repoRunsOnOpen;
constexpr auto kLoaderKind = FindingKind::repoRemoteLoader;
constexpr auto kMedium = RiskLevel::medium;
constexpr auto kHigh = RiskLevel::high;

// Without a policy the slot is the kind alone, so different rules and files do not keep the two
// hits apart: two hits give one finding, and the one merged away is counted in uncounted.
TEST(Scorer, EqualHitsOfOneKindMergeIntoOneFinding) {
    const auto o = score({hit(kOpen, "T1/a", kMedium, "x/tasks.json"), hit(kOpen, "T1/b", kMedium, "y/tasks.json")},
                         std::nullopt);
    ASSERT_EQ(o.findings.size(), 1u);
    EXPECT_EQ(o.hits[0].rule, "T1/a");
    EXPECT_EQ(o.uncounted, 1);
    EXPECT_EQ(o.risk, kMedium);
    EXPECT_EQ(o.findings[0].title, "Project runs a command when the folder is opened");
}

// A corroboration hit beside a loader hit lifts it from medium to high and then disappears without
// adding to uncounted. With no other hit to support, the medium corroboration hit stands as a
// finding itself, and the low one does not show.
TEST(Scorer, CorroborationRaisesOrStandsAlone) {
    const auto raised = score({hit(kLoaderKind, "L9", kMedium, "a.js", RepoHit::Family::loader),
                               hit(kLoaderKind, "L7/stage2", kMedium, "a.js", RepoHit::Family::corroboration)},
                              std::nullopt);
    ASSERT_EQ(rules(raised), (std::vector<std::string>{"L9"}));
    EXPECT_EQ(raised.hits[0].risk, kHigh);
    EXPECT_EQ(raised.uncounted, 0);

    const auto alone = score({hit(kLoaderKind, "L7/stage2", kMedium, "b.js", RepoHit::Family::corroboration),
                              hit(kLoaderKind, "L7/staging", RiskLevel::low, "c.js", RepoHit::Family::corroboration)},
                             std::nullopt);
    EXPECT_EQ(rules(alone), (std::vector<std::string>{"L7/stage2"}));
}

// Two families at medium lift just the first hit in the final order, so T1/x becomes high while L9
// stays medium. Two kinds of the same family lift nothing.
TEST(Scorer, IndependentFamiliesRaiseTheFirstMediumHit) {
    const auto two = score({hit(kOpen, "T1/x", kMedium), hit(kLoaderKind, "L9", kMedium, "b.js", RepoHit::Family::loader)},
                           std::nullopt);
    EXPECT_EQ(two.hits[0].rule, "T1/x");
    EXPECT_EQ(two.hits[0].risk, kHigh);
    EXPECT_EQ(two.hits[1].risk, kMedium);
    const auto same = score({hit(kOpen, "T1/x", kMedium), hit(FindingKind::repoInstallScript, "T2/y", kMedium)},
                            std::nullopt);
    EXPECT_EQ(same.risk, kMedium);
    // A dependency hit is of another family than the trigger hit, yet this one raises nothing: the
    // reason makes it a shared name, which the title shows, and a shared name is no independent
    // signal.
    RepoHit shared = hit(FindingKind::repoMaliciousPackage, "K1", kMedium, "package.json", RepoHit::Family::dependency);
    shared.reason = "private";
    const auto withShared = score({hit(kOpen, "T1/x", kMedium), shared}, std::nullopt);
    EXPECT_EQ(withShared.risk, kMedium);
    EXPECT_EQ(withShared.findings[0].title, "Shares a name with a known malicious package");
}

// When two hits of one slot have equal risk, the reason decides which is kept. Both input orders
// are tried for the hook pair, so the result cannot come from position.
TEST(Scorer, EqualRiskMergeKeepsTheTellingHit) {
    RepoHit general = hit(FindingKind::repoGitHook, "T5/hooks", kHigh, ".git/config");
    general.reason = "core.hooksPath";
    RepoHit specific = hit(FindingKind::repoGitHook, "T5/pre-commit", kHigh, ".githooks/pre-commit");
    specific.reason = "pre-commit";
    // The hit that names a concrete hook wins over the one that names just the hooks folder
    // setting.
    EXPECT_EQ(rules(score({general, specific}, std::nullopt)), (std::vector<std::string>{"T5/pre-commit"}));
    EXPECT_EQ(rules(score({specific, general}, std::nullopt)), (std::vector<std::string>{"T5/pre-commit"}));

    RepoHit gap = hit(FindingKind::repoUncheckedRunPath, "U1", kMedium, "a.sh", RepoHit::Family::unchecked);
    gap.reason = "workBudget";
    const RepoHit loud = hit(FindingKind::repoUncheckedRunPath, "U2", kMedium, "b.sh", RepoHit::Family::unchecked);
    // Marks U1 as a quiet gap, so U2 replaces it although U1 comes first. Without the policy no
    // hit is a quiet gap, and U1 stays.
    const ScoringPolicy policy{.isQuietGap = [](FindingKind, const std::optional<std::string>& reason,
                                                std::string_view) { return reason == "workBudget"; }};
    EXPECT_EQ(rules(score({gap, loud}, std::nullopt, policy)), (std::vector<std::string>{"U2"}));
    EXPECT_EQ(rules(score({gap, loud}, std::nullopt)), (std::vector<std::string>{"U1"}));
}

// Six different kinds take six slots and so fill maxFindings exactly. The rules ascend from A1 to
// A6, which makes the expected order easy to read, and the shared family keeps the risks as given.
std::vector<RepoHit> sixKinds(RiskLevel risk) {
    return {hit(FindingKind::repoRunsOnOpen, "A1", risk),       hit(FindingKind::repoInstallScript, "A2", risk),
            hit(FindingKind::repoRemoteLoader, "A3", risk),     hit(FindingKind::repoHiddenCode, "A4", risk),
            hit(FindingKind::repoUntrustedSource, "A5", risk),  hit(FindingKind::repoAgentInstruction, "A6", risk)};
}

// Eight kinds compete for six places. At medium the malicious package A7 pushes out A6, while the
// redirect A8 gets no place, which leaves 8 - 6 = 2 uncounted.
TEST(Scorer, ASeventhKindEvictsOnlyWhenProtected) {
    auto hits = sixKinds(kMedium);
    hits.push_back(hit(FindingKind::repoMaliciousPackage, "A7", kMedium));
    hits.push_back(hit(FindingKind::repoAgentRedirect, "A8", kMedium));
    // All of one family: nothing is raised, the order is by rule.
    const auto o = score(hits, std::nullopt);
    EXPECT_EQ(rules(o), (std::vector<std::string>{"A1", "A2", "A3", "A4", "A5", "A7"}));
    EXPECT_EQ(o.uncounted, 2);

    // At high risk the same seventh kind displaces nothing, and the first six by rule stay.
    auto high = sixKinds(kHigh);
    high.push_back(hit(FindingKind::repoMaliciousPackage, "A7", kHigh));
    EXPECT_EQ(rules(score(high, std::nullopt)), (std::vector<std::string>{"A1", "A2", "A3", "A4", "A5", "A6"}));

    // A concrete git hook does get in at high risk. The place it takes is that of A5, not of A6,
    // so the hit that leaves is not simply the last in order.
    auto hook = sixKinds(kHigh);
    RepoHit specific = hit(FindingKind::repoGitHook, "A7", kHigh);
    specific.reason = "pre-commit";
    hook.push_back(specific);
    hook[5].kind = FindingKind::repoUncheckedRunPath;
    EXPECT_EQ(rules(score(hook, std::nullopt)), (std::vector<std::string>{"A1", "A2", "A3", "A4", "A6", "A7"}));
}

// With the advisory in the slot, one kind can hold several slots. Each kind gets a place first,
// further slots of a kind use what room is left, and those that still do not fit are absorbed, not
// counted as uncounted.
TEST(Scorer, ExtrasOfAdvisoryKindsFillTheRoomAndTheRestIsAbsorbed) {
    const ScoringPolicy policy{.slot = [](const RepoHit& h) {
        return std::string(toString(h.kind)) + "|" + h.advisory.value_or("");
    }};
    std::vector<RepoHit> hits;
    for (const char* advisory : {"GHSA-1", "GHSA-2", "GHSA-3"}) {
        RepoHit h = hit(FindingKind::repoCompromisedVersion, std::string("K2/") + advisory, kHigh, "package-lock.json",
                        RepoHit::Family::dependency);
        h.advisory = advisory;
        hits.push_back(h);
    }
    // Three advisories and four other kinds make seven slots of five kinds. The five kinds leave
    // one free place, which GHSA-2 takes; GHSA-3 is folded into it, hence "why +1" and a count of
    // 2.
    auto four = hits;
    for (int i = 0; i < 4; ++i) four.push_back(sixKinds(kMedium)[static_cast<std::size_t>(i)]);
    const auto o = score(four, std::nullopt, policy);
    ASSERT_EQ(o.hits.size(), 6u);
    EXPECT_EQ(o.hits[1].rule, "K2/GHSA-2");
    EXPECT_EQ(o.hits[1].why, "why +1");
    EXPECT_EQ(o.hits[1].count, 2);
    EXPECT_EQ(o.uncounted, 0);

    // One kind more fills all six places, so GHSA-2 and GHSA-3 both fold into the first hit: "why
    // +2" and a count of 3.
    auto five = hits;
    for (int i = 0; i < 5; ++i) five.push_back(sixKinds(kMedium)[static_cast<std::size_t>(i)]);
    const auto full = score(five, std::nullopt, policy);
    EXPECT_EQ(full.hits[0].why, "why +2");
    EXPECT_EQ(full.hits[0].count, 3);
}

// The confirmed hit provides the rule and the version state although the unconfirmed one is passed
// as last. The trigger gets "+1" for the absorbed hit even where both triggers read the same.
TEST(Scorer, AbsorbPrefersAConfirmedVersion) {
    RepoHit unconfirmed = hit(FindingKind::repoCompromisedVersion, "K2", kMedium);
    unconfirmed.versionUnconfirmed = true;
    unconfirmed.trigger = "npm install";
    RepoHit confirmed = hit(FindingKind::repoCompromisedVersion, "K3", kHigh);
    confirmed.trigger = "npm install";
    const RepoHit merged = absorb({confirmed}, unconfirmed);
    EXPECT_EQ(merged.rule, "K3");
    EXPECT_FALSE(merged.versionUnconfirmed);
    EXPECT_EQ(merged.risk, kHigh);
    EXPECT_EQ(merged.trigger, "npm install +1");
    EXPECT_EQ(title(FindingKind::repoCompromisedVersion, true, false),
              "Project uses a package with releases reported as malicious");
}

// 258 hits go in, but the last repeats the first in kind, rule, file and package. That leaves 257
// distinct hits, one over the 256 rows, and 257 - 1 kept = 256 uncounted.
TEST(Scorer, HighRowsAreClippedAt256) {
    std::vector<RepoHit> hits;
    for (int i = 0; i < 257; ++i) hits.push_back(hit(kLoaderKind, "L2/await", kHigh, "f" + std::to_string(i) + ".js"));
    hits.push_back(hits.front());
    const auto o = score(hits, std::nullopt);
    EXPECT_EQ(o.highDisplay.rows.size(), 256u);
    EXPECT_TRUE(o.highDisplay.clipped);
    EXPECT_EQ(o.findings.size(), 1u);
    EXPECT_EQ(o.uncounted, 256);
    EXPECT_FALSE(o.projectEvidence);  // more than 64 identities
}

TEST(Scorer, FactsInDisplayForm) {
    tarnu::testing::Project p;
    p.file("src/a.js", "x");
    const std::string root = p.root.string();
    RepoHit h = hit(FindingKind::repoUntrustedSource, "D1", kMedium, root + "/src/a.js", RepoHit::Family::dependency);
    h.host = "evil.example.com";
    h.package = "https://evil.example.com/pkg.tgz";
    h.version = "1.2.3";
    const Finding f = finding(h, root);
    EXPECT_EQ(f.facts.host, "evil[.]example[.]com");
    EXPECT_EQ(f.facts.package, "https[://]evil[.]example[.]com/pkg[.]tgz");
    // Dots are bracketed in the host and the package address, but a plain version keeps its own.
    EXPECT_EQ(f.facts.version, "1.2.3");
    EXPECT_EQ(f.facts.file, "src/a.js");
    EXPECT_EQ(f.facts.concept_, "install");
    EXPECT_EQ(f.facts.repoEvidence->reason, "installs code from outside the package registry");
    EXPECT_FALSE(finding(hit(kOpen, "T1", kMedium, "../a.js"), root).facts.file);
    // A run file that is a link out of the project, or a loop, is named by
    // its project path; nothing behind it is read.
    p.link("run.sh", "/etc/passwd");
    p.link("loop.sh", "loop.sh");
    p.link("bin", "/usr/bin");
    // Each link is given both relative to the root and as an absolute path, and both must yield
    // the same project path.
    for (const std::string linked : {"run.sh", "loop.sh", "bin/env"}) {
        EXPECT_EQ(finding(hit(FindingKind::repoUncheckedRunPath, "unchecked", kMedium, linked), root).facts.file, linked);
        EXPECT_EQ(finding(hit(FindingKind::repoUncheckedRunPath, "unchecked", kMedium, root + "/" + linked), root).facts.file,
                  linked);
    }
    // No file is shown for a path outside the root, and without a root not even a relative path is
    // shown.
    EXPECT_FALSE(finding(hit(kOpen, "T1", kMedium, "/elsewhere/a.js"), root).facts.file);
    EXPECT_FALSE(finding(hit(kOpen, "T1", kMedium, "src/a.js"), std::nullopt).facts.file);
    // A "." part makes the path invalid for display; it is not normalised to "a/b". A space is
    // allowed.
    EXPECT_EQ(displayPath("a/./b"), std::nullopt);
    EXPECT_EQ(displayPath("a b/c"), "a b/c");
}

TEST(Scorer, ProjectEvidence) {
    RepoHit a = hit(kLoaderKind, "L9", kMedium, "a.js", RepoHit::Family::loader);
    a.evidenceFiles = {"b.js"};
    const auto o = score({a, hit(kOpen, "T1", RiskLevel::low, "c.json")}, std::nullopt);
    ASSERT_TRUE(o.projectEvidence);
    EXPECT_EQ(o.projectEvidence->items.size(), 2u);
    // Incomplete evidence on the hit withholds the project evidence altogether instead of giving a
    // partial one.
    a.evidenceIncomplete = true;
    EXPECT_FALSE(score({a}, std::nullopt).projectEvidence);
}

TEST(Scorer, NothingToScore) {
    const auto o = score({}, std::nullopt);
    EXPECT_EQ(o.risk, RiskLevel::clean);
    EXPECT_TRUE(o.findings.empty());
    EXPECT_EQ(o.uncounted, 0);
    EXPECT_TRUE(o.highDisplay.rows.empty());
    EXPECT_FALSE(o.highDisplay.clipped);
}

// The hit adds its own kind and rule as one high ID, and the IDs it carries in highIDs and badIDs
// join the sets. A bad ID does not lift the overall risk, which stays high.
TEST(Scorer, RiskSummary) {
    RepoHit h = hit(kLoaderKind, "L2/await", kHigh, "a.js", RepoHit::Family::loader);
    h.highIDs = {"repoInstallScript/T2/T3"};
    h.badIDs = {"repoMaliciousDependency/x"};
    const auto o = score({h}, std::nullopt);
    EXPECT_EQ(o.riskSummary.risk, kHigh);
    EXPECT_EQ(o.riskSummary.high,
              (std::unordered_set<std::string>{"repoRemoteLoader/L2/await", "repoInstallScript/T2/T3"}));
    EXPECT_EQ(o.riskSummary.bad, (std::unordered_set<std::string>{"repoMaliciousDependency/x"}));
}

}  // namespace
}  // namespace tarnu::Scorer
