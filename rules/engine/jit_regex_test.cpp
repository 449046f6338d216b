/*
 * Runs the same pattern, text and range through the fast enumeration and through ICU alone, and
 * compares the matches they deliver. ICU's answer is the expected value in most checks, so few
 * expected offsets are written out. Because the fast path falls back to ICU silently, equal
 * matches do not show which engine ran; some tests therefore also ask whether a twin exists. The
 * last two tests cover a search with heavy backtracking, and the ways a deadline or the body ends
 * an enumeration early.
 */
#include "rules/engine/jit_regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnu {
namespace {

// A pattern that does not compile is recorded as a failure but does not end the test: the caller
// gets null and has to check it before dereferencing.
CompiledRegex compiled(std::string_view pattern, std::uint32_t flags = 0) {
    auto r = compileRegex(pattern, flags);
    EXPECT_TRUE(r.has_value()) << pattern;
    return r ? *r : nullptr;
}

// Decodes UTF-8, so offsets into the result count UTF-16 units and not bytes: "caf\xC3\xA9" is
// five bytes but four units.
icu::UnicodeString u16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

struct Found {
    std::vector<RegexMatch> matches;
    RegexSearchEnd end;
};

// The body copies each match, since the twin's loop refills one RegexMatch for all its deliveries.
// It leaves the stop flag alone, so the end is never `stopped`.
Found search(bool fast, const icu::RegexPattern& pattern, const icu::UnicodeString& text, Utf16Range range) {
    Found out;
    const auto body = [&](const RegexMatch& m, bool&) { out.matches.push_back(m); };
    out.end = fast ? enumerateMatchesFast(pattern, text, range, body) : enumerateMatchesOnIcu(pattern, text, range, body);
    return out;
}

struct Case {
    std::string_view pattern;
    std::uint32_t flags;
    std::string_view text;
    std::int64_t from = 0;  // the range: [from, to), to < 0 for the end of the text
    std::int64_t to = -1;
};

// Where ICU and PCRE2 differ by default, and what the twin must keep as ICU
// has it: line starts and ends around a carriage return and line feed, `.`
// and \s over vertical tab and form feed, empty matches, the edges of a
// region (look-behind sees before it, nothing sees after it), groups that
// take no part, back references, lazy and possessive repeats.
const std::vector<Case>& semantics() {
    // Literals are split after some hex escapes because an escape takes in all hex digits that
    // follow: "\x0B" joined to "e" would read as one larger number. The cases with a non-zero
    // `from` start just after a line feed, which twinCanSearch requires; in "x import\nimport" the
    // line feed is unit 8 and the range starts at 9.
    static const std::vector<Case> cases = {
        {"^", UREGEX_MULTILINE, "a\r\nb\rc\nd\x0B" "e\x0C" "f\n"},
        {"^\\w", UREGEX_MULTILINE, "a\r\nb\rc\nd\x0B" "e\x0C" "f\n"},
        {"$", UREGEX_MULTILINE, "a\r\nb\rc\nd\x0B" "e\x0C" "f\n"},
        {"\\w$", UREGEX_MULTILINE, "a\r\nb\rc\nd\r\n"},
        {"^[ \\t]{3,}\\S", UREGEX_MULTILINE, "x\n    y\r\n\t\t\tz"},
        {".+", 0, "ab\x0B" "cd\x0C" "ef\rgh\r\nij\nkl"},
        {".+", UREGEX_DOTALL, "ab\x0B" "cd\x0C" "ef\rgh"},
        {"\\s+", 0, "a\x0B\x0C\t\r\n \x1C\x1F" "b"},
        {"[^\\s]+", 0, "a\x0B\x0C\t\r\n \x1C\x1F" "b"},
        {"x*", 0, "axxbx"},
        {"\\b", 0, "ab cd_e9 f"},
        {"\\B", 0, "ab c"},
        {"(?<![^\\r\\n])import", 0, "x import\nimport\r\nimport", 9},
        {"(?<=a)b", 0, "ab\nab", 3},
        {"\\bb", 0, "a\nbb", 2},
        {"b(?=c)", 0, "abc", 0, 2},
        {"b\\b", 0, "abc", 0, 2},
        {"^b", UREGEX_MULTILINE, "a\nb", 2},
        {"(a)|(b)", 0, "ab"},
        {"(\\w+)\\s*=\\s*\\1", 0, "x = x, yy = y, zz = zz"},
        {"\\(.{0,5}?\\)", 0, "f(a)(bbbbbbb)"},
        {"a++b|a+c", 0, "aaac aab"},
        {"(?>a+)b", 0, "aaab"},
        {"EVAL\\s*\\(", UREGEX_CASE_INSENSITIVE, "eval( Eval ( x"},
        {"[\\w$.\\[\\]-]+", 0, "a.b[0]-$x y"},
        {"\\d{2,}", 0, "1 22 333"},
    };
    return cases;
}

TEST(JitRegex, AnswersAsIcu) {
    for (const Case& c : semantics()) {
        const CompiledRegex pattern = compiled(c.pattern, c.flags);
        ASSERT_NE(pattern, nullptr);
        // Without a twin the fast search would run on ICU, and the comparison below would hold ICU
        // against itself.
        EXPECT_NE(jitTwinOf(*pattern), nullptr) << c.pattern;
        const icu::UnicodeString text = u16(c.text);
        const std::int64_t to = c.to < 0 ? text.length() : c.to;
        // The second member is a length, not an end. For "abc" with to = 2 the range covers "ab",
        // so `b(?=c)` finds nothing while `b\b` matches at 1.
        const Utf16Range range{Utf16Units(c.from), Utf16Units(to - c.from)};
        const Found icu = search(false, *pattern, text, range);
        const Found fast = search(true, *pattern, text, range);
        EXPECT_EQ(fast.matches, icu.matches) << c.pattern << " over " << c.text;
        EXPECT_EQ(fast.end, RegexSearchEnd::finished);
    }
}

TEST(JitRegex, PatternsWhoseMeaningDiffersHaveNoTwinAndAnswerAsIcu) {
    const std::vector<std::pair<std::string_view, std::uint32_t>> refused = {
        {"\\p{L}+", 0},        {"\\Qa.b\\E", 0},      {"\\x41", 0},        {"\\u0041", 0},
        {"[[a-z]&&[^b]]", 0},  {"[a-z--b]", 0},       {"[[:alpha:]]", 0},  {"a$", 0},
        {"(?i)a", 0},          {"(?<n>a)\\k<n>", 0},  {"\\Aa", 0},         {"a\\Z", 0},
        {"\\N{LATIN SMALL LETTER A}", 0}, {"(?<=\\ba)b", 0}, {"a", UREGEX_COMMENTS}, {"a", UREGEX_UWORD},
        {"\\h", 0},            {"\\R", 0},            {"\\X", 0},          {"(?<=^a)b", UREGEX_MULTILINE},
    };
    const icu::UnicodeString text = u16("a.b A ab\nb a");
    for (const auto& [source, flags] : refused) {
        auto pattern = compileRegex(source, flags);
        if (!pattern) continue;  // ICU refuses it too
        EXPECT_EQ(jitTwinOf(**pattern), nullptr) << source;
        EXPECT_EQ(search(true, **pattern, text, wholeRange(text)).matches,
                  search(false, **pattern, text, wholeRange(text)).matches)
            << source;
    }
}

TEST(JitRegex, TextsOutsideAsciiAndRangesStartingMidLineAnswerAsIcu) {
    // Word characters, spaces and line ends beyond ASCII, and a region whose
    // start follows a word character, where ICU's opaque bound hides it.
    const CompiledRegex word = compiled("\\b\\w+\\b|\\s+|^.", UREGEX_MULTILINE);
    // Each text turns the twin away for a different reason: the first has units outside ASCII in
    // its range; in the second the unit before the start is "b", not a line end; in the third the
    // range is ASCII, but the check reaches back by the look-behind plus one, 5 - 1 - 1 = 3, where
    // the accented letter stands.
    for (const auto& [text, from] : std::vector<std::pair<std::string, int>>{
             {"caf\xC3\xA9 x\xCC\x81y \xC2\xA0z\xE2\x80\xA8w\xC2\x85v \xC2\xB2", 0},
             {"abc def", 2},
             {"abc\xC3\xA9\ndef", 5},
         }) {
        const icu::UnicodeString u = u16(text);
        const Utf16Range range{Utf16Units(from), Utf16Units(u.length() - from)};
        EXPECT_EQ(search(true, *word, u, range).matches, search(false, *word, u, range).matches) << text;
    }
}

TEST(JitRegex, WorkBeyondTheTwinsLimitGoesOnInIcu) {
    // Exponential backtracking before the one match at the end.
    const CompiledRegex pattern = compiled("(?:a|aa)+c");
    // The ways to split a run into ones and twos grow like Fibonacci numbers (four letters have
    // five), and they all fail for want of a "c". The "b" is unit 26 and the space 27, so the only
    // match starts at 28.
    const icu::UnicodeString text = u16(std::string(26, 'a') + "b ac");
    const Found fast = search(true, *pattern, text, wholeRange(text));
    EXPECT_EQ(fast.end, RegexSearchEnd::finished);
    EXPECT_EQ(fast.matches, search(false, *pattern, text, wholeRange(text)).matches);
    ASSERT_EQ(fast.matches.size(), 1u);
    EXPECT_EQ(fast.matches[0].range, (Utf16Range{Utf16Units(28), Utf16Units(2)}));
}

TEST(JitRegex, TheDeadlineStopsTheTwinAndTheBodyStopsTheEnumeration) {
    const CompiledRegex pattern = compiled("x");
    const icu::UnicodeString text = u16(std::string(20000, 'x'));
    ManualClock clock(Instant(std::chrono::seconds(10)));
    {
        // The clock already reads 10 against a deadline of 5. The loop reads it before its first
        // search, so no match is delivered.
        const RegexDeadline::ScopedDeadline bound(Instant(std::chrono::seconds(5)), clock);
        const Found late = search(true, *pattern, text, wholeRange(text));
        EXPECT_EQ(late.end, RegexSearchEnd::deadline);
        EXPECT_TRUE(late.matches.empty());
    }
    {
        const RegexDeadline::ScopedDeadline bound(Instant(std::chrono::seconds(50)), clock);
        std::size_t seen = 0;
        const RegexSearchEnd end = enumerateMatchesFast(*pattern, text, wholeRange(text), [&](const RegexMatch&, bool& stop) {
            // The flag is looked at right after each call of the body, so the third match is the
            // last one delivered.
            if (++seen == 3) stop = true;
        });
        EXPECT_EQ(end, RegexSearchEnd::stopped);
        EXPECT_EQ(seen, 3u);
        // The deadline passes between matches: the next slice does not start.
        std::size_t before = 0;
        const RegexSearchEnd cut = enumerateMatchesFast(*pattern, text, wholeRange(text), [&](const RegexMatch&, bool&) {
            // The clock goes from 10 to 110, past the deadline of 50. Each match ends one twin
            // search and the clock is read before the next, so an eleventh is not delivered.
            if (++before == 10) clock.advance(std::chrono::seconds(100));
        });
        EXPECT_EQ(cut, RegexSearchEnd::deadline);
        EXPECT_EQ(before, 10u);
    }
}

}  // namespace
}  // namespace tarnu
