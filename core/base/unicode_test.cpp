/*
 * Checks the UTF-8 helpers, CharacterEnds and OffsetMap with GoogleTest, mostly by comparing
 * literal byte strings with results worked out by hand. The table cases send one input through
 * several functions that must agree, such as repair and validation, or cluster views, counts and
 * end offsets. Each test builds its own data, so they share no state and can run in any order.
 */
#include "core/base/unicode.h"

#include <gtest/gtest.h>

#include "core/base/character_ends.h"

namespace tarnu::unicode {
namespace {

TEST(UnicodeTest, RepairsIllFormedUtf8OnePerMaximalSubpart) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Some literals are split in two, as in "\xFF" "b", because a hex escape swallows every hex
    // digit that follows it.
    const std::vector<Case> cases = {
        {"abc", "abc"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated 3-byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // Runs of ASCII are passed over a word at a time: ill-formed bytes
        // right before, at and after a word's end are still found.
        {"1234567\xFF", "1234567\xEF\xBF\xBD"},
        {"12345678\xFF", "12345678\xEF\xBF\xBD"},
        {"123456789\xFF" "abcdefgh", "123456789\xEF\xBF\xBD" "abcdefgh"},
        {"abcdefghijklmnop\xE2\x82", "abcdefghijklmnop\xEF\xBF\xBD"},
        {"abcdefgh\xC3\xA9" "abcdefgh\xC0\xAF", "abcdefgh\xC3\xA9" "abcdefgh\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"abcdefgh\xF0\x9F\x98\x80" "12345678", "abcdefgh\xF0\x9F\x98\x80" "12345678"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repairUtf8(c.input), c.expected);
        EXPECT_TRUE(isValidUtf8(repairUtf8(c.input)));
        // Repair alters exactly the invalid inputs, so comparing input with expected also tells
        // whether the input should pass validation.
        EXPECT_EQ(isValidUtf8(c.input), c.input == c.expected);
        std::string inPlace = c.input;
        repairUtf8InPlace(inPlace);
        EXPECT_EQ(inPlace, c.expected);
    }
}

TEST(UnicodeTest, CountsInEveryUnit) {
    // "e" + combining acute, a family emoji joined with ZWJ, a flag.
    const std::string text = "e\xCC\x81" "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9" "\xF0\x9F\x87\xBB\xF0\x9F\x87\xB3";
    // The accent joins its letter, the ZWJ binds the two people into one cluster, and the two
    // regional indicators form one flag.
    EXPECT_EQ(characterCount(text), Characters(3));
    // e, accent, man, ZWJ, woman and two regional indicators.
    EXPECT_EQ(scalarCount(text), Scalars(7));
    // The four scalars above U+FFFF (two people, two indicators) take two units each and the other
    // three take one: 8 + 3.
    EXPECT_EQ(utf16Length(text), Utf16Units(11));
    EXPECT_EQ(Bytes(static_cast<std::int64_t>(text.size())), Bytes(22));
    const auto chars = characters(text);
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_EQ(chars[0], "e\xCC\x81");
    EXPECT_EQ(prefixBytes(text, Characters(1)), 3u);
    // Asking for more characters than the text holds gives its whole length.
    EXPECT_EQ(prefixBytes(text, Characters(9)), text.size());
    EXPECT_EQ(characterCount(""), Characters(0));
}

TEST(UnicodeTest, AsciiClustersMatchTheBreakIterator) {
    // The ASCII fast path: one cluster a byte, CR LF together, LF CR apart.
    // The end offsets give the same clusters as the views.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"a\r\nb", {"a", "\r\n", "b"}},
        {"\n\r", {"\n", "\r"}},
        {"\r\r\n", {"\r", "\r\n"}},
        {"ab\r", {"a", "b", "\r"}},
        {"x\r\n\xC3\xA9", {"x", "\r\n", "\xC3\xA9"}},  // not ASCII: the break iterator
        {"", {}},
        {"e\xCC\x81x", {"e\xCC\x81", "x"}},  // a combining mark stays with its letter
        {"\xFF" "a", {"\xFF", "a"}},
    };
    for (const auto& [text, expected] : cases) {
        const auto got = characters(text);
        // The views must carry the original bytes, so the \xFF case expects the raw byte and not a
        // replacement character.
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), expected);
        EXPECT_EQ(characterCount(text), Characters(static_cast<std::int64_t>(expected.size())));
        const CharacterEnds ends(text);
        std::vector<std::string> walked;
        // Walks the clusters by index; the empty text must give a size of 0 even though the offset
        // list starts with an entry.
        for (std::size_t k = 0; k < ends.size(); ++k) walked.emplace_back(ends[k]);
        EXPECT_EQ(walked, expected);
    }
    // The second character is the CR LF pair, so the prefix ends after the LF and does not split
    // it.
    EXPECT_EQ(prefixBytes("a\r\nb", Characters(2)), 3u);
}

