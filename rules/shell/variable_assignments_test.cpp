/*
 * Pins the assignment readers with tables of inputs and expected results, from splitting names out
 * of a word up to the verdict on a variable used as a command. Two tests hand in a tight budget to
 * check that a refusal cuts a table short or stops the verdict.
 */
#include "rules/shell/variable_assignments.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using namespace ShellGrammar;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(VariableNames, SplitsAtDollarsAndTakesNameRuns) {
    // Text before the first «$» also gives a name, so «a$b» yields two. «$é» yields none, since
    // name runs are ASCII, and «${(j» none because its flags never close.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"${CMD}x", {"CMD"}},  {"$1", {"1"}},           {"$", {}},       {"$_a$b", {"_a", "b"}},
        {"$é", {}},            {"a$b", {"a", "b"}},     {"$X", {"X"}},   {"${{X}", {"X"}},
        {"$X$X", {"X", "X"}},  {"x", {"x"}},            {"", {}},        {"$$", {}},
        // Indirect and flagged expansions name the variable they read.
        {"${!b}", {"b"}},      {"${(P)b}", {"b"}},      {"${(j::)a}", {"a"}}, {"${=a}x", {"a"}},
        {"${(j", {}},
    };
    for (const auto& [word, names] : cases) EXPECT_EQ(variableNames(word), names) << word;
}

TEST(LeadingAssignments, ReadsValuesWithTheShellsQuoting) {
    struct Case {
        std::string text;
        Pairs pairs;
        std::string rest;
    };
    // Values are expected as written, quotes included. In «A==1» the first sign ends the name and
    // the second belongs to the value; in «1A=2» nothing is taken, so the rest is the whole text.
    const std::vector<Case> cases = {
        {"A=1 B='x y' cmd", {{"A", "1"}, {"B", "'x y'"}}, "cmd"},
        {"A=$(printf %s x) cmd", {{"A", "$(printf %s x)"}}, "cmd"},
        {"  A=1\tB=2 cmd", {{"A", "1"}, {"B", "2"}}, "cmd"},
        {"A==1", {{"A", "=1"}}, ""},
        {"1A=2", {}, "1A=2"},
        {"A=x;B=y", {{"A", "x"}}, ";B=y"},
        {"A", {}, "A"},                                  // the name reaches the end
        {"A= cmd", {{"A", ""}}, "cmd"},
        {"A=\"a b\" c", {{"A", "\"a b\""}}, "c"},
        {"A=\"a `b c` d\" e", {{"A", "\"a `b c` d\""}}, "e"},
        {"A=${X:-a b} c", {{"A", "${X:-a b}"}}, "c"},
        {"A=(a b) c", {{"A", "(a b)"}}, "c"},            // "(" first opens a group
        {"A=x(a b) c", {{"A", "x(a"}}, "b) c"},           // elsewhere it is plain
        {"A=a\\ b c", {{"A", "a\\ b"}}, "c"},
        {"A='unclosed x", {{"A", "'unclosed x"}}, ""},   // runs to the end
        {"A=$(a (b) c) d", {{"A", "$(a (b) c)"}}, "d"},
        {"A=a|b", {{"A", "a"}}, "|b"},
        {"A=a\r\nb c", {{"A", "a\r\nb"}}, "c"},         // CR LF is one character, no terminator
        {"A=a\nb", {{"A", "a"}}, "\nb"},
    };
    for (const Case& c : cases) {
        const LeadingAssignments got = leadingAssignments(c.text);
        EXPECT_EQ(got.pairs, c.pairs) << c.text;
        EXPECT_EQ(got.rest, c.rest) << c.text;
    }
}

TEST(ResolvedProgram, PathsAndLookupsResolveBareWordsDoNot) {
    // «$(command ls)» runs ls instead of looking it up, so it matches no lookup, and with no slash
    // either it gives nothing. «$(which ls; curl x)» fails the same way, as more than a name
    // stands before the closing parenthesis.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/usr/bin/curl", "curl"},
        {"$(command -v ls)", "ls"},
        {"$(command -V ls)", "ls"},
        {"$(which ls)", "ls"},
        {"`which ls`", "ls"},
        {"$(type -p ls)", "ls"},
        {"$( which  python3.11 )", "python3.11"},
        {"$(command ls)", std::nullopt},
        {"curl", std::nullopt},
        {"\"/bin/ls -la\"", std::nullopt},        // the blank stays once quotes go
        {"/opt/tools/", std::nullopt},
        {"'/usr/bin/ls'", "ls"},
        {"$(dirname x)/tool", "tool"},            // the substitution is removed before the blank test
        {"$(dirname  x)/to ol", std::nullopt},
        {"/usr/bin/l$s", std::nullopt},
        {"$(which ls; curl x)", std::nullopt},
    };
    for (const auto& [value, program] : cases) EXPECT_EQ(resolvedProgram(value), program) << value;
}

