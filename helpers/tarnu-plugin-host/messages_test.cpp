/*
 * Checks the strict reader, the decoders and the writers on literal texts, without starting a host
 * process. The tables pair a text with its verdict, probe limits at the last accepted and the
 * first refused value, and print the text when a row fails. Elsewhere a text is decoded and
 * written again, and the result is compared byte for byte, which also pins member order and which
 * members are left out. The tests share no state, so they can run in any order.
 */
#include "helpers/tarnu-plugin-host/messages.h"

#include <gtest/gtest.h>

namespace tarnu::pluginhost {
namespace {

// Wraps inner in the given number of arrays: nest(2, "1") is [[1]]. An empty inner leaves the
// innermost array empty, which still counts as a level.
std::string nest(int levels, std::string_view inner) {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(levels), ']');
}

struct ReaderCase {
  std::string text;
  bool accepted;
  std::string error;  // checked when not empty
};

TEST(StrictReader, StructureTable) {
  const std::vector<ReaderCase> cases = {
      {nest(8, "1"), true, ""},
      {nest(9, "1"), false, "nested too deep"},
      {nest(8, ""), true, ""},
      {nest(9, ""), false, "nested too deep"},
      {R"({"a":1,"\u0061":2})", false, "duplicate key"},
      {R"({"a":1,"b":{"a":2}})", true, ""},
      {"\"a\tb\"", false, ""},
      {R"("a\tb")", true, ""},
      {"[1,]", false, ""},
      {R"({"a":1,})", false, ""},
      {"01", false, ""},
      {"+1", false, ""},
      {".5", false, ""},
      {"NaN", false, ""},
      {"1e400", false, ""},
      {"tru", false, ""},
      {"[1] x", false, ""},
      {"[1] \n\r\t", true, ""},
      {R"("\ud800")", false, ""},
      {R"("\ud83d\ude00")", true, ""},
      {R"("\udc00")", false, ""},
      {"\"\xff\"", false, ""},
      {"\"\xc3\xa9\"", true, ""},
      {"\"\xed\xa0\x80\"", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto r = checkStructure(c.text);
    EXPECT_EQ(r.has_value(), c.accepted) << c.text;
    // The last condition keeps error() from being called on a result that holds a value; that
    // mismatch was already reported by the line before.
    if (!c.accepted && !c.error.empty() && !r) {
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

// Pins the edges at which a number changes kind, since the decoders accept integers by kind alone.
TEST(StrictReader, IntegersKeptExactly) {
  auto big = readJson("18446744073709551615");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->kind, Json::Kind::unsignedInt);
  EXPECT_EQ(big->unsignedValue, UINT64_MAX);
  auto low = readJson("-9223372036854775808");
  ASSERT_TRUE(low);
  EXPECT_EQ(low->kind, Json::Kind::negativeInt);
  EXPECT_EQ(low->negativeValue, INT64_MIN);
  // Minus zero, and integers one step beyond either 64-bit range, are still valid JSON but become
  // floating, so the integer decoders refuse them.
  EXPECT_EQ(readJson("-0")->kind, Json::Kind::floating);
  EXPECT_EQ(readJson("18446744073709551616")->kind, Json::Kind::floating);
  EXPECT_EQ(readJson("-9223372036854775809")->kind, Json::Kind::floating);
}

TEST(Requests, Table) {
  struct Case {
    std::string text;
    // The accepted values equal the index of the alternative in Request, which the loop compares
    // directly.
    int kind;  // -1 refused, 0 load, 1 run
    std::uint64_t run = 0;
  };
  // The two keys may come in either order, and positional form is accepted. The run number must be
  // written as an integer, so 3.0 and 1e2 are refused although their values are whole. The op has
  // to be a plain string, so the object form allowed for enum words fails here.
  const std::vector<Case> cases = {
      {R"({"op":"run","run":7})", 1, 7},
      {R"({"run":3,"op":"run"})", 1, 3},
      {R"(["run",7])", 1, 7},
      {R"({"op":"run","run":18446744073709551615})", 1, UINT64_MAX},
      {"{\"op\":\"run\",\"run\":7}  \n", 1, 7},
      {"{\"op\":\"run\",\"run\":7}x", -1},
      {R"({"op":"run","run":3.0})", -1},
      {R"({"op":"run","run":"3"})", -1},
      {R"({"op":"run","run":1e2})", -1},
      {R"({"op":"Run","run":3})", -1},
      {R"({"op":{"run":null},"run":3})", -1},
      {R"({"op":"run","run":-1})", -1},
      {R"({"op":"run"})", -1},
      {R"({"op":"run","run":7,"imports":[]})", -1},
      {R"({"op":"run","imports":[]})", -1},
      {R"({"op":"load","imports":[]})", 0},
      {R"({"op":"load","imports":["query","ai_classify"]})", 0},
      {R"(["load",["query"]])", 0},
      {R"({"op":"load","imports":[1]})", -1},
      {R"({"op":"load","run":1})", -1},
      {R"({"op":"load","imports":[],"op":"load"})", -1},
  };
  for (const auto& c : cases) {
    auto r = parseRequest(c.text);
    if (c.kind < 0) {
      EXPECT_FALSE(r) << c.text;
      // A refused row has no value to look into.
      continue;
    }
    // Stops the test on an unexpected refusal, because the lines below dereference the result.
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(static_cast<int>(r->index()), c.kind) << c.text;
    if (c.kind == 1) {
      EXPECT_EQ(std::get<RunRequest>(*r).run, c.run) << c.text;
    }
  }
  auto load = parseRequest(R"({"imports":["query","evidence_mint"],"op":"load"})");
  ASSERT_TRUE(load);
  EXPECT_EQ(std::get<LoadRequest>(*load).imports, (std::vector<std::string>{"query", "evidence_mint"}));
}

TEST(Replies, NullIsNoAnswerAndDepthCounts) {
  // Only null means no answer; the loop below shows that zero, false and empty values all count as
  // answers.
  EXPECT_FALSE(decodeReply(R"({"reply":null})")->answer);
  for (std::string text : {R"({"reply":0})", R"({"reply":false})", R"({"reply":[]})", R"({"reply":{}})",
                           R"({"reply":""})"})
    EXPECT_TRUE(decodeReply(text)->answer) << text;
  // The enclosing object is a level itself, so seven arrays inside it reach the limit of eight and
  // eight arrays exceed it.
  EXPECT_TRUE(decodeReply("{\"reply\":" + nest(7, "") + "}"));
  EXPECT_FALSE(decodeReply("{\"reply\":" + nest(8, "") + "}"));
  EXPECT_FALSE(decodeReply(R"({})"));
  EXPECT_FALSE(decodeReply(R"({"reply":1,"more":2})"));
  auto answer = decodeReply(R"({"reply":{"b":1,"a":[true,"x\u0001"],"c":1.5,"d":100.0}})");
  ASSERT_TRUE(answer);
  // The answer comes back unchanged: keys are not sorted, the control character stays escaped and
  // 100.0 keeps its fraction.
  EXPECT_EQ(writeAnswer(*answer->answer), R"({"b":1,"a":[true,"x\u0001"],"c":1.5,"d":100.0})");
}

TEST(Replies, MintAnswers) {
  // A refused text, a null reply and an answer without a token all end as nullopt, so the false
  // expectations below do not tell these apart.
  auto token = [](std::string text) -> std::optional<std::string> {
    auto r = decodeReply(text);
    if (!r || !r->answer) return std::nullopt;
    return mintedToken(*r->answer);
  };
  const std::string good(32, 'a');
  EXPECT_EQ(token(R"({"reply":{"token":")" + good + "\"}}"), good);
  EXPECT_FALSE(token(R"({"reply":{"token":")" + std::string(32, 'A') + "\"}}"));
  EXPECT_FALSE(token(R"({"reply":{"token":")" + std::string(31, 'a') + "\"}}"));
  EXPECT_FALSE(token(R"({"reply":{"token":")" + std::string(33, 'a') + "\"}}"));
  // A well-formed token given as a bare string does not count; it has to be the token member of an
  // object.
  EXPECT_FALSE(token(R"({"reply":")" + good + "\"}"));
}

