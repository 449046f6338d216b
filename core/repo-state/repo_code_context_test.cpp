/*
 * Checks the rebuild of a code context through its public functions: window choice, trimming to a
 * byte limit, loss of marks on changed lines, mark boundaries, failures, budget charging, JSON and
 * equality. Most tests run a table of named cases through `make` and print the case name on
 * failure. Inputs are small enough that the expected window or byte count can be worked out by
 * hand.
 */
#include "core/repo-state/repo_code_context.h"

#include <gtest/gtest.h>

#include "core/foundation/ordered_document.h"

namespace tarnu {
namespace {

using Mark = RepoCodeContext::Mark;

std::vector<std::string> numberedLines(int count) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) lines.push_back("line " + std::to_string(i));
    return lines;
}

TEST(RepoCodeContext, WindowOfFiveAroundTheFocus) {
    const struct {
        const char* name;
        std::vector<std::int64_t> highlighted;
        std::vector<Mark> marks;
        std::int64_t shownFirst;
        std::vector<std::int64_t> keptHighlights;
    } cases[] = {
        {"no focus: from the first line", {}, {}, 1, {}},
        {"highlight near the end", {9}, {}, 6, {9}},
        {"highlight in the middle", {6}, {}, 4, {6}},
        {"a fitting mark wins over highlights", {9}, {{.line = 3, .column = 1, .length = 4}}, 1, {}},
        {"a mark that does not fit is not the focus", {9}, {{.line = 3, .column = 1, .length = 40}}, 6, {9}},
        {"highlights outside the lines are skipped", {42, 10}, {}, 6, {10}},
        {"highlights deduplicated and sorted", {3, 3, 2}, {}, 1, {2, 3}},
    };
    for (const auto& c : cases) {
        const auto context = RepoCodeContext::make({.firstLine = 1, .lines = numberedLines(10), .highlighted = c.highlighted},
                                                   c.marks, {});
        ASSERT_TRUE(context) << c.name;
        EXPECT_EQ(context->excerpt.firstLine, c.shownFirst) << c.name;
        // Stops the test on a wrong size, since the next check reads the first element.
        ASSERT_EQ(context->excerpt.lines.size(), 5u) << c.name;
        EXPECT_EQ(context->excerpt.lines[0], "line " + std::to_string(c.shownFirst)) << c.name;
        EXPECT_EQ(context->excerpt.highlighted, c.keptHighlights) << c.name;
    }
}

TEST(RepoCodeContext, ByteLimitDropsTheEndLineFartherFromTheFocus) {
    // Two lines of 8 bytes make 16, over the limit of 10, so one goes. In the tie case 24 bytes
    // exceed 20 and the focus is the middle line, one step from both ends; dropping the last
    // leaves 16, which fits.
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::int64_t focusLine;
        std::int64_t limit;
        std::int64_t shownFirst;
        std::vector<std::string> shown;
    } cases[] = {
        {"farther line goes", {"aaaaaaaa", "bbbbbbbb"}, 1, 10, 1, {"aaaaaaaa"}},
        {"focus at the end keeps it", {"aaaaaaaa", "bbbbbbbb"}, 2, 10, 2, {"bbbbbbbb"}},
        {"on a tie the last line goes", {"aaaaaaaa", "bbbbbbbb", "cccccccc"}, 2, 20, 1, {"aaaaaaaa", "bbbbbbbb"}},
        {"a lone line is cut", {"abcdefghijklmnopqrst"}, 1, 10, 1, {"abcdefghij"}},
    };
    for (const auto& c : cases) {
        // No marks are given, so the highlight alone decides the focus.
        const auto context = RepoCodeContext::make({.firstLine = 1, .lines = c.lines, .highlighted = {c.focusLine}}, {},
                                                   {}, Bytes(c.limit));
        ASSERT_TRUE(context) << c.name;
        EXPECT_EQ(context->excerpt.firstLine, c.shownFirst) << c.name;
        EXPECT_EQ(context->excerpt.lines, c.shown) << c.name;
    }
    // The cut line has changed, so its highlight and mark are dropped.
    const auto cut = RepoCodeContext::make({.firstLine = 4, .lines = {"abcdefghijklmnopqrst"}, .highlighted = {4}},
                                           {{.line = 4, .column = 1, .length = 2}}, {}, Bytes(10));
    // The mark would still fit the ten characters that are left. It goes because the text differs
    // from the input, not because `markFits` refuses it.
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->excerpt.highlighted.empty());
    EXPECT_TRUE(cut->marks.empty());
}

