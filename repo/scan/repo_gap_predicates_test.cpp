/*
 * Checks the verdict's token predicates and labels against literal token texts, so a changed
 * constant shows up as a failure here. Each test builds a verdict from a token list through one
 * helper, then asks it a question; no state passes between tests. Simple yes-or-no predicates run
 * from a table, while the methods that return lists or labels have tests of their own. Two tests
 * also change a verdict after building it: one adds a finding, the other consumes the workspace
 * retry.
 */
#include <gtest/gtest.h>

#include "repo/scan/repo_verdict.h"

namespace tarnu {
namespace {

RepoVerdict withTokens(std::vector<std::string> tokens, RiskLevel risk = RiskLevel::clean) {
    // Members are initialized in the order written, so `incomplete` reads `tokens` before
    // `skipped` moves it away. Swapping those two would make the flag depend on a moved-from
    // vector.
    return RepoVerdict::make({.root = *FileURL::fromPath("/p", true),
                              .risk = risk,
                              .incomplete = !tokens.empty(),
                              .skipped = std::move(tokens)});
}

// The empty list is the base case: scans find nothing, lists come back empty and optionals absent.
// Even projectionOnly is false at clean risk, because it needs a projection token.
TEST(RepoGapPredicates, NoTokensNothingHolds) {
    const auto v = withTokens({});
    EXPECT_FALSE(v.cancelled() || v.hasRefusedGitLink() || v.hasUncheckedRunInput() || v.hasFixedRequiredGap() ||
                 v.hasListingCut() || v.hasMembershipGapBeyondDiscoveryCut() || v.needsMembershipReread() ||
                 v.hasWorkspaceRefusal() || v.heldWorkspaceHistory() || v.projectionOnly());
    EXPECT_TRUE(v.fixedGapTokens().empty());
    EXPECT_TRUE(v.requiredCapLabels().empty());
    EXPECT_FALSE(v.uncheckedInputLabel());
    EXPECT_FALSE(v.incompleteProjection());
    // Pins the literal texts of two constants that the verdict type exposes itself.
    EXPECT_EQ(RepoVerdict::knownBadTableGap, "known-bad-table");
    EXPECT_EQ(RepoVerdict::independentRetry, "independent-time-cut");
}

TEST(RepoGapPredicates, TokenTests) {
    struct Case {
        std::vector<std::string> tokens;
        // A pointer to a const member function lets one table drive many predicates; a method with
        // another signature needs its own check below.
        bool (RepoVerdict::*predicate)() const;
        bool expected;
    };
    // Near misses sit beside the matches: "Cancelled" shows that case counts, "walk:x" that a
    // fixed token must match whole, and "overCap:src/" that a trailing slash needs one of the two
    // known prefixes.
    const Case cases[] = {
        {{"cancelled"}, &RepoVerdict::cancelled, true},
        {{"Cancelled"}, &RepoVerdict::cancelled, false},
        {{"refused-external-git-link"}, &RepoVerdict::hasRefusedGitLink, true},
        {{"refused-external-stamped-link"}, &RepoVerdict::hasRefusedStampedLink, true},
        {{"refused-external-stamped-link"}, &RepoVerdict::hasRefusedGitLink, false},
        {{"refused-external-stamped-link"}, &RepoVerdict::hasUntrustableLink, true},
        {{"refused-external-git-link"}, &RepoVerdict::hasUntrustableLink, true},
        {{"run-input:a"}, &RepoVerdict::hasUntrustableLink, false},
        {{"run-input:a"}, &RepoVerdict::hasUncheckedRunInput, true},
        {{"required-no-retry:.git"}, &RepoVerdict::hasFixedRequiredGap, true},
        {{"walk"}, &RepoVerdict::hasListingCut, true},
        {{"directory-listing-cut"}, &RepoVerdict::hasListingCut, true},
        {{"walk:x"}, &RepoVerdict::hasListingCut, false},
        {{"weak-link-witness"}, &RepoVerdict::hasMembershipGapBeyondDiscoveryCut, true},
        {{"walk-directory-witness"}, &RepoVerdict::hasMembershipGapBeyondDiscoveryCut, true},
        {{"unreadable:src/"}, &RepoVerdict::hasMembershipGapBeyondDiscoveryCut, true},
        {{"dataless:/"}, &RepoVerdict::hasMembershipGapBeyondDiscoveryCut, true},
        {{"unreadable:src/a.js"}, &RepoVerdict::hasMembershipGapBeyondDiscoveryCut, false},
        {{"overCap:src/"}, &RepoVerdict::hasMembershipGapBeyondDiscoveryCut, false},
        {{"walk"}, &RepoVerdict::needsMembershipReread, true},
        {{"workspace-directory-witness"}, &RepoVerdict::needsMembershipReread, true},
        {{"workspace-listing-refused"}, &RepoVerdict::hasWorkspaceRefusal, false},
        {{"required-no-retry:a", "workspace-listing-refused"}, &RepoVerdict::hasWorkspaceRefusal, true},
        {{"required-no-retry:a", "workspace-listing-refused"}, &RepoVerdict::heldWorkspaceHistory, false},
        {{"workspace-listing-retried", "required-no-retry:a", "workspace-listing-refused"},
         &RepoVerdict::heldWorkspaceHistory, true},
        {{"dependency-projection:package-lock.json"}, &RepoVerdict::projectionOnly, true},
        {{"dependency-projection:package-lock.json", "run-input:a"}, &RepoVerdict::projectionOnly, false},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& t : c.tokens) joined += t + " ";
        // The parentheses around the `.*` expression are required, since a call binds more tightly
        // than `.*`. The joined tokens identify the failing row.
        EXPECT_EQ((withTokens(c.tokens).*c.predicate)(), c.expected) << joined;
    }
    // The table runs at the default clean risk, so the boundary is checked here: low still passes,
    // medium does not.
    EXPECT_FALSE(withTokens({"dependency-projection:a"}, RiskLevel::medium).projectionOnly());
    EXPECT_TRUE(withTokens({"dependency-projection:a"}, RiskLevel::low).projectionOnly());
    // An unrelated token ahead is skipped, and of two projections the earlier one is returned.
    EXPECT_EQ(withTokens({"deadline", "dependency-projection:go.sum", "dependency-projection:x"}).incompleteProjection(),
              "go.sum");
}

TEST(RepoGapPredicates, FixedTokens) {
    // "run-input:a" precedes its partner, so this also fails if the paths are not collected before
    // filtering. "run-input:b" has no partner and "deadline" is not a fixed gap; both drop out.
    EXPECT_EQ(withTokens({"run-input:a", "required-no-retry:a", "run-input:b", "deadline", "refused-external-git-link"})
                  .fixedGapTokens(),
              (std::vector<std::string>{"run-input:a", "required-no-retry:a", "refused-external-git-link"}));
    // Paths compare as bytes: another normal form is another path.
    EXPECT_EQ(withTokens({"run-input:caf\u00e9", "required-no-retry:cafe\u0301"}).fixedGapTokens(),
              (std::vector<std::string>{"required-no-retry:cafe\u0301"}));
}

TEST(RepoGapPredicates, RequiredCapLabels) {
    // Three of the ten tokens survive, in recorded order. The rest fail one rule each: 15 is below
    // 16, a limit of zero, an unknown name, three pieces, five pieces, a plus sign that is not a
    // digit, and a number too large for 64 bits.
    const auto labels = withTokens({"required-cap:importDepth:16:16", "required-cap:fanOut:1000:1000",
                                    "required-cap:importDepth:15:16", "required-cap:importDepth:16:0",
                                    "required-cap:other:1:1", "required-cap:importDepth:16",
                                    "required-cap:importDepth:17:16:1", "required-cap:importDepth:+17:16",
                                    "required-cap:importDepth:99999999999999999999999:1", "required-cap:fanOut:12:3"})
                            .requiredCapLabels();
    EXPECT_EQ(labels, (std::vector<std::string>{"importDepth 16/16", "fanOut: reachableFiles 1000/1000",
                                                "fanOut: reachableFiles 12/3"}));
}

TEST(RepoGapPredicates, HeldCapLabelNamesTheDeadlineOfATimeCut) {
    // A later pass lifts the earlier pass's caps and keeps their tokens; when
    // time stopped it, the label names the deadline.
    const std::string cap = "required-cap:fanOut:200:200";
    EXPECT_EQ(withTokens({cap}).heldCapLabel(), "fanOut: reachableFiles 200/200");
    EXPECT_EQ(withTokens({"deadline", cap}).heldCapLabel(), "deadline");
    // No deadline token here: the time cut is known only from a finding of the unchecked-run kind
    // with reason "budget", and the label still reads "deadline".
    auto budget = withTokens({cap});
    Finding cut;
    cut.kind = FindingKind::repoUncheckedRunPath;
    cut.facts.reason = "budget";
    budget.findings = {cut};
    EXPECT_EQ(budget.heldCapLabel(), "deadline");
    // A workspace limit is no required-file cap: it adds no label.
    EXPECT_EQ(withTokens({"workspace-cap:members:2000:2000", cap}).heldCapLabel(), "fanOut: reachableFiles 200/200");
    EXPECT_FALSE(withTokens({"workspace-cap:members:2000:2000"}).heldCapLabel());
    // A time cut without a required cap has nothing to replace, so no label appears.
    EXPECT_FALSE(withTokens({"deadline"}).heldCapLabel());
}

TEST(RepoGapPredicates, UncheckedInputLabel) {
    struct Case {
        std::vector<std::string> tokens;
        std::optional<std::string> label;
    };
    // Rows with two tokens show that a rejected first token does not end the search. The newline
    // row shows that cleaning turns a line break into a space, keeping the label on one line.
    const Case cases[] = {
        {{"run-input:/etc/x"}, std::nullopt},
        {{"run-input:"}, std::nullopt},
        {{"run-input:/etc/x", "run-input:x://a.b/c.sh"}, "x[://]a[.]b/c[.]sh"},
        {{"run-input:scripts/setup.sh"}, "scripts/setup.sh"},
        {{"run-input:a\nb"}, "a b"},
        {{"run-input:\u200B/x", "run-input:ok"}, "ok"},  // cleaned to a leading "/": passed over
        {{"deadline"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(withTokens(c.tokens).uncheckedInputLabel(), c.label) << c.tokens.back();

    // 200 letters are cut to 119 plus an ellipsis, so the limit of 120 includes the mark. It
    // counts characters, not bytes, as the ellipsis alone takes three bytes in UTF-8.
    const auto cut = withTokens({"run-input:" + std::string(200, 'a')}).uncheckedInputLabel();
    // Stops the test when the label is absent, because the next line dereferences it.
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, std::string(119, 'a') + "\u2026");
}

TEST(RepoGapPredicates, ConsumeWorkspaceRetry) {
    // A refusal without a required-no-retry token is not a workspace refusal, so the call must
    // leave the list at one token.
    auto only = withTokens({"workspace-listing-refused"});
    only.consumeWorkspaceRetry();
    EXPECT_EQ(only.skipped.size(), 1u);

    auto both = withTokens({"required-no-retry:packages/a", "workspace-listing-refused"});
    both.consumeWorkspaceRetry();
    // The second call must add nothing: the expected list has the retried token once, at the end.
    both.consumeWorkspaceRetry();
    EXPECT_EQ(both.skipped, (std::vector<std::string>{"required-no-retry:packages/a", "workspace-listing-refused",
                                                      "workspace-listing-retried"}));
    EXPECT_TRUE(both.heldWorkspaceHistory());
}

}  // namespace
}  // namespace tarnu
