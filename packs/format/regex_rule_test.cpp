/*
 * Table-driven tests for the rule-file parser and the pattern checker, followed by short checks of
 * rule names and UTF-8 validation. One helper runs a single pattern, another a whole file; both
 * turn a thrown PackError into text and a pass into "", so a table row is just an input and the
 * string it must yield. The rows therefore pin wording, error code and byte offset together, and
 * rewording a message in the checker means updating them. The standard limits apply except in one
 * test, which sets its own nesting bound.
 */
#include <gtest/gtest.h>

#include "packs/format/pack_error.h"
#include "packs/format/pack_text.h"
#include "packs/format/regex_rule.h"

namespace tarnu {
namespace {

// "" when the pattern passes, else "<code> <detail>".
std::string judge(std::string_view pattern) {
    try {
        RegexRule::checkPattern(pattern, "rules/a.regex:1", PackLimits::standard());
        return "";
    } catch (const PackError& e) {
        // The place must come back exactly as passed in. A mismatch is recorded without stopping,
        // so the row's own comparison still runs.
        EXPECT_EQ(e.where(), "rules/a.regex:1");
        return std::string(toString(e.code())) + " " + e.detail();
    }
}

// Two levels of "(?:" and ")" give "(?:(?:a))". The "a" in the middle keeps the pattern from
// matching the empty string, so a row's outcome depends on depth alone.
std::string nested(std::string_view open, std::string_view close, int levels) {
    std::string out;
    for (int i = 0; i < levels; ++i) out += open;
    out += "a";
    for (int i = 0; i < levels; ++i) out += close;
    return out;
}

// Offsets follow the kind of refusal. A bad group is named at its parenthesis, a bad hex escape
// just after its letter (4 in "ab\x{123456789}"), and a group or class left open at the pattern's
// end (2 for "[a"). The non-ASCII and empty-match refusals carry no offset.
TEST(RegexPattern, RefusalTable) {
    const std::string empty = "malformedRule matches the empty string, so it fires on every view";
    // Ends just before the number, so each row appends its own offset.
    const std::string nothing = "malformedRule repetition with nothing to repeat at offset ";
    // The nesting rows show one count shared by groups and classes: 32 levels pass, and so does
    // neither kind once a 33rd is added. The 33rd "(?:" starts at 32 * 3 = 96 and is named there,
    // while a class is named one past its bracket: the 33rd "[" sits at 32 and is reported as 33.
    // With one group outside, the 32nd bracket is already too deep, at 3 + 31 + 1 = 35.
    const struct {
        std::string pattern;
        std::string expected;
    } cases[] = {
        {"(abc)", "malformedRule capturing group; use (?:...) at offset 0"},
        {"(", "malformedRule capturing group; use (?:...) at offset 0"},
        {"(?:abc)", ""},
        {"(?i)abc", ""},
        {"(?ims-RU:abc)", ""},
        {"(?x)abc", "malformedRule x flag at offset 0"},
        {"(?-x)abc", ""},
        {"(?P<n>a)", "malformedRule named or unknown group at offset 0"},
        {"(?=a)", "malformedRule named or unknown group at offset 0"},
        {"a(?>b)", "malformedRule named or unknown group at offset 1"},
        {"(?u)a", "malformedRule inline (?u) at offset 0"},
        {"(?-u)a", ""},
        {"(?i", "malformedRule unclosed group at offset 0"},
        {"\\x41", ""},
        {"\\x{41}", ""},
        {"\\x4", "malformedRule malformed hex escape at offset 2"},
        {"\\x41B", "malformedRule malformed hex escape at offset 2"},
        {"\\x{41}B", ""},
        {"\\x{}", "malformedRule malformed hex escape at offset 2"},
        {"\\x{41", "malformedRule malformed hex escape at offset 2"},
        {"\\x{110000}", "malformedRule malformed hex escape at offset 2"},
        {"\\u{D800}", "malformedRule malformed hex escape at offset 2"},
        {"\\u00e9", ""},
        {"\\U0010FFFF", ""},
        {"\\U00110000", "malformedRule malformed hex escape at offset 2"},
        {"ab\\x{123456789}", "malformedRule malformed hex escape at offset 4"},
        {"\\b{start}x", ""},
        {"x\\b{end-half}", ""},
        {"\\b{begin}x", "malformedRule unknown word boundary at offset 2"},
        {"\\b{start", "malformedRule unknown word boundary at offset 2"},
        {"\\b{", "malformedRule unclosed \\b{ at offset 2"},
        {"\\b{2}x", ""},
        {"\\p{L}", "malformedRule Unicode class at offset 0"},
        {"a\\P{L}", "malformedRule Unicode class at offset 1"},
        {"a\\", "malformedRule trailing backslash at offset 1"},
        {"[[:alpha:]]+", ""},
        {"[[:^digit:]x]", ""},
        {"[[:foo:]]", ""},
        {"[]a]", ""},
        {"[^]a]", ""},
        {"[(|*{]", ""},
        {"[a", "malformedRule unbalanced group or class at offset 2"},
        {"(?:a", "malformedRule unbalanced group or class at offset 4"},
        {"a)", "malformedRule unbalanced ) at offset 1"},
        {"a{1001}", "malformedRule repetition over 1000 at offset 1"},
        {"a{1,99999999999999999999}", "malformedRule repetition over 1000 at offset 1"},
        {"a{1000}", ""},
        {"a{2,1}", "malformedRule malformed repetition at offset 1"},
        {"a{,3}", "malformedRule malformed repetition at offset 1"},
        {"a{2", "malformedRule malformed repetition at offset 1"},
        {"a{2x}", "malformedRule malformed repetition at offset 1"},
        {"a{2,}", ""},
        {"*a", nothing + "0"},
        {"a|*b", nothing + "2"},
        {"{2}", nothing + "0"},
        {"(?:*a)", nothing + "3"},
        {"(?i)*a", nothing + "4"},
        {"a++", ""},
        {"a+?", ""},
        {"a*", empty},
        {"a*?", empty},
        {"a?", empty},
        {"a{0,3}", empty},
        {"a|", empty},
        {"|a", empty},
        {"(?:)", empty},
        {"(?:a|)", empty},
        {"(?i)", empty},
        {"^", empty},
        {"^$", empty},
        {"\\b", empty},
        {"\\b{2}", empty},
        {"\\A\\z\\B\\<\\>", empty},
        {"x*|y", empty},
        {"a+", ""},
        {"x*y", ""},
        {"[a]", ""},
        {"[a]*b", ""},
        {"(?:a|b)+", ""},
        {"^\\x00", ""},
        {"\\1", ""},
        {"\\.", ""},
        {"a\tb", "malformedRule printable ASCII only; use \\x escapes"},
        {"a\x7f", "malformedRule printable ASCII only; use \\x escapes"},
        {"caf\xc3\xa9", "malformedRule printable ASCII only; use \\x escapes"},
        {nested("(?:", ")", 32), ""},
        {nested("(?:", ")", 33), "malformedRule nesting over 32 at offset 96"},
        {nested("[", "]", 32), ""},
        {nested("[", "]", 33), "malformedRule nesting over 32 at offset 33"},
        {"(?:" + nested("[", "]", 32) + ")", "malformedRule nesting over 32 at offset 35"},
    };
    for (const auto& c : cases) EXPECT_EQ(judge(c.pattern), c.expected) << c.pattern;
}

TEST(RegexPattern, NestingLimitComesFromTheLimits) {
    PackLimits limits;
    limits.regexNesting = 2;
    // Two levels under a limit of two: the bound is inclusive.
    EXPECT_NO_THROW(RegexRule::checkPattern("(?:(?:a))", "w", limits));
    try {
        RegexRule::checkPattern("(?:(?:(?:a)))", "w", limits);
        // Reached only when nothing was thrown; without it an accepted pattern would let the test
        // pass.
        FAIL();
    } catch (const PackError& e) {
        // The third group opens after two three-byte openers, hence 6, and the message quotes the
        // limit passed in.
        EXPECT_EQ(e.detail(), "nesting over 2 at offset 6");
    }
}

// Unlike the pattern helper, this compares the full description, so the place with its line number
// is checked too.
std::string parseRefusal(std::string_view file) {
    try {
        RegexRule::parse(file, "rules/a.regex", PackLimits::standard());
        return "";
    } catch (const PackError& e) {
        return e.description();
    }
}

TEST(RegexRuleFile, Lines) {
    EXPECT_EQ(RegexRule::parse(std::string_view("# note\n\nr1\tabc"), "rules/a.regex", PackLimits::standard()),
              (std::vector<RegexRule>{{"r1", "abc"}}));
}

TEST(RegexRuleFile, RefusalTable) {
    // One byte over the longest pattern accepted; the last row of the table holds the 2048-byte
    // one that passes.
    const std::string big(2049, 'a');
    const struct {
        std::string file;
        std::string expected;
    } cases[] = {
        {"r1\tabc\r\n", "rules/a.regex:1: malformedRule (CR byte; lines end with LF only)"},
        {"a\tb\nc\td\ne\tf\r", "rules/a.regex:3: malformedRule (CR byte; lines end with LF only)"},
        {"r1\t\xff", "rules/a.regex: malformedRule (not UTF-8)"},
        {"# note\n\nbad", "rules/a.regex:3: malformedRule (expected rule<TAB>pattern)"},
        {"r1 abc", "rules/a.regex:1: malformedRule (expected rule<TAB>pattern)"},
        {"r1\t", "rules/a.regex:1: oversized (pattern is 1...2048 bytes)"},
        {"r1\tabc\nr2\t" + big, "rules/a.regex:2: oversized (pattern is 1...2048 bytes)"},
        {"r1\ta\tb", "rules/a.regex:1: malformedRule (printable ASCII only; use \\x escapes)"},
        {"r1\t(a)\nr2\t(b)", "rules/a.regex:1: malformedRule (capturing group; use (?:...) at offset 0)"},
        {"\n\n\nr1\ta*", "rules/a.regex:4: malformedRule (matches the empty string, so it fires on every view)"},
        {"", ""},
        {"# only\n#\n", ""},
        {"r1\t" + std::string(2048, 'a') + "\n", ""},
    };
    // The label is cut to 40 bytes because some rows hold patterns of 2048 bytes or more.
    for (const auto& c : cases) EXPECT_EQ(parseRefusal(c.file), c.expected) << c.file.substr(0, 40);
}

TEST(RegexRuleFile, RulesInLineOrderWithTheirText) {
    const auto rules =
        RegexRule::parse(std::string_view("zeta\t\\x41+\n#\nalpha\t(?i)ab\n\nbad name!\tq\n"), "rules/a.regex",
                         PackLimits::standard());
    // File order is kept, not sorted; the escape stays as written rather than decoded, and a name
    // with a space and "!" goes through.
    EXPECT_EQ(rules, (std::vector<RegexRule>{{"zeta", "\\x41+"}, {"alpha", "(?i)ab"}, {"bad name!", "q"}}));
}

// Hyphens may stand inside a name but not at either end, and 40 characters is the longest
// accepted.
TEST(PackNames, RuleNames) {
    EXPECT_TRUE(PackNames::isRule("rule-1"));
    EXPECT_TRUE(PackNames::isRule(std::string(40, 'a')));
    EXPECT_FALSE(PackNames::isRule("-rule"));
    EXPECT_FALSE(PackNames::isRule("rule-"));
    EXPECT_FALSE(PackNames::isRule("Rule"));
    EXPECT_FALSE(PackNames::isRule(std::string(41, 'a')));
    EXPECT_FALSE(PackNames::isRule(""));
}

TEST(PackText, ValidUTF8) {
    // The second character is U+FFFD itself, which is valid text when properly encoded and must
    // not be taken for a decoding failure.
    EXPECT_TRUE(PackText::isValidUTF8(std::string_view("caf\xc3\xa9 \xef\xbf\xbd")));
    EXPECT_FALSE(PackText::isValidUTF8(std::string_view("\xc3")));
    // These two bytes would spell "/", which has a one-byte form.
    EXPECT_FALSE(PackText::isValidUTF8(std::string_view("\xc0\xaf")));          // overlong
    EXPECT_FALSE(PackText::isValidUTF8(std::string_view("\xed\xa0\x80")));      // surrogate
    EXPECT_FALSE(PackText::isValidUTF8(std::string_view("\xf4\x90\x80\x80")));  // above U+10FFFF
}

}  // namespace
}  // namespace tarnu