TEST(RepoCodeContext, ChangedLinesLoseMarksAndHighlights) {
    // Three emoji joined by U+200D, which form a single character. The joiner has category Cf, so
    // this line would change if it were not excepted.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // The literal is split after `\x01` because a hex escape would otherwise take the following b
    // as one more digit.
    const struct {
        const char* name;
        std::string line;
        std::string shown;
    } cases[] = {
        {"override character removed", "ab\u202Ecd", "abcd"},
        {"control and Hangul filler removed", "a\x01" "b\u3164c", "abc"},
        {"300 characters cut to 160", std::string(300, 'x'), std::string(160, 'x')},
    };
    for (const auto& c : cases) {
        // Column 1 with length 1 fits the shown text in each case, so only the changed line can
        // explain the missing mark.
        const auto context = RepoCodeContext::make({.firstLine = 1, .lines = {"plain", c.line}, .highlighted = {2}},
                                                   {{.line = 2, .column = 1, .length = 1}}, {});
        ASSERT_TRUE(context) << c.name;
        EXPECT_EQ(context->excerpt.lines[1], c.shown) << c.name;
        EXPECT_TRUE(context->marks.empty()) << c.name;
        EXPECT_TRUE(context->excerpt.highlighted.empty()) << c.name;
    }
    // Joiners are kept, so the family stays one unchanged line.
    const auto kept = RepoCodeContext::make({.firstLine = 1, .lines = {family}, .highlighted = {1}}, {}, {});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->excerpt.lines[0], family);
    EXPECT_EQ(kept->excerpt.highlighted, std::vector<std::int64_t>{1});
}

