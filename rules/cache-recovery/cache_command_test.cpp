/*
 * Pins how a stage's text becomes a Command record: streams, writes, home references, wrappers,
 * xargs and the supported flag. Most tests pass shell text through commandOf, so the parsed words
 * and the lexical view come from the same input. One test calls makeCommand with hand-made parsed
 * data to force the two views apart. The small parsers are also called directly at the end.
 */
#include "rules/cache-recovery/cache_command.h"

#include <gtest/gtest.h>

#include "rules/cache-recovery/cache_test_support.h"

namespace tarnu::CacheRecoveryAnalysis {
namespace {

using namespace testing;
using Words = std::vector<std::string>;
using Tildes = std::set<std::string, std::less<>>;

TEST(MakeCommand, RedirectionsOfInputAndOutput) {
    struct Case {
        std::string text;
        std::optional<std::string> input;
        bool replacesInput;
        std::optional<std::string> output;
        bool replacesOutput;
        Words writes;
        bool supported;
    };
    // "cmd >" shows a missing target: output is present but empty, and the stage is unsupported.
    // "cmd > a/../b" parses well and fails only because its path does not normalise. "cmd 3< a"
    // leaves standard input alone, as it concerns another descriptor.
    const std::vector<Case> cases = {
        {"cat < ~/x", "~/x", true, std::nullopt, false, {}, true},
        {"cmd 2>/dev/null", std::nullopt, false, std::nullopt, false, {"/dev/null"}, true},
        {"cmd >&2", std::nullopt, false, std::nullopt, true, {}, true},
        {"cmd 1>&-", std::nullopt, false, std::nullopt, true, {}, true},
        {"cmd >&out.txt", std::nullopt, false, std::nullopt, false, {"out.txt"}, false},
        {"cmd &> f", std::nullopt, false, std::nullopt, false, {"f"}, false},
        {"cmd <> f", std::nullopt, false, std::nullopt, false, {"f"}, false},
        {"cmd > f >> g", std::nullopt, false, std::nullopt, true, {"f", "g"}, true},
        {"cmd >> g > f", std::nullopt, false, "f", true, {"g", "f"}, true},
        {"cmd <<< x", std::nullopt, true, std::nullopt, false, {}, true},
        {"cmd < a < b", "b", true, std::nullopt, false, {}, true},
        {"cmd 3< a", std::nullopt, false, std::nullopt, false, {}, true},
        {"cmd >", std::nullopt, false, "", true, {""}, false},
        {"cmd > a/../b", std::nullopt, false, "a/../b", true, {"a/../b"}, false},
        {"cmd > '~/x'", std::nullopt, false, "~/x", true, {"~/x"}, false},
        {"cmd > ~/x", std::nullopt, false, "~/x", true, {"~/x"}, true},
    };
    for (const Case& c : cases) {
        const Command got = commandOf(c.text);
        EXPECT_EQ(got.input, c.input) << c.text;
        EXPECT_EQ(got.replacesInput, c.replacesInput) << c.text;
        EXPECT_EQ(got.output, c.output) << c.text;
        EXPECT_EQ(got.replacesOutput, c.replacesOutput) << c.text;
        EXPECT_EQ(got.writes, c.writes) << c.text;
        EXPECT_EQ(got.supported, c.supported) << c.text;
        // The expected word is derived from the text, whose first three letters are "cmd" in all
        // rows but the first.
        EXPECT_EQ(got.word, "cmd" == c.text.substr(0, 3) ? "cmd" : "cat") << c.text;
    }
}

TEST(MakeCommand, LiveTildesAreExpandedQuotedOnesAreNot) {
    const Command live = commandOf("cat < ~/x");
    EXPECT_EQ(live.expandedTildes, (Tildes{"~/x"}));
    EXPECT_TRUE(commandOf("cat < '~'/x").expandedTildes.empty());

    // The "of=" prefix stays in the argument, but only the path behind it is recorded as written
    // and as expanded.
    const Command dd = commandOf("dd if=a of=$HOME/x");
    EXPECT_EQ(dd.args, (Words{"if=a", "of=~/x"}));
    EXPECT_EQ(dd.writes, (Words{"~/x"}));
    EXPECT_EQ(dd.expandedTildes, (Tildes{"~/x"}));
    EXPECT_TRUE(dd.supported);

    // The write "~/x" is recorded but is missing from the expanded set, so isUsable refuses it and
    // the stage is unsupported.
    const Command ddTilde = commandOf("dd of=~/x");
    EXPECT_TRUE(ddTilde.expandedTildes.empty());
    EXPECT_FALSE(ddTilde.supported);

    // Covers both spellings of the home variable, one of them attached to its operator without a
    // space.
    const Command braced = commandOf("cat ${HOME}/y >$HOME/z");
    EXPECT_EQ(braced.args, (Words{"~/y"}));
    EXPECT_EQ(braced.output, "~/z");
    EXPECT_EQ(braced.expandedTildes, (Tildes{"~/y", "~/z"}));

    // The same operand seen live and quoted does not count as expanded.
    EXPECT_TRUE(commandOf("cat ~/x '~/x'").expandedTildes.empty());
}

TEST(MakeCommand, AssignmentsWrappersAndXargs) {
    const Command assigned = commandOf("A=1 B=2 cmd x");
    EXPECT_EQ(assigned.assignments, (Words{"A=1", "B=2"}));
    EXPECT_TRUE(assigned.supported);
    EXPECT_EQ(assigned.args, (Words{"x"}));

    EXPECT_TRUE(commandOf("sudo -u root cmd").supported);
    EXPECT_FALSE(commandOf("export cmd x").supported);  // a wrapper that is no command runner

    // Here xargs is the second wrapper, and the options "-0 -n 1" reach up to the command word
    // "sh".
    const Command nul = commandOf("sudo xargs -0 -n 1 sh");
    EXPECT_TRUE(nul.xargs);
    EXPECT_TRUE(nul.nul);
    EXPECT_TRUE(nul.xargsReads);
    EXPECT_EQ(nul.word, "sh");
    // "-p" is not among the understood flags, so the options as a whole are not understood.
    EXPECT_FALSE(commandOf("xargs -p sh").xargsReads);
    EXPECT_EQ(commandOf("xargs -I{} sh {}").xargsReplace, "{}");
    EXPECT_EQ(commandOf("xargs -I {} sh {}").xargsReplace, "{}");
    EXPECT_FALSE(commandOf("cat x").xargs);

    // "sudo" and fifteen options make exactly 16 wrappers, the most accepted; the next "-E" makes
    // 17.
    std::string sixteen = "sudo";
    for (int i = 0; i < 15; ++i) sixteen += " -E";
    EXPECT_TRUE(commandOf(sixteen + " cmd").supported);
    EXPECT_FALSE(commandOf(sixteen + " -E cmd").supported);
}

TEST(MakeCommand, ShapesTheModelDoesNotUnderstand) {
    // The parentheses are accepted because the stage as a whole is one substitution, unlike the
    // two shapes below.
    EXPECT_TRUE(commandOf("$(cat f)").supported);
    EXPECT_EQ(commandOf("$(cat f)").commandBody, "cat f");
    EXPECT_FALSE(commandOf("echo a(b)").supported);
    EXPECT_FALSE(commandOf("diff <(a) b").supported);
    EXPECT_FALSE(commandOf("echo \">\" > f").supported);  // the quoted ">" breaks the operator match
    EXPECT_TRUE(commandOf("echo '>'").supported);           // a quoted ">" alone is an argument
    EXPECT_EQ(commandOf("echo '>'").args, (Words{">"}));
    EXPECT_TRUE(commandOf("! cmd").supported);
}

TEST(MakeCommand, ATypedWordThatDoesNotMatchKeepsTheParsedArguments) {
    // Two words and three arguments give k = 2 - 3 - 1 = -2, so no word can match. The operator in
    // the arguments agrees with the one in "x < in", so "< in" is taken out as the input and only
    // "z" remains.
    PasteWorkBudget::Parsed parsed{.words = {"x", "y"}, .word = "sh", .typed = "sh", .args = {"<", "in", "z"}};
    const Lexical view = lexicalOf("x < in");
    const Command c = makeCommand(parsed, view);
    EXPECT_FALSE(c.supported);
    EXPECT_EQ(c.args, (Words{"z"}));
    EXPECT_TRUE(c.replacesInput);
    EXPECT_EQ(c.input, "in");
    EXPECT_TRUE(c.writes.empty());

    // No words at all give k = -1. Nothing may be indexed then, and the typed word comes from the
    // parsed data, where it is empty.
    const Command empty = makeCommand(PasteWorkBudget::Parsed{}, lexicalOf("x"));
    EXPECT_TRUE(empty.args.empty());
    EXPECT_TRUE(empty.writes.empty());
    EXPECT_FALSE(empty.input);
    EXPECT_EQ(empty.typed, "");
}

TEST(MakeCommand, WritesOfDdAndTee) {
    EXPECT_EQ(commandOf("tee -- f").writes, (Words{"f"}));
    // An option makes the targets unknown, so no write is recorded, not even the visible "f".
    EXPECT_TRUE(commandOf("tee -a f").writes.empty());
    EXPECT_EQ(commandOf("dd if=x of=y").writes, (Words{"y"}));
}

TEST(CommandParsers, DdTeeAndXargsOptions) {
    EXPECT_EQ(ddOutput({"if=a", "of=b", "of=c"}), "b");
    EXPECT_FALSE(ddOutput({"if=a"}));
    EXPECT_EQ(teeTargets({"--", "a", "b"}), (Words{"a", "b"}));
    EXPECT_FALSE(teeTargets({"-a", "f"}));
    EXPECT_FALSE(teeTargets({"dir/"}));
    // No operands give a list that is present but empty, unlike the absent result for an option or
    // a bad path.
    EXPECT_EQ(teeTargets({}), Words{});

    // The refused rows cover a value that is not a number, a value missing at the end, and an
    // unknown flag.
    const std::vector<std::pair<Words, bool>> understood = {
        {{}, true},           {{"-0", "-r", "-t", "-x", "-o"}, true}, {{"-n", "1"}, true}, {{"-n1"}, true},
        {{"-L", "x"}, false}, {{"-n"}, false},                        {{"-p"}, false},     {{"-P12", "-s", "9"}, true},
    };
    for (const auto& [options, expected] : understood) EXPECT_EQ(xargsOptionsUnderstood(options), expected);
    EXPECT_EQ(xargsReplacement({"-I", "X"}), "X");
    EXPECT_EQ(xargsReplacement({"-J%", "-I", "X"}), "%");
    EXPECT_FALSE(xargsReplacement({"-I"}));
    EXPECT_FALSE(xargsReplacement({"-0"}));
}

}  // namespace
}  // namespace tarnu::CacheRecoveryAnalysis
