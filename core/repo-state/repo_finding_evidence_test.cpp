/*
 * Checks how one evidence record limits its text and how records compare. Records are built
 * through `make`, so the tests see values that its rules have already shaped, and the budget
 * helpers then lower a running `Bytes` in place. A refusal must leave that budget as it was, so
 * the tests compare what is left as well as the result. The last test covers equality and hashing
 * of texts that differ only in Unicode composition.
 */
#include "core/repo-state/repo_finding_evidence.h"

#include <gtest/gtest.h>

#include "core/foundation/ordered_document.h"

namespace tarnu {
namespace {

TEST(RepoFindingEvidence, ShownReasonReplacesTheLongLineReasonOnly) {
    const RepoFindingEvidence longLine = RepoFindingEvidence::make({.ruleID = "L5/long-line", .reason = "anything"});
    EXPECT_EQ(longLine.shownReason(),
              "has a line over 1,000 bytes long, where code can hide past the edge of the editor");
    // The rule id must match exactly: a trailing space, a lower-case first letter or another name
    // under the same prefix keeps the record's own reason.
    for (const char* rule : {"L5/long-line ", "l5/long-line", "L5/other"}) {
        EXPECT_EQ(RepoFindingEvidence::make({.ruleID = rule, .reason = "own"}).shownReason(), "own") << rule;
    }
    EXPECT_EQ(RepoFindingEvidence::sharedNameReason, "its name matches a known malicious package");
    EXPECT_EQ(longLine.bounded(), longLine);
}

TEST(RepoFindingEvidence, CoreChargesRuleReasonAndSnippetOrNothing) {
    const RepoFindingEvidence full = RepoFindingEvidence::make({
        .ruleID = "rule",            // 4 bytes
        .reason = "why",             // 3 bytes
        .line = 0,
        .column = 5,
        .snippet = "\u00e9\u00e9",   // 4 bytes
        .rulesVersion = 7,
        .context = OrderedJson{{"lines", 1}},
        .contextWithheldForSecret = true,
        .platform = OrderedJson{{"kind", "k"}},
        .gitProvenance = OrderedJson::object(),
        .release = OrderedJson::object(),
    });

    struct Case {
        std::int64_t budget;
        bool kept;
        std::int64_t left;
    };
    // The core costs 4 + 3 + 4 = 11 bytes. A budget of 6 or 10 could pay for part of it, but
    // nothing is charged unless all three texts fit; 4096 leaves 4085.
    const Case cases[] = {{3, false, 3}, {6, false, 6}, {10, false, 10}, {11, true, 0}, {4096, true, 4085}};
    for (const auto& c : cases) {
        Bytes budget(c.budget);
        const auto core = full.core(budget);
        EXPECT_EQ(core.has_value(), c.kept) << c.budget;
        EXPECT_EQ(budget, Bytes(c.left)) << c.budget;
        if (!core) continue;
        // The withheld flag survives because it is a plain field of the record, not a sub-record.
        EXPECT_EQ(core->toJson().dump(),
                  R"({"ruleID":"rule","reason":"why","snippet":"éé","rulesVersion":7,"contextWithheldForSecret":true})");
    }

    // Without a snippet the cost is 4 + 3 = 7, which spends this budget to exactly 0.
    Bytes budget(7);
    const auto noSnippet = RepoFindingEvidence::make({.ruleID = "rule", .reason = "why", .line = 3, .column = 0}).core(budget);
    ASSERT_TRUE(noSnippet);
    EXPECT_EQ(budget, Bytes(0));
    EXPECT_EQ(noSnippet->line, 3);
    EXPECT_FALSE(noSnippet->column);
}

TEST(RepoFindingEvidence, BoundedTextCleansThenChecksLimitAndBudget) {
    struct Case {
        std::optional<std::string> text;
        std::int64_t maxCharacters;
        std::int64_t budget;
        std::optional<std::string> result;
        std::int64_t left;
    };
    // The charge is for the cleaned text: the six bytes of the second row become "a b" and cost 3,
    // so 10 falls to 7. An empty text is a present result that costs 0, unlike an absent one.
    const Case cases[] = {
        {std::nullopt, 4096, 10, std::nullopt, 10},
        {"  a\tb\n", 4096, 10, "a b", 7},
        {"a\u200Eb", 4096, 10, "ab", 8},
        {"abc", 4096, 3, "abc", 0},
        {"abcd", 4096, 3, std::nullopt, 3},
        {"\u00e9\u00e9", 2, 4, "\u00e9\u00e9", 0},         // two characters, four bytes
        {"\u00e9\u00e9\u00e9", 2, 100, std::nullopt, 100},  // one character too many
        {"", 4096, 0, "", 0},
    };
    for (const auto& c : cases) {
        Bytes budget(c.budget);
        EXPECT_EQ(RepoFindingEvidence::boundedText(c.text, Characters(c.maxCharacters), budget), c.result)
            << c.text.value_or("<absent>");
        EXPECT_EQ(budget, Bytes(c.left)) << c.text.value_or("<absent>");
    }
}

TEST(RepoFindingEvidence, BoundedRelativePathAcceptsOnlyPlainRelativeNames) {
    // Paths with outer spaces, control characters or a direction mark are refused, not cleaned as
    // `boundedText` would do, since a changed path would name another file.
    const char* refused[] = {
        "", "a//b", "./a", "a/./b", "a/..", "../a", ".", "..", "/etc/passwd", "~/x", "~x", "a\\b", "c:x", "a:",
        "a/", " a", "a ", "a\tb", "a\nb", "a\u202Eb",
    };
    for (const char* path : refused) {
        Bytes budget(4096);
        EXPECT_FALSE(RepoFindingEvidence::boundedRelativePath(std::string(path), budget)) << path;
        EXPECT_EQ(budget, Bytes(4096)) << path;
    }
    Bytes none(4096);
    EXPECT_FALSE(RepoFindingEvidence::boundedRelativePath(std::nullopt, none));

    struct Fits {
        std::string path;
        std::int64_t budget;
        bool kept;
    };
    // Dots inside a longer name are fine; only a whole piece of "." or ".." is refused. The
    // lockfile name has 17 bytes and misses its budget by one, while the accented path takes 8 of
    // its 9.
    const Fits fits[] = {
        {"src/app/index.js", 100, true}, {"a", 1, true}, {"a.b/..c/d..", 11, true},
        {"package-lock.json", 16, false}, {"d\u00e9j\u00e0/x", 9, true},
    };
    for (const auto& f : fits) {
        Bytes budget(f.budget);
        const auto kept = RepoFindingEvidence::boundedRelativePath(f.path, budget);
        EXPECT_EQ(kept.has_value(), f.kept) << f.path;
        EXPECT_EQ(budget, f.kept ? Bytes(f.budget - static_cast<std::int64_t>(f.path.size())) : Bytes(f.budget));
        if (kept) {
            EXPECT_EQ(*kept, f.path);
        }
    }
}

TEST(RepoFindingEvidence, TextsCompareAndHashUnderCanonicalEquivalence) {
    const auto composed = RepoFindingEvidence::make({.ruleID = "caf\u00e9", .reason = "x", .snippet = "\u00e9"});
    const auto decomposed = RepoFindingEvidence::make({.ruleID = "cafe\u0301", .reason = "x", .snippet = "e\u0301"});
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<RepoFindingEvidence>{}(composed), std::hash<RepoFindingEvidence>{}(decomposed));

    // Every field takes part; an absent optional differs from a present one.
    const RepoFindingEvidence base = RepoFindingEvidence::make({.ruleID = "r", .reason = "x", .line = 2, .rulesVersion = 1});
    // The copies are changed directly, without going back through `make`. An empty snippet has to
    // differ from an absent one.
    std::vector<RepoFindingEvidence> variants(8, base);
    variants[0].ruleID = "s";
    variants[1].reason = "y";
    variants[2].line.reset();
    variants[3].column = 1;
    variants[4].snippet = "";
    variants[5].rulesVersion = 2;
    variants[6].contextWithheldForSecret = true;
    variants[7].release = OrderedJson::object();
    for (const auto& v : variants) EXPECT_NE(v, base) << v.toJson().dump();
}

}  // namespace
}  // namespace tarnu
