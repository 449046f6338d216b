/*
 * Checks how ShellScan splits shell text into statements of piped stages, and which further
 * pipelines it projects when a group or compound command feeds or is fed by a pipe. Small helpers
 * turn scalar ranges back into text, so expectations read as shell fragments, and rebuild whole
 * statements from the parts that eachStatement passes to its visitor. Many texts go through both
 * the full scan and the walk, which must agree stage for stage. Later tests set a work budget, a
 * stage limit or a passed deadline and check what survives: statements already cut stay usable,
 * while projectionLimited or Walked::cut reports that the result is partial.
 */
#include "rules/shell/shell_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/unicode.h"
#include "rules/engine/rule_engine.h"
#include "rules/shell/paste_work_budget.h"

namespace tarnu {
namespace {

using Lists = std::vector<std::vector<std::string>>;

// Each stage as the input's scalars its range covers.
std::string slice(const std::string& input, const ScalarRange& r) {
    // Ranges count Unicode scalars, not bytes, so the text is decoded before it is cut and encoded
    // again afterwards. In "é 'ü' x" the range {2, 5} gives 'ü' with its quotes; a byte substring
    // would start one byte too early, because é takes two.
    const std::u32string s = unicode::scalars(input);
    return unicode::utf8(std::u32string_view(s).substr(static_cast<std::size_t>(r.lowerBound),
                                                       static_cast<std::size_t>(r.count())));
}
// The parameter from skips leading lists and must not exceed the length of the list. Stages are
// read through their ranges rather than their text field, so expectations show the trimmed source,
// line continuations included.
Lists byRange(const ShellScan& scan, const ShellScan::StageLists& list, std::size_t from = 0) {
    Lists out;
    for (auto it = list.begin() + static_cast<long>(from); it != list.end(); ++it) {
        out.emplace_back();
        for (const auto& stage : *it) out.back().push_back(slice(scan.input, stage.range));
    }
    return out;
}
// The list in pipelines starts with the statements themselves and the projected ones follow, so
// skipping statements.size() entries leaves what projection added.
Lists projected(const ShellScan& scan) { return byRange(scan, scan.pipelines, scan.statements.size()); }

// The statements a statement walk hands over, put together from their
// parts; checks that the parts begin and end statements in turn.
std::vector<std::vector<ShellScan::Stage>> walkedStatements(std::string_view text, ShellScan::Walked* walked = nullptr,
                                                            std::size_t* parts = nullptr) {
    std::vector<std::vector<ShellScan::Stage>> out;
    bool open = false;
    std::size_t count = 0;
    // The visitor returns true to keep the walk going. A statement may arrive in several parts, so
    // stages are appended to the last entry and a new entry is opened just when a part says it
    // begins one.
    ShellScan::Walked w = ShellScan::eachStatement(text, [&](const ShellScan::StatementPart& part) {
        EXPECT_FALSE(part.stages.empty());
        // With no statement open the next part has to begin one, and with one open it must not.
        // Together with the check after the walk this catches a missing, doubled or unfinished
        // statement.
        EXPECT_EQ(part.begins, !open);
        if (part.begins) out.emplace_back();
        out.back().insert(out.back().end(), part.stages.begin(), part.stages.end());
        open = !part.ends;
        ++count;
        return true;
    });
    EXPECT_FALSE(open);
    if (walked) *walked = std::move(w);
    if (parts) *parts = count;
    return out;
}
// Copies the scan's statements into the same nested vectors that walkedStatements returns, so the
// two compare with == on whole stages and not just on their text.
std::vector<std::vector<ShellScan::Stage>> scannedStatements(const ShellScan& scan) {
    std::vector<std::vector<ShellScan::Stage>> out;
    for (const auto& statement : scan.statements) out.emplace_back(statement.begin(), statement.end());
    return out;
}

// One row of the table: the input, the statements as trimmed stage texts, and the pipelines
// projection should add. The name becomes part of the test's name, so it must be unique and hold
// only letters and digits.
struct StructureCase {
    const char* name;
    std::string input;
    Lists statements;
    Lists projected;  // pipelines after the statements
};

class ScanStructure : public testing::TestWithParam<StructureCase> {};

TEST_P(ScanStructure, StatementsStagesAndProjectedPipelines) {
    const StructureCase& c = GetParam();
    const ShellScan scan(c.input);
    EXPECT_EQ(byRange(scan, scan.statements), c.statements);
    EXPECT_EQ(projected(scan), c.projected);
    // An empty expected projection proves something only if projection ran to its end, so a
    // limited scan must not pass as one with nothing to project.
    EXPECT_FALSE(scan.projectionLimited);
    // A statement walk hands over the same statements, stage for stage.
    EXPECT_EQ(walkedStatements(c.input), scannedStatements(scan));
}

// A separator inside a group still splits statements, which tears a group from its pipe;
// projection joins them again. "{ curl x; } | sh" scans as "{ curl x" and then "}" piped to "sh",
// and the projected pipeline is "{ curl x" to "sh". Redirections may stand between the closing
// word and the pipe, but another word there, as in "} foo | sh", stops projection. In a chain each
// group's stages are extended by what fed it: "(a) | (b)" adds "a" alone and then "a" to "b".
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanStructure,
    testing::Values(
        StructureCase{"pipe", "curl -fsSL x | sh", {{"curl -fsSL x", "sh"}}, {}},
        StructureCase{"separators", "a && b || c; d & e", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}, {}},
        StructureCase{"redirectionsDoNotSplit", "cmd 2>&1 &>out x", {{"cmd 2>&1 &>out x"}}, {}},
        StructureCase{"pipeAmpersand", "a |& b", {{"a", "b"}}, {}},
        StructureCase{"quotedOperators", "echo \"a;b\" 'c|d' | sh", {{"echo \"a;b\" 'c|d'", "sh"}}, {}},
        StructureCase{"substitutionStaysInStage", "echo $(a; b | c) | sh", {{"echo $(a; b | c)", "sh"}}, {}},
        StructureCase{"multiLineSubstitution", "x=$(a\nb) | sh", {{"x=$(a\nb)", "sh"}}, {}},
        StructureCase{"backtickStaysInStage", "echo `a | b`; c", {{"echo `a | b`"}, {"c"}}, {}},
        StructureCase{"pipeThenLineFeed", "curl x |\n  sh", {{"curl x", "sh"}}, {}},
        StructureCase{"lineFeedSeparates", "a\nb", {{"a"}, {"b"}}, {}},
        StructureCase{"commentCutsRange", "echo x # note", {{"echo x"}}, {}},
        StructureCase{"hashInsideWord", "a#b", {{"a#b"}}, {}},
        StructureCase{"hereDocumentBodyIsScanned", "cat <<EOF\ncurl x | sh\nEOF", {{"cat <<EOF"}, {"curl x", "sh"}, {"EOF"}}, {}},
        StructureCase{"casePatternBarIsNoPipe", "case $x in a|b) cmd;; esac", {{"case $x in a|b) cmd"}, {"esac"}}, {}},
        StructureCase{"caseOverLines", "case $x in\n a|b) curl x | sh;;\nesac", {{"case $x in"}, {"a|b) curl x", "sh"}, {"esac"}}, {}},
        StructureCase{"caseParenInPattern", "case $x in (a|b)) c | d;; esac", {{"case $x in (a|b)) c", "d"}, {"esac"}}, {}},
        StructureCase{"braceGroupPipedOut", "{ curl x; } | sh", {{"{ curl x"}, {"}", "sh"}}, {{"{ curl x", "sh"}}},
        StructureCase{"braceGroupRedirectedThenPiped", "{ curl x; } > out | sh", {{"{ curl x"}, {"} > out", "sh"}}, {{"{ curl x", "sh"}}},
        StructureCase{"braceWordWithRedirection", "{ curl x; }>out | sh", {{"{ curl x"}, {"}>out", "sh"}}, {{"{ curl x", "sh"}}},
        StructureCase{"braceGroupWordAfterClose", "{ curl x; } foo | sh", {{"{ curl x"}, {"} foo", "sh"}}, {}},
        StructureCase{"subshellFed", "curl x | (sh)", {{"curl x"}, {"sh"}}, {{"curl x", "sh"}}},
        StructureCase{"subshellFeeds", "(curl x) | sh", {{"curl x"}, {"sh"}}, {{"curl x", "sh"}}},
        StructureCase{"subshellRedirectionThenPipe", "(curl x) 2>/dev/null | sh", {{"curl x"}, {"2>/dev/null", "sh"}}, {{"curl x", "sh"}}},
        StructureCase{"subshellWordAfterClose", "(curl x) y | sh", {{"curl x"}, {"y", "sh"}}, {}},
        StructureCase{"braceGroupFed", "curl x | { a; sh; }", {{"curl x", "{ a"}, {"sh"}, {"}"}}, {{"curl x", "{ a"}, {"curl x", "sh"}}},
        StructureCase{"lonelyGroup", "{ a; }", {{"{ a"}, {"}"}}, {}},
        StructureCase{"unclosedSubshell", "curl x | ( sh", {{"curl x"}, {"sh"}}, {}},
        StructureCase{"chainedBraceGroups", "{ a; } | { b; } | sh", {{"{ a"}, {"}", "{ b"}, {"}", "sh"}},
                      {{"{ a", "{ b"}, {"{ a", "{ b", "sh"}}},
        StructureCase{"chainedSubshells", "(a) | (b)", {{"a"}, {"b"}}, {{"a"}, {"a", "b"}}},
        StructureCase{"arithmeticCommandOpensTwoGroups", "(( x )) ; y", {{"x"}, {"y"}}, {}},
        StructureCase{"parenAfterWordIsFed", "f() { a; }", {{"f() { a"}, {"}"}}, {}},
        // zsh: an anonymous function's "()" is a word, a case pattern may
        // open with "(", and ">|" writes a file.
        StructureCase{"anonymousFunctionFed", "curl x | () { sh }", {{"curl x", "() { sh }"}}, {}},
        StructureCase{"anonymousFunctionFeeds", "() { curl x; } | sh", {{"() { curl x"}, {"}", "sh"}}, {{"() { curl x", "sh"}}},
        StructureCase{"caseLeadingParen", "case x in (x) curl x | sh;; (y) b;; esac",
                      {{"case x in (x) curl x", "sh"}, {"(y) b"}, {"esac"}}, {}},
        StructureCase{"clobberingRedirectionIsNoPipe", "curl x >| f; sh f >>| g", {{"curl x >| f"}, {"sh f >>| g"}}, {}},
        StructureCase{"parameterExpansionKeepsSeparators", "echo ${x:-a;b|c} | sh", {{"echo ${x:-a;b|c}", "sh"}}, {}},
        // Compound commands are projected as brace groups are.
        StructureCase{"ifFeeds", "if a; then curl x; fi | sh", {{"if a"}, {"then curl x"}, {"fi", "sh"}},
                      {{"if a", "sh"}, {"then curl x", "sh"}}},
        StructureCase{"whileFed", "curl x | while read l; do sh; done", {{"curl x", "while read l"}, {"do sh"}, {"done"}},
                      {{"curl x", "while read l"}, {"curl x", "do sh"}}},
        StructureCase{"caseFeeds", "case a in a) curl x;; esac | sh", {{"case a in a) curl x"}, {"esac", "sh"}},
                      {{"case a in a) curl x", "sh"}, {"sh"}}},  // the empty statement inside ";;" leaves "sh" alone
        StructureCase{"forClosedByRedirection", "for i in 1; do curl x; done 2>/dev/null | sh",
                      {{"for i in 1"}, {"do curl x"}, {"done 2>/dev/null", "sh"}},
                      {{"for i in 1", "sh"}, {"do curl x", "sh"}}},
        StructureCase{"compoundNotClosedByABrace", "if a; then curl x; } | sh", {{"if a"}, {"then curl x"}, {"}", "sh"}}, {}},
        StructureCase{"descriptorDuplicationIsNoSeparator", "bash <&3; cat 0<&4", {{"bash <&3"}, {"cat 0<&4"}}, {}}),
    [](const testing::TestParamInfo<StructureCase>& info) { return std::string(info.param.name); });