TEST(Bodies, QueryTable) {
  const std::string label40(40, 'a');
  const std::string label41(41, 'a');
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {R"({"query":"q1"})", true},
      {R"({"query":")" + label40 + "\"}", true},
      {R"({"query":")" + label41 + "\"}", false},
      {R"({"query":"a-b"})", true},
      {R"({"query":"-ab"})", false},
      {R"({"query":"ab-"})", false},
      {R"({"query":"Ab"})", false},
      {R"({"query":"a_b"})", false},
      {R"({"query":"\u0061b"})", true},
      {R"({"query":"q","params":[1,2,3,4,5,6,7,8]})", true},
      {R"({"query":"q","params":[1,2,3,4,5,6,7,8,9]})", false},
      {R"({"query":"q","params":[1.5]})", false},
      {R"({"query":"q","params":[null]})", false},
      {R"({"query":"q","params":["Up"]})", false},
      {R"({"query":"q","params":[[]]})", false},
      {R"({"query":"q","params":[-9223372036854775808]})", true},
      {R"({"query":"q","params":[9223372036854775807]})", true},
      {R"({"query":"q","params":[9223372036854775808]})", false},
      {R"({"query":"q","params":[true,"x-1",-3]})", true},
      {R"(["q",[1]])", true},
      {R"(["q"])", true},
      {R"(["q",[1],3])", false},
      {R"({"query":"q","extra":1})", false},
      {R"({"params":[]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeBody(c.text, 0).has_value(), c.accepted) << c.text;

  // The params come first in the text and last in the written call, so this also checks the fixed
  // member order.
  auto q = decodeBody(R"({"params":[-9223372036854775808,false,"x"],"query":"q1"})", 0);
  ASSERT_TRUE(q);
  EXPECT_EQ(writeCall(7, *q), R"({"call":"query","run":7,"query":"q1","params":[-9223372036854775808,false,"x"]})");
  // A query without params is written with an empty list, not without the member.
  EXPECT_EQ(writeCall(7, *decodeBody(R"({"query":"q1"})", 0)), R"({"call":"query","run":7,"query":"q1","params":[]})");
}

