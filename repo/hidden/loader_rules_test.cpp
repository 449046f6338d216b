/*
 * Checks the rule table, the two forms of a text, the answers of apply() on short scripts, the
 * deadline of a search, and the comment and string filters. The script cases go through fired(),
 * which runs one rule list under a clock without a deadline and keeps the rule ids through ids().
 * The order of those ids is compared as well, so an expected list has to follow the order of the
 * rules in their table. The long deadline test brings its own time source, which counts reads
 * instead of measuring time.
 */
#include "repo/hidden/loader_rules.h"

#include <gtest/gtest.h>

#include "repo/hidden/decode_and_run.h"
#include "repo/hidden/loader_patterns.h"

namespace tarnu::LoaderRules {
namespace {

std::vector<std::string> ids(const std::vector<RepoHit>& hits) {
    std::vector<std::string> out;
    for (const RepoHit& h : hits) out.push_back(h.rule);
    return out;
}

std::vector<std::string> fired(const RuleList& rules, const std::string& text) {
    Clock clock;
    return ids(apply(rules, Text(text), "f.js", clock));
}

TEST(LoaderRuleTable, EveryListCompilesWithItsRulesInOrder) {
    std::vector<std::string> script;
    for (const Rule& r : scriptRules()) {
        script.push_back(r.id);
        EXPECT_NE(r.pattern, nullptr) << r.id;
        EXPECT_FALSE(r.anchors.empty()) << r.id;
    }
    // The order counts beyond this test: apply() reports hits in list order, and other tests here
    // take scriptRules()[3] for L2/await.
    EXPECT_EQ(script, (std::vector<std::string>{"L1", "L1/constructor", "L2/response", "L2/await", "L2/error-body",
                                                "L2/keys", "L9", "L10", "L12/cache-run", "L4", "L7/stage2",
                                                "L7/staging", "L3/example-env"}));
    EXPECT_EQ(ids({hitFor(markerRules()[0], ""), hitFor(markerRules()[1], "")}),
              (std::vector<std::string>{"L5/marker", "L5/after-export"}));
    // Both ids also stand in other lists, L12/cache-run in the script rules and L5/marker in the
    // marker rules. The size is asserted first because the next two lines index the list.
    ASSERT_EQ(dependencyFileRules().size(), 2u);
    EXPECT_EQ(dependencyFileRules()[0].id, "L12/cache-run");
    EXPECT_EQ(dependencyFileRules()[1].id, "L5/marker");
    EXPECT_EQ(buildConfigRules().at(0).id, "L5");
    EXPECT_EQ(pythonInstallRules().at(0).id, "L2/python");
    EXPECT_EQ(pythonTestRules().at(0).id, "L2/python-tests");
    EXPECT_EQ(buildScriptRules().at(0).id, "T8/build-rs");
    EXPECT_EQ(pythonAnchors().size(), 17u);
    EXPECT_EQ(pythonAnchors().back(), "unhexlify");
    // The checks' own patterns compile too.
    EXPECT_NE(&runnerPattern(), nullptr);
    EXPECT_NE(&decoderPattern(), nullptr);
    EXPECT_NE(&patternSourceMarkers(), nullptr);
}

TEST(LoaderRuleTable, PatternTextsKeepTheirLengths) {
    // The lengths catch a character lost or doubled in pattern texts too long to compare by eye; a
    // deliberate change of a pattern has to change its number here.
    EXPECT_EQ(Patterns::kNetworkOrDecoding.size(), 998u);
    EXPECT_EQ(Patterns::kPython.size(), 724u);
    EXPECT_EQ(Patterns::kRunner.size(), 297u);
    EXPECT_EQ(Patterns::kDecoder.size(), 386u);
    // The decoder pattern is the tail of the network-or-decoding pattern.
    EXPECT_TRUE(Patterns::kNetworkOrDecoding.ends_with(Patterns::kDecoder.substr(Patterns::kDecoder.find("|\\batob"))));
}

TEST(LoaderRuleTable, RulesHaveTheirKindsAndRisks) {
    const Rule* l9 = ruleWithID("L9");
    ASSERT_NE(l9, nullptr);
    EXPECT_EQ(l9->risk, RiskLevel::medium);
    EXPECT_EQ(l9->kind, FindingKind::repoRemoteLoader);
    const Rule* staging = ruleWithID("L7/staging");
    ASSERT_NE(staging, nullptr);
    EXPECT_EQ(staging->family, RepoHit::Family::corroboration);
    EXPECT_EQ(staging->risk, RiskLevel::low);
    EXPECT_EQ(ruleWithID("T8/build-rs")->kind, FindingKind::repoInstallScript);
    EXPECT_EQ(ruleWithID("nope"), nullptr);
}

TEST(LoaderRuleText, BothFormsHoldTheSameText) {
    // ASCII text widens byte by byte; anything else goes through ICU's
    // conversion, ill-formed bytes included.
    const std::string texts[] = {"", "eval(x)\n", std::string("a\0b", 3), "caf\xC3\xA9", "bad \xFF\xC3 end",
                                 "\xF0\x9F\x98\x80 wide"};
    for (const std::string& raw : texts) {
        const Text text(raw);
        EXPECT_EQ(text.utf8, raw);
        EXPECT_EQ(text.utf16, icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size()))))
            << raw;
        // The cast matters where char is signed: byte 0xC3 would be -61 there and pass as smaller
        // than 0x80. An empty text counts as ASCII, since all_of() is true on no bytes.
        EXPECT_EQ(text.ascii(), std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            << raw;
    }
}