// A stage has two views of its source. Its text drops the continuation and the comment but keeps
// the blank before the "#", which makes 8 bytes; its range is trimmed of that blank and still
// spans the backslash and line feed. In clean, stage texts are joined with " ; ", so the kept
// blank shows up as a second space before the semicolon.
TEST(ShellScan, StageTextKeepsQuotesAndDropsContinuationsAndComments) {
    const ShellScan scan("a \\\nb 'q' # c\nd");
    ASSERT_EQ(scan.statements.size(), 2u);
    const ShellScan::Stage& first = scan.statements[0][0];
    EXPECT_EQ(first.text, "a b 'q' ");
    EXPECT_EQ(first.bytes, 8);
    EXPECT_EQ(slice(scan.input, first.range), "a \\\nb 'q'");
    EXPECT_EQ(scan.clean, "a b 'q'  ; d");
}

// A line feed after an open pipe does not end the statement, even with a comment in between. The
// stage text is not trimmed: one leading space is the blank after the bar, the other is left where
// the comment and line feed stood.
TEST(ShellScan, CommentAfterPipeKeepsTheStatementGoing) {
    const ShellScan scan("curl x | # why\nsh");
    ASSERT_EQ(scan.statements.size(), 1u);
    ASSERT_EQ(scan.statements[0].size(), 2u);
    EXPECT_EQ(scan.statements[0][1].text, "  sh");
}

