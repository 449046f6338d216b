/*
 * Pins down the text cleaner with tables of inputs and exact expected results, and with one
 * randomized run that checks general properties instead. The folding table runs without a limit,
 * so the cutting table, which shares its entry point, can be read with folding already settled.
 * The isolating wrappers are then checked on top of the cleaner, and the scalar and character
 * predicates on their own. The tables share a few multi-scalar characters, because scalar count
 * and character count differ exactly there.
 */
#include "core/foundation/safe_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/base/unicode.h"

namespace tarnu::SafeText {
namespace {

using namespace std::string_literals;

// A family of four joined with ZWJ: seven scalars, one character.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
const std::string kFlag = "\U0001F1FB\U0001F1F3";  // two regional indicators
// Two scalars and three bytes, but one character. The accent stays a separate scalar, so a cut by
// scalars or bytes would show up as a lost accent.
const std::string kAcuteE = "e\u0301";

// With `noLimit`, `clean` returns right after folding, so a failure here lies in `fold` or in the
// predicates it asks. For "  a  \r\n\r\n  b  " the leading blanks are skipped, the first CR
// shortens the output back to "a", the further separators find no open piece, and "b" is preceded
// by one joining space: "a b".
TEST(SafeTextTest, CleanFoldsRemovesAndTrims) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // Inputs holding NUL need the `s` suffix, since a conversion from a plain literal would stop
    // at the first NUL. Literals such as "a\x01" "b" are split because a hex escape takes in every
    // hex digit that follows it.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"separators and spaces only", " \t\n \r\n\v\f \u0085\u2028\u2029  ", ""},
        {"unsafe only", "\u200B\uFEFF\u00AD\u202E\u2066\x7F"s "\0"s, ""},
        {"NUL inside a word", "a\0b"s, "ab"},
        {"tab between letters", "a\tb", "a b"},
        {"CR LF runs between padded letters", "  a  \r\n\r\n  b  ", "a b"},
        {"inner spaces kept", "a  b", "a  b"},
        {"line separator", "one\u2028two", "one two"},
        {"paragraph separator", "one\u2029two", "one two"},
        {"next line", "one\u0085two", "one two"},
        {"vertical tab and form feed", "a\vb\fc", "a b c"},
        {"lone CR", "a\rb", "a b"},
        {"LF CR", "a\n\rb", "a b"},
        {"unsafe inside a word",
         "w\u200Bo\uFEFFr\u00ADd\u202Es\u3164!", "words!"},
        {"hangul fillers", "a\u115Fb\u1160c\uFFA0d", "abcd"},
        {"directional marks and isolates", "\u200Ea\u200Fb\u2066c\u2067d\u2068e\u2069f\u202Ag\u202Bh\u202Ci\u202Dj", "abcdefghij"},
        {"C0 and C1 controls", "a\x01" "b\x1B[31mc\u0080d\u009Fe", "ab[31mcde"},
        {"tag characters", "x\U000E0041\U000E007Fy", "xy"},
        {"ZWJ emoji kept", "hi " + kFamily + " there", "hi " + kFamily + " there"},
        {"lone ZWJ kept", "a\u200Db", "a\u200Db"},
        {"unicode spaces trimmed, inner kept", "\u00A0\u3000a\u2003b\u00A0\u3000", "a\u2003b"},
        {"unsafe removed before trimming", "\u200B a \u200B\t\u200B b", "a b"},
        {"piece of unsafe only dropped", "a\n\u200B\u202E\nb", "a b"},
        {"piece of spaces only dropped", "a\n   \nb", "a b"},
        {"combining mark kept", "caf" + kAcuteE, "caf" + kAcuteE},
        {"ill-formed bytes as replacement", "a\xFF" "b\xE2\x82", "a\uFFFD" "b\uFFFD"},
        {"real replacement kept", "a\uFFFDb", "a\uFFFDb"},
        {"ill-formed subpart of three bytes", "a\xF0\x9F\x98" "b", "a\uFFFD" "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean(c.input, noLimit), c.expected) << c.name;
    }
}

// "abcdef" with limit 4 has six scalars, and its first four characters do not cover the text, so
// three characters are kept and the ellipsis is the fourth: "abc…". "abcd" fits by scalar count
// and is returned before any character is looked up.
TEST(SafeTextTest, CleanCutsAtWholeCharactersWithEllipsis) {
    struct Case {
        const char* name;
        std::string input;
        std::int64_t maxLength;
        std::string expected;
    };
    // In "cut after folding" the text becomes "ab cdef" and its first three characters are "ab ".
    // The space before the ellipsis stays, because trimming happens in `fold`, before the cut. A
    // limit of zero or less gives empty text without an ellipsis, which would itself exceed the
    // limit.
    const std::vector<Case> cases = {
        {"six letters to four", "abcdef", 4, "abc\u2026"},
        {"four letters stay", "abcd", 4, "abcd"},
        {"five letters to four", "abcde", 4, "abc\u2026"},
        {"one", "abc", 1, "\u2026"},
        {"one letter, limit one", "a", 1, "a"},
        {"emoji counts as one", kFamily + "abc", 4, kFamily + "abc"},
        {"emoji cut whole", "ab" + kFamily + kFamily + "c", 4, "ab" + kFamily + "\u2026"},
        {"emoji not split", "a" + kFamily + "bc", 2, "a\u2026"},
        // Ten scalars but five characters: the scalar count alone must not cut.
        {"combining marks fit", kAcuteE + kAcuteE + kAcuteE + kAcuteE + kAcuteE, 5,
         kAcuteE + kAcuteE + kAcuteE + kAcuteE + kAcuteE},
        {"combining marks cut", kAcuteE + kAcuteE + kAcuteE + kAcuteE + kAcuteE + kAcuteE, 4,
         kAcuteE + kAcuteE + kAcuteE + "\u2026"},
        {"flags", kFlag + kFlag + kFlag, 2, kFlag + "\u2026"},
        {"counted after folding", "ab\n\ncd", 5, "ab cd"},
        {"cut after folding", "ab\n\ncdef", 4, "ab \u2026"},
        {"unsafe not counted", "a\u200Bb\u200Bc\u200Bd", 4, "abcd"},
        {"no limit", std::string(5000, 'x'), noLimit, std::string(5000, 'x')},
        {"limit zero", "abc", 0, ""},
        {"negative limit", "abc", -3, ""},
        {"empty under limit zero", "", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean(c.input, c.maxLength), c.expected) << c.name;
    }
}

// Whatever goes in, what comes out keeps the promises that callers rely on.
TEST(SafeTextTest, CleanKeepsItsPropertiesOnMixedInput) {
    // Several pieces merge with their neighbours once joined: U+0301 and U+200D attach to what
    // precedes them, U+1100 and U+1161 form one syllable, and a lone regional indicator changes
    // how following flags pair up. Character boundaries in the input therefore need not match the
    // boundaries between pieces.
    const std::vector<std::string> pool = {
        "a", "Z", " ", "  ", "\t", "\n", "\r", "\r\n", "\v", "\u0085", "\u2028", "\u2029", "\u00A0", "\u3000",
        "\u200B", "\u200D", "\u200E", "\u202E", "\u2066", "\u2069", "\uFEFF", "\u00AD", "\u3164", "\x01", "\x7F",
        "\u0301", kFamily, kFlag, "\U0001F1FB", "\xFF", "\xE2\x82", "\xC0\xAF", "\u0D4E", "\u2026", "\u1100",
        "\u1161", "\U000E0041",
    };
    // The fixed seed repeats the same inputs on the same standard library, so the round number in
    // a failure message is enough to find the input again.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        // The length is drawn once per round and may be 0, which also feeds in empty text.
        for (int n = length(random); n > 0; --n) input += pool[pick(random)];
        // Runs through 1 to 9 again and again: round 0 gives 1, round 8 gives 9, round 9 gives 1.
        // The limit never reaches 0, where the result would be empty whatever the input.
        const std::int64_t maxLength = 1 + round % 9;
        const std::string out = clean(input, maxLength);
        const std::string trace = "input #" + std::to_string(round);
        ASSERT_TRUE(unicode::isValidUtf8(out)) << trace;
        // Counts the finished text, ellipsis included, since the ellipsis belongs inside the
        // limit.
        ASSERT_LE(unicode::characterCount(out).value, maxLength) << trace;
        const std::u32string scalars = unicode::scalars(out);
        for (char32_t c : scalars) {
            ASSERT_FALSE(isUnsafe(c)) << trace;
            // U+2028 and U+2029 need checks of their own: `isUnsafe` is false for them, while it
            // already covers tab, CR, LF and U+0085.
            ASSERT_NE(c, U'\u2028') << trace;
            ASSERT_NE(c, U'\u2029') << trace;
        }
        // Input made only of separators, spaces or unsafe scalars cleans to empty text, and
        // `front` and `back` must not be called on that.
        if (!scalars.empty()) {
            ASSERT_FALSE(unicode::isWhitespaceOrNewline(scalars.front())) << trace;
            ASSERT_FALSE(unicode::isWhitespaceOrNewline(scalars.back())) << trace;
        }
        const std::string whole = clean(input, noLimit);
        // Cleaning twice must equal cleaning once, so callers may pass on text that has already
        // been cleaned.
        ASSERT_EQ(clean(whole, noLimit), whole) << trace;
        // Guards against needless cuts: text that fits by character count must come back whole,
        // even when its scalar count is above the limit.
        if (unicode::characterCount(whole).value <= maxLength) {
            ASSERT_EQ(out, whole) << trace;
        }
    }
}