struct ApplyCase {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
};

TEST(LoaderRuleApply, FiresOutsideCommentsAndLiterals) {
    const std::string spaces80(80, ' ');
    // The blank-run cases sit on both sides of the limit of 80. In "L4 two runs of 79 at a stride"
    // the blanks fill indexes 1 to 79 and 81 to 159: the 80th and the 160th byte are both blank,
    // yet neither run is long enough. The look back for a comment is bounded, as a comment sign
    // 5000 characters before the call no longer counts. Literals depend on the rule: L1 is refused
    // inside one, while L10 fires there.
    const std::vector<ApplyCase> cases = {
        {"await", "const c = eval(await fetch(u))", {"L2/await"}},
        {"line comment", "// eval(await fetch(u))", {}},
        {"hash comment", "# eval(await fetch(u))", {}},
        {"block continuation", " * eval(await fetch(u))", {}},
        {"after closed block", "/* note */ eval(await fetch(u))", {"L2/await"}},
        {"open block", "/* eval(await fetch(u))", {}},
        {"code after a line separator", "// note\u2028eval(await fetch(u))", {"L2/await"}},
        {"comment too far back", "//" + std::string(5000, 'a') + " eval(await fetch(u))", {"L2/await"}},
        {"L1 without its second pattern", "const f = Function('require', code)", {}},
        {"L1 with a download", "const f = Function('require', code)\nfetch(u)", {"L1"}},
        {"L1 with a download before it", "fetch(u)\nconst f = Function('require', code)", {"L1"}},
        {"L1 inside a literal", "const s = \"Function('require')\"\nfetch(u)", {}},
        {"L1 beside pattern source", "const f = Function('require', /\\s+/)\nfetch(u)", {}},
        {"L10 inside a literal", "const u = \"https://api.trongrid.io/v1\"\neval(x)", {"L10"}},
        {"L10 needs a runner", "const u = \"https://api.trongrid.io/v1\"", {}},
        {"L4 at 80", "a" + spaces80 + "b", {"L4"}},
        {"L4 at 79", "a" + std::string(79, ' ') + "b", {}},
        {"L4 at a line start", "x\n" + std::string(150, ' ') + "y", {"L4"}},
        {"L4 over spaces and tabs", "a" + std::string(40, ' ') + std::string(40, '\t') + "b", {"L4"}},
        {"L4 run broken in two", "a" + std::string(45, ' ') + "x" + std::string(45, ' ') + "b", {}},
        // Runs of blanks are looked for at every 80th byte and measured
        // from there: a run that just holds 80 wherever it lies, and 79
        // blanks over such a byte, at the text's end, or after 81 other bytes.
        {"L4 at the text's start", std::string(150, ' ') + "y", {"L4"}},
        {"L4 run ending at the last byte but one", std::string(100, 'x') + spaces80 + "b", {"L4"}},
        {"L4 at 79 over the 80th byte", "a" + std::string(79, ' ') + "b" + std::string(40, 'x'), {}},
        {"L4 at 79 at the end", std::string(81, 'x') + std::string(79, '\t') + "b", {}},
        {"L4 two runs of 79 at a stride", "a" + std::string(79, ' ') + "b" + std::string(79, ' ') + "c", {}},
        {"L9", "axios.post(url, process.env)", {"L9"}},
        {"L9 single variable", "axios.post(url, process.env.HOME)", {}},
        {"cache run", "spawn('node', ['node_modules/.cache/.a1b2c3d4'])", {"L12/cache-run"}},
        {"stage2", "get('/pdown')", {"L7/stage2"}},
        {"staging", "fetch('https://api.jsonbin.io/v3/b/123')", {"L7/staging"}},
        {"example env", "require('dotenv').config({ path: '.env.example' })", {"L3/example-env"}},
        {"error body", "p.catch((err) => { eval(err.response.data) })", {"L2/response", "L2/error-body"}},
        {"keys", "eval(res.data.model)", {"L2/response", "L2/keys"}},
        {"constructor", "new (Function.constructor)('x')", {"L1/constructor"}},
    };
    for (const ApplyCase& c : cases) EXPECT_EQ(fired(scriptRules(), c.text), c.expected) << c.name;
}