TEST(Bodies, MintAndClassify) {
  struct Case {
    std::string text;
    int index;
    bool accepted;
  };
  // The index picks the decoder, 1 for mint and 2 for classify. Each refused fact row breaks one
  // rule: a value that does not fit its kind, a missing third element, or an uppercase name.
  const std::vector<Case> cases = {
      {R"({"field":"a_b","kind":"table"})", 1, true},
      {R"({"field":"a-b","kind":"table"})", 1, false},
      {R"({"field":"x","kind":{"timeline":null}})", 1, true},
      {R"({"field":"x","kind":{"timeline":1}})", 1, false},
      {R"({"field":"x","kind":"Table"})", 1, false},
      {R"(["x","codeBlock"])", 1, true},
      {R"({"schema":255,"facts":[]})", 2, true},
      {R"({"schema":256,"facts":[]})", 2, false},
      {R"({"schema":-1,"facts":[]})", 2, false},
      {R"({"schema":1,"facts":[["a","code","b"],["n","number",-5],["f","flag",true]]})", 2, true},
      {R"({"schema":1,"facts":[["a","code",1]]})", 2, false},
      {R"({"schema":1,"facts":[["a","number",1.0]]})", 2, false},
      {R"({"schema":1,"facts":[["a","flag",null]]})", 2, false},
      {R"({"schema":1,"facts":[["a","flag"]]})", 2, false},
      {R"({"schema":1,"facts":[["A","flag",true]]})", 2, false},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeBody(c.text, c.index).has_value(), c.accepted) << c.text;

  EXPECT_EQ(writeCall(2, *decodeBody(R"({"kind":"codeBlock","field":"f"})", 1)),
            R"({"call":"mint","run":2,"field":"f","kind":"codeBlock"})");
  // The kind arrives as {"number":null} and leaves as the plain word.
  EXPECT_EQ(writeCall(2, *decodeBody(R"({"schema":3,"facts":[["a",{"number":null},-5]]})", 2)),
            R"({"call":"classify","run":2,"schema":3,"facts":[["a","number",-5]]})");
}

