/*
 * Checks the byte ranges that parse records for values, strings and comments when its second
 * argument is true. The tests read short texts, several through mapOf, and compare nodes, child
 * links and path lookups with offsets counted by hand. The last two cover when the map is
 * withheld: too many entries, or a text with certain string defects, too much nesting or broken
 * syntax.
 */
#include <string>

#include <gtest/gtest.h>

#include "rules/project-files/jsonc.h"

namespace tarnu::JSONC {
namespace {

using Slot = SourceMap::Slot;

// The end is the offset just past the last byte, so r(9, 11) covers the two digits of 22 in the
// first test.
ByteRange r(std::int64_t start, std::int64_t end) { return {Bytes(start), Bytes(end)}; }

SourceMap mapOf(std::string_view text) {
    Parsed parsed = parse(text, true);
    EXPECT_TRUE(parsed.sourceMap.has_value()) << text;
    // After the recorded failure an empty map stands in, so the caller does not read an empty
    // optional.
    return parsed.sourceMap.value_or(SourceMap{});
}

TEST(JsoncSourceMap, NodesChildrenAndStrings) {
    //                       0123456789012
    const std::string text = R"({"a":[1, 22]})";
    const SourceMap map = mapOf(text);
    EXPECT_EQ(map.byteCount, Bytes(13));
    // Nodes are numbered in the order their values open: the object is 0, the array 1, the numbers
    // 2 and 3. The children tables hold these numbers.
    ASSERT_EQ(map.nodes.size(), 4u);
    EXPECT_FALSE(map.nodes[0].slot);
    EXPECT_EQ(map.nodes[0].range, r(0, 13));
    EXPECT_EQ(map.nodes[0].children.size(), 1u);
    EXPECT_EQ(map.nodes[0].children.at(Slot::key("a")), 1u);
    EXPECT_EQ(map.nodes[1].slot, Slot::key("a"));
    EXPECT_EQ(map.nodes[1].range, r(5, 12));
    EXPECT_EQ(map.nodes[1].children.at(Slot::index(0)), 2u);
    EXPECT_EQ(map.nodes[1].children.at(Slot::index(1)), 3u);
    EXPECT_EQ(map.nodes[2].range, r(6, 7));
    EXPECT_EQ(map.nodes[3].slot, Slot::index(1));
    EXPECT_EQ(map.nodes[3].range, r(9, 11));
    EXPECT_TRUE(map.nodes[3].children.empty());
    ASSERT_EQ(map.strings.size(), 1u);
    EXPECT_EQ(map.strings[0], (SourceMap::Text{.range = r(1, 4), .decoded = "a"}));
    EXPECT_TRUE(map.comments.empty());

    EXPECT_EQ(map.range({Slot::key("a"), Slot::index(1)}), r(9, 11));
    EXPECT_EQ(map.range({}), r(0, 13));
    // An absent key, an index past the end and an index into an object each give no range.
    EXPECT_FALSE(map.range({Slot::key("b")}));
    EXPECT_FALSE(map.range({Slot::key("a"), Slot::index(2)}));
    EXPECT_FALSE(map.range({Slot::index(0)}));
}

TEST(JsoncSourceMap, StringValuesAndCanonicalKeys) {
    // "é" written decomposed in the text, looked up precomposed.
    const std::string text = "{\"e\xCC\x81\":\"x\\ny\"}";
    const SourceMap map = mapOf(text);
    ASSERT_EQ(map.nodes.size(), 2u);
    EXPECT_EQ(map.nodes[1].range, r(7, 13));
    ASSERT_EQ(map.strings.size(), 2u);
    // The decoded text keeps the decomposed bytes as written; only slots treat both spellings as
    // one. The range includes the quotes.
    EXPECT_EQ(map.strings[0], (SourceMap::Text{.range = r(1, 6), .decoded = "e\xCC\x81"}));
    EXPECT_EQ(map.strings[1], (SourceMap::Text{.range = r(7, 13), .decoded = "x\ny"}));
    EXPECT_EQ(map.range({Slot::key("\xC3\xA9")}), r(7, 13));
    EXPECT_EQ(Slot::key("\xC3\xA9"), Slot::key("e\xCC\x81"));
    // Equal slots need equal hashes, or a hash table could miss one spelling when asked for the
    // other.
    EXPECT_EQ(SourceMap::SlotHash{}(Slot::key("\xC3\xA9")), SourceMap::SlotHash{}(Slot::key("e\xCC\x81")));
    EXPECT_NE(Slot::key("0"), Slot::index(0));
}

TEST(JsoncSourceMap, DuplicateKeyLeadsToLaterValue) {
    const std::string text = R"({"a":1,"a":[2]})";
    const Parsed parsed = parse(text, true);
    ASSERT_TRUE(parsed.sourceMap);
    EXPECT_EQ(parsed.issues.size(), 1u);
    EXPECT_EQ(parsed.sourceMap->nodes.size(), 4u);  // the earlier value's node stays, unreachable
    // The lookup gives [2], which starts at byte 11, and not the earlier 1 at byte 5.
    EXPECT_EQ(parsed.sourceMap->range({Slot::key("a")}), r(11, 14));
    EXPECT_EQ(parsed.sourceMap->range({Slot::key("a"), Slot::index(0)}), r(12, 13));
}

TEST(JsoncSourceMap, Comments) {
    //                        0         1         2
    //                        0123456789012345678901234
    const std::string text = "/* a */[1, // b\n2] // end";
    const SourceMap map = mapOf(text);
    // A line comment stops before its newline: "// b" fills bytes 11 to 14 and the newline is byte
    // 15.
    EXPECT_EQ(map.comments, (std::vector<ByteRange>{r(0, 7), r(11, 15), r(19, 25)}));
    EXPECT_EQ(map.nodes[0].range, r(7, 18));
}

TEST(JsoncSourceMap, ByteOrderMarkCounts) {
    const std::string text = "\xEF\xBB\xBF{\"a\":true}";
    const SourceMap map = mapOf(text);
    EXPECT_EQ(map.byteCount, Bytes(static_cast<std::int64_t>(text.size())));
    // The mark takes three bytes, so the opening brace is at offset 3.
    EXPECT_EQ(map.nodes[0].range, r(3, 13));
    EXPECT_EQ(map.range({Slot::key("a")}), r(8, 12));
}

TEST(JsoncSourceMap, EmptyTextHasMapWithoutNodes) {
    for (const char* text : {"", "  // only a comment"}) {
        SCOPED_TRACE(text);
        const SourceMap map = mapOf(text);
        EXPECT_TRUE(map.nodes.empty());
        // The empty path means the root value, and here there is none.
        EXPECT_FALSE(map.range({}));
    }
}

TEST(JsoncSourceMap, EntryCap) {
    // An array of n numbers has n + 1 nodes; each comment adds one entry.
    auto numbers = [](std::size_t n, std::string_view tail) {
        std::string text = "[";
        // The last number also gets a comma, which the reader accepts without adding an element.
        for (std::size_t k = 0; k < n; ++k) text += "0,";
        return text + "]" + std::string(tail);
    };
    // entryCap - 1 numbers and their array make exactly entryCap entries, which still fits; one
    // more number does not.
    EXPECT_TRUE(parse(numbers(SourceMap::entryCap - 1, ""), true).sourceMap);
    EXPECT_FALSE(parse(numbers(SourceMap::entryCap, ""), true).sourceMap);
    EXPECT_TRUE(parse(numbers(SourceMap::entryCap - 2, "//x"), true).sourceMap);
    // The numbers, the array and the comment come to entryCap + 1. Only the map is lost; the text
    // still counts as well formed.
    const Parsed over = parse(numbers(SourceMap::entryCap - 1, "//x"), true);
    EXPECT_FALSE(over.sourceMap);
    EXPECT_FALSE(over.malformed);
}

struct KeptCase {
    const char* name;
    std::string text;
    bool kept;
};

TEST(JsoncSourceMap, KeptOrGivenUp) {
    // Duplicate keys, non-finite numbers and loose commas leave the map in place. The string
    // defects and the 65th level lose it even though the reader still produces a value.
    const std::vector<KeptCase> cases = {
        {"duplicate key", R"({"a":1,"a":2})", true},
        {"non-finite number", "[nan]", true},
        {"loose commas and comments", "[,1,,/*c*/2,]", true},
        {"raw control byte", "[\"a\tb\"]", false},
        {"unknown escape", R"(["\q"])", false},
        {"bad unicode escape", R"(["\uZZZZ"])", false},
        {"lone surrogate in key", R"({"\uDC00":1})", false},
        {"too deep", std::string(65, '[') + std::string(65, ']'), false},
        {"malformed: stray token", "[1, x]", false},
        {"malformed: unclosed", "[1", false},
        {"malformed: trailing value", "[1] 2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.text, true).sourceMap.has_value(), c.kept);
    }
    EXPECT_FALSE(parse("[1]", false).sourceMap);
}

}  // namespace
}  // namespace tarnu::JSONC
