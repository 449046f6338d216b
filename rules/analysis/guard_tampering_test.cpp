#include "rules/analysis/guard_tampering.h"

#include <gtest/gtest.h>

#include "core/base/unicode.h"

namespace tarnu::PasteAnalyzer {
namespace {

struct TamperingRun {
    GuardTamperingOutcome outcome;
    std::shared_ptr<PasteWorkBudget> budget;
};

// Runs the test on `text` at depth 0; `exhausted` spends the budget after the scan.
TamperingRun tamperingOf(const std::string& text, bool exhausted = false) {
    auto budget = PasteWorkBudget::make(1 << 24, 1 << 16);
    const ShellScan scan = ShellScan::scan(text, ShellScan::Options{.budget = budget});
    if (exhausted) budget->exhaust();
    return {guardTampering(text, scan, scalarOffsets(text), *budget, 0, std::nullopt), budget};
}

PasteHit tampering(std::optional<PasteHit::Range> range) {
    return PasteHit{.concept_ = RuleConcept::guardTampering, .risk = RiskLevel::high, .range = range};
}

std::string longArguments() {
    std::string out;
    for (int i = 0; i < 40; ++i) out += "file0001 ";
    return out;  // 360 bytes: more than the file rule looks across
}

TEST(GuardTampering, WithoutAGuardWordNothingRuns) {
    // An exhausted budget would refuse any walk; nothing is asked.
    for (const char* text : {"ls -la", "echo 'hello' \"world\"", "cat <<EOF\nx\nEOF", "unset -m 'foo_*'", "ls *.txt",
                             "echo ${HOME:-x}"}) {
        const TamperingRun run = tamperingOf(text, true);
        EXPECT_EQ(run.outcome, GuardTamperingOutcome{}) << text;
    }
}

TEST(GuardTampering, RuleHitsOnTheTextCarryScalarRanges) {
    // The emoji is two UTF-16 units but one scalar.
    const TamperingRun run = tamperingOf("echo \U0001F600; export TARNU_NO_PASTE=1");
    ASSERT_TRUE(run.outcome.hit);
    EXPECT_EQ(run.outcome.hit->concept_, RuleConcept::guardTampering);
    ASSERT_TRUE(run.outcome.hit->range);
    EXPECT_EQ(run.outcome.hit->range->upperBound, 30);
}

TEST(GuardTampering, OtherCandidatesGiveHitsWithoutRanges) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a quote splits the word", "export TA\"RNU_NO_PASTE\"=1"},
        {"a line continuation and quotes split it", "export TA\\\nR'NU_NO_PASTE'=1"},
        {"ANSI-C quoting hides it", "export $'\\x54ARNU_NO_PASTE=1'"},
    };
    for (const Case& c : cases) {
        const TamperingRun run = tamperingOf(c.text);
        EXPECT_EQ(run.outcome, (GuardTamperingOutcome{.hit = tampering(std::nullopt)})) << c.name;
    }
}