TEST(RepoCodeContext, MarkFitsOnlyInsideTheLineOnCharacterBoundaries) {
    // The characters are 1, 2, 2 and 1 units long, so boundaries lie at offsets 0, 1, 3, 5 and 6.
    // Column 4 with start 1 is offset 3: length 1 ends at 4, between e and its accent, and is
    // refused, while length 2 ends at 5 and fits. Column 11 with start 10 is offset 1, and two
    // units cover the emoji.
    const std::string line = "a\U0001F600e\u0301z";  // a, one surrogate pair, e with a combining accent, z
    const struct {
        const char* name;
        std::int64_t column, length, start;
        bool fits;
    } cases[] = {
        {"first character", 1, 1, 1, true},
        {"whole surrogate pair", 2, 2, 1, true},
        {"half a surrogate pair", 2, 1, 1, false},
        {"inside a cluster", 4, 1, 1, false},
        {"whole cluster", 4, 2, 1, true},
        {"to the end", 6, 1, 1, true},
        {"past the end", 6, 2, 1, false},
        {"zero length", 1, 0, 1, false},
        {"before the start column", 9, 1, 10, false},
        {"after a start column", 11, 2, 10, true},
        {"huge length", 1, INT64_MAX, 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(RepoCodeContext::markFits(c.column, c.length, line, c.start), c.fits) << c.name;
}

TEST(RepoCodeContext, OnlyTheFirst800MarksAreLookedAt) {
    std::vector<Mark> marks(900, Mark{.line = 1, .column = 1, .length = 99});
    marks[849] = Mark{.line = 8, .column = 1, .length = 2};
    const auto context = RepoCodeContext::make({.firstLine = 1, .lines = numberedLines(10), .highlighted = {}}, marks, {});
    ASSERT_TRUE(context);
    EXPECT_EQ(context->excerpt.firstLine, 1);
    EXPECT_TRUE(context->marks.empty());

    marks[10] = Mark{.line = 8, .column = 1, .length = 2};
    const auto focused = RepoCodeContext::make({.firstLine = 1, .lines = numberedLines(10), .highlighted = {}}, marks, {});
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->excerpt.firstLine, 6);
    EXPECT_EQ(focused->marks, std::vector<Mark>{marks[10]});
}

TEST(RepoCodeContext, StartColumnsFollowTheWindow) {
    const auto context = RepoCodeContext::make({.firstLine = 1, .lines = numberedLines(7), .highlighted = {7}},
                                               {{.line = 7, .column = 20, .length = 4}, {.line = 7, .column = 1, .length = 4}},
                                               {1, 2, 3, 4, 5, 6, 20});
    ASSERT_TRUE(context);
    EXPECT_EQ(context->lineStartColumns, (std::vector<std::int64_t>{3, 4, 5, 6, 20}));
    EXPECT_EQ(context->marks, (std::vector<Mark>{{.line = 7, .column = 20, .length = 4}}));
}

TEST(RepoCodeContext, RebuildFailures) {
    // U+200B has category Cf, so the second line of the "all lines empty" case is empty after
    // cleaning.
    const struct {
        const char* name;
        Excerpt excerpt;
        std::vector<std::int64_t> starts;
        std::int64_t limit;
    } cases[] = {
        {"no lines", {.firstLine = 1, .lines = {}, .highlighted = {}}, {}, 4096},
        {"first line 0", {.firstLine = 0, .lines = {"a"}, .highlighted = {}}, {}, 4096},
        {"limit 0", {.firstLine = 1, .lines = {"a"}, .highlighted = {}}, {}, 0},
        {"all lines empty", {.firstLine = 1, .lines = {"", "\u200B"}, .highlighted = {}}, {}, 4096},
        {"a start column of 0", {.firstLine = 1, .lines = {"a", "b"}, .highlighted = {}}, {1, 0}, 4096},
        {"too few start columns", {.firstLine = 1, .lines = {"a", "b"}, .highlighted = {}}, {1}, 4096},
        {"last line number overflows", {.firstLine = INT64_MAX, .lines = {"a", "b"}, .highlighted = {}}, {}, 4096},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(RepoCodeContext::make(c.excerpt, {}, c.starts, Bytes(c.limit))) << c.name;
        // `fromJson` takes no limit and uses the default, so the limit 0 case cannot be expressed
        // in JSON.
        if (c.limit == 4096) {
            OrderedJson json{{"excerpt", {{"firstLine", c.excerpt.firstLine}, {"lines", c.excerpt.lines}, {"highlighted", OrderedJson::array()}}},
                              {"lineStartColumns", c.starts}};
            try {
                RepoCodeContext::fromJson(json);
                ADD_FAILURE() << c.name << ": decoded";
            } catch (const nlohmann::json::exception& e) {
                // The message tells a failed rebuild apart from a field that could not be read,
                // which throws the same family of exceptions.
                EXPECT_NE(std::string(e.what()).find("Invalid repo context"), std::string::npos) << c.name;
            }
        }
    }
}

TEST(RepoCodeContext, WithinChargesOnlyTheLinesOrNothing) {
    const auto context = RepoCodeContext::make({.firstLine = 1, .lines = {"aaaa", "bbbb"}, .highlighted = {1}}, {}, {});
    ASSERT_TRUE(context);
    // A budget of 0 is below the smallest limit accepted, so the rebuild fails and nothing is
    // charged.
    Bytes budget(0);
    EXPECT_FALSE(context->within(budget));
    EXPECT_EQ(budget, Bytes(0));
    budget = Bytes(6);
    const auto fitted = context->within(budget);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->excerpt.lines, std::vector<std::string>{"aaaa"});
    EXPECT_EQ(budget, Bytes(2));
}

