/*
 * Checks the folding of hits, the text form and order of the levels, and the comparison of
 * verdicts. The folding cases run from one table that gives each input with its exact expected
 * list, so a wrong order fails just as a wrong hit does.
 */
#include "rules/analysis/paste_verdict.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using C = RuleConcept;
using R = RiskLevel;

// Leaves the other fields at their defaults, so two hits made here can differ only in concept,
// risk and range.
PasteHit hit(C concept_, R risk, std::optional<PasteHit::Range> range = std::nullopt) {
    return PasteHit{.concept_ = concept_, .risk = risk, .range = range};
}

TEST(CollapsedHits, FoldsOneHitPerConceptAndSortsByRisk) {
    struct Case {
        const char* name;
        std::vector<PasteHit> input;
        std::vector<PasteHit> expected;
    };
    // The two ranges differ, so the case in which both hits have one can tell which of them was
    // kept.
    const PasteHit::Range r1{0, 4}, r2{5, 9};
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"higher risk replaces in place",
         {hit(C::downloadAndRun, R::medium), hit(C::background, R::medium), hit(C::downloadAndRun, R::high)},
         {hit(C::downloadAndRun, R::high), hit(C::background, R::medium)}},
        {"equal risk: a range wins over none", {hit(C::obfuscated, R::medium), hit(C::obfuscated, R::medium, r1)},
         {hit(C::obfuscated, R::medium, r1)}},
        {"equal risk, both ranged: the first stays",
         {hit(C::obfuscated, R::medium, r1), hit(C::obfuscated, R::medium, r2)}, {hit(C::obfuscated, R::medium, r1)}},
        {"lower risk never replaces", {hit(C::obfuscated, R::high), hit(C::obfuscated, R::low, r1)},
         {hit(C::obfuscated, R::high)}},
        {"stable by risk, highest first",
         {hit(C::appleScript, R::medium), hit(C::reverseShell, R::high), hit(C::background, R::medium)},
         {hit(C::reverseShell, R::high), hit(C::appleScript, R::medium), hit(C::background, R::medium)}},
        {"replacement keeps the first place among equals",
         {hit(C::appleScript, R::low), hit(C::background, R::medium), hit(C::appleScript, R::medium)},
         {hit(C::appleScript, R::medium), hit(C::background, R::medium)}},
    };
    for (const Case& c : cases) EXPECT_EQ(collapsedHits(c.input), c.expected) << c.name;
}

TEST(PasteVerdictLevel, RawValuesBothWays) {
    for (auto level : {PasteVerdict::Level::ok, PasteVerdict::Level::caution, PasteVerdict::Level::hold})
        EXPECT_EQ(parsePasteLevel(toString(level)), level);
    // None of these equals a raw value exactly: they differ by case, a trailing blank or a letter,
    // or are empty.
    for (const char* bad : {"Hold", "", "OK", "hold ", "held"}) EXPECT_EQ(parsePasteLevel(bad), std::nullopt) << bad;
    EXPECT_LT(severity(PasteVerdict::Level::ok), severity(PasteVerdict::Level::caution));
    EXPECT_LT(severity(PasteVerdict::Level::caution), severity(PasteVerdict::Level::hold));
    // The more severe level is the first argument here and the second in the next call, so a
    // result that merely follows the position fails.
    EXPECT_EQ(moreSevere(PasteVerdict::Level::hold, PasteVerdict::Level::caution), PasteVerdict::Level::hold);
    EXPECT_EQ(moreSevere(PasteVerdict::Level::ok, PasteVerdict::Level::caution), PasteVerdict::Level::caution);
}

TEST(PasteVerdict, EqualityIsFieldWise) {
    EXPECT_EQ(PasteVerdict::ok, (PasteVerdict{.level = PasteVerdict::Level::ok}));
    const PasteVerdict ab{.level = PasteVerdict::Level::caution, .hosts = {"a.example", "b.example"}};
    PasteVerdict ba = ab;
    // The same two hosts in another order make a different verdict, because vectors are compared
    // element by element.
    std::swap(ba.hosts[0], ba.hosts[1]);
    EXPECT_NE(ab, ba);
    PasteVerdict reasoned = ab;
    reasoned.incompleteReason = AnalysisIncomplete::Reason::workBudget;
    EXPECT_NE(ab, reasoned);
}

}  // namespace
}  // namespace tarnu
