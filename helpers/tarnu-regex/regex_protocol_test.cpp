/*
 * Checks request decoding and reply encoding directly on strings, without a process or frames. Two
 * tables hold payloads that must be accepted or refused, and further checks look at the decoded
 * values. The replies are compared as exact text, so key order and the lack of whitespace are part
 * of what is tested.
 */
#include "helpers/tarnu-regex/regex_protocol.h"

#include <gtest/gtest.h>

namespace tarnu::regex {
namespace {

TEST(DecodeRequest, AcceptedForms) {
    struct Case {
        std::string payload;
        Op op;
    };
    const Case cases[] = {
        {R"({"op":"load","patterns":["a"]})", Op::load},
        {" \t\r\n{ \"patterns\" : [ \"a\" ] , \"op\" : \"load\" } \n", Op::load},
        {R"({"op":{"load":null},"patterns":[]})", Op::load},
        {R"({"op":"load","patterns":["a"],"views":null,"symbols":null})", Op::load},
        {R"({"op":"match","views":["x","y"]})", Op::match},
        {R"({"op":"seal","patterns":["a","b"],"symbols":[2,15]})", Op::seal},
        {R"(["load",["a"],null,null])", Op::load},
        {R"([{"match":null},null,["v"],null])", Op::match},
        {R"({"\u006fp":"load","patterns":["\u00e9\ud83d\ude00\n\/"]})", Op::load},
    };
    for (const auto& c : cases) {
        auto r = decodeRequest(c.payload);
        ASSERT_TRUE(r) << c.payload;
        EXPECT_EQ(r->op, c.op) << c.payload;
    }
    auto escaped = decodeRequest(R"({"op":"load","patterns":["\u00e9\ud83d\ude00\n\/\\"]})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->patterns->at(0), "\xc3\xa9\xf0\x9f\x98\x80\n/\\");
    auto seal = decodeRequest(R"({"op":"seal","patterns":["a"],"symbols":[9]})");
    ASSERT_TRUE(seal);
    EXPECT_EQ(seal->symbols, std::vector<std::uint8_t>{9});
}

TEST(DecodeRequest, RefusedForms) {
    // Besides wrong keys and shapes, the table has lone surrogates, raw bytes that are not valid
    // UTF-8 (ff, the overlong c0 af, the encoded surrogate ed a0 80) and a raw control byte. Those
    // raw bytes need ordinary literals, as a raw string would keep the backslash. Symbols must be
    // plain integers: 2.0, 2e0 and 02 are refused although each equals 2.
    const std::string cases[] = {
        "",
        "   ",
        "null",
        R"("load")",
        R"({"patterns":["a"]})",
        R"({"op":null,"patterns":["a"]})",
        R"({"op":"Load","patterns":["a"]})",
        R"({"op":{"load":1},"patterns":["a"]})",
        R"({"op":{"load":null,"x":null},"patterns":["a"]})",
        R"({"op":"load","patterns":["a"],"other":null})",
        R"({"op":"load","op":"load","patterns":["a"]})",
        R"({"op":"load","patterns":null,"patterns":["a"]})",
        R"({"op":"load","patterns":["a",]})",
        R"({"op":"load","patterns":["a"],})",
        R"({"op":"load","patterns":["a"]}x)",
        R"({"op":"load","patterns":["a"]}{})",
        R"({"op":"load","patterns":[1]})",
        R"({"op":"load","patterns":"a"})",
        R"({"op":"load","patterns":["\ud800"]})",
        R"({"op":"load","patterns":["\udc00"]})",
        R"({"op":"load","patterns":["\x"]})",
        "{\"op\":\"load\",\"patterns\":[\"\xff\"]}",
        "{\"op\":\"load\",\"patterns\":[\"\xc0\xaf\"]}",
        "{\"op\":\"load\",\"patterns\":[\"\xed\xa0\x80\"]}",
        "{\"op\":\"load\",\"patterns\":[\"a\x01\"]}",
        R"({"op":"load"})",
        R"({"op":"load","patterns":["a"],"views":[]})",
        R"({"op":"load","patterns":["a"],"symbols":[]})",
        R"({"op":"match"})",
        R"({"op":"match","views":["a"],"patterns":[]})",
        R"({"op":"seal","patterns":["a"]})",
        R"({"op":"seal","patterns":["a"],"symbols":[2,3]})",
        R"({"op":"seal","patterns":["a"],"symbols":[1]})",
        R"({"op":"seal","patterns":["a"],"symbols":[16]})",
        R"({"op":"seal","patterns":["a"],"symbols":[256]})",
        R"({"op":"seal","patterns":["a"],"symbols":[-2]})",
        R"({"op":"seal","patterns":["a"],"symbols":[2.0]})",
        R"({"op":"seal","patterns":["a"],"symbols":[2e0]})",
        R"({"op":"seal","patterns":["a"],"symbols":[02]})",
        R"(["load",["a"],null])",
        R"(["load",["a"],null,null,null])",
    };
    for (const auto& c : cases) EXPECT_FALSE(decodeRequest(c)) << c;
}

TEST(Replies, Encoding) {
    std::string s;
    appendJsonString(s, std::string("q\"b\\\b\t\n\f\r\x01\x1f\x7f/\xc3\xa9", 15));
    EXPECT_EQ(s, "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\xc3\xa9\"");

    CompileResult ok;
    ok.ok = true;
    EXPECT_EQ(encodeLoadReply(ok), R"({"ok":true})");
    // `ok` is left at its default, which has to be false for the expected text to come out.
    CompileResult both;
    both.setReason = Reason::aggregateTooLong;
    both.failures = {{1, Reason::patternTooLong}};
    EXPECT_EQ(encodeLoadReply(both),
              R"({"ok":false,"set":"aggregate-too-long","errors":[{"index":1,"reason":"pattern-too-long"}]})");
    MatchReply m{{{0, 2}, {}, {1}}, false};
    EXPECT_EQ(encodeMatchReply(m), R"({"hits":[[0,2],[],[1]],"incomplete":false})");
    // A reply for no views still writes both keys.
    EXPECT_EQ(encodeMatchReply({}), R"({"hits":[],"incomplete":false})");
}

}  // namespace
}  // namespace tarnu::regex
