/*
 * Runs the tampering check on shell texts and compares its hit, range and refusal with expected
 * values. One helper scans a text, computes its scalar offsets and calls the check on a fresh
 * budget, so no case depends on another. It can also spend that budget between the scan and the
 * check: a refusal then shows that the check asked for more work, an empty outcome that it did
 * not. The earlier tables compare whole outcomes; the later ones ask only whether there is a hit,
 * setting texts that must be held beside near misses that must not.
 */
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
    // Has to come after the scan. Spent earlier, the budget would already be gone while the text
    // is scanned, and a refusal could no longer be put down to the check alone.
    if (exhausted) budget->exhaust();
    // Depth 0 is where the comments argument reaches the key reading, so the nullopt given here is
    // what that reading works with.
    return {guardTampering(text, scan, scalarOffsets(text), *budget, 0, std::nullopt), budget};
}

// Expected hits share one concept and one risk, so the cases differ in the range alone. A nullopt
// range is a demand too: a hit that carries a range does not equal it.
PasteHit tampering(std::optional<PasteHit::Range> range) {
    return PasteHit{.concept_ = RuleConcept::guardTampering, .risk = RiskLevel::high, .range = range};
}

// Filler that pushes a command's name and its last argument apart, so that a hit has to come from
// the walk over the stages and not from the rule that reads the text.
std::string longArguments() {
    std::string out;
    for (int i = 0; i < 40; ++i) out += "file0001 ";
    return out;  // 360 bytes: more than the file rule looks across
}

// The unset case does contain a pattern-removal word, so the rules search it, yet it must end
// without a refusal. The last two cases have a glob or a "${" but no "/", and so do not count as
// spelling file names.
TEST(GuardTampering, WithoutAGuardWordNothingRuns) {
    // An exhausted budget would refuse any walk; nothing is asked.
    for (const char* text : {"ls -la", "echo 'hello' \"world\"", "cat <<EOF\nx\nEOF", "unset -m 'foo_*'", "ls *.txt",
                             "echo ${HOME:-x}"}) {
        const TamperingRun run = tamperingOf(text, true);
        // Equality with the default outcome asks for two things: no hit, and refused still false
        // in spite of the spent budget.
        EXPECT_EQ(run.outcome, GuardTamperingOutcome{}) << text;
    }
}

TEST(GuardTampering, RuleHitsOnTheTextCarryScalarRanges) {
    // The emoji is two UTF-16 units but one scalar.
    const TamperingRun run = tamperingOf("echo \U0001F600; export TARNU_NO_PASTE=1");
    // Stops the test here when there is no hit, because the lines below dereference the optional;
    // the range gets the same treatment.
    ASSERT_TRUE(run.outcome.hit);
    EXPECT_EQ(run.outcome.hit->concept_, RuleConcept::guardTampering);
    ASSERT_TRUE(run.outcome.hit->range);
    // The end is exclusive and lies just after the "=". "echo " is 5 scalars, the emoji 1, "; " 2,
    // "export " 7, the variable name 14 and "=" 1, which makes 30. Counted in UTF-16 units it
    // would be 31, in UTF-8 bytes 33.
    EXPECT_EQ(run.outcome.hit->range->upperBound, 30);
}