TEST(AssignmentTables, CountEveryWordButKeepOnlyHeadValues) {
    const ShellScan scan("export X=1; echo X=2; X=3 Y=4 cmd; 1A=2; =x; é=1; Ü1=2");
    // X is set three times, but just «X=3» stands at the head of a stage. «1A=2» starts with a
    // digit and «=x» has no name, so neither is counted.
    const AssignmentCounts counts = assignmentCounts(scan, nullptr);
    EXPECT_EQ(counts.at("X"), 3);
    EXPECT_EQ(counts.at("Y"), 1);
    // Non-ASCII letters are name characters for the count, though the head reader takes ASCII
    // names.
    EXPECT_EQ(counts.at("é"), 1);
    EXPECT_EQ(counts.at("Ü1"), 1);
    EXPECT_FALSE(counts.contains("1A"));
    EXPECT_FALSE(counts.contains(""));

    const AssignmentValues values = assignmentValues(scan, nullptr);
    EXPECT_EQ(values.at("X"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(values.at("Y"), (std::vector<std::string>{"4"}));
}

TEST(AssignmentTables, ARefusedChargeEndsTheTableWithWhatItHolds) {
    const std::string text = "A=1; B=2; C=3";
    // The scan gets a roomy budget of its own, so the refusal comes from `tight`.
    auto budget = PasteWorkBudget::make(1'000, 100);
    const ShellScan scan = ShellScan::scan(text, {.budget = budget});
    auto tight = PasteWorkBudget::make(4, 100);  // pays for "A=1" (3 bytes) only
    // «A=1» leaves 1 of the 4 bytes, too few for the next stage, so B and C are not read.
    const AssignmentValues values = assignmentValues(scan, tight);
    EXPECT_EQ(values.size(), 1u);
    EXPECT_TRUE(values.contains("A"));
    EXPECT_TRUE(tight->isExhausted());
}

TEST(VariableIsQuiet, OnlyHeadAssignedHarmlessProgramsAreQuiet) {
    struct Case {
        std::string line;
        bool readsCode;
        Quietness expected;
    };
    // `readsCode` decides the python3 pair: fed by a pipe it is not quiet, given a file it is. A
    // shell is not quiet either way. The export line fails because its value is not at the head of
    // a stage.
    const std::vector<Case> cases = {
        {"X=/usr/bin/curl; $X", false, Quietness::notQuiet},
        {"X=$(command -v ls); $X", false, Quietness::quiet},
        {"X=$(which ls) ; $X", false, Quietness::quiet},
        {"X=$(type -p ls); $X", false, Quietness::quiet},
        {"X=$(command ls); $X", false, Quietness::notQuiet},
        {"X=\"/bin/ls -la\"; $X", false, Quietness::notQuiet},
        {"X=/opt/tools/; $X", false, Quietness::notQuiet},
        {"export X=/bin/ls; $X", false, Quietness::notQuiet},
        {"X=/bin/sh; cat s | $X", true, Quietness::notQuiet},
        {"X=/bin/sh; $X", false, Quietness::notQuiet},
        {"X=/usr/bin/python3; echo 1 | $X", true, Quietness::notQuiet},
        {"X=/usr/bin/python3; $X s.py", false, Quietness::quiet},
        {"X=/bin/ls; X=/usr/bin/wget; $X", false, Quietness::notQuiet},  // every value counts
        {"X=/bin/ls; X=/bin/cat; $X", false, Quietness::quiet},
    };
    for (const Case& c : cases) {
        const ShellScan scan(c.line);
        Read read;
        // Fresh for each line, because the tables keep what they built from the first scan they
        // were given.
        AssignmentTables tables;
        EXPECT_EQ(variableIsQuiet("X", c.readsCode, scan, read, tables), c.expected) << c.line;
    }
}

TEST(VariableIsQuiet, StopsWhenTheBudgetRefusesTheSteps) {
    const std::string line = "X=/bin/ls; $X";
    auto budget = PasteWorkBudget::make(1'000, 100);
    const ShellScan scan = ShellScan::scan(line, {.budget = budget});
    Read read(PasteWorkBudget::make(1'000, 1));  // one step: the value table takes it
    AssignmentTables tables;
    // The single step went to «X=/bin/ls»; «$X» holds no equals sign and costs nothing. The charge
    // for the one value found is then refused, before the counts are built.
    EXPECT_EQ(variableIsQuiet("X", false, scan, read, tables), Quietness::stop);
}

}  // namespace
}  // namespace tarnu