TEST(RepoCodeContext, JsonRoundTripAndLenientParts) {
    const auto context = RepoCodeContext::make({.firstLine = 3, .lines = {"let a = 1", "x"}, .highlighted = {3}},
                                               {{.line = 3, .column = 5, .length = 1}}, {});
    ASSERT_TRUE(context);
    // Compares the exact text, so the order in which `toJson` inserts its keys matters here.
    EXPECT_EQ(context->toJson().dump(),
              R"({"excerpt":{"firstLine":3,"lines":["let a = 1","x"],"highlighted":[3]},)"
              R"("marks":[{"line":3,"column":5,"length":1}],"lineStartColumns":[]})");
    EXPECT_EQ(RepoCodeContext::fromJson(context->toJson()), *context);

    const auto lenient = RepoCodeContext::fromJson(OrderedJson::parse(
        R"({"excerpt":{"firstLine":1,"lines":["abc"],"highlighted":[]},"marks":"m","lineStartColumns":null})"));
    EXPECT_TRUE(lenient.marks.empty());
    EXPECT_TRUE(lenient.lineStartColumns.empty());

    // The first element is no object and the second has a string as its column; both are passed
    // over without an error, and the third is kept.
    const auto skipped = RepoCodeContext::fromJson(OrderedJson::parse(
        R"({"excerpt":{"firstLine":1,"lines":["abc"],"highlighted":[]},)"
        R"("marks":[1,{"line":1,"column":"2","length":1},{"line":1,"column":2,"length":1}]})"));
    EXPECT_EQ(skipped.marks, (std::vector<Mark>{{.line = 1, .column = 2, .length = 1}}));

    // Decoding keeps the rebuilt form, not the raw input.
    const auto rebuilt = RepoCodeContext::fromJson(OrderedJson::parse(
        R"({"excerpt":{"firstLine":1,"lines":["a\u202eb"],"highlighted":[1]},"marks":[]})"));
    EXPECT_EQ(rebuilt.excerpt.lines, std::vector<std::string>{"ab"});
    EXPECT_TRUE(rebuilt.excerpt.highlighted.empty());

    // In turn: no excerpt, no highlights, start columns given as a string, and a start column that
    // is not an integer. Unlike marks, none of these is forgiven.
    for (const char* bad : {R"({"marks":[]})", R"({"excerpt":{"firstLine":1,"lines":["a"]}})",
                            R"({"excerpt":{"firstLine":1,"lines":["a"],"highlighted":[]},"lineStartColumns":"1"})",
                            R"({"excerpt":{"firstLine":1,"lines":["a"],"highlighted":[]},"lineStartColumns":[1.5]})"}) {
        EXPECT_THROW(RepoCodeContext::fromJson(OrderedJson::parse(bad)), nlohmann::json::exception) << bad;
    }
}

TEST(RepoCodeContext, LinesCompareAndHashUnderCanonicalEquivalence) {
    // One spelling uses a single scalar for é and the other an e followed by a combining accent;
    // NFC makes them the same text. The third context differs only in its first line number.
    const auto composed = RepoCodeContext::make({.firstLine = 1, .lines = {"caf\u00e9"}, .highlighted = {}}, {}, {});
    const auto decomposed = RepoCodeContext::make({.firstLine = 1, .lines = {"cafe\u0301"}, .highlighted = {}}, {}, {});
    const auto moved = RepoCodeContext::make({.firstLine = 2, .lines = {"caf\u00e9"}, .highlighted = {}}, {}, {});
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<RepoCodeContext>{}(*composed), std::hash<RepoCodeContext>{}(*decomposed));
    EXPECT_NE(composed, moved);
}

}  // namespace
}  // namespace tarnu