TEST(GuardTampering, KeyReadingAndStageWalk) {
    const std::string args = longArguments();
    const std::string removal = "rm -f " + args + "~/.config/tarnu";
    const std::string prefixed = "noglob eval rm -f " + args + "~/.config/tarnu";
    const std::string heredoc = "python3 <<EOF\nimport os\nos.remove('.config/tarnu')\nEOF";
    const std::string twoInterpreters = "cat x | python3 | ruby <<EOF\nFile.delete('.config/tarnu')\nEOF";
    auto scalars = [](const std::string& s) { return unicode::scalarCount(s).value; };
    struct Case {
        const char* name;
        std::string text;
        GuardTamperingOutcome expected;
    };
    const std::vector<Case> cases = {
        {"a guarded key rebound", "bindkey '^M' self-insert", {.hit = tampering(std::nullopt)}},
        {"a command writing the product's files, past the rule's reach", "echo ok; " + removal,
         {.hit = tampering(PasteHit::Range{9, 9 + scalars(removal)})}},
        {"noglob and eval looked through", prefixed, {.hit = tampering(PasteHit::Range{0, scalars(prefixed)})}},
        {"an interpreter judged with its here-document", heredoc,
         {.hit = tampering(PasteHit::Range{0, scalars("python3 <<EOF")})}},
        {"only the first interpreter of a statement is judged", twoInterpreters,
         {.hit = tampering(PasteHit::Range{8, 15})}},
        {"a guard word and nothing else", "echo tarnu is nice", {}},
        {"a pattern that removes the guard's names", "unset -m '_tarnu_*'",
         {.hit = tampering(PasteHit::Range{0, 18})}},
        {"that pattern quoted apart", "unset -m '_t''*'", {.hit = tampering(std::nullopt)}},
        {"a pattern of other names", "unset -m 'foo_*'", {}},
        {"the line editor turned off", "setopt no_zle", {.hit = tampering(PasteHit::Range{0, 13})}},
        {"the line editor turned on", "setopt zle", {}},
        {"a glob that names the guard's marker", "ls; rm ~/Library/Application\\ Support/T*/shell/p*.on",
         {.hit = tampering(PasteHit::Range{4, 4 + scalars("rm ~/Library/Application\\ Support/T*/shell/p*.on")})}},
        {"a literal form that spells it", "rm ~/.config/${:-tarnu}/tarnu.zsh", {.hit = tampering(PasteHit::Range{0, 33})}},
        {"a glob of other files", "rm -f ~/Library/Caches/*.tmp /tmp/p*.on", {}},
        {"a switch spelled by a literal form", "export ${:-TARNU}_NO_PASTE=1", {.hit = tampering(std::nullopt)}},
        {"a switch spelled by a brace group", "typeset -x T{A,}RNU_NO_PASTE=1", {.hit = tampering(std::nullopt)}},
        {"a brace group of other names", "typeset -x T{A,B}X_NO_PASTE=1", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tamperingOf(c.text).outcome, c.expected) << c.name;
}

TEST(GuardTampering, AnAliasForAKeyBindingCommand) {
    struct Case {
        const char* name;
        std::string text;
        GuardTamperingOutcome expected;
    };
    const std::vector<Case> cases = {
        {"a bare alias of bindkey", "alias q=bindkey", {.hit = tampering(PasteHit::Range{0, 15})}},
        {"after options, quoted, through a prefix", "echo; alias -g 'k=noglob bind''key -M main'",
         {.hit = tampering(PasteHit::Range{6, 43})}},
        {"the widget command", "alias w=zle", {.hit = tampering(PasteHit::Range{0, 11})}},
        {"the fish binding command", "alias b=bind", {.hit = tampering(PasteHit::Range{0, 12})}},
        {"an alias of something else beside a guard word", "alias binder=ls", {}},
        {"a name only mentioned", "echo alias q=bindkey", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tamperingOf(c.text).outcome, c.expected) << c.name;
}

TEST(GuardTampering, RefusalsOfTheBudget) {
    // The walk, and the rendering of ANSI-C quoted words, need parses.
    for (const char* text : {"echo tarnu", "echo $'x'"}) {
        const TamperingRun run = tamperingOf(text, true);
        EXPECT_EQ(run.outcome, GuardTamperingOutcome{.refused = true}) << text;
    }
}

TEST(RenderedWords, JoinsParsedWords) {
    const std::string text = "echo $'a\\tb' 'c d' | tr a b\nls";
    auto budget = PasteWorkBudget::make(1 << 20, 1 << 10);
    const ShellScan scan = ShellScan::scan(text, ShellScan::Options{.budget = budget});
    EXPECT_EQ(renderedWords(scan, *budget), "echo a\tb c d | tr a b\nls");
    budget->exhaust();
    EXPECT_EQ(renderedWords(scan, *budget), std::nullopt);
}

TEST(GuardWords, MentionsGuard) {
    EXPECT_TRUE(mentionsGuard("rm ~/PASTE.ON"));
    EXPECT_TRUE(mentionsGuard("precmd_functions=()"));
    EXPECT_FALSE(mentionsGuard("echo t-a-r-n-u"));
    EXPECT_EQ(guardWords().size(), 10u);
    EXPECT_EQ(tamperInterpreters().size(), 9u);
}

}  // namespace
}  // namespace tarnu::PasteAnalyzer
