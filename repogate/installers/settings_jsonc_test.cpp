/*
 * Feeds short texts to SettingsJSONC::make and checks which ones it refuses, then inspects the
 * accepted documents through their tokens, root and top-level properties. Properties hold token
 * indices rather than text, so the tests pass those indices back to tokens(), tokenBytes(),
 * lineStart() and valueText() on the same document.
 */
#include "repogate/installers/settings_jsonc.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using Kind = SettingsJSONC::Kind;

// Every byte lies in exactly one token, in order.
void expectTiles(const SettingsJSONC& doc) {
    // Each token must start where the one before it ended, which rules out gaps and overlaps, and
    // the last check catches a missing tail. An empty text passes with no tokens, as 0 equals its
    // size.
    std::size_t at = 0;
    for (const auto& t : doc.tokens()) {
        EXPECT_EQ(t.range.start, at);
        EXPECT_GT(t.range.end, t.range.start);
        at = t.range.end;
    }
    EXPECT_EQ(at, doc.bytes().size());
}

TEST(SettingsJSONCTest, AcceptsAndRefusesByTheRules) {
    struct Case {
        std::string text;
        bool parses;
        bool hasRoot;
    };
    // An array or a scalar at the top parses but has no root. One trailing comma is accepted, a
    // second or a lone one is not. A bad escape in a key refuses the text at the top level only:
    // the same \x inside a nested object's key still parses.
    const Case cases[] = {
        {"", true, false},
        {"// only a comment\n  /* and a block */\r\n", true, false},
        {"[1, 2]", true, false},
        {"\"text\"", true, false},
        {"42", true, false},
        {"{\"a\": 1,}", true, true},
        {"{\"a\": [1, 2,],}", true, true},
        {"{\"a\": 1,,}", false, false},
        {"{,}", false, false},
        {"[,]", false, false},
        {"{\"a\": 1} {\"b\": 2}", false, false},
        {"{\"a\": 1} x", false, false},
        {"{\"a\": 1} // end", true, true},
        {"{\"a\" /* c */ : // d\n 1}", true, true},
        {"{ /* c */ }", true, true},
        {"/**/", true, false},
        {"{}/*/", false, false},
        {"{} /* open", false, false},
        {"{\"a\": \"x\ty\"}", false, false},
        {"{\"a\": \"x\\\"y\"}", true, true},
        {"{\"a\": 1.5, \"b\": -2, \"c\": 1e-3, \"d\": 007, \"e\": 1., \"f\": -.5}", true, true},
        {"{\"a\": +1}", false, false},
        {"{\"a\": .5}", false, false},
        {"{\"a\": -}", false, false},
        {"{\"a\": 1.2.3}", false, false},
        {"{\"a\": 1e}", false, false},
        {"{\"a\": True}", false, false},
        {"{\"a\": nil}", false, false},
        {"{\"a\": undefined}", false, false},
        {"{\"a\\x\": 1}", false, false},
        {"{\"a\": {\"b\\x\": 1}}", true, true},
        {"\xEF\xBB\xBF{}", false, false},
        {"{\"\xC3\xA9\": \"\xC3\xA9\"} // \xC3\xA9", true, true},
        {"{\xC3\xA9: 1}", false, false},
        {"{\f}", false, false},
        {"{\"a\": 1}/", false, false},
    };
    for (const Case& c : cases) {
        const auto doc = SettingsJSONC::make(c.text);
        EXPECT_EQ(doc.has_value(), c.parses) << c.text;
        // EXPECT_EQ does not stop the test, so this skip keeps the dereferences below from
        // touching an empty result when a text was refused.
        if (!doc) continue;
        EXPECT_EQ(doc->root().has_value(), c.hasRoot) << c.text;
        if (!c.hasRoot) {
            EXPECT_TRUE(doc->properties().empty()) << c.text;
        }
        expectTiles(*doc);
    }
}

TEST(SettingsJSONCTest, AllTriviaTellsEmptyFromNotAnObject) {
    EXPECT_TRUE(SettingsJSONC::make("")->isAllTrivia());
    EXPECT_TRUE(SettingsJSONC::make(" // c\n")->isAllTrivia());
    EXPECT_FALSE(SettingsJSONC::make("[1]")->isAllTrivia());
    EXPECT_FALSE(SettingsJSONC::make("42")->isAllTrivia());
}

