/*
 * Pins the JSON wire format between this side and the plugin host, in both directions. Frames
 * written here (load, run, input, answer) are compared with exact expected bytes, while text
 * coming back goes through `isLoaded` or `message`, which must refuse anything not shaped as
 * agreed. The last two tests join this code to the host's own writers and parsers, so a format
 * change made on one side alone fails here. The tests share only a constant token and one small
 * helper, so they can run in any order.
 */
#include "packs/runtime/derived_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/tarnu-plugin-host/json.h"
#include "helpers/tarnu-plugin-host/messages.h"
#include "packs/format/strict_json.h"

namespace tarnu {
namespace {

using DerivedFrames::HostFinding;
using DerivedFrames::Message;
using Param = BrokerRequest::Param;
using Fact = BrokerRequest::Fact;

// Has the shape an evidence entry must have: 32 lowercase hex digits. The faulty-finding test
// refuses 31 or 33 characters and uppercase letters.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// Gives nothing both when the text is refused and when it is a done or trap message, so comparing
// the result with a request fails in either case. The run token is dropped here; tests that care
// about it call `message` themselves.
std::optional<BrokerRequest> requestOf(std::string_view text) {
    const auto m = DerivedFrames::message(text);
    if (!m) return std::nullopt;
    const auto* c = std::get_if<Message::Call>(&m->value);
    if (!c) return std::nullopt;
    return c->request;
}

TEST(DerivedFrames, WritesTheLoadRunAndInputFrames) {
    EXPECT_EQ(DerivedFrames::load({"query", "evidence_mint"}), R"({"op":"load","imports":["query","evidence_mint"]})");
    EXPECT_EQ(DerivedFrames::load({}), R"({"op":"load","imports":[]})");
    // 2^63 - 1 is the largest token `message` accepts back, so it must be written in full digits,
    // without rounding or an exponent.
    EXPECT_EQ(DerivedFrames::run(9223372036854775807ULL), R"({"op":"run","run":9223372036854775807})");

    // The columns are listed out of name order, yet the expected frame has them sorted: kind,
    // path, quarantined, size.
    std::map<ColumnID, SensorValue> columns{{*ColumnID::make("size"), SensorValue::integer(-4)},
                                            {*ColumnID::make("path"), SensorValue::text("/a\"b\n")},
                                            {*ColumnID::make("quarantined"), SensorValue::boolean(false)},
                                            {*ColumnID::make("kind"), SensorValue::code("zip")}};
    const std::string frame = DerivedFrames::input(0x0102030405060708ULL, SensorID::fileSettled, columns);
    // The number leads the frame as eight raw bytes, lowest byte first, so 0x0102030405060708
    // starts with 08 and ends with 01. The JSON follows at offset 8 with no separator.
    EXPECT_EQ(frame.substr(0, 8), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_EQ(frame.substr(8), std::string(R"({"v":1,"sensor":")") + std::string(toString(SensorID::fileSettled)) +
                                   R"(","columns":{"kind":"zip","path":"/a\"b\n","quarantined":false,"size":-4}})");
}

TEST(DerivedFrames, AnswerFramesAreCompactAndNullWhenTooLong) {
    // Numbers keep their type across the rewrite: 1 stays an integer, while 2.0 and 20e1 stay
    // floating and come out as 2.0 and 200.0. Minus zero keeps its sign, é stays as raw UTF-8, and
    // the control characters are escaped again.
    const auto reply = StrictJSON::parse(R"( {"rows" : [[1, 2.5, "a/é\u0001\t"], true, null, -0.0, 1e300, 2.0, 20e1]} )", 8);
    ASSERT_TRUE(reply);
    EXPECT_EQ(DerivedFrames::answer(*reply), "{\"reply\":{\"rows\":[[1,2.5,\"a/é\\u0001\\t\"],true,null,-0.0,1e+300,2.0,200.0]}}");
    EXPECT_EQ(DerivedFrames::answer(std::nullopt), R"({"reply":null})");
    // {"reply":"<n bytes>"} is n + 12 bytes.
    const auto exact = StrictJSON::JSONValue::string(std::string(DerivedFrames::answerCap - 12, 'x'));
    // The cap is inclusive: cap - 12 content bytes plus 12 bytes of wrapping is exactly the cap,
    // and the answer is still sent whole.
    EXPECT_EQ(DerivedFrames::answer(exact).size(), DerivedFrames::answerCap);
    // One more content byte makes cap + 1. The frame is not cut short but replaced by the null
    // reply, the same bytes as for no answer at all.
    const auto over = StrictJSON::JSONValue::string(std::string(DerivedFrames::answerCap - 11, 'x'));
    EXPECT_EQ(DerivedFrames::answer(over), R"({"reply":null})");
}

TEST(DerivedFrames, OnlyTheExactAcknowledgementLoads) {
    // Whitespace around and between the JSON tokens is allowed; only the content has to be exact.
    for (const char* text : {R"({"ok":true})", " {\"ok\":true}\n", "\t{\"ok\" : true}\r\n"})
        EXPECT_TRUE(DerivedFrames::isLoaded(text)) << text;
    // An extra member, a 1 in place of true, another letter case in the key, a wrapping array or a
    // second value after the first each make the load count as failed.
    for (const char* text : {R"({"ok":true,"v":1})", R"({"ok":1})", R"({"ok":false})", "ok", "", R"([{"ok":true}])",
                             R"({"ok":true} {})", R"({"Ok":true})"})
        EXPECT_FALSE(DerivedFrames::isLoaded(text)) << text;
}

TEST(DerivedFrames, DoneAndTrapMessages) {
    // An absent `unanswered` reads as false.
    EXPECT_EQ(DerivedFrames::message(R"({"done":{"findings":[]}})"), (Message{Message::Done{{}, false}}));
    EXPECT_EQ(DerivedFrames::message(R"({"done":{"findings":[],"unanswered":true}})"), (Message{Message::Done{{}, true}}));
    EXPECT_EQ(DerivedFrames::message(R"({"trap":"fuel"})"), (Message{Message::Trap{"fuel"}}));
    // The finding's members come in the reverse of the order used in the other cases, so their
    // order does not matter. 65535 is the largest count accepted, and a code may have an empty
    // value.
    const auto full = DerivedFrames::message(
        R"({"done":{"findings":[{"evidence":[")" + kToken +
        R"("],"codes":{"k":"v","a":""},"count":65535,"risk":"high","rule":"bad-thing"}]}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(std::get<Message::Done>(full->value).findings,
              (std::vector<HostFinding>{{"bad-thing", RiskLevel::high, 65535, {{"a", ""}, {"k", "v"}}, {kToken}}}));

    // Builds a done message with n identical findings, so only their number varies; repeated
    // findings are not an error in themselves.
    auto findings = [](int n) {
        std::string text = R"({"done":{"findings":[)";
        for (int i = 0; i < n; ++i) text += std::string(i ? "," : "") + R"({"rule":"r","risk":"low"})";
        return text + "]}}";
    };
    EXPECT_TRUE(DerivedFrames::message(findings(16)));
    // With 17 findings the whole message is refused, rather than the first 16 being kept.
    EXPECT_FALSE(DerivedFrames::message(findings(17)));

    // `unanswered` may only be present as true, and only after `findings`, so each state has a
    // single spelling. An object with both `trap` and `done` is refused too, as is a trap word
    // outside the fixed table.
    for (const std::string& text : std::vector<std::string>{
             R"({"done":{"findings":[],"unanswered":false}})", R"({"done":{"unanswered":true,"findings":[]}})",
             R"({"done":{"findings":[],"unanswered":1}})", R"({"done":{}})", R"({"done":{"findings":{}}})",
             R"({"done":{"findings":[],"more":true}})", R"({"done":{"findings":[],"unanswered":true,"x":1}})",
             R"({"trap":"oops"})", R"({"trap":1})", R"({"trap":"fuel","done":{"findings":[]}})", R"({})",
             R"({"other":1})", R"([])", "not json", R"({"trap":"fuel"} 1)",
         })
        EXPECT_FALSE(DerivedFrames::message(text)) << text;
}

