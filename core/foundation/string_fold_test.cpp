#include "core/foundation/string_fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnu::StringFold {
namespace {

TEST(StringFoldTest, OptionsAreIndependent) {
    struct Case {
        std::string input;
        Options options;
        std::string expected;
    };
    const Options caseOnly{.caseInsensitive = true};
    const Options diacritics{.diacriticInsensitive = true};
    const Options width{.widthInsensitive = true};
    const std::vector<Case> cases = {
        {"\u00C9cole", caseOnly, "\u00E9cole"},
        {"\u00C9cole", diacritics, "Ecole"},
        {"E\u0301cole", diacritics, "Ecole"},
        {"H\u1EE2P \u0111\u1ED3ng", diacritics, "HOP \u0111ong"},  // the stroked d has no mark to drop
        {"\uFF21\uFF42\uFF43", width, "Abc"},
        {"\uFF76\uFF9E", width, "\u30AB\u3099"},   // half-width katakana and its voicing mark
        {"\uFF76\uFF9E", {.diacriticInsensitive = true, .widthInsensitive = true}, "\u30AC"},  // composed again
        {"\uFF21", caseOnly, "\uFF41"},
        {"\u2460", width, "\u2460"},  // circled digits are not width forms
        {"\u00C5\uFF21", {true, true, true}, "aa"},
        {"\xFFx", caseOnly, "\uFFFDx"},
    };
    for (const Case& c : cases) EXPECT_EQ(fold(c.input, c.options), c.expected) << c.input;
}

}  // namespace
}  // namespace tarnu::StringFold