TEST(UnicodeTest, OffsetMapConvertsBothWays) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z
    const OffsetMap map(text);
    EXPECT_EQ(map.utf16Length(), Utf16Units(5));
    EXPECT_EQ(map.toUtf16(Bytes(0)), Utf16Units(0));
    EXPECT_EQ(map.toUtf16(Bytes(1)), Utf16Units(1));
    EXPECT_EQ(map.toUtf16(Bytes(3)), Utf16Units(2));
    // Byte 7 follows the emoji, which takes four bytes but two UTF-16 units, so the two counts
    // part further here.
    EXPECT_EQ(map.toUtf16(Bytes(7)), Utf16Units(4));
    // Byte 8 is the end of the text and maps to the full UTF-16 length.
    EXPECT_EQ(map.toUtf16(Bytes(8)), Utf16Units(5));
    EXPECT_EQ(map.toBytes(Utf16Units(2)), Bytes(3));
    EXPECT_EQ(map.toBytes(Utf16Units(3)), Bytes(3));  // inside the surrogate pair
    EXPECT_EQ(map.toBytes(Utf16Units(4)), Bytes(7));
    // z is the fourth scalar, hence index 3.
    EXPECT_EQ(map.toScalars(Bytes(7)), Scalars(3));
    // The emoji makes this round trip pass through a surrogate pair in both directions.
    EXPECT_EQ(fromUtf16(utf16(text)), text);
}

TEST(UnicodeTest, NormalisesAndFolds) {
    EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");
    EXPECT_EQ(nfd("\xC3\xA9"), "e\xCC\x81");
    EXPECT_EQ(nfkc("\xEF\xAC\x81"), "fi");  // ligature
    EXPECT_EQ(caseFold("Stra\xC3\x9F" "e"), "strasse");
    EXPECT_TRUE(isNfc("abc"));
    // e with a combining acute has the composed form U+00E9, so the two-scalar spelling is not
    // NFC.
    EXPECT_FALSE(isNfc("e\xCC\x81"));
}

TEST(UnicodeTest, CategoriesAndWhitespace) {
    EXPECT_EQ(generalCategory(U'\u200B'), GeneralCategory::Cf);
    // Tab is a control character, so isWhitespaceOrNewline has to accept it by range and not by
    // category.
    EXPECT_EQ(generalCategory(U'\t'), GeneralCategory::Cc);
    EXPECT_EQ(generalCategory(U'\u2028'), GeneralCategory::Zl);
    EXPECT_EQ(generalCategory(U'A'), GeneralCategory::Lu);
    EXPECT_TRUE(isWhitespaceOrNewline(U'\u0085'));
    EXPECT_TRUE(isWhitespaceOrNewline(U'\u3000'));
    // The zero width space is a format character (Cf), outside the Z categories, so it does not
    // count as white space.
    EXPECT_FALSE(isWhitespaceOrNewline(U'\u200B'));
}

}  // namespace
}  // namespace tarnu::unicode
