/*
 * Runs whole command lines through a scan and analyze(), then compares the complete hit list with
 * an expected one. Expected hits are built from the stage text by hitAt, so a table row needs no
 * hand-counted offsets. The later tests pin how the work budget is charged, what comes back when
 * it runs out, and how deep nestedFlow reads a text.
 */
#include "rules/cache-recovery/cache_recovery_analysis.h"

#include <gtest/gtest.h>

#include "core/base/unicode.h"
#include "rules/cache-recovery/cache_test_support.h"

namespace tarnu::CacheRecoveryAnalysis {
namespace {

using namespace testing;
using enum RuleConcept;

// A hit over the scalars of the last occurrence of `stage` in `line`.
PasteHit hitAt(const std::string& line, const std::string& stage, RuleConcept c, const std::string& command) {
    // The last occurrence matters where a file is written first and run later: in "cat E > /tmp/p;
    // chmod +x /tmp/p; /tmp/p" the final "/tmp/p" is the stage that runs. The stage text must
    // occur in the line, because npos would make the prefix below the whole line.
    const std::size_t at = line.rfind(stage);
    // rfind answers in bytes while hit ranges are in scalars, so the prefix is counted again. For
    // "sh" in "echo hi | sh" the range becomes 10..<12.
    const auto begin = unicode::scalarCount(line.substr(0, at)).value;
    const auto length = unicode::scalarCount(stage).value;
    return PasteHit{.concept_ = c,
                    .risk = c == cacheContentExecution ? RiskLevel::high : RiskLevel::medium,
                    .range = PasteHit::Range{begin, begin + length},
                    .command = command};
}

const std::string kEntry = kChromeEntry;

TEST(CacheRecovery, RunsAndPreparationsOfCacheContent) {
    struct Case {
        std::string line;
        std::vector<std::pair<std::string, RuleConcept>> stages;  // stage text and concept, in order
        // hitAt gives all expected hits of a row this one name; rows without stages leave it
        // unused.
        std::string command;
    };
    // Several rows are near pairs that differ in one detail: a tilde outside or inside quotes,
    // chmod +x kept or taken back, find -print0 read by xargs with or without -0. An empty stage
    // list asserts that nothing at all is reported.
    const std::vector<Case> cases = {
        {"cat " + kEntry + " | sh", {{"sh", cacheContentExecution}}, "sh"},
        {"cat '" + kEntry + "' | sh", {}, ""},
        {"cat " + kEntry + " > /tmp/p; chmod +x /tmp/p", {{"chmod +x /tmp/p", cacheContentPreparation}}, "chmod"},
        {"cat " + kEntry + " > /tmp/p; chmod +x /tmp/p; chmod -x /tmp/p", {}, ""},
        {"cat " + kEntry + " > /tmp/p; chmod +x /tmp/p; /tmp/p", {{"/tmp/p", cacheContentExecution}}, "p"},
        {"cat " + kEntry + " > /tmp/p & chmod +x /tmp/p", {}, ""},
        {"cat " + kEntry + " > /tmp/p; curl x; chmod +x /tmp/p", {}, ""},
        {"cat " + kEntry + " > /tmp/p; cat /tmp/p > /tmp/p; chmod +x /tmp/p", {}, ""},  // overwritten
        {"cat " + kEntry + " | tee /tmp/p > /dev/null; chmod 755 /tmp/p", {{"chmod 755 /tmp/p", cacheContentPreparation}}, "chmod"},
        {"sh " + kEntry, {{"sh " + kEntry, cacheContentExecution}}, "sh"},
        {"sh < " + kEntry, {{"sh < " + kEntry, cacheContentExecution}}, "sh"},
        {"cat " + kEntry + " | base64 -d | python3", {{"python3", cacheContentExecution}}, "python"},
        {"cat " + kEntry + " | grep -v x | head -n 40 | bash", {{"bash", cacheContentExecution}}, "bash"},
        {"cat " + kEntry + " | sort | sh", {}, ""},
        {"find " + kChromeFolder + " -type f | xargs sh", {{"xargs sh", cacheContentExecution}}, "sh"},
        {"find " + kChromeFolder + " -print0 | xargs -0 cat | sh", {{"sh", cacheContentExecution}}, "sh"},
        {"find " + kChromeFolder + " -print0 | xargs cat | sh", {}, ""},
        {"find " + kChromeFolder + " -type f -exec cat {} + | zsh", {{"zsh", cacheContentExecution}}, "zsh"},
        {"eval \"$(cat " + kEntry + ")\"", {{"eval \"$(cat " + kEntry + ")\"", cacheContentExecution}}, "eval"},
        {"bash -c \"$(cat " + kEntry + ")\"", {{"bash -c \"$(cat " + kEntry + ")\"", cacheContentExecution}}, "bash"},
        {"cat " + kEntry + " | nohup2 bash", {{"nohup2 bash", cacheContentExecution}}, "nohup2"},
        {"cat " + kEntry + " | less +!sh", {{"less +!sh", cacheContentExecution}}, "less"},
        {"dd if=$HOME" + kEntry.substr(1) + " of=/tmp/x; chmod u+x /tmp/x", {{"chmod u+x /tmp/x", cacheContentPreparation}}, "chmod"},
        {"dd if=" + kEntry + " of=/tmp/x; chmod u+x /tmp/x", {}, ""},  // a tilde after "if=" is not expanded
        {"echo hi | sh", {}, ""},
    };
    for (const Case& c : cases) {
        std::vector<PasteHit> expected;
        for (const auto& [stage, concept_] : c.stages) expected.push_back(hitAt(c.line, stage, concept_, c.command));
        const ShellGrammarResult result = analyze(ShellScan(c.line));
        // Comparing whole vectors also fixes the order of the hits and catches extra ones.
        EXPECT_EQ(result.hits, expected) << c.line;
        EXPECT_FALSE(result.incompleteReason) << c.line;
    }
}

TEST(CacheRecovery, SameResultUnderAGenerousBudget) {
    const std::string line = "cat " + kEntry + " > /tmp/p; chmod +x /tmp/p; /tmp/p";
    // One budget object pays for both the scan and the analysis, so the two must fit into it
    // together.
    auto budget = PasteWorkBudget::make(8'388'608, 32'768);
    const ShellScan scan = ShellScan::scan(line, {.budget = budget});
    EXPECT_EQ(analyze(scan, budget), analyze(ShellScan(line)));
}

TEST(CacheRecovery, CheapExitsAndBudgetStops) {
    auto budget = PasteWorkBudget::make(1'000, 10);
    const std::int64_t before = budget->bytes();
    EXPECT_EQ(analyze(ShellScan("echo hi | sh"), budget), ShellGrammarResult{});
    EXPECT_EQ(budget->bytes(), before - 12);  // only the input's length

    // A scan marked as cut short is refused before anything is charged: the reason is workBudget
    // and all 1,000 bytes remain.
    ShellScan cut;
    cut.projectionLimited = true;
    auto untouched = PasteWorkBudget::make(1'000, 10);
    EXPECT_EQ(analyze(cut, untouched).incompleteReason, AnalysisIncomplete::Reason::workBudget);
    EXPECT_EQ(untouched->bytes(), 1'000);

    const std::string line = "cat " + kEntry + " | sh";
    const ShellScan scan(line);
    // The limits below are multiples of the line's length, so they follow a change to the sample
    // path.
    const auto size = static_cast<std::int64_t>(line.size());
    // The entry charge and the four text tests fit; the second input charge does not.
    auto tight = PasteWorkBudget::make(5 * size, 100);
    const ShellGrammarResult short_ = analyze(scan, tight);
    EXPECT_TRUE(short_.hits.empty());
    EXPECT_EQ(short_.incompleteReason, AnalysisIncomplete::Reason::workBudget);

    // Enough to follow the first stage, not the second: no hits, workBudget.
    auto partial = PasteWorkBudget::make(6 * size + 400 + 24 * size, 100);
    const ShellGrammarResult cutShort = analyze(scan, partial);
    EXPECT_EQ(cutShort.incompleteReason, AnalysisIncomplete::Reason::workBudget);
}

TEST(CacheRecovery, NestedTextsAreFollowedFourLevelsDeep) {
    Read read;
    const std::string inner = "cat " + kEntry;
    // Depth counts from zero: 0 to 3 are the four levels that are read, and 4 is the first that
    // gives none.
    EXPECT_EQ(nestedFlow(inner, read, 0), Flow::cacheContent);
    EXPECT_EQ(nestedFlow(inner, read, 3), Flow::cacheContent);
    EXPECT_EQ(nestedFlow(inner, read, 4), Flow::none);
    EXPECT_EQ(nestedFlow(inner + "; ls", read, 0), Flow::none);  // not exactly one statement

    // A stopped read wins over the depth limit. Depth 4 alone gives none, yet here the answer is
    // stopped, which keeps an exhausted budget apart from a text that carries nothing.
    Read stopped;
    stopped.stop();
    EXPECT_EQ(nestedFlow(inner, stopped, 4), Flow::stopped);
}

}  // namespace
}  // namespace tarnu::CacheRecoveryAnalysis