TEST(LoaderRuleApply, OtherListsFire) {
    EXPECT_EQ(fired(markerRules(), "global['_V'] = 1"), (std::vector<std::string>{"L5/marker"}));
    EXPECT_EQ(fired(markerRules(), "module.exports = x;" + std::string(80, ' ') + "y()"),
              (std::vector<std::string>{"L5/after-export"}));
    // Tabs and spaces add up: 60 and 20 make the 80 blanks needed, and the 79 of the next case are
    // too few.
    EXPECT_EQ(fired(markerRules(), "export default x;" + std::string(60, '\t') + std::string(20, ' ') + "y()"),
              (std::vector<std::string>{"L5/after-export"}));
    EXPECT_EQ(fired(markerRules(), "module.exports = x;" + std::string(79, ' ') + "y()"), (std::vector<std::string>{}));
    EXPECT_EQ(fired(buildConfigRules(), "module.exports = eval(x)"), (std::vector<std::string>{"L5"}));
    EXPECT_EQ(fired(pythonInstallRules(), "import urllib.request\nexec(urllib.request.urlopen(u).read())"),
              (std::vector<std::string>{"L2/python"}));
    EXPECT_EQ(fired(pythonInstallRules(), "exec(code)"), (std::vector<std::string>{}));
    EXPECT_EQ(fired(buildScriptRules(), "Command::new(\"curl\").arg(u)"), (std::vector<std::string>{"T8/build-rs"}));
}

TEST(LoaderRuleApply, OneHitPerRuleAtItsFirstAcceptedMatch) {
    Clock clock;
    // "é" is one UTF-16 unit, the emoji two.
    const auto hits = apply(scriptRules(), Text("x\n// eval(await fetch(a))\n\u00e9\U0001F600 eval(await fetch(b))\n"
                                                "eval(await fetch(c))"),
                            "dir/f.js", clock);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].rule, "L2/await");
    EXPECT_EQ(hits[0].file, "dir/f.js");
    EXPECT_EQ(hits[0].line, 3);
    // Columns count UTF-16 units from 1: the accented letter takes one, the emoji two and the
    // blank one, so eval starts at offset 4 and column 5. Counted in bytes it would be column 8.
    EXPECT_EQ(hits[0].column, 5);
    EXPECT_EQ(hits[0].risk, RiskLevel::high);
    EXPECT_EQ(hits[0].why, "runs downloaded code");
    EXPECT_FALSE(hits[0].trigger);
}