// The limit applies to the cleaned text alone, so limit 4 gives "abc…" plus two marks, six
// characters' worth of scalars. Directional marks in the input are removed before the wrapper adds
// its own pair, so an inner U+2069 cannot close the isolate early.
TEST(SafeTextTest, IsolatedWrapsOutsideTheCut) {
    struct Case {
        const char* name;
        std::string input;
        std::int64_t maxLength;
        std::string expected;
        std::string expectedPath;
    };
    const std::vector<Case> cases = {
        {"empty", "", noLimit, "", ""},
        {"cleans to empty", " \n\u200B\t ", noLimit, "", ""},
        {"one letter", "x", noLimit, "\u2068x\u2069", "\u2066x\u2069"},
        {"cleaned first", "\u202Eevil\u2069\n.txt", noLimit, "\u2068evil .txt\u2069", "\u2066evil .txt\u2069"},
        {"marks outside the cut", "abcdef", 4, "\u2068abc\u2026\u2069", "\u2066abc\u2026\u2069"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isolated(c.input, c.maxLength), c.expected) << c.name;
        EXPECT_EQ(isolatedPath(c.input, c.maxLength), c.expectedPath) << c.name;
    }
}

TEST(SafeTextTest, UnsafeScalars) {
    struct Case {
        char32_t scalar;
        bool unsafe;
    };
    // U+2028 and U+2029 are expected to be false because `fold` turns them into piece breaks. Tab,
    // CR and LF are true here, yet still become spaces in `clean`, since `fold` asks for
    // separators before it asks for unsafe scalars.
    const std::vector<Case> cases = {
        {U'\t', true},      {U'\n', true},      {U'\r', true},      {0x00, true},       {0x1F, true},
        {0x7F, true},       {0x85, true},       {0x9F, true},       {0x200B, true},     {0xFEFF, true},
        {0xAD, true},       {0x0600, true},     {0x061C, true},     {0xFFF9, true},     {0xE0001, true},
        {0x202A, true},     {0x202E, true},     {0x2066, true},     {0x2069, true},     {0x200E, true},
        {0x200F, true},     {0x115F, true},     {0x1160, true},     {0x3164, true},     {0xFFA0, true},
        {0x200D, false},    {0x2028, false},    {0x2029, false},    {U' ', false},      {U'a', false},
        {0xA0, false},      {0x0301, false},    {0xFE0F, false},    {0x1100, false},    {0xFFFD, false},
        {0x1F600, false},   {0x2026, false},    {0x202F, false},
    };
    for (const auto& c : cases) {
        // The cast makes the message print the scalar as a hexadecimal number.
        EXPECT_EQ(isUnsafe(c.scalar), c.unsafe) << std::hex << "U+" << static_cast<std::uint32_t>(c.scalar);
    }
}

