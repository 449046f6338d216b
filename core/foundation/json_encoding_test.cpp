/*
 * Tests the fixed JSON form byte by byte and the conversion between clock times and seconds since
 * 2001. The writer is checked against literal output, by parsing its doubles back, and with values
 * it must refuse. The date tests run in both directions and then feed in numbers that have no
 * point in time.
 */
#include "core/foundation/json_encoding.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using nlohmann::json;
using namespace std::chrono;

TEST(JsonEncodingSorted, WritesTheFixedForm) {
    struct Case {
        json value;
        std::string bytes;
    };
    // The doubles sit around the points where the notation changes: 0.0001 is still positional
    // while 1.5e-5 is not, and 1e16 lies below 2^54 while 2e16 lies above it. The integer cases
    // take the lowest int64 and the highest uint64.
    const Case cases[] = {
        // Compact, keys ascending at every level, arrays keep their order.
        {json::parse(R"({ "b": 1, "a": [3, 1, {"y": null, "x": false}], "B": true })"),
         R"({"B":true,"a":[3,1,{"x":false,"y":null}],"b":1})"},
        {json::object(), "{}"},
        {json::array(), "[]"},
        // Keys by their scalar values: "é" (U+00E9) after "z", before "中".
        {json{{"中", 1}, {"é", 2}, {"z", 3}, {"Z", 4}}, "{\"Z\":4,\"z\":3,\"é\":2,\"中\":1}"},
        // Escapes.
        {json("a/b"), R"("a\/b")"},
        {json("quote\" back\\ "), R"("quote\" back\\ ")"},
        {json("\b\f\n\r\t"), R"("\b\f\n\r\t")"},
        {json(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\""},
        {json("Tiếng Việt ✓ 😀"), "\"Tiếng Việt ✓ 😀\""},
        {json{{"a/b", "c"}}, R"({"a\/b":"c"})"},
        // Integers.
        {json(0), "0"},
        {json(-42), "-42"},
        {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        // Doubles: shortest round-trip digits, no ".0".
        {json(1.0), "1"},
        {json(-3.0), "-3"},
        {json(0.0), "0"},
        {json(0.5), "0.5"},
        {json(0.1), "0.1"},
        {json(-2.25), "-2.25"},
        {json(123456789.125), "123456789.125"},
        {json(0.0001), "0.0001"},
        {json(1.5e-5), "1.5e-05"},
        {json(1e16), "10000000000000000"},
        {json(2e16), "2e+16"},
        {json(1e20), "1e+20"},
        {json(-1.25e300), "-1.25e+300"},
        {json(767225600.5), "767225600.5"},
        // Byte data as padded Base64.
        {json::binary({}), R"("")"},
        {json::binary({'f'}), R"("Zg==")"},
        {json::binary({'f', 'o'}), R"("Zm8=")"},
        {json::binary({'f', 'o', 'o'}), R"("Zm9v")"},
        {json::binary({0xfb, 0xff}), R"("+/8=")"},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonEncoding::sorted(c.value), c.bytes) << c.bytes;
}

TEST(JsonEncodingSorted, BareSolidusFormLeavesSlashesAndNothingElse) {
    // Slashes stand in both a key and a string, next to a quote, a backslash and a line feed whose
    // escapes must be the same in both forms.
    const json value = json::parse(R"({"k/": ["file:///a/b", "q\"\\\n"], "a": 1})");
    EXPECT_EQ(JsonEncoding::sorted(value, JsonEncoding::Solidus::bare),
              R"({"a":1,"k/":["file:///a/b","q\"\\\n"]})");
    EXPECT_EQ(JsonEncoding::sorted(value), R"({"a":1,"k\/":["file:\/\/\/a\/b","q\"\\\n"]})");
    // The byte 0xC3 needs a continuation byte and "/" is not one, so the bare form fails as well.
    EXPECT_EQ(JsonEncoding::sorted(json("\xc3/"), JsonEncoding::Solidus::bare), std::nullopt);
}

TEST(JsonEncodingSorted, DoublesReadBackTheSame) {
    // Thirds have no finite binary form, 5e-324 is the smallest positive double, and
    // 1.7976931348623157e308 is the largest finite one.
    for (double v : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-7, 5e-324, 1.7976931348623157e308, 978307200.123456}) {
        const auto text = JsonEncoding::sorted(json(v));
        // Stops here on a failure, because the next line dereferences the text.
        ASSERT_TRUE(text);
        EXPECT_EQ(json::parse(*text).get<double>(), v) << *text;
    }
}

TEST(JsonEncodingSorted, FailsForValuesWithoutAJsonForm) {
    // The nested case shows that a failure inside an array inside an object reaches the caller.
    const json cases[] = {
        json(std::numeric_limits<double>::quiet_NaN()),
        json(std::numeric_limits<double>::infinity()),
        json("\xc3"),                          // cut UTF-8
        json{{"k", {1, "\xed\xa0\x80"}}},      // a surrogate, nested
        json{{"\xff", 1}},                     // in a key
        json(json::value_t::discarded),
    };
    for (const auto& value : cases) EXPECT_EQ(JsonEncoding::sorted(value), std::nullopt);
}

TEST(JsonEncodingReferenceDate, CountsSecondsFrom2001) {
    const auto epoch = system_clock::time_point{};
    const auto reference = epoch + seconds(978307200);
    EXPECT_EQ(JsonEncoding::referenceDateSeconds(reference), 0.0);
    EXPECT_EQ(JsonEncoding::referenceDateSeconds(epoch), -978307200.0);
    // 1.5 and 0.25 are exact in binary, so these comparisons need no tolerance.
    EXPECT_EQ(JsonEncoding::referenceDateSeconds(reference + milliseconds(1500)), 1.5);
    EXPECT_EQ(JsonEncoding::referenceDateSeconds(reference - milliseconds(250)), -0.25);

    EXPECT_EQ(JsonEncoding::fromReferenceDateSeconds(1.5), reference + milliseconds(1500));
    EXPECT_EQ(JsonEncoding::fromReferenceDateSeconds(-978307200.0), epoch);
    // Cut to microseconds because a double near 8e8 seconds has steps of about 0.12 microseconds.
    // The way there and back can therefore move the time by a part of a microsecond, which
    // duration_cast below cuts to 0.
    const auto now = time_point_cast<microseconds>(system_clock::now());
    const auto back = JsonEncoding::fromReferenceDateSeconds(JsonEncoding::referenceDateSeconds(now));
    ASSERT_TRUE(back);
    EXPECT_LT(std::abs(duration_cast<microseconds>(*back - now).count()), 1);

    EXPECT_EQ(JsonEncoding::fromReferenceDateSeconds(std::nan("")), std::nullopt);
    // This number is finite and fails on the range limit, while the infinity below fails before
    // it.
    EXPECT_EQ(JsonEncoding::fromReferenceDateSeconds(1e300), std::nullopt);
    EXPECT_EQ(JsonEncoding::fromReferenceDateSeconds(-INFINITY), std::nullopt);
}

}  // namespace
}  // namespace tarnu
