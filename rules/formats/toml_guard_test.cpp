#include "rules/formats/toml_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/unicode.h"
#include "rules/formats/config_tree.h"

namespace tarnu::TomlGuard {
namespace {

std::string utf8Of(std::uint32_t cp) {
    std::string out;
    unicode::appendUtf8(out, static_cast<char32_t>(cp));
    return out;
}

// Both edges of the three blocks the library cannot answer, and the three
// code points inside them it answers first. Each stands between tokens
// (the parser asks of it: refused when unanswerable), in a comment and in
// strings (never asked: read). Every text the guard lets through is parsed,
// so the sanitizer build meets the library's answer for each of them.
TEST(TomlGuard, RefusesTheUnanswerableBlocksOnlyWhereTheParserAsks) {
    const struct {
        std::uint32_t cp;
        bool unanswerable;
    } rows[] = {
        {0x9F, false},   {0xA0, false},   {0xA1, true},    {0x499, true},   {0x49A, false},
        {0x2C5D, false}, {0x2C5E, true},  {0x2E80, true},  {0x2F6D, true},  {0x2FFF, true},
        {0x3000, false}, {0x3001, true},  {0x3042, true},  {0x3057, true},  {0x3058, false},
        {0x30C6, false}, {0x3367, false}, {0xFB25, false}, {0xFB26, true},  {0xFEFE, true},
        {0xFEFF, false}, {0xFF00, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.cp);
        EXPECT_EQ(unanswerable(r.cp), r.unanswerable);
        const std::string c = utf8Of(r.cp);
        const std::string asked[] = {
            "a = 1 " + c + "\n",
            "a = 1" + c + "\n",
            c + "a = 1\n",
            "[t" + c + "]\n",
            "a = \"\"\"x\\" + c + "\"\"\"\n",
            "a = \"\"\"x\\\n  " + c + "y\"\"\"\n",
            // A value that is no string is read to its end, quotes and all.
            "a = -x\"" + c + "\"\n",
            "a = [1, x'" + c + "']\n",
            "a = 1979-05-27 07:32:00\"" + c + "\"\n",
        };
        for (const std::string& text : asked) {
            EXPECT_EQ(check(text, 200).safe, !r.unanswerable) << text;
            if (!r.unanswerable) (void)ConfigTree::parse(text, ConfigTree::Format::toml);
        }
        const std::string notAsked[] = {
            "# " + c + "\na = 1\n",
            "a = 1 # x" + c + "\n",
            "a = \"" + c + "\"\n",
            "a = '" + c + "'\n",
            "\"k" + c + "\" = 1\n",
            "a = \"\"\"\n" + c + " y\"\"\"\n",
            "a = '''\\" + c + "'''\n",
            "a = \"\\\"" + c + "\"\n",
        };
        for (const std::string& text : notAsked) {
            EXPECT_TRUE(check(text, 200).safe) << text;
            (void)ConfigTree::parse(text, ConfigTree::Format::toml);
        }
    }
}

// The library reads a table header's first key assuming it starts with a
// key character or a quote: anything else there is refused before it parses
// (the sanitizer build's assertion), and every header the guard lets
// through is parsed.
TEST(TomlGuard, RefusesAHeaderWhoseKeyTheLibraryWouldMisread) {
    const struct {
        std::string text;
        bool safe;
    } rows[] = {
        {"[a]\n", true},         {"[ a ]\n", true},      {"[\"a\"]\n", true},  {"[\t'a']\n", true},
        {"[[a]]\n", true},       {"[[ a ]]\n", true},    {"[]\n", true},         {"[[]]\n", true},
        {"[ [a]]\n", true},      {"[", true},             {"[[", true},            {"[ ", true},
        {"a = [{}]\n", true},    {"a = [\n{b = 1}]\n", true},
        {"[{}]\n", false},       {"[{a = 1}]\n", false}, {"[\n", false},         {"[\r\n", false},
        {"[=]\n", false},        {"[ #]\n", false},      {"[[{}]]\n", false},    {"[[ =]]\n", false},
        {"[\xc3\xa9]\n", false}, {"x = 1\n[.a]\n", false},
        // Array elements: what the library reads before an element, and the
        // two kinds it assumes never start one.
        {"a = [ ]\n", true},     {"a = [\n# c\n1,\n]\n", true},  {"a = [1,,]\n", true},
        {"a = {b = }\n", true},  {"a = [\v1]\n", true},
        {"a = [}\n", false},     {"a = {b.c = {d = [}\n", false}, {"a = [1, }]\n", false},
        // A date's time: the library reads on past its space and one digit.
        {"a = 1979-05-27 07:32:00\n", true}, {"a = 1979-05-27 0", true}, {"a = 1979-05-27 x\n", true},
        {"a = 1979-05-2 0#\n", true},       {"a = 1979+05-27 0#\n", true},
        {"a = 1979-05-27 0#\n", false},     {"a = 1979-05-27 0 \n", false}, {"a = [1979-05-27 0]\n", false},
        {"a = {b = 1_979-05-27 0}\n", false}, {"a = 1979-05-27 0,\n", false},
        {"a = [1979-05-r7 0]\n", false},    {"a = 1979-0e-27 0#\n", false}, {"a = 1979-05-2\xe4\xb8\xad 0#\n", false},
        {"a = 1979-05-2t 0#\n", true},      {"a = 0x79-05-27 0#\n", true},  {"a = 1e79-05-27 0#\n", true},
        {"a = [ # c\n }]\n", false}, {"a = [\xe2\x80\xa8" "1]\n", false}, {"a = [\xc2\x85" "1]\n", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(check(r.text, 200).safe, r.safe);
        const ConfigTree::Tree tree = ConfigTree::parse(r.text, ConfigTree::Format::toml);
        if (!r.safe) {
            EXPECT_EQ(tree.unread, "unparsed");
        }
    }
}

// Comments and values in other scripts are read, not refused.
TEST(TomlGuard, CommentsAndStringsInAnyScriptAreRead) {
    for (const std::string_view text : {
             "# Prüfung\n[pre-commit.commands.lint]\nrun = \"make lint\"\n",
             "# テスト\n[pre-commit.commands.lint]\nrun = \"make lint\" # あ\n",
             "[pre-commit.commands.lint]\nrun = \"echo ⺀ あ\"\n",
         }) {
        const ConfigTree::Tree tree = ConfigTree::parse(text, ConfigTree::Format::toml);
        EXPECT_TRUE(tree.unread.empty()) << text;
        ConfigTree::Walk walk(tree);
        EXPECT_NE(walk.get(walk.root(), "pre-commit"), nullptr) << text;
    }
    EXPECT_EQ(ConfigTree::parse("a = 1 \u2E80\n", ConfigTree::Format::toml).unread, "unparsed");
}

std::string repeated(std::string_view part, std::size_t n) {
    std::string out;
    out.reserve(part.size() * n);
    for (std::size_t k = 0; k < n; ++k) out += part;
    return out;
}

// The depth counted is never below the tree's: every way of nesting counts,
// and nothing inside strings or comments does.
TEST(TomlGuard, CountsEveryWayOfNesting) {
    const struct {
        std::string text;
        std::size_t depth;  // at least
        std::size_t most;   // at most
    } rows[] = {
        {"a = 1\n", 1, 1},
        {"a.b.c = 1\n", 3, 3},
        {"[a.b]\nc.d = 1\n", 4, 4},
        {"[[a.b]]\nc = 1\n", 4, 5},
        {"[\"a.b\".'c.d']\ne = 1\n", 3, 3},
        {"a = [[1, 2], [3]]\n", 3, 3},
        {"a = {b.c = {d = [1]}}\n", 6, 8},
        {"a = [\n  [1],\n  [2],\n]\nb = 1\n", 3, 3},
        {"a = \"x.y.z[[[{{\"\nb = 1 # .....[[[\n", 1, 1},
        {"a = \"\"\"\n[x.y.z]\n\"\"\"\nb = '''.[.[.'''\n", 1, 1},
        {"a = \"\"\"q\"\"\"\"\nb.c = 1\n", 2, 2},
        {"a = 1.5\n[t]\nb = 2\n", 2, 2},
    };
    for (const auto& r : rows) {
        const Check c = check(r.text, 200);
        EXPECT_TRUE(c.safe) << r.text;
        EXPECT_GE(c.depth, r.depth) << r.text;
        EXPECT_LE(c.depth, r.most) << r.text;
    }
}

// The nodes counted are never fewer than the tree's: keys, the tables a
// dotted key or header opens, values, array elements and the root, and
// nothing inside strings or comments.
TEST(TomlGuard, CountsEveryNodeTheTreeCanHave) {
    const struct {
        std::string text;
        std::size_t most;  // the count, at most
    } rows[] = {
        {"", 1},
        {"a = 1\n", 3},
        {"a.b.c = 1\n", 7},
        {"[a.b]\nc = 1\n[a.d]\n", 11},
        {"[[a]]\nb = 1\n[[a]]\nb = 2\n", 13},
        {"a = [1, [2, 3], {b = 4}, [], \"x\"]\n", 13},
        {"a = [\n  1,  # , , ,\n  2,\n]\n", 6},
        {"a = {b.c = [1, 2], d = {}}\n", 12},
        {"a = \"= , . [ {\"\nb = '''\n= ,[.\n'''\n# = , [\n", 5},
        {"\"a.b\".c = 1979-05-27 07:32:00\nd = 1.5e3\n", 7},
        {"a = \"\"\"\\\n  x, y\"\"\"\n", 3},
    };
    for (const auto& r : rows) {
        const Check c = check(r.text, 200);
        const ConfigTree::Tree tree = ConfigTree::parse(r.text, ConfigTree::Format::toml);
        EXPECT_TRUE(tree.unread.empty()) << r.text;
        EXPECT_GE(c.nodes, tree.nodes.size()) << r.text;
        EXPECT_LE(c.nodes, r.most) << r.text;
    }
    // The count stops just past its limit.
    EXPECT_EQ(check("a = [" + repeated("1,", 100) + "]\n", 200, 10).nodes, 11u);
}

// A text nested past the tree's depth never reaches the library, whose
// recursion would run out of stack long before the run-input cap (the
// largest file a read along a run path takes, in any budget).
TEST(TomlGuard, DeepTextsAreNotParsed) {
    constexpr std::size_t runInputCap = 16u << 20;
    const std::string texts[] = {
        repeated("a.", 150'000) + "a = 1\n",
        "[" + repeated("x.", 150'000) + "x]\n",
        "a = " + repeated("[", 150'000),
        "a = " + repeated("{b=", 100'000),
        repeated("a.", runInputCap / 2 - 8) + "a = 1\n",
        "[" + repeated("x.", runInputCap / 2 - 8) + "x]\n",
    };
    for (const std::string& text : texts) {
        EXPECT_GT(check(text, 200).depth, 200u) << text.size();
        EXPECT_EQ(ConfigTree::parse(text, ConfigTree::Format::toml).unread, "tooDeep") << text.size();
    }
    // At the tree's own limit the text is parsed, and the tree refuses it.
    EXPECT_EQ(ConfigTree::parse(repeated("a.", 198) + "a = 1\n", ConfigTree::Format::toml).unread, "");
    EXPECT_EQ(ConfigTree::parse(repeated("a.", 199) + "a = 1\n", ConfigTree::Format::toml).unread, "tooDeep");
}

}  // namespace
}  // namespace tarnu::TomlGuard