// Tries each bad finding alone and then as the second of two in a done message. The valid one
// before it must not survive, because a partial list would look like a complete result.
TEST(DerivedFrames, AFaultyFindingRefusesTheWholeMessage) {
    const std::string goodOne = R"({"rule":"r","risk":"low"})";
    // Several cases sit just past a bound: count 65536 against 65535, seven codes against six, 31
    // and 33 characters against 32. A count of 1.0 is refused although its value is whole, since
    // it is not written as an integer.
    for (const std::string& bad : std::vector<std::string>{
             R"({"rule":"r","risk":"clean"})", R"({"rule":"r","risk":"Low"})", R"({"rule":"r"})", R"({"risk":"low"})",
             R"({"rule":"Not a rule","risk":"low"})", R"({"rule":"r","risk":"low","count":65536})",
             R"({"rule":"r","risk":"low","count":-1})", R"({"rule":"r","risk":"low","count":1.0})",
             R"({"rule":"r","risk":"low","codes":{"a":"1","b":"2","c":"3","d":"4","e":"5","f":"6","g":"7"}})",
             R"({"rule":"r","risk":"low","codes":{"a":1}})",
             R"({"rule":"r","risk":"low","evidence":[")" + std::string(32, 'A') + R"("]})",
             R"({"rule":"r","risk":"low","evidence":[")" + std::string(31, 'a') + R"("]})",
             R"({"rule":"r","risk":"low","evidence":[")" + std::string(33, 'a') + R"("]})",
             R"({"rule":"r","risk":"low","evidence":[")" + kToken + R"(",")" + kToken + R"(",")" + kToken + R"(",")" +
                 kToken + R"(",")" + kToken + R"("]})",
             R"({"rule":"r","risk":"low","extra":0})", R"("r")",
         }) {
        SCOPED_TRACE(bad);
        const auto value = StrictJSON::parse(bad, 8);
        // The text must be well-formed JSON, otherwise the refusals below would prove nothing
        // about the checks on findings.
        ASSERT_TRUE(value);
        EXPECT_FALSE(DerivedFrames::finding(*value));
        EXPECT_FALSE(DerivedFrames::message(R"({"done":{"findings":[)" + goodOne + "," + bad + "]}}"));
    }
    // Six codes is the upper edge that still passes, next to the seven refused above.
    const auto six = StrictJSON::parse(R"({"rule":"r","risk":"low","codes":{"a":"1","b":"2","c":"3","d":"4","e":"5","f":"6"}})", 8);
    EXPECT_TRUE(DerivedFrames::finding(*six));
}

