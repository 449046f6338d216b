/*
 * Checks the paste helpers against small word lists, with a budget double that records what each
 * template charges. The budget tests compare exact byte totals and then set the allowance just
 * short of a chosen charge, to pin where the work stops and what is kept. A budget carries its
 * spent count and its refusal from call to call, so each check starts with a new one.
 */
#include "rules/engine/paste_command_helpers.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnu {
namespace {

// Counts charges and refuses, for good, once the allowance is used up.
struct CountingBudget {
    std::int64_t allowance = std::numeric_limits<std::int64_t>::max();
    std::int64_t spent = 0;
    bool exhausted = false;

    bool spend(std::int64_t bytes, std::int64_t steps) {
        EXPECT_EQ(steps, 0);
        // A charge that lands exactly on the allowance passes, and a refused one is not added to
        // spent. The flag is needed because a later smaller charge, or spend(0, 0), could
        // otherwise still fit.
        if (exhausted || spent + bytes > allowance) {
            exhausted = true;
            return false;
        }
        spent += bytes;
        return true;
    }
};

using Words = std::vector<std::string>;

TEST(PasteCommandHelpers, PrintedTextDropsShortOptions) {
    struct Case {
        Words args;
        std::optional<std::string> printed;
    };
    // The limit of three characters counts the dash: "-ab" is dropped and "-abc" is kept. An empty
    // argument is kept too, so a space follows it, and no arguments give an empty string rather
    // than none.
    const Case cases[] = {
        {{"-n", "hello", "world"}, "hello world"},
        {{"--", "-ab", "x"}, "x"},
        {{"-abc", "x"}, "-abc x"},
        {{"--long", "x"}, "--long x"},
        {{"-é", "x"}, "x"},
        {{}, ""},
        {{"-e"}, ""},
        {{"", "a"}, " a"},
    };
    for (const auto& c : cases) {
        CountingBudget budget;
        EXPECT_EQ(PasteCommandHelpers::printedText(c.args, budget), c.printed);
    }
    // Each argument once, each kept argument again, one per separating space.
    CountingBudget budget;
    PasteCommandHelpers::printedText({"-n", "ab", "cde"}, budget);
    EXPECT_EQ(budget.spent, 2 + 2 + 3 + 2 + 1 + 3);
    CountingBudget empty;
    PasteCommandHelpers::printedText({"", "-n"}, empty);
    // The empty argument costs 1 for the walk and 0 for its text; "-n" costs 2 and is then
    // dropped.
    EXPECT_EQ(empty.spent, 1 + 0 + 2);
}

TEST(PasteCommandHelpers, PrintedTextNeedsALiveBudget) {
    // The flag has to be set by hand: with nothing spent, an allowance of 0 still grants spend(0,
    // 0).
    CountingBudget dead{.allowance = 0, .spent = 0, .exhausted = true};
    EXPECT_EQ(PasteCommandHelpers::printedText({"a"}, dead), std::nullopt);
    // "abc" costs 3 for the walk and 3 for its text, so the second charge would reach 6 and is
    // refused; no partial text comes back.
    CountingBudget small{.allowance = 5};
    EXPECT_EQ(PasteCommandHelpers::printedText({"abc", "def"}, small), std::nullopt);
}

TEST(PasteCommandHelpers, FindExecCommandsQuoteEachWord) {
    CountingBudget budget;
    EXPECT_EQ(PasteCommandHelpers::findExecCommands(
                  {"find", ".", "-name", "*.sh", "-exec", "sh", "-c", "echo it's", ";", "-print"}, budget),
              (Words{"'sh' '-c' 'echo it'\\''s'"}));
    CountingBudget two;
    EXPECT_EQ(PasteCommandHelpers::findExecCommands({"find", "-exec", "rm", "{}", "+", "-okdir", "cat", "{}", ";"}, two),
              (Words{"'rm' '{}'", "'cat' '{}'"}));
    CountingBudget bare;
    // An action with no words before its terminator, or at the end of the list, still yields a
    // command, an empty one.
    EXPECT_EQ(PasteCommandHelpers::findExecCommands({"find", "-exec", ";", "-ok"}, bare), (Words{"", ""}));
    CountingBudget other;
    EXPECT_EQ(PasteCommandHelpers::findExecCommands({"find", "-execx", "a", ";"}, other), Words{});
}

TEST(PasteCommandHelpers, FindExecCommandsChargeAndStopWhole) {
    const Words words = {"find", "-exec", "a'b", "c", ";", "-exec", "d", ";"};
    CountingBudget budget;
    PasteCommandHelpers::findExecCommands(words, budget);
    // Walk: find 4, -exec 5; command words a'b: 3 + 2 + 3 + 3, c: 1 + 1 + 2 + 1;
    // walk again: -exec 5; d: 1 + 2 + 1.
    const std::int64_t total = 4 + 5 + (3 + 2 + 3 + 3) + (1 + 1 + 2 + 1) + 5 + (1 + 2 + 1);
    // The terminators cost nothing, because the walk jumps past them. The total is 34.
    EXPECT_EQ(budget.spent, total);
    // Running out inside the second action keeps only the first command.
    CountingBudget shortOne{.allowance = total - 1};
    // With 33 allowed, the last byte of "d" is the charge that fails, so the second command is
    // never added.
    EXPECT_EQ(PasteCommandHelpers::findExecCommands(words, shortOne), (Words{"'a'\\''b' 'c'"}));
    // These 12 bytes cover the walk and the first charge for a'b; the 2 for its quotes are
    // refused.
    CountingBudget shorter{.allowance = 4 + 5 + 3};
    EXPECT_EQ(PasteCommandHelpers::findExecCommands(words, shorter), Words{});
}

TEST(PasteCommandHelpers, HereStringTexts) {
    struct Case {
        Words words;
        Words texts;
    };
    // A word taken as the text of a bare "<<<" is still walked afterwards, so "<<<x" gives both
    // itself and "x". Letters before the arrows rule a word out, and a bare "<<<" at the end gives
    // nothing.
    const Case cases[] = {
        {{"cat", "<<<hello"}, {"hello"}},
        {{"cat", "0<<<hello"}, {"hello"}},
        {{"cat", "<<<", "next"}, {"next"}},
        {{"cat", "<<<", "<<<x"}, {"<<<x", "x"}},
        {{"cat", "a<<<hello"}, {}},
        {{"cat", "<<<"}, {}},
        {{"cat", "hello"}, {}},
    };
    for (const auto& c : cases) {
        CountingBudget budget;
        EXPECT_EQ(PasteCommandHelpers::hereStringTexts(c.words, budget), c.texts);
    }
    // Pays for walking "cat" and "<<<hello" but not for the 5 bytes of "hello", so the call
    // returns before it reaches "<<<x".
    CountingBudget small{.allowance = 3 + 8};
    EXPECT_EQ(PasteCommandHelpers::hereStringTexts({"cat", "<<<hello", "<<<x"}, small), Words{});
}

TEST(PasteCommandHelpers, TextPredicates) {
    EXPECT_TRUE(PasteCommandHelpers::containsQuoting("a\"b"));
    EXPECT_TRUE(PasteCommandHelpers::containsQuoting("it's"));
    EXPECT_TRUE(PasteCommandHelpers::containsQuoting("a\\b"));
    // The combining accent joins the apostrophe into one character, which no longer equals a bare
    // apostrophe.
    EXPECT_FALSE(PasteCommandHelpers::containsQuoting("'\u0301"));
    EXPECT_FALSE(PasteCommandHelpers::containsQuoting("plain"));
    EXPECT_TRUE(PasteCommandHelpers::containsControlCharacter("a\x1b[0m"));
    // The length is given because a plain literal would end at the zero byte.
    EXPECT_TRUE(PasteCommandHelpers::containsControlCharacter(std::string("a\0b", 3)));
    EXPECT_FALSE(PasteCommandHelpers::containsControlCharacter("a\tb\nc\rd\x7f"));
}

TEST(PasteCommandHelpers, Conversions) {
    EXPECT_EQ(PasteCommandHelpers::hostsOf({"https://A.example:8/x", "b.example"}), (Words{"a.example", "b.example"}));

    const TextRule rule("r", RuleConcept::reverseShell, "x", {.script = RiskLevel::high});
    const std::vector<RuleHit> hits = {
        {rule, RiskLevel::medium, Utf16Range{Utf16Units(1), Utf16Units(2)}},
        {rule, RiskLevel::high, Utf16Range{Utf16Units(3), Utf16Units(10)}},
        {rule, RiskLevel::low, Utf16Range{Utf16Units(9), Utf16Units(0)}},
    };
    const std::vector<std::int64_t> offsets = {0, 1, 1, 2, 3};  // a pair of units at position 1
    // The first hit covers positions 1 to 3, which map to 1 and 2. The second ends at 13, clamped
    // to the last entry, 3; the third lies wholly past the end and becomes the empty range 3 to 3.
    const auto converted = PasteCommandHelpers::pasteHits(hits, offsets);
    ASSERT_EQ(converted.size(), 3u);
    EXPECT_EQ(converted[0], (PasteHit{RuleConcept::reverseShell, RiskLevel::medium, PasteHit::Range{1, 2}, std::nullopt}));
    EXPECT_EQ(converted[1].range, (PasteHit::Range{2, 3}));
    EXPECT_EQ(converted[2].range, (PasteHit::Range{3, 3}));
    // With a single entry every position clamps to index 0.
    EXPECT_EQ(PasteCommandHelpers::pasteHits(hits, {7})[1].range, (PasteHit::Range{7, 7}));

    EXPECT_EQ(PasteCommandHelpers::stageTexts({ShellScanStage{.text = "a b"}, ShellScanStage{.text = "c"}}),
              (Words{"a b", "c"}));
    const PasteHit ranged{RuleConcept::mountsImage, RiskLevel::high, PasteHit::Range{1, 4}, "hdiutil"};
    EXPECT_EQ(PasteCommandHelpers::withoutRanges({ranged}),
              (std::vector<PasteHit>{{RuleConcept::mountsImage, RiskLevel::high, std::nullopt, "hdiutil"}}));
}

}  // namespace
}  // namespace tarnu