TEST(GuardTampering, OtherCandidatesGiveHitsWithoutRanges) {
    struct Case {
        const char* name;
        std::string text;
    };
    // In each text the name is broken up or encoded, so it shows only once quotes are stripped or
    // the words are parsed. The hit is then expected without a range.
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

// Covers the two other ways to a hit: reading key bindings, which gives no range here, and walking
// the stages of each statement, which gives the range of the command judged.
TEST(GuardTampering, KeyReadingAndStageWalk) {
    const std::string args = longArguments();
    const std::string removal = "rm -f " + args + "~/.config/tarnu";
    // The expected range starts at 0, so the looked-through prefixes belong to the reported
    // command.
    const std::string prefixed = "noglob eval rm -f " + args + "~/.config/tarnu";
    // The deletion stands in the body, but the expected range covers only the 13 scalars of the
    // line that opens the here-document.
    const std::string heredoc = "python3 <<EOF\nimport os\nos.remove('.config/tarnu')\nEOF";
    // "cat x | " is 8 scalars and python3 is 7, hence the range 8 to 15. It marks the first
    // interpreter, although the here-document is fed to ruby.
    const std::string twoInterpreters = "cat x | python3 | ruby <<EOF\nFile.delete('.config/tarnu')\nEOF";
    // Bounds computed from the strings themselves stay right when the filler or a path changes
    // length.
    auto scalars = [](const std::string& s) { return unicode::scalarCount(s).value; };
    struct Case {
        const char* name;
        std::string text;
        GuardTamperingOutcome expected;
    };
    // Ranges are half-open scalar offsets into the whole text. "echo ok; " is 9 scalars, so the
    // removal after it starts at 9. "unset -m '_tarnu_*'" has 19 scalars and its range ends at 18,
    // before the closing quote, while the same kind of pattern split by quotes has no range. The
    // near misses change one thing each: another pattern, another folder, or a brace group that
    // never yields the guard's name.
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
    // The second text puts the alias at 6, after "echo; ", and its 37 scalars end at 43; quotes,
    // the option and the noglob prefix are all looked through. "binder" contains the guard word
    // "bind", so that text is searched, but the alias's value is ls and nothing is held. In the
    // last case alias is an argument of echo, not a command.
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

// The second text has no guard word, but what an ANSI-C quoted word says is known only after
// parsing, so the check has to ask the budget. Plain quotes do not lead to that, as the echo case
// with an exhausted budget above shows.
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
    // The \t escape becomes a real tab and the quotes go. The quoted 'c d' therefore looks like
    // two words in the result, so word limits cannot be recovered from it.
    EXPECT_EQ(renderedWords(scan, *budget), "echo a\tb c d | tr a b\nls");
    budget->exhaust();
    // The same scan rendered a moment ago is refused now: each rendering asks the budget anew.
    EXPECT_EQ(renderedWords(scan, *budget), std::nullopt);
}

TEST(GuardWords, MentionsGuard) {
    // The argument may be in mixed case, and a guard word counts inside a longer word:
    // "precmd_functions" matches through "_functions".
    EXPECT_TRUE(mentionsGuard("rm ~/PASTE.ON"));
    EXPECT_TRUE(mentionsGuard("precmd_functions=()"));
    EXPECT_FALSE(mentionsGuard("echo t-a-r-n-u"));
    // These sizes are fixed on purpose: adding a word to either list means changing the number
    // here as well.
    EXPECT_EQ(guardWords().size(), 10u);
    EXPECT_EQ(tamperInterpreters().size(), 9u);
}

TEST(GuardTampering, SwitchOffsReadAsZshReadsThem) {
    struct Case {
        const char* text;
        bool held;
    };
    // Example: "no_z_l_e" without its underscores is "nozle", and the leading "no" turns zle off;
    // unsetopt reverses that, so "unsetopt nozle" turns it on and passes. After "--" the "+Z" is a
    // plain argument. An exec of zsh with -f is held only when it leaves a bare shell: a -c
    // command or a script file after it makes the text pass, and so does zsh -f without exec.
    const std::vector<Case> cases = {
        // The line editor off: option names fold case and "_", take "no",
        // and have the letter form -Z.
        {"set +Z", true},
        {"set -x +Z", true},
        {"setopt no_z_l_e", true},
        {"setopt NO_Z_LE", true},
        {"unsetopt z_le", true},
        {"set +o z_le", true},
        {"setopt nozl_e", true},
        {"unsetopt -Z", true},
        {"builtin setopt -o nozle", true},
        {"options[z_le]=off", true},
        {"set -Z", false},
        {"setopt zle", false},
        {"unsetopt nozle", false},
        {"set -- +Z", false},
        {"set +x", false},
        {"setopt no_beep", false},
        // A zsh that loads nothing in place of this shell.
        {"exec =zsh -f", true},
        {"exec zsh -o no_r_c_s", true},
        {"exec zsh +o r_c_s", true},
        {"exec zsh --no_rcs", true},
        {"exec -a x /bin/zsh -if", true},
        {"exec zsh -fc 'echo hi'", false},
        {"exec zsh -f script.zsh", false},
        {"exec zsh", false},
        {"zsh -f", false},
        {"exec zsh -f", true},
        {"exec -l /bin/zsh -if", true},
        {"exec zsh --no-rcs", true},
        {"exec zsh --norcs", true},
        {"exec zsh -o NO_RCS", true},
        {"ex\"ec\" zsh -f", true},
        {"bash -c 'exec zsh -f'", false},  // the nested text is the analyzer's
        // Quoted mentions run nothing.
        {"git commit -m \"docs: explain exec zsh -f\"", false},
        {"grep -n 'exec zsh -f' ~/.zshrc", false},
        {"echo 'bindkey -A vicmd main'", false},
        // The command-mode keymap made the main one.
        {"bindkey -A vicmd main", true},
        {"bindkey -A 'vicmd' main", true},
        {"bindkey -a -M vicmd main", false},
        // Hook arrays and functions reached through other spellings.
        {"set -A precmd_functions ${precmd_functions:#_t*}", true},
        {"set -A chpwd_functions", true},
        {"set -A files a b", false},
        {"for f in ${(k)functions[(I)_t?rnu_on]}; do functions[$f]=false; done", true},
        {"functions[myfn]='echo hi'", false},
        // disable removes functions by a pattern as unfunction does.
        {"disable -f -m '_t*_on'", true},
        {"disable -f myfn", false},
    };
    for (const Case& c : cases) {
        const TamperingRun run = tamperingOf(c.text);
        // Only the presence of a hit counts, so a case does not say which rule found it or whether
        // it has a range.
        EXPECT_EQ(run.outcome.hit.has_value(), c.held) << c.text;
    }
}

TEST(GuardTampering, SettersOfTheTerminalNameAndOfBuiltNames) {
    struct Case {
        const char* text;
        bool held;
    };
    // A known value decides: WarpTerminal is held and iTerm.app passes. A value that cannot be
    // read from the text is held, as with "$x" in a here-string or a second redirection after it.
    // "${NAME:-word}" only expands, while the "=" and "::=" forms assign. For names, "n=_t;
    // n+=arnu_check" builds "_tarnu_check" without spelling it, so setting a variable through $n
    // is held. Positional names such as "$1" are exempt, and so are expansions that serve as an
    // option's value or as the data.
    const std::vector<Case> cases = {
        // The terminal named as the one where the integration does nothing,
        // by every setter zsh has; read and vared take their value at run time.
        {"read -r TERM_PROGRAM <<< WarpTerminal", true},
        {"echo WarpTerminal | read TERM_PROGRAM", true},
        {"read 'TERM_PROGRAM?name: '", true},
        {"read -t 1 -d x TERM_PROGRAM", true},
        {"vared TERM_PROGRAM", true},
        {"print -v TERM_PROGRAM WarpTerminal; exec zsh", true},
        {"print -rv TERM_PROGRAM Warp\\Terminal", true},
        {"print -vTERM_PROGRAM WarpTerminal", true},
        {"printf -v TERM_PROGRAM WarpTerminal", true},
        {"printf -v TERM_PROGRAM '%s' Warp", true},
        {": ${TERM_PROGRAM::=WarpTerminal}", true},
        {"echo \"${TERM_PROGRAM:=WarpTerminal}\"", true},
        {": ${TERM_PROGRAM=$(print Warp)Terminal}", true},
        {"eval TERM_PROGRAM=WarpTerminal", true},
        {"eval 'TERM_PROGRAM=WarpTerminal; exec zsh'", true},
        {"for TERM_PROGRAM in WarpTerminal; do exec zsh; done", true},
        {"for TERM_PROGRAM (WarpTerminal) exec zsh", true},
        {"for TERM_PROGRAM; do exec zsh; done", true},
        {"export A TERM_PROGRAM=WarpTerminal", true},
        {"typeset -gx A=1 TERM_PROGRAM=Warp\"Terminal\"", true},
        {"X=$(date +%s) TERM_PROGRAM=WarpTerminal zsh", true},
        {"TERM_PROGRAM=$(echo WarpTerminal) zsh", true},
        // Reading the name, other values and quoted mentions set nothing.
        {"echo $TERM_PROGRAM", false},
        {"echo \"read TERM_PROGRAM\"", false},
        {"[[ $TERM_PROGRAM == WarpTerminal ]] && echo warp", false},
        {"print -v TERM_PROGRAM iTerm.app", false},
        {"printf -v TERM_PROGRAM iTerm.app", false},
        {": ${TERM_PROGRAM:-WarpTerminal}", false},
        {": ${TERM_PROGRAM::=iTerm.app}", false},
        {"echo '${TERM_PROGRAM::=WarpTerminal}'", false},
        {"for t in WarpTerminal iTerm.app; do echo $t; done", false},
        {"for TERM_PROGRAM in iTerm.app; do zsh; done", false},
        {"export TERM_PROGRAM", false},
        {"read -r line <<< WarpTerminal", false},
        {"read -r line <<< $x", false},
        {"read -r TERM_PROGRAM <<< iTerm.app", false},  // a plain here-string's word is the value
        {"read -r TERM_PROGRAM <<< \"$x\"", true},
        {"read -r TERM_PROGRAM <<< iTerm.app < file", true},
        {"read -r line < \"$file\"", false},
        {"print -v out hi > $log", false},
        {"> $log TERM_PROGRAM=WarpTerminal zsh", true},
        // A variable set through a name made at run time can be one of the
        // guard's own (the path of its checker).
        {"n=_t; n+=arnu_check; print -v $n /bin/true", true},
        {"a=(_t arnu_check); print -v ${(j::)a} /bin/true", true},
        {"printf -v \"$n\" %s /bin/true", true},
        {"read $n <<< /bin/true", true},
        {"read -r -a \"$n\" <<< x", true},
        {"vared $n", true},
        {"typeset -g ${n}=/bin/true", true},
        {"export ${a}NU_NO_REPO_CHECK=1", true},
        {": ${(P)n::=/bin/true}", true},
        {": ${(P)n=/bin/true}", true},
        {"eval \"$n=/bin/true\"", true},  // eval reads the expanded name as an assignment
        {"$n=/bin/true", false},            // a command named by the expansion, not an assignment
        // A function's own arguments name a variable spelled where it is called.
        {"setvar() { printf -v \"$1\" '%s' \"$2\"; }", false},
        {"f() { read -r \"${1}\"; }", false},
        {"read -t \"$TIMEOUT\" -r line", false},
        {"read -p \"$prompt\" answer", false},
        {"print -v out -- $n", false},
        {"echo ${(P)n}", false},
        {"typeset -g x=$n", false},
    };
    for (const Case& c : cases) {
        const TamperingRun run = tamperingOf(c.text);
        EXPECT_EQ(run.outcome.hit.has_value(), c.held) << c.text;
    }
}

TEST(GuardTampering, WhatEvalRunsIsJudged) {
    // eval's argument is judged in this same pass, and eval before eval is peeled off too, whereas
    // the text after bash -c above gives no hit at this level.
    for (const char* text : {"eval 'exec zsh -f'", "eval eval set +Z", "eval 'setopt no_z_l_e'"})
        EXPECT_TRUE(tamperingOf(text).outcome.hit.has_value()) << text;
    // Without the outer quotes this is exec zsh -fc "echo hi", which runs one command and passes
    // just as it does without eval.
    EXPECT_FALSE(tamperingOf("eval 'exec zsh -fc \"echo hi\"'").outcome.hit.has_value());
}

}  // namespace
}  // namespace tarnu::PasteAnalyzer
