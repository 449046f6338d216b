/*
 * Exercises LineIndex from the outside: how breaks split a text, which line an offset falls on,
 * the first overlong line, excerpt ranges and the display of single lines. Expected values sit on
 * the edges of the limits, such as a span exactly as long as allowed or a line of exactly 160
 * characters. Texts with combining accents or surrogate pairs tell UTF-16 units apart from
 * characters.
 */
#include "rules/text/line_index.h"

#include <gtest/gtest.h>

#include "core/base/unicode.h"

namespace tarnu {
namespace {

// Each line ends with a line feed, so numberedLines(10) has ten lines only because the final break
// opens no eleventh.
std::string numberedLines(int count) {
    std::string text;
    for (int n = 1; n <= count; ++n) text += "line " + std::to_string(n) + "\n";
    return text;
}

// Stays within 1 to count(), the range raw() requires.
std::vector<std::string> rawLines(const LineIndex& index) {
    std::vector<std::string> lines;
    for (std::int64_t n = 1; n <= index.count(); ++n) lines.push_back(index.raw(n));
    return lines;
}

TEST(LineIndex, SplitsLines) {
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> lines;
    };
    // The order of the two break characters matters: CR LF is one break, while LF CR is two with
    // an empty line between them.
    const Case cases[] = {
        {"empty", "", {""}},
        {"one letter", "a", {"a"}},
        {"final line feed", "a\n", {"a"}},
        {"two line feeds", "a\n\n", {"a", ""}},
        {"CR LF", "a\r\nb", {"a", "b"}},
        {"CR", "a\rb", {"a", "b"}},
        {"LF CR", "a\n\rb", {"a", "", "b"}},
        {"trailing CR kept apart from space", "a \r", {"a "}},
        {"mixed trailing breaks", "x\r\n\r\ny", {"x", "", "y"}},
        {"trailing white space stays", "a \t\nb", {"a \t", "b"}},
    };
    for (const auto& c : cases) {
        const LineIndex index(c.text);
        EXPECT_EQ(index.count(), static_cast<std::int64_t>(c.lines.size())) << c.label;
        EXPECT_EQ(rawLines(index), c.lines) << c.label;
    }
}

TEST(LineIndex, FindsTheLineOfAnOffset) {
    // The breaks sit at 2 and at 5 to 6 in a text of 9 units, so offsets 9 and 100 lie past the
    // end and give the last line.
    const LineIndex index("ab\ncd\r\nef");
    EXPECT_EQ(index.starts(), (std::vector<std::int64_t>{0, 3, 7}));
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {-5, 1}, {0, 1}, {2, 1}, {3, 2}, {5, 2}, {6, 2}, {7, 3}, {9, 3}, {100, 3},
    };
    for (auto [offset, line] : cases) EXPECT_EQ(index.line(Utf16Units(offset)), line) << offset;
    // A text with a single start is answered without a search, whatever the offset.
    EXPECT_EQ(LineIndex("abc").line(Utf16Units(99)), 1);
}

TEST(LineIndex, FindsTheFirstLongLine) {
    const std::string longLine(2000, 'x');
    // The line feed makes the span 2001 units, one over the limit, while the reported length
    // leaves it out.
    EXPECT_EQ(LineIndex("a\n" + longLine + "\nb").firstLine(Utf16Units(2000)),
              (LineIndex::LongLine{2, Characters(2000)}));
    // As the last line it has no break, so its span is exactly 2000 and not longer than the limit.
    EXPECT_EQ(LineIndex("a\n" + longLine).firstLine(Utf16Units(2000)), std::nullopt);
    // The span counts UTF-16 units and the break; the length counts characters.
    const std::string accented = "e\u0301e\u0301\r\n";  // 4 units + CR LF, 2 characters
    EXPECT_EQ(LineIndex(accented).firstLine(Utf16Units(5)), (LineIndex::LongLine{1, Characters(2)}));
    EXPECT_EQ(LineIndex(accented).firstLine(Utf16Units(6)), std::nullopt);
}

TEST(LineIndex, BuildsExcerptWindows) {
    const LineIndex ten(numberedLines(10));
    struct Case {
        std::int64_t around;
        std::int64_t first;
        std::size_t shown;
    };
    const Case cases[] = {{1, 1, 6}, {0, 1, 6}, {-3, 1, 6}, {2, 1, 6}, {3, 2, 6}, {9, 8, 3}, {10, 9, 2}, {99, 9, 2}};
    for (const auto& c : cases) {
        const Excerpt e = ten.excerpt(c.around, {}, std::nullopt);
        EXPECT_EQ(e.firstLine, c.first) << c.around;
        ASSERT_EQ(e.lines.size(), c.shown) << c.around;
        EXPECT_EQ(e.lines.front(), "line " + std::to_string(c.first)) << c.around;
    }
    const Excerpt e = LineIndex(numberedLines(50)).excerpt(3, {40, 2, 7, 8}, std::nullopt);
    EXPECT_EQ(e.firstLine, 2);
    EXPECT_EQ(e.lines.size(), 6u);
    EXPECT_EQ(e.highlighted, (std::vector<std::int64_t>{2, 7}));
    EXPECT_EQ(LineIndex("").excerpt(1, {1}, std::nullopt), (Excerpt{1, {""}, {1}}));
}

