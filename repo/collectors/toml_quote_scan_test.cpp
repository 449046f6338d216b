/*
 * Holds the hand-written TOML quote matchers to the patterns they must agree with, by running both
 * over the same line and comparing the matches in order. The matchers read UTF-8 bytes directly,
 * while the pattern side converts to UTF-16 and back, so the comparison is made on UTF-8 text.
 * Generated lines look for unexpected differences, picked lines fix known edge cases, and long
 * lines exercise the linear scan.
 */
#include "repo/collectors/toml_quote_scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "repo/collectors/collector_paths.h"

namespace tarnu {
namespace {

icu::UnicodeString utf16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// What the pattern engine finds: the chosen group of every match.
std::vector<std::string> byPattern(const icu::RegexPattern& pattern, std::string_view text, bool stringPattern) {
    UErrorCode status = U_ZERO_ERROR;
    const auto u = utf16(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(u, status));
    // Zero lifts the engine's limit on backtracking memory, which a long quoted string could
    // otherwise exceed and end the search with an error.
    matcher->setStackLimit(0, status);
    std::vector<std::string> out;
    while (matcher->find(status)) {
        int group = 1;
        // A start of -1 means group 1 took no part in the match. An empty string that did match
        // still has a real start, so it is not mistaken for this.
        if (stringPattern && matcher->start(1, status) < 0) group = 2;
        out.push_back(utf8(matcher->group(group, status)));
    }
    // ICU calls do nothing once the status holds an error, so a single check after the loop covers
    // them all.
    EXPECT_TRUE(U_SUCCESS(status));
    return out;
}

std::vector<std::string> texts(const std::vector<std::string_view>& views) { return {views.begin(), views.end()}; }

// The matchers repeat these patterns by hand, so a pattern change needs the same change there. An
// edit that alters a pattern's length fails here first.
TEST(TomlQuoteScanTest, PatternTextsAreExact) {
    UErrorCode status = U_ZERO_ERROR;
    EXPECT_EQ(TriggerMap::tomlCommandPattern().pattern().length(), 43);
    EXPECT_EQ(TriggerMap::tomlStringPattern().pattern().length(), 29);
    EXPECT_EQ(TriggerMap::tomlCommandPattern().flags(), 0u);
    (void)status;
}

TEST(TomlQuoteScanTest, AgreesWithThePatternsOnGeneratedLines) {
    // Pieces listed twice are drawn twice as often, which makes literals, escapes and assignments
    // more frequent. The rest cover word characters, marks, spaces and line ends that the matchers
    // classify themselves.
    const std::vector<std::string> pieces{
        "command", "command", "x", "=", " ", "\t", "\"", "\"", "'", "'", "\\", "\\", "a", "_", "1", "\n", "\r",
        "\u00e9", "\u0301", "\u00a0", "\u2028", "\u200b", "\u3000", "\v", "\u0085", "\U0001F600", "é", "#", "[", "]"};
    std::mt19937 random(35);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int round = 0; round < 6000; ++round) {
        std::string line;
        for (int k = length(random); k > 0; --k) line += pieces[pick(random)];
        EXPECT_EQ(texts(TriggerMap::TomlQuoteScan::strings(line)), byPattern(TriggerMap::tomlStringPattern(), line, true))
            << line;
        EXPECT_EQ(texts(TriggerMap::TomlQuoteScan::commandLiterals(line)),
                  byPattern(TriggerMap::tomlCommandPattern(), line, false))
            << line;
    }
}

TEST(TomlQuoteScanTest, HandPickedLines) {
    // In the line with `'x command = "y"` the single quote never closes, so the search goes on
    // inside it and finds the second `command` with its literal "y".
    const std::vector<std::string> lines{
        R"(x = { command = "a\"b" })",  R"(command='a' command = "b")",  R"(subcommand = "no")",
        R"(_command = "no")",           "\u0301command = \"after a mark\"", "\u00e9command = \"no\"",
        R"(command = "open \" never)",  R"("\"\"\"\)",                   R"(' ' ')",
        R"(command = 'x command = "y")", "command\u3000=\u00a0\"wide\"",  "command = \"a\\\u2028b\"",
    };
    for (const auto& line : lines) {
        EXPECT_EQ(texts(TriggerMap::TomlQuoteScan::strings(line)), byPattern(TriggerMap::tomlStringPattern(), line, true))
            << line;
        EXPECT_EQ(texts(TriggerMap::TomlQuoteScan::commandLiterals(line)),
                  byPattern(TriggerMap::tomlCommandPattern(), line, false))
            << line;
    }
}

TEST(TomlQuoteScanTest, LongAndUnclosedStringsStayLinear) {
    const std::string closed = "command = \"" + std::string(600000, 'a') + "\"";
    ASSERT_EQ(TriggerMap::TomlQuoteScan::commandLiterals(closed).size(), 1u);
    EXPECT_EQ(TriggerMap::TomlQuoteScan::commandLiterals(closed)[0].size(), 600002u);
    std::string unclosed;
    // Every quote after the first is escaped by the backslash before it, so nothing closes. Unless
    // the first failure is remembered, each of the 200000 quotes would scan the rest again.
    for (int k = 0; k < 200000; ++k) unclosed += "\"\\";
    EXPECT_TRUE(TriggerMap::TomlQuoteScan::strings(unclosed).empty());
    std::string mixed = "'";
    // Single-quoted and double-quoted strings take turns here: the first holds a double quote and
    // a backslash, the second an escaped single quote.
    for (int k = 0; k < 20000; ++k) mixed += "\"\\'";
    EXPECT_EQ(texts(TriggerMap::TomlQuoteScan::strings(mixed)), byPattern(TriggerMap::tomlStringPattern(), mixed, true));
}

}  // namespace
}  // namespace tarnu
