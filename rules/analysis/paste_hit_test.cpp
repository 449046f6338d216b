#include "rules/analysis/paste_hit.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

TEST(PasteHit, ComparesFieldByField) {
    const PasteHit a{.concept_ = RuleConcept::downloadAndRun, .risk = RiskLevel::high,
                     .range = PasteHit::Range{0, 4}, .command = "sh"};
    PasteHit b = a;
    EXPECT_EQ(a, b);
    b.range = PasteHit::Range{0, 5};
    EXPECT_NE(a, b);
    b = a;
    b.command.reset();
    EXPECT_NE(a, b);
    EXPECT_EQ((ShellGrammarResult{.hits = {a}, .incompleteReason = AnalysisIncomplete::Reason::workBudget}),
              (ShellGrammarResult{.hits = {a}, .incompleteReason = AnalysisIncomplete::Reason::workBudget}));
    EXPECT_NE(ShellGrammarResult{.hits = {a}}, ShellGrammarResult{});
}

TEST(PasteHit, ByteTests) {
    struct Case {
        std::string text;
        bool glob;
        bool blank;
        bool greekOrCyrillic;
    };
    const std::vector<Case> cases{
        {"", false, false, false},
        {"abc", false, false, false},
        {"a*b", true, false, false},
        {"a?", true, false, false},
        {"[x]", true, false, false},
        {"{a,b}", true, false, false},
        {"a b", false, true, false},
        {"a\tb", false, true, false},
        {"a\nb", false, true, false},
        {"a\rb", false, false, false},
        {"a\xC2\xA0" "b", false, false, false},    // no-break space is not a blank here
        {"\xCD\xB0", false, false, true},          // U+0370, first of the range
        {"\xCD\xAF", false, false, false},         // U+036F, just below it
        {"\xD3\xBF", false, false, true},          // U+04FF, last of the range
        {"\xD4\x80", false, false, false},         // U+0500, just above it
        {"curl \xD1\x81url", false, true, true},   // Cyrillic "с" in a word
        {"\xCE", false, false, false},             // a lone lead byte decodes to U+FFFD
        {"\xCE" "a", false, false, false},
        {"\xE2\x80\xCE\xB1", false, false, true},  // a broken sequence, then U+03B1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hasGlobCharacter(c.text), c.glob) << c.text;
        EXPECT_EQ(hasBlankOrNewline(c.text), c.blank) << c.text;
        EXPECT_EQ(hasGreekOrCyrillic(c.text), c.greekOrCyrillic) << c.text;
    }
}

}  // namespace
}  // namespace tarnu