TEST(DerivedFrames, QueryCalls) {
    // A missing `params` and an empty list both mean this same request; a null `params` is refused
    // further down.
    const BrokerRequest none{BrokerRequest::Query{"recent", {}}};
    EXPECT_EQ(requestOf(R"({"call":"query","run":1,"query":"recent"})"), none);
    // Unlike inside `done`, the members of a call may come in any order.
    EXPECT_EQ(requestOf(R"({"query":"recent","run":1,"params":[],"call":"query"})"), none);
    // The JSON type alone picks the parameter kind: true becomes a bool, 7 an int and a string a
    // code. Matching these against a query's declaration is a separate, later step.
    EXPECT_EQ(requestOf(R"({"call":"query","run":5,"query":"recent","params":[true,7,"x"]})"),
              (BrokerRequest{BrokerRequest::Query{"recent", {Param::bool_(true), Param::int_(7), Param::code("x")}}}));
    // Eight parameters is the most a call may carry; the list below refuses nine.
    EXPECT_TRUE(requestOf(R"({"call":"query","run":5,"query":"q","params":[1,2,3,4,5,6,7,8]})"));
    // Read through `message`, since `requestOf` would drop the token being checked.
    const auto m = DerivedFrames::message(R"({"call":"query","run":9223372036854775807,"query":"q"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<Message::Call>(m->value).token, 9223372036854775807ULL);
    // A string parameter must itself look like a rule name, so "Not rule" refuses the call.
    // Fractions, nulls and nested arrays have no parameter kind to map to.
    for (const char* text : {
             R"({"call":"query","run":1,"query":"recent","params":null})",
             R"({"call":"query","run":1,"query":"q","params":[1,2,3,4,5,6,7,8,9]})",
             R"({"call":"query","run":1,"query":"q","params":[1.5]})",
             R"({"call":"query","run":1,"query":"q","params":["Not rule"]})",
             R"({"call":"query","run":1,"query":"q","params":[null]})",
             R"({"call":"query","run":1,"query":"q","params":[[1]]})",
             R"({"call":"query","run":1,"query":"Bad Name"})",
             R"({"call":"query","run":1})",
             R"({"call":"query","run":1,"query":"q","extra":1})",
             R"({"call":"query","run":1,"query":"q","done":{"findings":[]}})",
             R"({"call":"lookup","run":1,"query":"q"})",
             R"({"call":1,"run":1,"query":"q"})",
         })
        EXPECT_FALSE(DerivedFrames::message(text)) << text;
}

TEST(DerivedFrames, TokensMustBePositiveIntegersInEveryKind) {
    // 9223372036854775808 is 2^63, one more than the largest token accepted in the query test. 1.0
    // and a quoted 1 fail on their form, not their value.
    for (const char* run : {"0", "-3", "1.0", "\"1\"", "null", "9223372036854775808"}) {
        // Each call is complete apart from its `run` member, so the token alone causes the
        // refusal.
        for (const std::string& rest : std::vector<std::string>{R"("call":"query","query":"q")", R"("call":"mint","field":"path","kind":"table")",
                                       R"("call":"classify","schema":1,"facts":[])"}) {
            const std::string text = "{" + rest + R"(,"run":)" + run + "}";
            EXPECT_FALSE(DerivedFrames::message(text)) << text;
        }
    }
}

TEST(DerivedFrames, MintAndClassifyCalls) {
    EXPECT_EQ(requestOf(R"({"call":"mint","run":2,"field":"path","kind":"timeline"})"),
              (BrokerRequest{BrokerRequest::Mint{"path", BrokerRequest::Kind::timeline}}));
    // Facts form an ordered list, not a map: the name "a" appears twice and both entries must
    // survive in place. 255 is the highest schema number; 256 is refused below.
    EXPECT_EQ(requestOf(R"({"call":"classify","run":2,"schema":255,"facts":[["a","flag",true],["b","number",-9],)"
                        R"(["a","code","x-y"]]})"),
              (BrokerRequest{BrokerRequest::Classify{
                  255, {{"a", Fact::flag(true)}, {"b", Fact::number(-9)}, {"a", Fact::code("x-y")}}}}));
    EXPECT_EQ(requestOf(R"({"call":"classify","run":2,"schema":0,"facts":[]})"),
              (BrokerRequest{BrokerRequest::Classify{0, {}}}));
    // Seventeen facts, each acceptable alone. Repeated names are allowed, so it is their number
    // that refuses the call.
    std::string seventeen = R"({"call":"classify","run":2,"schema":0,"facts":[)";
    for (int i = 0; i < 17; ++i) seventeen += std::string(i ? "," : "") + R"(["a","flag",true])";
    seventeen += "]}";
    // A fact must be a triple whose value fits its named kind: true is no number, 1.5 is no
    // integer, and a flag without a value is incomplete.
    for (const std::string& text : std::vector<std::string>{
             std::string(R"({"call":"mint","run":2,"field":"path","kind":"list"})"),
             std::string(R"({"call":"mint","run":2,"field":"Path","kind":"table"})"),
             std::string(R"({"call":"mint","run":2,"field":"path"})"),
             std::string(R"({"call":"mint","run":2,"field":"path","kind":"table","x":1})"),
             std::string(R"({"call":"classify","run":2,"schema":256,"facts":[]})"),
             std::string(R"({"call":"classify","run":2,"schema":-1,"facts":[]})"),
             std::string(R"({"call":"classify","run":2,"schema":1.0,"facts":[]})"),
             std::string(R"({"call":"classify","run":2,"schema":1,"facts":[["a","number",true]]})"),
             std::string(R"({"call":"classify","run":2,"schema":1,"facts":[["a","number",1.5]]})"),
             std::string(R"({"call":"classify","run":2,"schema":1,"facts":[["a","code","Not Rule"]]})"),
             std::string(R"({"call":"classify","run":2,"schema":1,"facts":[["A","flag",true]]})"),
             std::string(R"({"call":"classify","run":2,"schema":1,"facts":[["a","text","x"]]})"),
             std::string(R"({"call":"classify","run":2,"schema":1,"facts":[["a","flag"]]})"),
             std::string(R"({"call":"classify","run":2,"schema":1,"facts":[{"a":1}]})"),
             seventeen,
         })
        EXPECT_FALSE(DerivedFrames::message(text)) << text;
}

TEST(DerivedFrames, NestingIsCappedAtEightLevels) {
    // The outer object counts as the first level and the loop adds levels - 1 arrays, so nested(8)
    // is one object around seven arrays around the 1.
    auto nested = [](int levels) {
        std::string inner = "1";
        for (int i = 1; i < levels; ++i) inner = "[" + inner + "]";
        return R"({"call":"query","run":1,"query":"q","params":)" + inner + "}";
    };
    // Eight levels are read (then refused as a parameter); nine fail in the
    // reader. Either way nothing comes out, so check the reader itself.
    EXPECT_TRUE(StrictJSON::parse(nested(8), DerivedFrames::maxDepth));
    EXPECT_FALSE(StrictJSON::parse(nested(9), DerivedFrames::maxDepth));
    EXPECT_FALSE(DerivedFrames::message(nested(9)));
}

TEST(DerivedFrames, TablesAreFixed) {
    // The size check together with the ten lookups pins the exact set: a word added, removed or
    // renamed fails here.
    EXPECT_EQ(DerivedFrames::trapWords().size(), 10u);
    for (const char* word : {"bounds", "engine", "fuel", "import", "input", "instance", "output", "stack", "stopwatch",
                             "trap"})
        EXPECT_TRUE(DerivedFrames::trapWords().contains(word)) << word;
    EXPECT_EQ(DerivedFrames::callsPerRun(),
              (std::map<Capability::Kind, int>{{Capability::Kind::query, 8},
                                               {Capability::Kind::evidenceMint, 4},
                                               {Capability::Kind::aiClassify, 2}}));
}

// The host program's side of the same frames: what it writes must parse here
// to the same meaning, and what this side writes must read there.
TEST(DerivedFramesWithTheHost, TheHostsFramesParseHere) {
    namespace host = pluginhost;
    // The host reports success by passing no error; with an error text its result must not count
    // as loaded.
    EXPECT_TRUE(DerivedFrames::isLoaded(host::writeLoadResult(std::nullopt)));
    EXPECT_FALSE(DerivedFrames::isLoaded(host::writeLoadResult("no module")));

    const auto flag = host::readJson("true");
    const auto number = host::readJson("-12");
    const auto code = host::readJson("\"ok-code\"");
    // These are dereferenced while the cases are built, so the test has to stop here if one failed
    // to parse.
    ASSERT_TRUE(flag && number && code);
    struct Case {
        host::Body body;
        BrokerRequest request;
    };
    // Each entry pairs what the host is asked to write with the request it must become here,
    // including an empty parameter list and negative numbers.
    const std::vector<Case> cases = {
        {host::QueryRequest{"recent", {std::int64_t{-5}, true, std::string("x")}},
         BrokerRequest{BrokerRequest::Query{"recent", {Param::int_(-5), Param::bool_(true), Param::code("x")}}}},
        {host::QueryRequest{"recent", {}}, BrokerRequest{BrokerRequest::Query{"recent", {}}}},
        {host::MintRequest{"path", host::EvidenceKind::codeBlock},
         BrokerRequest{BrokerRequest::Mint{"path", BrokerRequest::Kind::codeBlock}}},
        {host::MintRequest{"path", host::EvidenceKind::table},
         BrokerRequest{BrokerRequest::Mint{"path", BrokerRequest::Kind::table}}},
        {host::MintRequest{"path", host::EvidenceKind::timeline},
         BrokerRequest{BrokerRequest::Mint{"path", BrokerRequest::Kind::timeline}}},
        {host::ClassifyRequest{7,
                               {{"a", host::FactKind::flag, *flag},
                                {"b", host::FactKind::number, *number},
                                {"c", host::FactKind::code, *code}}},
         BrokerRequest{BrokerRequest::Classify{
             7, {{"a", Fact::flag(true)}, {"b", Fact::number(-12)}, {"c", Fact::code("ok-code")}}}}},
    };
    for (const auto& c : cases) {
        const std::string text = host::writeCall(42, c.body);
        SCOPED_TRACE(text);
        const auto m = DerivedFrames::message(text);
        ASSERT_TRUE(m);
        // Compares the token 42 as well as the request, so a call cannot come back under another
        // run's number.
        EXPECT_EQ(m->value, (Message{Message::Call{42, c.request}}).value);
    }

    // A count of 0 and no count at all are different findings and must stay so across the wire.
    // The quote inside a code value checks that escaping survives.
    const std::vector<host::Finding> findings = {
        {"bad-thing", host::Risk::medium, 3, {{"a", "1"}, {"b", "x\"y"}}, {kToken}},
        {"other", host::Risk::high, std::nullopt, {}, {}},
        {"low-one", host::Risk::low, 0, {}, {}},
    };
    EXPECT_EQ(DerivedFrames::message(host::writeDone(findings, true)),
              (Message{Message::Done{{{"bad-thing", RiskLevel::medium, 3, {{"a", "1"}, {"b", "x\"y"}}, {kToken}},
                                      {"other", RiskLevel::high, std::nullopt, {}, {}},
                                      {"low-one", RiskLevel::low, 0, {}, {}}},
                                     true}}));
    // This holds only if the host leaves `unanswered` out when it is false, because `message`
    // refuses an explicit false.
    EXPECT_EQ(DerivedFrames::message(host::writeDone({}, false)), (Message{Message::Done{{}, false}}));
    // Walks this side's own table, so a word added to it is tried against the host's writer
    // without touching this loop.
    for (const auto& word : DerivedFrames::trapWords())
        EXPECT_EQ(DerivedFrames::message(host::writeTrap(word)), (Message{Message::Trap{word}}));
}

// Feeds this side's frames to the host's parsers. The error streamed after an assertion is
// evaluated only when that assertion fails.
TEST(DerivedFramesWithTheHost, OurFramesReadThere) {
    namespace host = pluginhost;
    const auto load = host::parseRequest(DerivedFrames::load({"query", "evidence_mint", "ai_classify"}));
    ASSERT_TRUE(load) << load.error();
    EXPECT_EQ(std::get<host::LoadRequest>(*load).imports,
              (std::vector<std::string>{"query", "evidence_mint", "ai_classify"}));
    const auto run = host::parseRequest(DerivedFrames::run(9223372036854775807ULL));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(std::get<host::RunRequest>(*run).run, 9223372036854775807ULL);

    const auto none = host::decodeReply(DerivedFrames::answer(std::nullopt));
    // A null reply is a valid frame that carries no answer, which the host must tell apart from a
    // frame it cannot decode.
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->answer);
    // Includes the smallest signed 64-bit integer, minus zero and a small exponent, where two
    // number writers could easily differ. The bare [] and 0 must still count as answers that are
    // present.
    for (const char* text : {R"({"token":"0123456789abcdef0123456789abcdef"})",
                             R"({"rows":[[1,"a\"\\\t\n\r\u0001/é",true,null],[-7,2.5,1e-7,2.0,-0.0,1e300,-9223372036854775808]],"more":false})", "[]", "0"}) {
        SCOPED_TRACE(text);
        const auto ours = StrictJSON::parse(text, 8);
        ASSERT_TRUE(ours);
        const std::string frame = DerivedFrames::answer(*ours);
        const auto theirs = host::decodeReply(frame);
        ASSERT_TRUE(theirs) << theirs.error();
        ASSERT_TRUE(theirs->answer);
        // Both writers give the same bytes for the same value.
        EXPECT_EQ(host::toText(*theirs->answer), DerivedFrames::compactText(*ours));
        // The wrapper adds nothing but these fixed characters, which is what the 12-byte sum in
        // the length test relies on.
        EXPECT_EQ(frame, "{\"reply\":" + host::toText(*theirs->answer) + "}");
    }
}

}  // namespace
}  // namespace tarnu