TEST(SettingsJSONCTest, IndexesTopLevelMembersOnly) {
    const auto doc = SettingsJSONC::make("{\"a\": {\"b\": 1}, \"c\": [2], \"a\": \"x\"}");
    ASSERT_TRUE(doc);
    const auto& props = doc->properties();
    // The nested "b" is not counted, and the repeated "a" keeps both entries in source order,
    // giving a, c, a.
    ASSERT_EQ(props.size(), 3u);
    EXPECT_EQ(props[0].key, "a");
    EXPECT_TRUE(props[0].valueIsObject);
    // For a container, valueLast is the index of its own closing token, which comes before the
    // root's closing brace.
    EXPECT_EQ(doc->tokens()[props[0].valueLast].kind, Kind::close);
    EXPECT_EQ(doc->tokenBytes(props[0].valueLast), "}");
    EXPECT_LT(props[0].valueLast, doc->root()->close);
    EXPECT_EQ(props[1].key, "c");
    EXPECT_EQ(doc->tokens()[props[1].valueLast].kind, Kind::closeArray);
    EXPECT_FALSE(props[1].valueIsObject);
    EXPECT_EQ(props[2].key, "a");
    EXPECT_EQ(props[2].valueFirst, props[2].valueLast);
}

TEST(SettingsJSONCTest, ValueFirstSkipsCommentsAfterTheColon) {
    const auto doc = SettingsJSONC::make("{\"a\": /* x */ 1}");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->tokenBytes(doc->properties()[0].valueFirst), "1");
}

TEST(SettingsJSONCTest, LineBreaksAndCommentsEndWhereTheySay) {
    const auto doc = SettingsJSONC::make("{// c\r\n\r}");
    ASSERT_TRUE(doc);
    const auto& t = doc->tokens();
    // The five tokens are the brace, the comment, the \r\n pair as one break, the lone \r as
    // another, and the closing brace. The comment's bytes stop before its line break.
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[1].kind, Kind::lineComment);
    EXPECT_EQ(doc->tokenBytes(1), "// c");
    EXPECT_EQ(doc->tokenBytes(2), "\r\n");
    EXPECT_EQ(doc->tokenBytes(3), "\r");
}

TEST(SettingsJSONCTest, NestingStopsAt127) {
    const auto nested = [](int depth) {
        // The first brace is already depth 1, so the loop adds depth - 1 more: nested(2) gives
        // {"k": {}}.
        std::string s = "{";
        for (int i = 1; i < depth; ++i) s += "\"k\": {";
        for (int i = 0; i < depth; ++i) s += "}";
        return s;
    };
    EXPECT_TRUE(SettingsJSONC::make(nested(127)));
    EXPECT_FALSE(SettingsJSONC::make(nested(128)));
    EXPECT_FALSE(SettingsJSONC::make(std::string(100000, '[')));
}

TEST(SettingsJSONCTest, LineStartNeedsOnlySpacesBefore) {
    const auto doc = SettingsJSONC::make("\"x\"");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->lineStart(0), 0u);
    const auto obj = SettingsJSONC::make("{\"a\": 1,\n \t\"b\": 2, \"c\": 3,\n/* k */ \"d\": 4}");
    ASSERT_TRUE(obj);
    const auto& p = obj->properties();
    EXPECT_FALSE(obj->lineStart(p[0].keyToken));  // after the brace
    // The result is the index of the space token between the line break and the key. With nothing
    // before the token, as in the check on index 0 above, it is the token's own index.
    const auto b = obj->lineStart(p[1].keyToken);
    ASSERT_TRUE(b);
    EXPECT_EQ(obj->tokens()[*b].kind, Kind::space);
    EXPECT_FALSE(obj->lineStart(p[2].keyToken));  // after another member
    EXPECT_FALSE(obj->lineStart(p[3].keyToken));  // after a block comment
}

TEST(SettingsJSONCTest, ValueTextDecodesStringsOnly) {
    const auto doc = SettingsJSONC::make("{\"a\": \"o\\u006e\", \"b\": 1.50, \"c\": true, \"d\": \"\\q\"}");
    // The last string does not decode as JSON, so the whole file is fine
    // (values are not decoded) and its text is the token's own.
    ASSERT_TRUE(doc);
    const auto& p = doc->properties();
    EXPECT_EQ(doc->valueText(p[0].valueFirst), "\"on\"");
    EXPECT_EQ(doc->valueText(p[1].valueFirst), "1.50");
    EXPECT_EQ(doc->valueText(p[2].valueFirst), "true");
    EXPECT_EQ(doc->valueText(p[3].valueFirst), "\"\\q\"");
}

TEST(SettingsJSONCTest, HostileInputStaysLinear) {
    std::string big = "{";
    // Every member carries a nested container, a trailing comma and a line comment, so work
    // repeated from the start for each member would make this test very slow.
    for (int i = 0; i < 100000; ++i) big += "\"k" + std::to_string(i) + "\": [1, {\"x\": null}], // c\n";
    big += "}";
    const auto doc = SettingsJSONC::make(big);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->properties().size(), 100000u);
}

}  // namespace
}  // namespace tarnu
