#include "repo/hidden/decode_and_run.h"

#include <gtest/gtest.h>

namespace tarnu::LoaderRules {
namespace {

// A new clock for each call keeps the time used by one case from counting against the next.
std::optional<RepoHit> check(const std::string& text) {
    Clock clock;
    return decodeAndRun(Text(text), "f.js", clock);
}

// A missing hit becomes "-", so the tables can expect "no finding" in the same column as a rule
// id.
std::string ruleOf(const std::optional<RepoHit>& hit) { return hit ? hit->rule : std::string("-"); }

TEST(DecodeAndRun, RunnersOfDecodedText) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"literal argument only", "eval(\"1+1\"); atob(x)", "-"},
        {"atob near eval", "const c = atob(x);\neval(c)", "L11/partial"},
        {"utf8 buffer", "// base64\nconst c = Buffer.from(d, 'utf8');\neval(c)", "-"},
        {"Base64 in capitals", "// base64\nconst c = Buffer.from(d, 'Base64');\neval(c)", "L11/partial"},
        {"bracketed from with hex", "const c = Buffer['from'](d, 'hex');\neval(c)", "L11/partial"},
        {"charCodeAt then caret on the next line", "s.charCodeAt(i)\n ^ k;\neval(r)", "L11/partial"},
        {"charCodeAt then plus", "s.charCodeAt(i) + k;\neval(r)", "-"},
        {"map of fromCharCode", "const r = a.map(c => String.fromCharCode(c));\neval(r)", "L11/partial"},
        {"runner in a comment", "const c = atob(x);\n// eval(c)", "-"},
        {"runner inside a literal", "const c = atob(x);\nconst s = 'eval(c)'", "-"},
        {"no decoder anchor", "eval(c)", "-"},
    };
    for (const Case& c : cases) EXPECT_EQ(ruleOf(check(c.text)), c.expected) << c.name;
}

TEST(DecodeAndRun, TheWindowReaches400UnitsBeforeTheRunner) {
    const auto at = [](std::size_t gap) {
        // The runner starts `gap` units after the start of the atob call.
        std::string text = "atob(q);";
        // The call "atob(q);" fills 8 units, so a gap of 400 adds 392 spaces and eval starts at
        // unit 400. A gap under 8 would wrap the unsigned subtraction.
        text += std::string(gap - text.size(), ' ');
        text += "eval(z)";
        return check(text);
    };
    EXPECT_EQ(ruleOf(at(400)), "L11/partial");
    EXPECT_EQ(ruleOf(at(401)), "-");
}

TEST(DecodeAndRun, DecodingADataFileOfTheProjectIsHigh) {
    const std::string body = "const d = fs.readFileSync(\"assets/logo.PNG\");\n"
                             "const c = Buffer.from(d.toString(), 'base64');\n\n"
                             "eval(c)";
    const auto hit = check(body);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->rule, "L11");
    EXPECT_EQ(hit->risk, RiskLevel::high);
    EXPECT_EQ(hit->line, 4);
    EXPECT_EQ(hit->kind, FindingKind::repoHiddenCode);
    EXPECT_FALSE(hit->column);
    // Without the data-file name only the nearby decoding counts.
    std::string plain = body;
    // 15 is the length of "assets/logo.PNG"; only the extension goes, and the decoding two lines
    // above eval still counts.
    plain.replace(plain.find("assets/logo.PNG"), 15, "assets/logo");
    EXPECT_EQ(ruleOf(check(plain)), "L11/partial");
}

TEST(DecodeAndRun, CallArguments) {
    const Text text("f(a, [1, 2], 'x,)', {k: (1)}) + 1");
    const auto call = callArguments(text, 2);
    ASSERT_TRUE(call);
    ASSERT_EQ(call->arguments.size(), 4u);
    // An argument's range starts right after the comma, so the space at 12 belongs to it: 12 to 17
    // is the space and 'x,)', six units. The comma and parenthesis inside the quotes split
    // nothing.
    EXPECT_EQ(call->arguments[2], (Utf16Range{Utf16Units(12), Utf16Units(6)}));
    EXPECT_EQ(call->close, 28);
    // A line break ends the parse inside single quotes but is allowed inside backticks.
    EXPECT_FALSE(callArguments(Text("f(a, 'b\nc')"), 2));
    EXPECT_TRUE(callArguments(Text("f(a, `b\nc`)"), 2));
    EXPECT_FALSE(callArguments(Text("f(a]"), 2));
    // The parentheses balance here; the call is refused for its length alone.
    EXPECT_FALSE(callArguments(Text("f(" + std::string(5000, 'a') + ")"), 2));
    const auto empty = callArguments(Text("f()"), 2);
    ASSERT_TRUE(empty);
    // An empty list still counts as one empty argument, so a count of 1 does not prove that
    // something was passed.
    EXPECT_EQ(empty->arguments.size(), 1u);
}

TEST(DecodeAndRun, QuotedContent) {
    EXPECT_EQ(quotedContent(u"  'hex' \n"), std::u16string(u"hex"));
    // An empty literal gives an empty string, which callers must tell apart from nullopt, the
    // answer for text that is no single literal.
    EXPECT_EQ(quotedContent(u"``"), std::u16string());
    EXPECT_FALSE(quotedContent(u"'hex\""));
    EXPECT_FALSE(quotedContent(u"'"));
    EXPECT_FALSE(quotedContent(u"hex"));
}

TEST(Obfuscation, HexNamesAndEndlessLoops) {
    Clock clock;
    const auto names = [](int count) {
        // The first line adds one name inside a comment, so names(5) holds five different names
        // and names(6) six. Six is the least that counts, and the reported line is that of the
        // first name.
        std::string text = "// _0xa000\n";
        for (int i = 1; i < count; ++i) text += "var _0xa00" + std::to_string(i) + " = 1;\n";
        return text;
    };
    EXPECT_FALSE(obfuscationLine(Text(names(5)), clock));
    EXPECT_EQ(obfuscationLine(Text(names(6)), clock), 1);
    EXPECT_EQ(obfuscationLine(Text("x\nwhile (!![]) {}"), clock), 2);
    EXPECT_FALSE(obfuscationLine(Text("while (true) {}"), clock));
    const RepoHit hit = obfuscationHit("f.js", 2);
    EXPECT_EQ(hit.rule, "L8");
    EXPECT_EQ(hit.risk, RiskLevel::medium);
    EXPECT_EQ(hit.why, "contains obfuscated code");
}

TEST(DecodeAndRun, ALateClockFindsNothing) {
    // Both texts would give a finding under a fresh clock, so the empty results come from the late
    // flag.
    Clock clock{.late = true};
    EXPECT_FALSE(decodeAndRun(Text("const c = atob(x);\neval(c)"), "f.js", clock));
    EXPECT_FALSE(obfuscationLine(Text("while (!![]) {}"), clock));
}

}  // namespace
}  // namespace tarnu::LoaderRules