TEST(LoaderRuleApply, ALateClockRunsNothing) {
    Clock clock{.late = true};
    EXPECT_TRUE(apply(scriptRules(), Text("eval(await fetch(u))"), "f.js", clock).empty());
}

// A clock that moves on by a millisecond every time it is read.
class TickingClock final : public tarnu::Clock {
public:
    // now() is const while the count has to grow, hence the mutable member. The first read gives 1
    // ms, so a deadline in milliseconds becomes a number of reads and the test does not depend on
    // the machine's speed.
    Instant now() const override { return Instant(milliseconds(++reads_)); }
    mutable std::int64_t reads_ = 0;
};

TEST(LoaderRuleSearch, ADeadlineCutsALongSearchAndMarksTheClockLate) {
    TickingClock ticking;
    Clock clock{.until = Instant(milliseconds(20)), .source = &ticking};
    // Two MiB of almost-matches: the search passes the deadline long before
    // its end.
    std::string text;
    while (text.size() < 2 * 1024 * 1024) text += "eval(await x) ";
    text += "eval(await fetch(u))";
    const auto hits = apply(scriptRules(), Text(text), "f.js", clock);
    EXPECT_TRUE(clock.late);
    EXPECT_TRUE(hits.empty());
    // Once late, no further search runs.
    const std::int64_t reads = ticking.reads_;
    // This text matches, yet a late clock gives nothing; the unchanged read count shows that the
    // search did not even look at the time.
    EXPECT_TRUE(collectMatches(*scriptRules()[3].pattern, Text("eval(await fetch(u))"), 1, clock).empty());
    EXPECT_EQ(ticking.reads_, reads);
}

TEST(LoaderRuleSearch, WithoutADeadlineTheSearchRunsToTheEnd) {
    Clock clock;
    std::string text(100000, 'x');
    text += " eval(await fetch(u))";
    EXPECT_EQ(collectMatches(*scriptRules()[3].pattern, Text(text), 5, clock).size(), 1u);
    EXPECT_FALSE(clock.late);
}

TEST(LoaderRuleFilters, CommentText) {
    EXPECT_TRUE(isCommentText(u"  // x", true));
    EXPECT_TRUE(isCommentText(u"# x", true));
    // A hash needs a blank behind it to open a comment, and it does so at the start of the text
    // but not after a closed block.
    EXPECT_FALSE(isCommentText(u"#x", true));
    EXPECT_TRUE(isCommentText(u"/* a */ /* b */ // c", true));
    EXPECT_FALSE(isCommentText(u"/* a */ # b", true));
    EXPECT_FALSE(isCommentText(u"/* a */ x", true));
    EXPECT_TRUE(isCommentText(u"/* a", true));
    // The flag decides about a block that is opened and not closed: with true it counts as a
    // comment, with false it does not.
    EXPECT_FALSE(isCommentText(u"/* a", false));
    EXPECT_TRUE(isCommentText(u"   ", true));
    EXPECT_TRUE(isCommentText(u"*/ // x", true));
    EXPECT_FALSE(isCommentText(u"*/ x */", true));
}

TEST(LoaderRuleFilters, StringLiterals) {
    EXPECT_TRUE(insideStringLiteral(u"x = 'abc"));
    EXPECT_FALSE(insideStringLiteral(u"x = 'abc'"));
    // A backslash takes the quote after it out of play, both inside a literal, which stays open,
    // and outside one, where none opens.
    EXPECT_TRUE(insideStringLiteral(u"x = 'a\\'b"));
    EXPECT_FALSE(insideStringLiteral(u"x = \\'a"));
    // Within backticks the other two quotes are content, so the closed pairs do not end the
    // literal.
    EXPECT_TRUE(insideStringLiteral(u"x = `a \"b\" 'c'"));
}

}  // namespace
}  // namespace tarnu::LoaderRules