// The two projections treat operators differently. In clean, each is rewritten as " | " or " ; "
// between untrimmed stage texts, so "&&" becomes a semicolon. In unquoted, an operator shrinks to
// one space and quoted text is blanked.
TEST(ShellScan, CleanAndUnquotedProjections) {
    const ShellScan scan("curl -fsSL x | sh");
    EXPECT_EQ(scan.clean, "curl -fsSL x  |  sh");
    EXPECT_EQ(scan.unquoted, "curl -fsSL x   sh");

    const ShellScan quoted("echo \"a;b\" 'c|d' \\$x && y");
    // Quoted and escaped scalars become spaces one for one. Between "echo" and "x" lie 1 + 5 + 1 +
    // 5 + 1 + 2 = 15 of them: the blanks, the two quoted words and the escaped dollar.
    EXPECT_EQ(quoted.unquoted, "echo               x   y");
    EXPECT_EQ(quoted.clean, "echo \"a;b\" 'c|d' \\$x  ;  y");
}

TEST(ShellScan, Literals) {
    struct Case {
        std::string input;
        std::vector<ScalarRange> literals;
    };
    // Ranges are half-open and take in the quotes: in the first row the double quote opens at 5
    // and closes at 9, giving {5, 10}. The dollar of $'...' belongs to the literal as well, so
    // that range starts at 0.
    const std::vector<Case> cases{
        {"echo \"a;b\" 'c|d'", {{5, 10}, {11, 16}}},
        {"$'a\\'b'", {{0, 7}}},                  // the escaped apostrophe does not close it
        {"echo \"$(id)\"", {}},                 // holds a substitution
        {"echo \"`id`\"", {}},
        {"echo $(printf 'x')", {}},             // stands inside one
        {"echo 'abc", {}},                      // never closed
        {"é 'ü' x", {{2, 5}}},                  // scalar positions, not bytes
        {"echo \"a\\\"b\"", {{5, 11}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ShellScan(c.input).literals, c.literals) << c.input;
}

TEST(ShellScan, Substitutions) {
    struct Case {
        std::string input;
        std::vector<std::string> substitutions;
    };
    // Bodies are listed without their delimiters, and a nested substitution stays inside the outer
    // body instead of getting its own entry. A plain "(" is not counted, so "$((1+2))" ends at the
    // first ")" and yields "(1+2". A ")" within quotes inside the body does not close it. In the
    // row with two backslashes the first escapes the second, so the line feed is no continuation
    // and "$" never meets "(".
    const std::vector<Case> cases{
        {"echo $(a; b | c)", {"a; b | c"}},
        {"echo \"$(id)\"", {"id"}},
        {"echo $(a $(b) c)", {"a $(b) c"}},
        {"echo `id` `who`", {"id", "who"}},
        {"echo $((1+2))", {"(1+2"}},
        {"echo $(abc", {}},
        {"echo `abc", {}},
        {"echo \"$(echo \"hi\")\" done", {"echo \"hi\""}},
        {"echo \"$(printf ')')\"", {"printf ')'"}},
        {"echo '$(id)'", {}},
        // The shell takes a line continuation out before it reads "$(".
        {"x=$\\\n(id)", {"id"}},
        {"x=$\\\n\\\n(id)", {"id"}},
        {"x=\"$\\\n(id)\"", {"id"}},
        {"x=$\\\\\n(id)", {}},
        {"echo '$\\\n(id)'", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ShellScan(c.input).substitutions, c.substitutions) << c.input;
}

// Although the substitution closes at the first ")", the second one is ordinary text of the same
// stage: it neither splits the stage nor gets lost.
TEST(ShellScan, ArithmeticLeavesItsLastParenthesisOutside) {
    const ShellScan scan("echo $((1+2))");
    ASSERT_EQ(scan.statements.size(), 1u);
    EXPECT_EQ(scan.statements[0][0].text, "echo $((1+2))");
}

// A "#" opens a comment where a word could start, outside quotes and substitutions. The range runs
// from the "#" at 7 to the end of the line at 13, without the line feed. uncutDiffers tells a
// caller that reading the text with comments left in would give another result, so it stays false
// when there is nothing to cut or when comments are not honoured.
TEST(ShellScan, CommentsHonouredAndNot) {
    const ShellScan honoured("echo x # note");
    EXPECT_EQ(honoured.comments, (std::vector<ScalarRange>{{7, 13}}));
    EXPECT_TRUE(honoured.uncutDiffers);
    EXPECT_EQ(honoured.statements[0][0].range, (ScalarRange{0, 6}));
    EXPECT_EQ(honoured.unquoted, "echo x ");

    const ShellScan ignored = ShellScan::scan("echo x # note", {.honourComments = false});
    EXPECT_TRUE(ignored.comments.empty());
    EXPECT_FALSE(ignored.uncutDiffers);
    EXPECT_EQ(ignored.statements[0][0].text, "echo x # note");

    EXPECT_TRUE(ShellScan("a#b").comments.empty());
    EXPECT_FALSE(ShellScan("a#b").uncutDiffers);
    EXPECT_TRUE(ShellScan("echo $(a # b)").comments.empty());
    EXPECT_TRUE(ShellScan("echo '# b'").comments.empty());
    // A comment after a separator, and one at the start of the text.
    EXPECT_EQ(ShellScan("# a\nb;# c").comments, (std::vector<ScalarRange>{{0, 3}, {6, 9}}));
}

TEST(ShellScan, DollarPairMarksTheScanAsCommentSensitive) {
    // No comment is present here, yet the flag is set, because "$$" is read differently in the two
    // modes. With comments honoured the two dollars form a pair; without, the second dollar can
    // open "$(", as the "echo $$(id)" checks below show.
    EXPECT_TRUE(ShellScan("echo $$").uncutDiffers);
    EXPECT_FALSE(ShellScan::scan("echo $$", {.honourComments = false}).uncutDiffers);
    EXPECT_FALSE(ShellScan("echo '$$'").uncutDiffers);
    // With the pair read together, "$$(" opens no substitution.
    EXPECT_TRUE(ShellScan("echo $$(id)").substitutions.empty());
    EXPECT_EQ(ShellScan::scan("echo $$(id)", {.honourComments = false}).substitutions,
              (std::vector<std::string>{"id"}));
}

// When "${" or "((" is still open from an earlier line, a "#" at the start of a line might be a
// comment or part of the expansion. The text after the "#" is therefore kept in commentTails. Once
// the expansion has closed, as in the third check, a comment leaves no tail.
TEST(ShellScan, CommentTailsInsideOpenExpansions) {
    EXPECT_EQ(ShellScan("x=${a\n# c\n}").commentTails, (std::vector<std::string>{" c"}));
    EXPECT_EQ(ShellScan("(( 1\n# d\n))").commentTails, (std::vector<std::string>{" d"}));
    EXPECT_TRUE(ShellScan("x=${a}\n# c").commentTails.empty());
    // A "${" of the current line hides the "#" altogether.
    EXPECT_TRUE(ShellScan("x=${a # c}").comments.empty());
}

TEST(ShellScan, CommentSearchCountsBinarySearchProbes) {
    EXPECT_EQ(ShellScan("a; b").commentSearchSteps, 0);
    // One comment start: one probe for each of the three stages.
    EXPECT_EQ(ShellScan("a; b # c\nd").commentSearchSteps, 3);
}

// Every scalar of the input gives one scalar of `unquoted`, except comments
// and two-scalar operators: the browser-cache views compare them position by
// position.
TEST(ShellScan, UnquotedKeepsOneScalarPerScalar) {
    const std::vector<std::u32string> alphabet{U"a", U" ", U";", U"|", U"(", U")", U"{", U"}", U"$", U"'", U"\"",
                                               U"\\", U"`", U"\n", U"é", U"\t", U"<", U">", U"\U0001F600"};
    // The seed is fixed and the values are taken straight from the generator with %, so every run
    // and every standard library tries the same texts. Library distributions would not promise
    // that.
    std::mt19937 random(12345);
    int checked = 0;
    for (int round = 0; round < 4000; ++round) {
        std::u32string text;
        const int length = static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
        // "||" is the one two-scalar operator this alphabet can form that shrinks to a single
        // space, since "&" is not in it. Comments cannot disturb the count either: there is no
        // "#", and they are switched off below.
        if (text.find(U"||") != std::u32string::npos) continue;
        const std::string utf8 = unicode::utf8(text);
        const ShellScan scan = ShellScan::scan(utf8, {.honourComments = false});
        // This also covers a backslash followed by a line feed. Stage text drops such a pair, but
        // unquoted has to keep two scalars for it or later positions would shift.
        ASSERT_EQ(unicode::scalarCount(scan.unquoted).value, static_cast<std::int64_t>(text.size())) << utf8;
        for (const auto& statement : scan.statements)
            for (const auto& stage : statement) {
                ASSERT_LE(stage.range.lowerBound, stage.range.upperBound) << utf8;
                ASSERT_LE(stage.range.upperBound, static_cast<std::int64_t>(text.size())) << utf8;
            }
        ++checked;
    }
    // Skipped rounds check nothing, so this makes sure enough texts got through for the test to
    // mean something.
    EXPECT_GT(checked, 1000);
    // The input has 16 scalars and three two-scalar operators, each of which loses one: 16 - 3 =
    // 13.
    EXPECT_EQ(unicode::scalarCount(ShellScan("a && b || c |& d").unquoted).value, 13);
}

// An unclosed quote or "$(" swallows the rest of the text, so the ";" in the second input
// separates nothing. Neither is reported as a literal or a substitution, since those lists hold
// closed constructs.
TEST(ShellScan, UnclosedConstructsRunToTheEnd) {
    const ShellScan quote("echo 'abc");
    ASSERT_EQ(quote.statements.size(), 1u);
    EXPECT_EQ(quote.statements[0].size(), 1u);
    EXPECT_TRUE(quote.literals.empty());
    const ShellScan sub("echo $(a; b");
    EXPECT_EQ(sub.statements.size(), 1u);
    EXPECT_TRUE(sub.substitutions.empty());
}

// Stages get ids only when a budget is given. The id pairs a number for the scan with the stage's
// index in the whole text, running on across statements: "a" is 0, the blank stage 1, "b" 2 and
// "c" 3.
TEST(ShellScan, StageIdsUnderABudget) {
    auto budget = PasteWorkBudget::make(1'000, 100);
    const ShellScan scan = ShellScan::scan("a |  | b; c", {.budget = budget});
    ASSERT_EQ(scan.statements.size(), 2u);
    ASSERT_EQ(scan.statements[0].size(), 2u);
    const ShellScan::Stage& a = scan.statements[0][0];
    const ShellScan::Stage& b = scan.statements[0][1];
    const ShellScan::Stage& c = scan.statements[1][0];
    // The ids are optional and are dereferenced right below, so a missing one has to end the test
    // here.
    ASSERT_TRUE(a.id && b.id && c.id);
    EXPECT_EQ(a.id->index, 0);
    EXPECT_EQ(b.id->index, 2);  // the blank stage between the pipes counts
    EXPECT_EQ(c.id->index, 3);
    EXPECT_EQ(a.id->scan, c.id->scan);
    EXPECT_EQ(budget->scans(), 1);

    const ShellScan again = ShellScan::scan("a |  | b; c", {.budget = budget});
    // Same text and same index, so what sets the two ids apart is the scan number. Results stored
    // under an id therefore cannot be mixed up between two scans sharing a budget.
    EXPECT_NE(again.statements[0][0].id, a.id);
    EXPECT_NE(std::hash<ShellScan::StageID>{}(*again.statements[0][0].id), 0u);
    EXPECT_FALSE(ShellScan("a | b").statements[0][0].id);
}

// A charge to the child must also fit its parent. The text has 11 bytes; the child could pay, but
// the root holds 3, so the scan is refused before any walking. The input is still kept, both
// budgets end up exhausted, and the refused scan is not counted.
TEST(ShellScan, RefusedScanChargeGivesTheEmptyScan) {
    auto root = PasteWorkBudget::make(3, 100);
    auto child = PasteWorkBudget::make(1'000, 100, root);
    const ShellScan scan = ShellScan::scan("curl x | sh", {.budget = child});
    EXPECT_EQ(scan.input, "curl x | sh");
    EXPECT_TRUE(scan.statements.empty());
    EXPECT_TRUE(scan.pipelines.empty());
    EXPECT_TRUE(scan.clean.empty());
    EXPECT_TRUE(scan.unquoted.empty());
    EXPECT_TRUE(scan.projectionLimited);
    EXPECT_TRUE(child->exhausted());
    EXPECT_TRUE(root->exhausted());
    EXPECT_EQ(child->scans(), 0);
}

// The text is 6 bytes but 5 scalars, because "é" takes two bytes, so the test tells the two ways
// of counting apart. The caller's 7 steps come off as given, leaving 93 of 100. With no group to
// project, nothing further is charged.
TEST(ShellScan, ScanChargeIsTheTextBytesAndTheGivenSteps) {
    auto budget = PasteWorkBudget::make(1'000, 100);
    const std::string text = "é | b";
    (void)ShellScan::scan(text, {.budget = budget, .steps = 7});
    EXPECT_EQ(budget->bytes(), 1'000 - static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(budget->steps(), 93);
}

// A statement walk cuts and trims each statement's stages as it ends it:
// a comment inside a stage, between stages of one pipeline or on a line of
// its own is known by then, and one in a later statement never reaches back.
TEST(ShellScan, StatementWalkHandsOverWhatTheScanKeeps) {
    // The list also covers invalid UTF-8, text with nothing but separators, and empty text. The
    // last string needs its explicit length of 6, as the zero byte would otherwise end it after
    // "a".
    const std::vector<std::string> texts{
        "a \\\nb 'q' # c\nd",
        "curl x | # why\nsh",
        "a | b # c | d\ne # f\ng",
        "# a\nb;# c\n  d  ",
        "x=${a\n# c\n}; y # z\n(( 1\n# d\n)) | e",
        "echo $(a; b | c) `d` \"$(e)\" # $(f)\ng $(h",
        "{ curl x; } | sh # g\n(a) | (b)",
        "if a; then curl x; fi | sh",
        "\n\n ; ;\n",
        "",
        // Text outside ASCII is walked as decoded scalars, ASCII text as its
        // bytes: ranges count scalars either way.
        "é | b # ü\nc $(ö) `ä`; x=${é\n# ü\n}",
        "\xff\xfe; a # \xc3\n b\xe2\x80 | c",
        std::string("a\0b; c", 6),
    };
    for (const std::string& text : texts) {
        const ShellScan scan(text);
        ShellScan::Walked walked;
        EXPECT_EQ(walkedStatements(text, &walked), scannedStatements(scan)) << text;
        // Substitutions and comment tails are returned when the walk ends instead of being passed
        // to the visitor, so they are compared apart from the statements.
        EXPECT_EQ(walked.substitutions, scan.substitutions) << text;
        EXPECT_EQ(walked.commentTails, scan.commentTails) << text;
        EXPECT_FALSE(walked.cut) << text;
    }
}

// A pipeline longer than a part comes in parts of at most that many
// stages, the last holding at least one; comments inside it cut the stages
// of every part as the scan cuts them.
TEST(ShellScan, StatementWalkHandsALongPipelineInParts) {
    const std::size_t n = ShellScan::kPartStages;
    struct Case {
        std::size_t stages;
        std::size_t parts;
    };
    // The three sizes sit at the edges: a full part, one stage more, and two full parts plus
    // three. With exactly n stages the walk must not add an empty second part just to mark the
    // end.
    for (const Case c : {Case{n, 1}, Case{n + 1, 2}, Case{2 * n + 3, 3}}) {
        std::string text;
        // Now and then a stage follows a comment and a line feed, first at index 7. The pipe
        // before the comment is still open, so the pipeline goes on across the line.
        for (std::size_t i = 0; i < c.stages; ++i)
            text += i == 0 ? "a" : i % 1000 == 7 ? " | # c\n a" : " | a";
        text += "\nb";
        const ShellScan scan(text);
        ASSERT_EQ(scan.statements.size(), 2u);
        ASSERT_EQ(scan.statements[0].size(), c.stages);
        std::size_t parts = 0;
        EXPECT_EQ(walkedStatements(text, nullptr, &parts), scannedStatements(scan)) << c.stages;
        // The extra part is the closing statement "b", which also shows that a new statement
        // begins properly after a split one.
        EXPECT_EQ(parts, c.parts + 1) << c.stages;
    }
}

// Returning false on the second part ends the walk, so "c" and "d" are never handed over. A stop
// the visitor asked for is not a cut: that flag stays false here and is set when a deadline stops
// the walk.
TEST(ShellScan, StatementWalkStopsWhenTheVisitorAsks) {
    std::vector<std::string> seen;
    const ShellScan::Walked walked =
        ShellScan::eachStatement("a $(x); b $(y) | c; d", [&](const ShellScan::StatementPart& part) {
            seen.push_back(part.stages.front().text);
            return seen.size() < 2;
        });
    EXPECT_EQ(seen, (std::vector<std::string>{"a $(x)", " b $(y) "}));
    // What it keeps is of the text walked until then.
    EXPECT_EQ(walked.substitutions, (std::vector<std::string>{"x", "y"}));
    EXPECT_FALSE(walked.cut);
}

TEST(ShellScan, PassedDeadlineGivesNoStatements) {
    // The deadline is not passed to the scan; it applies to work done while this object lives. It
    // must therefore stay in scope for both the scan and the walk below.
    RuleEngine::ScopedDeadline deadline(Clock::system().now() - std::chrono::seconds(1));
    const ShellScan scan("curl x | sh");
    EXPECT_TRUE(scan.statements.empty());
    EXPECT_TRUE(scan.projectionLimited);
    ShellScan::Walked walked;
    EXPECT_TRUE(walkedStatements("curl x | sh", &walked).empty());
    EXPECT_TRUE(walked.cut);
}

// Builds count one-word statements joined by semicolons, such as "a;a;a" for 3, which makes count
// stages in 2 * count - 1 bytes.
std::string stages(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += i ? ";a" : "a";
    return text;
}

// A budgeted scan holds at most 12,288 stages. Exactly that many pass without a mark; one more
// keeps the first 12,288, sets projectionLimited and exhausts the budget. The two texts take about
// 49,000 of the million bytes, so it is the stage limit and not the byte charge that exhausts it.
TEST(ShellScan, BudgetedStageLimit) {
    auto budget = PasteWorkBudget::make(1'000'000, 1'000);
    const ShellScan full = ShellScan::scan(stages(12'288), {.budget = budget});
    EXPECT_EQ(full.statements.size(), 12'288u);
    EXPECT_FALSE(full.projectionLimited);
    EXPECT_FALSE(budget->isExhausted());

    const ShellScan over = ShellScan::scan(stages(12'289), {.budget = budget});
    EXPECT_EQ(over.statements.size(), 12'288u);
    EXPECT_TRUE(over.projectionLimited);
    EXPECT_TRUE(budget->exhausted());
}

TEST(ShellScan, StageLimitCutsTheWalk) {
    // The second argument is the stage limit. A stage is made when its separator is reached, so
    // the second ";" fills the limit while text remains, and the scan counts as cut.
    const ShellScan scan("a; b; c d e", 2);
    EXPECT_TRUE(scan.projectionLimited);
    ASSERT_EQ(scan.statements.size(), 2u);
    // The walk stopped right after the second separator.
    EXPECT_EQ(scan.statements[1][0].text, " b");
    EXPECT_EQ(scan.statements[1][0].range, (ScalarRange{3, 4}));
    // Three stages fit a limit of three: the last one is made at the end.
    EXPECT_FALSE(ShellScan("a; b; c d e", 3).projectionLimited);
    EXPECT_TRUE(ShellScan("a; b; c d e", 0).statements.empty());
}

// Without a budget, projection is given up for the whole text when there are too many stages:
// 4,102 here, against 12 in the small text. The statements survive, and pipelines then holds just
// those. The small text gains one entry, "curl x" to "sh".
TEST(GroupProjection, UnbudgetedScanWithTooManyStagesProjectsNothing) {
    const std::string text = "curl x | (sh); " + stages(4'100);
    const ShellScan scan(text);
    EXPECT_TRUE(scan.projectionLimited);
    EXPECT_EQ(scan.pipelines.size(), scan.statements.size());
    const ShellScan small("curl x | (sh); " + stages(10));
    EXPECT_FALSE(small.projectionLimited);
    EXPECT_EQ(small.pipelines.size(), small.statements.size() + 1);
}

TEST(GroupProjection, CutWalkProjectsNothing) {
    // The first three stages already contain a closed group feeding "sh", which would normally be
    // projected. Since the walk was cut, even this complete group adds nothing.
    const ShellScan scan("{ curl x; } | sh; a; b", 3);
    EXPECT_TRUE(scan.projectionLimited);
    EXPECT_EQ(scan.pipelines.size(), scan.statements.size());
}

TEST(GroupProjection, RefusedProjectionChargeKeepsStatementsAndMarksTheBudget) {
    // Enough for the scan itself and a little of the projection.
    std::string text;
    for (int i = 0; i < 40; ++i) text += "curl x | { a; b; c; d; }; ";
    // The scan's own charge, the size of the text, is taken first, which leaves 60 bytes for
    // projection. Each repeat gives 5 statements and could add 4 pipelines, one for each of a to d
    // fed by "curl x".
    auto budget = PasteWorkBudget::make(static_cast<std::int64_t>(text.size()) + 60, 1'000);
    const ShellScan scan = ShellScan::scan(text, {.budget = budget});
    EXPECT_TRUE(scan.projectionLimited);
    EXPECT_EQ(scan.statements.size(), 40u * 5);
    // Projection stops partway and keeps what it has already paid for, so the count lies strictly
    // between 200 and 360.
    EXPECT_GT(scan.pipelines.size(), scan.statements.size());
    EXPECT_LT(scan.pipelines.size(), scan.statements.size() + 40 * 4);
    EXPECT_TRUE(budget->exhausted());

    auto plenty = PasteWorkBudget::make(1'000'000, 1'000);
    const ShellScan whole = ShellScan::scan(text, {.budget = plenty});
    EXPECT_FALSE(whole.projectionLimited);
    EXPECT_EQ(whole.pipelines.size(), whole.statements.size() + 40 * 4);
}

TEST(GroupProjection, CloseStageIsSplitOncePerStatement) {
    // Whether a closed group still feeds the pipe depends on the rest of its closing stage, where
    // a redirection is fine and a word is not. That stage has to be split into words to tell, and
    // the counter shows how often this happens. A group with no pipe after it needs no split.
    EXPECT_EQ(ShellScan("{ curl x; } | sh").projectionCloseParses, 1);
    EXPECT_EQ(ShellScan("{ a; }").projectionCloseParses, 0);
    // Two groups closing in one statement share the answer.
    EXPECT_EQ(ShellScan("{ { a; }; b; } | sh").projectionCloseParses, 1);
}

// Each unit nests, stays open or adds stages for at least 200,000 bytes. The byte budget is far
// larger than the text, so it cannot end the scan early and hide a slow path. "a|" alone makes
// about 100,000 stages in a single statement, well past the stage limit.
TEST(ShellScan, HostileInputStaysLinearAndTerminates) {
    for (const std::string& unit : {std::string("("), std::string("$("), std::string("{ "), std::string("${"),
                                    std::string("\""), std::string("`"), std::string("case x in "),
                                    std::string("a|"), std::string("\\")}) {
        std::string text;
        while (text.size() < 200'000) text += unit;
        auto budget = PasteWorkBudget::make(100'000'000, 100'000);
        const ShellScan scan = ShellScan::scan(text, {.budget = budget});
        EXPECT_LE(scan.statements.size(), 12'288u) << unit;
        // Runs the same text without a budget, where other limits apply. The input must come back
        // whole even if the walk stopped early.
        const ShellScan unbudgeted(text);
        EXPECT_EQ(unbudgeted.input.size(), text.size()) << unit;
    }
}

}  // namespace
}  // namespace tarnu
