/*
 * Runs parse() over short JSON texts and compares what comes back exactly. Refusals sit in one
 * table and are matched on both offset and reason, while accepted texts go through parsed(), which
 * reports a refusal as a test failure and still hands back a value. The later tests build large or
 * deeply nested texts in memory to exercise depth limits, duplicate detection and key lookup at
 * size. The last test builds values without the reader and compares them with parsed ones, which
 * ties the two ways of making a JSONValue together.
 */
#include "packs/format/strict_json.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tarnu::StrictJSON {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Failure's own namespace
// and outside the unnamed one. Without it a mismatch would print the object's raw bytes.
void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.description(); }

namespace {

struct Refused {
    // Built from a C literal, which ends at its first NUL, so a row cannot hold a raw zero byte
    // that way.
    std::string input;
    std::int64_t maxDepth;
    // May equal the input's length: "[1," is refused at 3, just past its last byte.
    std::int64_t offset;
    std::string reason;
};

// The offset is where the reader stood when it gave up, often just past the offending item. In
// {"a":1,"a":2} the second key's closing quote is byte 9, so the duplicate is reported at 10.
// 1e400 is reported at 5, its end, and a bad UTF-8 run at the quote or backslash that ends it. A
// control character met before that end wins over the bad UTF-8 ahead of it.
TEST(StrictJSON, RefusalsNameTheirReasonAndOffset) {
    const Refused cases[] = {
        {"", 8, 0, "unexpected end"},
        {" \t\r\n", 8, 4, "unexpected end"},
        {"[", 8, 1, "unexpected end"},
        {"[1,", 8, 3, "unexpected end"},
        {"[1", 8, 2, "unexpected end"},
        {"{\"a\":1", 8, 6, "unexpected end"},
        {"{\"a\":", 8, 5, "unexpected end"},
        {"x", 8, 0, "unexpected character"},
        {"\xEF\xBB\xBF{}", 8, 0, "unexpected character"},
        {"[1,]", 8, 3, "unexpected character"},
        {"+1", 8, 0, "unexpected character"},
        {"1 2", 8, 2, "data after the top-level value"},
        {"truex", 8, 4, "data after the top-level value"},
        {"{} ,", 8, 3, "data after the top-level value"},
        {"[[]]", 1, 1, "nested deeper than 1"},
        {"{\"a\":[]}", 1, 5, "nested deeper than 1"},
        {"[]", 0, 0, "nested deeper than 0"},
        {"{}", -1, 0, "nested deeper than -1"},
        {"[tru]", 8, 1, "expected true"},
        {"fals", 8, 0, "expected false"},
        {"nul", 8, 0, "expected null"},
        {"[nULL]", 8, 1, "expected null"},
        {"[1 2]", 8, 3, "expected ',' or ']'"},
        {"{\"a\":1 \"b\":2}", 8, 7, "expected ',' or '}'"},
        {"{", 8, 1, "expected a key"},
        {"{\"a\":1,}", 8, 7, "expected a key"},
        {"{\"a\":1,", 8, 7, "expected a key"},
        {"{1:2}", 8, 1, "expected a key"},
        {"{\"a\" 1}", 8, 5, "expected ':'"},
        {"{\"a\"", 8, 4, "expected ':'"},
        {"{\"a\":1,\"a\":2}", 8, 10, "duplicate key \"a\""},
        {"{\"\xC3\xA9\":1,\"e\xCC\x81\":2}", 8, 13, "duplicate key \"e\xCC\x81\""},
        {"{\"\\u00e9\":1,\"\xC3\xA9\":2}", 8, 16, "duplicate key \"\xC3\xA9\""},
        {"-", 8, 1, "expected a digit"},
        {"-a", 8, 1, "expected a digit"},
        {"01", 8, 1, "leading zero"},
        {"-00", 8, 2, "leading zero"},
        {"1.", 8, 2, "expected a digit after '.'"},
        {"1.e5", 8, 2, "expected a digit after '.'"},
        {"1e+", 8, 3, "expected an exponent"},
        {"1E", 8, 2, "expected an exponent"},
        {"1e400", 8, 5, "number out of range"},
        {"-1e400", 8, 6, "number out of range"},
        // Too small for binary64 reads as a failed conversion, as too large does.
        {"1e-400", 8, 6, "number out of range"},
        {"[" + std::string(33, '9') + "]", 8, 34, "number out of range"},
        {"\"abc", 8, 4, "unterminated string"},
        {"\"\xC3", 8, 2, "unterminated string"},
        {"\"a\tb\"", 8, 2, "control character in a string"},
        {"\"\xC3\x28\x01\"", 8, 3, "control character in a string"},
        {"\"\xC3\"", 8, 2, "invalid UTF-8"},
        {"\"\xC0\xAF\"", 8, 3, "invalid UTF-8"},
        {"\"\xED\xA0\x80\"", 8, 4, "invalid UTF-8"},
        {"\"\xF4\x90\x80\x80\"", 8, 5, "invalid UTF-8"},
        {"\"\xFF\\n\"", 8, 2, "invalid UTF-8"},
        {"\"\\", 8, 2, "unterminated escape"},
        {"\"\\x\"", 8, 3, "unknown escape"},
        {"\"\\U0041\"", 8, 3, "unknown escape"},
        {"\"\\u00G1\"", 8, 3, "bad \\u escape"},
        {"\"\\u00", 8, 3, "bad \\u escape"},
        {"\"\\uDE00\"", 8, 7, "lone surrogate"},
        {"\"\\uD83D\"", 8, 7, "lone surrogate"},
        {"\"\\uD83Dx\"", 8, 7, "lone surrogate"},
        {"\"\\uD83D\\n\"", 8, 7, "lone surrogate"},
        {"\"\\uD83D\\uD83D\"", 8, 13, "lone surrogate"},
        {"\"\\uD83D\\u12\"", 8, 9, "bad \\u escape"},
    };
    for (const auto& c : cases) {
        const auto result = parse(c.input, c.maxDepth);
        // Has to stop the test here, since error() on a result that holds a value is undefined.
        ASSERT_FALSE(result.has_value()) << c.input;
        // The parentheses around Failure{...} keep the macro from splitting its arguments at the
        // comma inside the braces.
        EXPECT_EQ(result.error(), (Failure{c.offset, c.reason})) << c.input;
    }
}

TEST(StrictJSON, FailureDescription) {
    EXPECT_EQ((Failure{10, "duplicate key \"a\""}).description(), "JSON at byte 10: duplicate key \"a\"");
}

// Uses EXPECT rather than ASSERT because an ASSERT can only return from a void function. After a
// refusal the caller gets a default JSONValue, so its own checks still run.
JSONValue parsed(std::string_view text, std::int64_t maxDepth = 8) {
    auto result = parse(text, maxDepth);
    EXPECT_TRUE(result.has_value()) << text << ": " << (result ? "" : result.error().description());
    return result ? std::move(*result) : JSONValue();
}

TEST(StrictJSON, NumbersKeepIntegersApartFromDoubles) {
    EXPECT_EQ(parsed("0").asInteger(), 0);
    EXPECT_EQ(parsed("-12").asInteger(), -12);
    // The two ends of the int64 range stay integers. One more, 9223372036854775808, no longer fits
    // and is read as a double, which holds 2^63 exactly.
    EXPECT_EQ(parsed("9223372036854775807").asInteger(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(parsed("-9223372036854775808").asInteger(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parsed("9223372036854775808").asNumber(), 9223372036854775808.0);
    EXPECT_EQ(parsed("1.0").asNumber(), 1.0);
    EXPECT_FALSE(parsed("1.0").asInteger());
    EXPECT_EQ(parsed("2.5e3").asNumber(), 2500.0);
    EXPECT_EQ(parsed("1E2").asNumber(), 100.0);
    EXPECT_EQ(parsed("0.1").asNumber(), 0.1);
    // Close to the smallest binary64 subnormal, it must not be rounded to zero or refused, unlike
    // 1e-400 in the refusal table.
    EXPECT_GT(*parsed("4.9e-324").asNumber(), 0.0);
    // An integer zero has no sign, so "-0" has to be read as a double to keep it. signbit is
    // needed because -0.0 == 0.0.
    const auto minusZero = parsed("-0").asNumber();
    ASSERT_TRUE(minusZero);
    EXPECT_TRUE(std::signbit(*minusZero));
    // Equality takes the kind into account, so an integer never equals a double here, while two
    // doubles compare by value, as the next check shows.
    EXPECT_NE(parsed("1"), parsed("1.0"));
    EXPECT_EQ(parsed("0.0"), parsed("-0.0"));
    // 32 digits is the longest number text accepted. The value is far beyond int64, so it becomes
    // a double, and 10^32 - 1 rounds to 1e32.
    EXPECT_EQ(parsed(std::string(32, '9')).asNumber(), 1e32);
    EXPECT_EQ(parsed("[1,2.0]").elements()[1].kind(), JSONValue::Kind::number);
}

TEST(StrictJSON, StringsAndEscapes) {
    // The pair combines as 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which is four bytes in UTF-8.
    EXPECT_EQ(parsed("\"\\uD83D\\uDE00\"").asString(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(parsed("\"a\\tb\"").asString(), "a\tb");
    // DEL may stand raw in a string, since JSON bars only the characters below U+0020.
    EXPECT_EQ(parsed("\"\x7F\"").asString(), "\x7F");
    // The length is given because a plain literal would end at the NUL and compare as empty.
    EXPECT_EQ(parsed("\"\\u0000\"").asString(), std::string_view("\0", 1));
    EXPECT_EQ(parsed("\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"").asString(), "\"/\\\b\f\n\r\t");
    EXPECT_EQ(parsed("\"caf\xC3\xA9 \\u00e9\"").asString(), "caf\xC3\xA9 \xC3\xA9");
    const std::string longText(10000, 'x');
    EXPECT_EQ(parsed("\"" + longText + "\"").asString(), longText);
    // Strings compare under canonical equivalence.
    EXPECT_EQ(parsed("\"\xC3\xA9\""), parsed("\"e\xCC\x81\""));
    EXPECT_NE(parsed("\"a\""), parsed("\"b\""));
}

TEST(StrictJSON, DepthAllowsExactlyMaxDepthLevels) {
    EXPECT_TRUE(parse("{\"a\":\"b\"}", 1));
    EXPECT_TRUE(parse("\"s\"", 0));
    EXPECT_TRUE(parse("7", 0));
    EXPECT_TRUE(parse("[[[]]]", 3));
    EXPECT_FALSE(parse("[[[[]]]]", 3));
    // A deep document under a large limit reads without recursion.
    const std::size_t depth = 200000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    // The value's destruction at the end of the test matters too: a destructor recursing once per
    // level could exhaust the stack at this depth.
    const auto value = parse(deep, static_cast<std::int64_t>(depth));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->size(), 1u);
    // The same key in every one of many open objects is no duplicate, and
    // finding that out stays linear.
    std::string objects;
    for (std::size_t i = 0; i < 100000; ++i) objects += "{\"a\":";
    objects += "0" + std::string(100000, '}');
    EXPECT_TRUE(parse(objects, 100000));
    // One level short of the 100000 objects, so only the innermost one is refused.
    EXPECT_EQ(parse(objects, 99999).error().reason, "nested deeper than 99999");
}

TEST(StrictJSON, ObjectsKeepMemberOrderAndFindByKey) {
    const JSONValue value = parsed("{\"b\":1,\"a\":[true,false,null],\"c\":{}}");
    ASSERT_TRUE(value.isObject());
    ASSERT_EQ(value.members().size(), 3u);
    EXPECT_EQ(value.members()[0].key(), "b");
    EXPECT_EQ(value.members()[1].key(), "a");
    EXPECT_EQ(value.members()[2].key(), "c");
    ASSERT_NE(value.find("a"), nullptr);
    EXPECT_EQ(value.find("a")->elements()[0].asBool(), true);
    EXPECT_TRUE(value.find("a")->elements()[2].isNull());
    EXPECT_EQ(value.find("d"), nullptr);
    // Member order is part of equality: the same members with "a" before "b" make a different
    // value.
    EXPECT_NE(value, parsed("{\"a\":[true,false,null],\"b\":1,\"c\":{}}"));
    EXPECT_EQ(value, parsed(" { \"b\" : 1 , \"a\" : [ true , false , null ] , \"c\" : { } } "));
    // Lookups are by the key's bytes: an equivalent spelling is another key.
    const JSONValue accented = parsed("{\"\xC3\xA9\":1}");
    EXPECT_NE(accented.find("\xC3\xA9"), nullptr);
    EXPECT_EQ(accented.find("e\xCC\x81"), nullptr);
}

TEST(StrictJSON, SameKeyInOtherObjectsIsNoDuplicate) {
    EXPECT_TRUE(parse("{\"a\":{\"a\":1},\"b\":{\"a\":2,\"b\":[{\"a\":3}]}}", 8));
    // The outer "a" is repeated after two other members, one of them an object with its own "a".
    // Closing that inner object must not make the reader forget the outer keys.
    EXPECT_FALSE(parse("{\"a\":{\"a\":1},\"b\":2,\"a\":3}", 8));
}

TEST(StrictJSON, DuplicatesFoundInSmallAndLargeObjects) {
    // Keys alternate plain and precomposed spellings; the repeat is written
    // decomposed where the original was precomposed.
    auto key = [](int i, bool decomposed) {
        if (i % 2 == 0) return "k" + std::to_string(i);
        // For i = 1 this gives the bytes C3 A9 31, or 65 CC 81 31 when decomposed. The two differ
        // as bytes but match after NFC.
        return std::string(decomposed ? "e\xCC\x81" : "\xC3\xA9") + std::to_string(i);
    };
    // Each size from 1 to 20 is tried with each of its keys repeated, 210 repeats in all, so a
    // fault tied to one count or one position shows up.
    for (int count = 1; count <= 20; ++count) {
        std::string text = "{\"outer\":1,\"inner\":{";
        for (int i = 0; i < count; ++i) text += (i ? ",\"" : "\"") + key(i, false) + "\":" + std::to_string(i);
        EXPECT_TRUE(parse(text + "}}", 8)) << count;
        for (int repeat = 0; repeat < count; ++repeat) {
            const std::string written = key(repeat, true);
            // Ends right after the closing quote of the repeated key, so its size is the expected
            // offset.
            const std::string prefix = text + ",\"" + written + "\"";
            const auto failure = parse(prefix + ":0}}", 8);
            ASSERT_FALSE(failure) << count << " " << repeat;
            EXPECT_EQ(failure.error(), (Failure{static_cast<std::int64_t>(prefix.size()),
                                                "duplicate key \"" + written + "\""}))
                << count << " " << repeat;
        }
        // The outer object's keys are another object's.
        EXPECT_TRUE(parse(text + ",\"outer\":2}}", 8)) << count;
    }
}

TEST(StrictJSON, ManyKeysStayFastAndAreIndexed) {
    std::string text = "{";
    const int count = 100000;
    for (int i = 0; i < count; ++i) {
        if (i) text += ',';
        text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += '}';
    const JSONValue value = parsed(text);
    ASSERT_EQ(value.size(), static_cast<std::size_t>(count));
    // A stride of 997 samples 101 keys spread from 0 to 99700 instead of looking up all of them.
    for (int i = 0; i < count; i += 997) {
        const JSONValue* member = value.find("key" + std::to_string(i));
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->asInteger(), i);
    }
    EXPECT_EQ(value.find("key100000"), nullptr);
    // The same keys with one repeated at the very end.
    std::string repeated = text;
    // Turning the closing brace into a comma reopens the object for one more member.
    repeated.back() = ',';
    repeated += "\"key5\":0}";
    const auto failure = parse(repeated, 8);
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().reason, "duplicate key \"key5\"");
    // The text ends in ":0}", three bytes, so size() - 3 is the colon just after the repeated key.
    EXPECT_EQ(failure.error().offset, static_cast<std::int64_t>(repeated.size() - 3));
}

TEST(JSONValue, BuiltValuesAndCopies) {
    const JSONValue built = JSONValue::object({{"n", JSONValue::integer(1)},
                                               {"list", JSONValue::array({JSONValue::string("a long string value"),
                                                                          JSONValue::number(2.5)})}});
    EXPECT_EQ(built, parsed("{\"n\":1,\"list\":[\"a long string value\",2.5]}"));
    JSONValue copy = built;
    EXPECT_EQ(copy, built);
    JSONValue moved = std::move(copy);
    EXPECT_EQ(moved, built);
    // A moved-from JSONValue must read as null, a firmer promise than the unspecified state the
    // standard library leaves. The assignment below then checks that it can be filled again.
    EXPECT_TRUE(copy.isNull());
    copy = moved;
    EXPECT_EQ(copy, built);
    // Repeated keys in a built object: lookups find the first.
    std::vector<std::pair<std::string, JSONValue>> members;
    // Each key occurs twice: k3 is given 3 and later 13, and find must return the 3. Unlike
    // parse(), object() accepts such repeats.
    for (int i = 0; i < 20; ++i) members.emplace_back("k" + std::to_string(i % 10), JSONValue::integer(i));
    const JSONValue repeated = JSONValue::object(std::move(members));
    EXPECT_EQ(repeated.find("k3")->asInteger(), 3);
}

}  // namespace
}  // namespace tarnu::StrictJSON