TEST(LineIndex, ExcerptShowsTheTargetAroundItsColumn) {
    const std::string longLine = std::string(150, 'a') + std::string(150, 'b');
    const LineIndex index("before\n" + longLine + "\nafter");
    // The line has 300 units, so the window starts at min(147, 142) = 142 and reaches the end: an
    // ellipsis on the left, none on the right.
    const Excerpt e = index.excerpt(2, {2}, Utf16Units(200));
    ASSERT_EQ(e.lines.size(), 3u);
    EXPECT_EQ(e.lines[0], "before");
    EXPECT_EQ(e.lines[1], "\u2026" + longLine.substr(142));
    EXPECT_EQ(e.lines[2], "after");
    // Other lines of the window are displayed whole.
    EXPECT_EQ(index.excerpt(1, {}, Utf16Units(200)).lines[1], longLine.substr(0, 159) + "\u2026");
}

TEST(LineIndexDisplay, MakesOneLineSafe) {
    struct Case {
        const char* label;
        std::string line;
        std::string shown;
    };
    // In the controls case the two controls and the real space make three blanks, while the final
    // DEL becomes a trailing space and is trimmed. In the blanks-only case the tab counts for two,
    // giving four spaces.
    const Case cases[] = {
        {"tab indentation", "\techo hi", "  echo hi"},
        {"controls become spaces", std::string("a\x01\x1b b\x7f", 6), "a   b"},
        {"C1 control", "a\u0085b", "a b"},
        {"inner spaces stay, the end is trimmed", "  a    b  ", "  a    b"},
        {"unsafe scalars go", "  a\u202Eb\u200Bc", "  abc"},
        {"line separator splits", "a\u2028b", "a b"},
        {"only blanks", " \t ", "    "},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(LineIndex::display(c.line), c.shown) << c.label;

    const std::string shown = LineIndex::display(std::string(200, 'x'));
    EXPECT_EQ(shown, std::string(159, 'x') + "\u2026");
    EXPECT_EQ(unicode::characterCount(shown).value, 160);
    // Exactly 160 characters fit, so nothing is cut and no ellipsis is added.
    EXPECT_EQ(LineIndex::display(std::string(160, 'x')), std::string(160, 'x'));
    // Characters, not bytes: 200 accented letters cut to 159 of them.
    std::string accented;
    // Each round adds one character made of two scalars and three UTF-8 bytes.
    for (int k = 0; k < 200; ++k) accented += "e\u0301";
    EXPECT_EQ(unicode::characterCount(LineIndex::display(accented)).value, 160);
}

TEST(LineIndexDisplay, WindowsALongLineAroundAColumn) {
    std::string line;
    // The repeating alphabet makes a window that is off by one unit differ from the expected text.
    for (int k = 0; k < 300; ++k) line += static_cast<char>('a' + k % 26);
    // 100 + 40 is below 159, so the window stays at the start of the line.
    EXPECT_EQ(LineIndex::display(line, Utf16Units(100)), line.substr(0, 158) + "\u2026");
    EXPECT_EQ(LineIndex::display(line, Utf16Units(200)), "\u2026" + line.substr(142));
    // The window starts at 150 − 53 = 97 and touches neither end, so both ellipses appear and the
    // result is 160 characters.
    EXPECT_EQ(LineIndex::display(line, Utf16Units(150)), "\u2026" + line.substr(97, 158) + "\u2026");
    // At 160 units the line is shown whole and the column has no effect.
    EXPECT_EQ(LineIndex::display(line.substr(0, 160), Utf16Units(150)), line.substr(0, 160));
    // The window never cuts a character made of several units.
    std::string wide = std::string(157, 'a') + "\U0001F600" + std::string(200, 'b');
    // The emoji takes units 157 and 158, so a window ending at 158 would split its surrogate pair;
    // the end moves to 159.
    EXPECT_EQ(LineIndex::display(wide, Utf16Units(1)), std::string(157, 'a') + "\U0001F600" + "\u2026");
    std::string combined = std::string(157, 'a') + "e\u0301" + std::string(200, 'b');
    // The same edge falls between the "e" and its combining accent, which are separate scalars but
    // one character.
    EXPECT_EQ(LineIndex::display(combined, Utf16Units(1)), std::string(157, 'a') + "e\u0301" + "\u2026");
}

}  // namespace
}  // namespace tarnu
