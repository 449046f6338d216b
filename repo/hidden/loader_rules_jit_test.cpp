// The loader rules answer the same on the JIT twins as on ICU: every
// pattern of the rule table and of the hidden-code checks, over generated
// script texts, gives the same matches (ranges and groups) both ways.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "repo/hidden/decode_and_run.h"
#include "repo/hidden/loader_patterns.h"
#include "repo/hidden/loader_rules.h"
#include "rules/engine/jit_regex.h"

namespace tarnu::LoaderRules {
namespace {

struct Named {
    std::string name;
    CompiledRegex pattern;
};

// Every pattern the loader rules and the hidden-code checks search with,
// with the flags they are compiled with.
std::vector<Named> ruleBookPatterns() {
    // A rule gives one entry or two: if L1 has a second pattern it comes out as "L1" and "L1
    // with", because the two are searched apart and each needs its own comparison.
    std::vector<Named> out;
    for (const RuleList* list : {&scriptRules(), &markerRules(), &buildConfigRules(), &dependencyFileRules(),
                                 &pythonInstallRules(), &pythonTestRules(), &buildScriptRules()}) {
        for (const Rule& r : *list) {
            out.push_back({r.id, r.pattern});
            if (r.with) out.push_back({r.id + " with", r.with});
        }
    }
    using namespace Patterns;
    const std::vector<std::pair<std::string_view, std::uint32_t>> checks = {
        {kProcess, 0},       {kJsonDecode, 0},  {kImportLine, 0},      {kPythonDecoder, 0},    {kRunner, 0},
        {kDecoder, 0},       {kCharCodeWord, 0}, {kBufferFrom, 0},     {kFileRead, 0},         {kEndlessLoop, 0},
        {kProgramWord, 0},   {kHexName, 0},     {kPatternSourceMarkers, 0}, {kAliasTest, 0},   {kWebAddress, 0},
        {kMapCall, 0},       {kCharCodeAt, 0},  {kDocumentExport, 0},  {kFileShareDownload, 0},
        {kAssetReference, UREGEX_CASE_INSENSITIVE}};
    for (const auto& [text, flags] : checks)
        out.push_back({std::string(text.substr(0, 40)), compileBuiltinRegex(text, flags, "test")});
    return out;
}

// Script texts built from the fragments the rules look for, joined by every
// kind of line end and space ICU and the twins might see differently.
std::vector<std::string> generatedTexts() {
    // Whole constructs stand beside pieces that break off, such as "eval (await fetch(url))" and
    // "eval(", so random joins give near misses as well as matches. Loose quotes, brackets and
    // comment signs put some of those joins inside literals and comments, which the rule filters
    // have to tell apart.
    const std::vector<std::string> fragments = {
        "eval(", "eval (await fetch(url))", "Function(", "new Function('require', body)", "Function.constructor(",
        "'require'", "\"require\"", "`require`", "axios", "fetch(", "request (", "https.get(", "Buffer.from(s, 'base64')",
        "Buffer.from(x,\"hex\")", "atob(", ".catch((err) =>", "err.response.data", "e.response?.data", "res.data",
        "response.data.model", "process.env", "JSON.stringify(process.env)", ".post(url, process.env)",
        "global['r'] =", "global[\"_V\"]=", "rmcej%otb%", "_$_1e42", "module.exports =", "export default ",
        "_0x1a2b3c", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz0123456789+/", "aHR0cHM6Ly9leGFtcGxl",
        "fromCharCode(104, 116, 116)", ".map(c => String.fromCharCode(c))", "charCodeAt(i) ^ 42", "^ key.charCodeAt",
        ".split('').reverse().join(", "while (!![])", ".cache/.a1b2c3d4", "spawn(", "exec('curl x')",
        "require('node:https')", "from 'net'", "eth_call", "api.trongrid.io", "pastebin.com/raw/", "/client/12",
        ":1224", "dotenv.config({ path: '.env.example' })", "import os", "from x.y import z", "exec(compile(s))",
        "os.system(", "subprocess.run(['sh', '-c', cmd])", "b64decode", "urllib.request", "Command::new(\"curl\")",
        "reqwest::", "TcpStream::connect", "// note", "/* block */", "# comment", "\\s\\d", "[^x]", "'", "\"", "`",
        "(", ")", "{", "}", ";", ",", ".", "$", "x", "word", "_", "0", "9", "=>", "readFileSync(", "logo.svg'",
        "<!--", "const", "let", "var", "try {", "as", "\\"};
    // The runs of 85 and 160 spaces are longer than the 80 blanks L4 asks for, those of 12 spaces
    // and 8 tabs shorter. The empty gap glues two fragments together, which shifts word
    // boundaries.
    const std::vector<std::string> gaps = {" ", "  ", "\t", "\n", "\r\n", "\r", "\x0B", "\x0C", "", std::string(12, ' '),
                                           std::string(85, ' '), std::string(160, ' '), "\t\t\t\t\t\t\t\t", "\n\n"};
    // A fixed seed, and % in place of a standard distribution, give the same texts on each
    // platform: the standard fixes the number sequence of mt19937 but not that of the
    // distributions.
    std::mt19937 random(47);
    std::vector<std::string> texts;
    for (int t = 0; t < 400; ++t) {
        std::string text;
        const int count = 5 + static_cast<int>(random() % 60);
        for (int k = 0; k < count; ++k) {
            text += fragments[random() % fragments.size()];
            text += gaps[random() % gaps.size()];
        }
        texts.push_back(std::move(text));
    }
    // Every ASCII code unit, alone and between words, and texts outside
    // ASCII (ICU searches those).
    std::string every;
    // c = 46, the full stop, adds "a.b eval(x) ": the unit stands between two letters with a call
    // after it, so a different view of what is a word character or a blank can show up as a
    // different match.
    for (int c = 1; c < 128; ++c) every += "a" + std::string(1, static_cast<char>(c)) + "b eval(x) ";
    texts.push_back(every);
    texts.push_back("caf\xC3\xA9 eval(r\xC3\xA9ponse.data)\xE2\x80\xA8 Function('require', x)");
    texts.push_back("x\xCC\x81 eval(data.body) \xC2\x85 fetch(u)");
    return texts;
}

// Runs one engine and gathers its matches. The parameter's type names exactly four parameters,
// which picks that overload of enumerateMatchesFast: default arguments do not count in a function
// pointer, so the longer call with start words further down is a different function.
std::vector<RegexMatch> all(RegexSearchEnd (*enumerate)(const icu::RegexPattern&, const icu::UnicodeString&, Utf16Range,
                                                        const RegexMatchBody&),
                            const icu::RegexPattern& pattern, const icu::UnicodeString& text, Utf16Range range) {
    std::vector<RegexMatch> out;
    const RegexSearchEnd end = enumerate(pattern, text, range, [&](const RegexMatch& m, bool&) { out.push_back(m); });
    // An interrupted search could leave two short lists that happen to agree; asking for a
    // finished one rules that out.
    EXPECT_EQ(end, RegexSearchEnd::finished);
    return out;
}

// Stands as a test of its own because the comparisons below look at results and cannot tell which
// engine gave them. EXPECT goes on after a failure, so one run names each pattern without a twin.
TEST(LoaderRulesOnTheJit, EveryRuleBookPatternHasATwin) {
    for (const Named& p : ruleBookPatterns()) EXPECT_NE(jitTwinOf(*p.pattern), nullptr) << p.name;
}

TEST(LoaderRulesOnTheJit, MatchesEqualIcuOverGeneratedTexts) {
    const auto patterns = ruleBookPatterns();
    const auto texts = generatedTexts();
    std::mt19937 random(14);
    std::size_t matched = 0;
    for (const std::string& raw : texts) {
        const Text text(raw);
        const std::int32_t length = text.length();
        const std::int32_t a = length > 0 ? static_cast<std::int32_t>(random() % static_cast<unsigned>(length)) : 0;
        // With length 10 and a = 4 the addend lies between 0 and 6, so b runs from 4 to 10: the
        // range may be empty and may reach the end of the text, but does not pass it.
        const std::int32_t b = a + static_cast<std::int32_t>(random() % static_cast<unsigned>(length - a + 1));
        // A range that starts after a line end, as the searches of one line do.
        const std::int32_t line = std::max(0, text.utf16.indexOf(u'\n', a) + 1);
        // Without a further line feed indexOf() gives -1 and line becomes 0. With one as the last
        // unit, line equals length and the remainder is taken by 1, which leaves an empty range.
        const std::int32_t lineEnd = line + static_cast<std::int32_t>(random() % static_cast<unsigned>(length - line + 1));
        for (const Utf16Range range : {Utf16Range{Utf16Units(0), Utf16Units(length)},
                                       Utf16Range{Utf16Units(a), Utf16Units(b - a)},
                                       Utf16Range{Utf16Units(line), Utf16Units(lineEnd - line)}}) {
            for (const Named& p : patterns) {
                const auto expected = all(enumerateMatchesOnIcu, *p.pattern, text.utf16, range);
                const auto actual = all(enumerateMatchesFast, *p.pattern, text.utf16, range);
                matched += expected.size();
                ASSERT_EQ(actual, expected) << p.name << " over " << raw << " from " << range.location.value;
            }
        }
    }
    // The texts reach the patterns: a comparison of empty lists shows nothing.
    EXPECT_GT(matched, 5000u);
}

// The generated texts with a letter outside ASCII in front, which ICU
// searches.
std::vector<std::string> textsOutsideAscii() {
    std::vector<std::string> out;
    // The letter in front takes two bytes in UTF-8 but one UTF-16 unit, so byte offsets run ahead
    // of unit offsets from here on, and a mix-up of the two can show as a shifted match.
    for (const std::string& raw : generatedTexts()) out.push_back("\xC3\xA9 " + raw);
    return out;
}

TEST(LoaderRulesOnTheJit, SearchesFromStartWordsEqualIcu) {
    // Patterns whose matches all start with given words: trying only the
    // places of those words finds every match ICU's find() finds.
    std::vector<std::pair<std::string, std::pair<CompiledRegex, std::vector<std::u16string>>>> patterns;
    for (const Rule& r : scriptRules())
        if (!startWords(r).empty()) patterns.push_back({r.id, {r.pattern, startWords(r)}});
    patterns.push_back({"runner", {compileBuiltinRegex(Patterns::kRunner, 0, "test"), runnerStarts()}});
    // Three script rules and the runner. A rule that gains or loses start words has to change this
    // count, so none drops out of the test unnoticed.
    ASSERT_EQ(patterns.size(), 4u);
    std::size_t matched = 0;
    for (const std::string& raw : textsOutsideAscii()) {
        const Text text(raw);
        for (const auto& [name, p] : patterns) {
            const auto expected = all(enumerateMatchesOnIcu, *p.first, text.utf16, wholeRange(text.utf16));
            std::vector<RegexMatch> actual;
            const RegexSearchEnd end = enumerateMatchesFast(
                *p.first, text.utf16, wholeRange(text.utf16),
                [&](const RegexMatch& m, bool&) { actual.push_back(m); }, text.ascii(), p.second);
            EXPECT_EQ(end, RegexSearchEnd::finished);
            matched += expected.size();
            ASSERT_EQ(actual, expected) << name << " over " << raw;
        }
    }
    EXPECT_GT(matched, 500u);
    // A deadline that has passed cuts such a search too, and says so.
    const Text text("\xC3\xA9 " + std::string(5000, 'x') + " eval(data.body)");
    // Two types are called Clock: the unqualified one holds the deadline of a search, and
    // tarnu::Clock is the source of time. One second in the past means that the deadline is over
    // before the search starts.
    Clock clock{.until = tarnu::Clock::system().now() - seconds(1)};
    EXPECT_TRUE(collectMatches(*ruleWithID("L2/response")->pattern, text, wholeRange(text.utf16), nullptr, 1, clock,
                               startWords(*ruleWithID("L2/response")))
                    .empty());
    EXPECT_TRUE(clock.late);
    Clock unbounded;
    // The same search without a deadline finds its one match, so the empty answer above came from
    // the deadline and not from the text.
    EXPECT_EQ(collectMatches(*ruleWithID("L2/response")->pattern, text, wholeRange(text.utf16), nullptr, 1, unbounded,
                             startWords(*ruleWithID("L2/response")))
                  .size(),
              1u);
}

TEST(LoaderRulesOnTheJit, RuleAnswersEqualIcuOverGeneratedTexts) {
    // The whole rule lists, with their comment and string filters, over the
    // same texts: the hits (rule, line, column) do not depend on the engine.
    std::size_t hits = 0;
    std::vector<std::string> texts = generatedTexts();
    for (std::string& raw : textsOutsideAscii()) texts.push_back(std::move(raw));
    for (const std::string& raw : texts) {
        const Text text(raw);
        for (const RuleList* list : {&scriptRules(), &markerRules(), &buildConfigRules(), &pythonInstallRules(),
                                     &buildScriptRules()}) {
            Clock clock;
            const auto fast = apply(*list, text, "f.js", clock);
            // The answer expected of apply(), rebuilt step by step with ICU alone: anchor words,
            // second pattern, then the first match the filters accept. A change to those steps in
            // apply() has to be made here too.
            std::vector<RepoHit> reference;
            for (const Rule& r : *list) {
                // Anchors are plain substrings of the raw bytes, and one of them has to occur
                // before the rule is searched. none_of() is true for an empty list, so a rule
                // without anchors would be passed over.
                if (std::none_of(r.anchors.begin(), r.anchors.end(),
                                 [&](const std::string& s) { return raw.find(s) != std::string::npos; }))
                    continue;
                const auto accepted = [&](const RegexMatch& m) { return acceptsPatternMatch(m, text, r.id); };
                bool withFound = !r.with;
                if (r.with) {
                    enumerateMatchesOnIcu(*r.with, text.utf16, wholeRange(text.utf16), [&](const RegexMatch& m, bool& stop) {
                        if (acceptsWithMatch(m, text)) withFound = stop = true;
                    });
                }
                if (!withFound) continue;
                std::optional<RegexMatch> first;
                enumerateMatchesOnIcu(*r.pattern, text.utf16, wholeRange(text.utf16), [&](const RegexMatch& m, bool& stop) {
                    if (accepted(m)) {
                        first = m;
                        stop = true;
                    }
                });
                if (!first) continue;
                RepoHit hit = hitFor(r, "f.js");
                hit.line = lineNumber(text, static_cast<std::int32_t>(first->range.location.value));
                reference.push_back(hit);
            }
            // Both sides follow the order of the list, so equal sizes allow a comparison by index;
            // without the ASSERT, reference[k] could run past its end.
            ASSERT_EQ(fast.size(), reference.size()) << raw;
            for (std::size_t k = 0; k < fast.size(); ++k) {
                EXPECT_EQ(fast[k].rule, reference[k].rule) << raw;
                EXPECT_EQ(fast[k].line, reference[k].line) << raw;
            }
            hits += fast.size();
        }
    }
    EXPECT_GT(hits, 500u);
}

}  // namespace
}  // namespace tarnu::LoaderRules