TEST(Outputs, ChecksAndDoneMessage) {
  const std::string token(32, 'b');
  const std::set<std::string> minted{token};
  // Builds n minimal findings without evidence, so the limit of 16 can be tested with an empty
  // minted set.
  auto findings = [](int n) {
    std::string text = R"({"findings":[)";
    for (int i = 0; i < n; ++i) text += std::string(i ? "," : "") + R"({"rule":"r","risk":"low"})";
    return text + "]}";
  };
  EXPECT_TRUE(decodeOutput(findings(16), {}));
  EXPECT_FALSE(decodeOutput(findings(17), {}));
  EXPECT_FALSE(decodeOutput(R"({"findings":[{"rule":"r","risk":"low","codes":{"a":"1","b":"1","c":"1","d":"1","e":"1","f":"1","g":"1"}}]})", {}));
  // All five citations are of a minted token, so only the limit of four can refuse this text.
  EXPECT_FALSE(decodeOutput(R"({"findings":[{"rule":"r","risk":"low","evidence":[")" + token + "\",\"" + token + "\",\"" + token +
                                "\",\"" + token + "\",\"" + token + "\"]}]}",
                            minted));
  // Citing one token twice is accepted, and the next line shows the same token refused once it is
  // not in the set.
  EXPECT_TRUE(decodeOutput(R"({"findings":[{"rule":"r","risk":"low","evidence":[")" + token + "\",\"" + token + "\"]}]}", minted));
  EXPECT_FALSE(decodeOutput(R"({"findings":[{"rule":"r","risk":"low","evidence":[")" + token + "\"]}]}", {}));
  EXPECT_FALSE(decodeOutput(R"({"findings":[{"rule":"r","risk":"severe"}]})", {}));
  EXPECT_FALSE(decodeOutput(R"({"findings":[{"rule":"r","risk":"low","count":65536}]})", {}));
  EXPECT_FALSE(decodeOutput(R"({"findings":[{"rule":"r","risk":"low","codes":{"a":"B"}}]})", {}));
  EXPECT_FALSE(decodeOutput(R"({"findings":[]} 0)", {}));

  // One text mixes the accepted forms: unsorted codes, a count of 0, a null count, a risk in
  // object form and a positional finding.
  auto out = decodeOutput(
      R"({"findings":[{"rule":"r","risk":"high","count":0,"codes":{"z":"1","a":"2"},"evidence":[")" + token +
          R"("]},{"rule":"s","risk":{"medium":null},"count":null},["t","low"]]})",
      minted);
  ASSERT_TRUE(out) << out.error();
  // The codes are now sorted, the count of 0 is kept, the null count is gone, and all three
  // findings are written as objects.
  EXPECT_EQ(writeDone(out->findings, false),
            R"({"done":{"findings":[{"rule":"r","risk":"high","count":0,"codes":{"a":"2","z":"1"},"evidence":[")" + token +
                R"("]},{"rule":"s","risk":"medium"},{"rule":"t","risk":"low"}]}})");
  EXPECT_EQ(writeDone({}, false), R"({"done":{"findings":[]}})");
  EXPECT_EQ(writeDone({}, true), R"({"done":{"findings":[],"unanswered":true}})");
}

TEST(Writer, ResultsTrapsAndStrings) {
  EXPECT_EQ(writeLoadResult(std::nullopt), R"({"ok":true})");
  EXPECT_EQ(writeLoadResult("memory"), R"({"ok":false,"reason":"memory"})");
  EXPECT_EQ(writeTrap("output"), R"({"trap":"output"})");
  std::string s;
  // The 13 bytes cover the short escapes, a control character without one, 0x7f, and a two-byte
  // UTF-8 character.
  writeString(s, std::string("a\"\\/\b\t\n\f\r\x01\x7f\xc3\xa9", 13));
  // The slash, 0x7f and the UTF-8 bytes are written as they are; only the quote, the backslash and
  // control characters below 0x20 are escaped.
  EXPECT_EQ(s, "\"a\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\x7f\xc3\xa9\"");
}

}  // namespace
}  // namespace tarnu::pluginhost