// One visible scalar makes the whole character visible, wherever it stands. The joiner counts as
// invisible here although `isUnsafe` is false for it, and an ill-formed byte is visible because it
// reads as U+FFFD.
TEST(SafeTextTest, InvisibleCharacters) {
    struct Case {
        const char* name;
        std::string character;
        bool invisible;
    };
    const std::vector<Case> cases = {
        {"joiner alone", "\u200D", true},
        {"zero width space", "\u200B", true},
        {"joiner and format scalars", "\u200B\u200D\uFEFF", true},
        {"right-to-left mark", "\u200F", true},
        {"hangul filler", "\u3164", true},
        {"letter", "a", false},
        {"letter and combining accent", kAcuteE, false},
        {"format scalar then letter", "\u200Ba", false},
        {"emoji sequence", kFamily, false},
        {"space", " ", false},
        {"ill-formed byte", "\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isInvisible(c.character), c.invisible) << c.name;
    }
}

// Narrower than `isUnsafe`: U+200B, U+FEFF and U+00AD are unsafe but do not affect direction. The
// bytes E2 80 begin the encoding of U+200E, but without a third byte they read as U+FFFD and do
// not count.
TEST(SafeTextTest, DeceptiveTexts) {
    struct Case {
        const char* name;
        std::string text;
        bool deceptive;
    };
    const std::vector<Case> cases = {
        {"right-to-left mark", "abc\u200F", true},
        {"left-to-right mark", "\u200Eabc", true},
        {"override", "file\u202Etxt.exe", true},
        {"embedding", "\u202Ax", true},
        {"pop directional formatting", "x\u202C", true},
        {"isolate", "\u2066x", true},
        {"pop isolate", "x\u2069", true},
        {"zero width space only", "a\u200Bb", false},
        {"other format scalars", "\uFEFF\u00AD\u200D", false},
        {"plain", "hello", false},
        {"empty", "", false},
        {"ill-formed bytes", "\xE2\x80", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isDeceptive(c.text), c.deceptive) << c.name;
    }
}

}  // namespace
}  // namespace tarnu::SafeText
