#include "rules/formats/config_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarnu::ConfigTree {
namespace {

TEST(ConfigTree, FormatComesFromTheExtension) {
    const struct {
        std::string_view path;
        Format format;
    } rows[] = {
        {"lefthook.toml", Format::toml}, {".lefthook.json", Format::json}, {"x/.vscode/a.jsonc", Format::json},
        {"lefthook.yml", Format::yaml},  {".pre-commit-config.yaml", Format::yaml}, {"noext", Format::yaml},
    };
    for (const auto& r : rows) EXPECT_EQ(formatOf(r.path), r.format) << r.path;
}

// A scan's trees: the same file read again with the same text and format
// is the tree parsed first; other bytes or another format are parsed anew,
// and the tree a reader still holds stays whole.
TEST(ConfigTree, TreeCacheParsesAFileOnceForTheSameText) {
    TreeCache trees;
    const auto first = trees.get("Cargo.toml", "[package]\nbuild = \"b.rs\"\n", Format::toml);
    EXPECT_EQ(trees.get("Cargo.toml", "[package]\nbuild = \"b.rs\"\n", Format::toml), first);
    EXPECT_NE(trees.get("Cargo.toml", "[package]\nbuild = \"b.rs\"\n", Format::yaml), first);
    const auto changed = trees.get("Cargo.toml", "[package]\nbuild = \"c.rs\"\n", Format::toml);
    EXPECT_NE(changed, first);
    EXPECT_NE(trees.get("x/Cargo.toml", "[package]\nbuild = \"c.rs\"\n", Format::toml), changed);
    Walk walk(*first);
    EXPECT_EQ(*walk.scalar(walk.get(walk.get(walk.root(), "package"), "build")), "b.rs");
    EXPECT_EQ(trees.get("bad.toml", "a = [", Format::toml)->unread, "unparsed");
}

// The same settings in each format read to the same tree: a table with a
// list and a nested table, every scalar as text, every node at its offset.
TEST(ConfigTree, EachFormatReadsToOneShape) {
    const struct {
        Format format;
        std::string_view text;
    } rows[] = {
        {Format::yaml, "a:\n  run: x\n  list: [1, two]\n"},
        {Format::toml, "[a]\nrun = \"x\"\nlist = [1, \"two\"]\n"},
        {Format::json, "{\"a\": {\"run\": \"x\", \"list\": [1, \"two\"]}}"},
    };
    for (const auto& r : rows) {
        const Tree tree = parse(r.text, r.format);
        ASSERT_TRUE(tree.unread.empty()) << r.text;
        Walk walk(tree);
        const Node* a = walk.get(walk.root(), "a");
        ASSERT_NE(a, nullptr) << r.text;
        const std::string* run = walk.scalar(walk.get(a, "run"));
        ASSERT_NE(run, nullptr) << r.text;
        EXPECT_EQ(*run, "x");
        EXPECT_EQ(walk.strings(walk.get(a, "list")), (std::vector<std::string>{"1", "two"})) << r.text;
        EXPECT_EQ(r.text.substr(walk.get(a, "run")->offset, 3).find('x') != std::string_view::npos, true) << r.text;
        std::vector<std::string_view> keys;
        for (const auto& [key, value] : walk.entries(a)) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string_view>{"run", "list"})) << r.text;
        EXPECT_FALSE(walk.exhausted());
    }
}

// Every TOML key and value stands at the byte where its text starts, on
// lines of ASCII, lines with other scripts before or after it, after a
// byte-order mark, with CR LF breaks, and in a text of far more lines than
// nodes (placed by walking the text, not by a table of its lines).
TEST(ConfigTree, TomlNodesStandWhereTheirTextStarts) {
    const std::string rows[] = {
        std::string(2000, '\n') + "a = \"ü\"\n\n\nb = ['é', 2]\n" + std::string(2000, '\n') + "c = 3",
        "a = \"va\"\nb = 1\n",
        "\xEF\xBB\xBF" "a = \"va\"\r\nb = 1\r\n",
        "a = \"ü\"\nb = [\"é\", 1]\n",
        "\"ü\" = 0\na = 'テスト' # あ\nb = { c = \"ü\", d = 'x' }\n",
        "x = [\"é\", \"ü\", 2, 3, 4, 5, 6, 7, 8, 9, 10]\na = 1\nb = 2",
    };
    for (const std::string_view text : rows) {
        const Tree tree = parse(text, Format::toml);
        ASSERT_TRUE(tree.unread.empty()) << text;
        EXPECT_FALSE(tree.empty());
        Walk walk(tree);
        for (const auto& [key, value] : walk.entries(walk.root())) {
            const std::size_t at = text.find(std::string(key) == "ü" ? "\"ü\" =" : std::string(key) + " =");
            ASSERT_NE(at, std::string_view::npos) << key;
            // The value starts after "= ".
            const std::size_t valueAt = text.find('=', at) + 2;
            EXPECT_EQ(value->offset, valueAt) << text << " " << key;
            if (value->kind == Node::Kind::sequence) {
                for (const Node* item : walk.items(value)) {
                    const std::string_view from = text.substr(item->offset);
                    EXPECT_TRUE(from.starts_with(*walk.scalar(item)) || from.substr(1).starts_with(*walk.scalar(item)))
                        << text << " " << item->offset;
                }
            }
        }
        for (const Node& node : tree.nodes) {
            if (node.kind != Node::Kind::scalar || node.typed || node.text.empty()) continue;
            const std::string_view from = text.substr(node.offset);
            EXPECT_TRUE(from.starts_with(node.text) || from.substr(1).starts_with(node.text)) << text << " " << node.text;
        }
    }
}

// An empty text is an empty tree in every format but JSON (which needs a
// value), whatever buffer its view has.
TEST(ConfigTree, AnEmptyTextIsRead) {
    for (const std::string_view text : {std::string_view(), std::string_view("")}) {
        EXPECT_TRUE(parse(text, Format::yaml).unread.empty());
        EXPECT_TRUE(parse(text, Format::toml).unread.empty());
        EXPECT_EQ(parse(text, Format::json).unread, "unparsed");
    }
}

TEST(ConfigTree, ATextItsParserRefusesIsUnread) {
    const struct {
        Format format;
        std::string_view text;
    } rows[] = {
        {Format::yaml, "a: [1, 2\n"},
        {Format::yaml, "a: *nowhere\n"},
        {Format::toml, "a = \n"},
        {Format::toml, "a = 1\na = 2\n"},
        {Format::json, "{\"a\": }"},
    };
    for (const auto& r : rows) {
        const Tree tree = parse(r.text, r.format);
        EXPECT_EQ(tree.unread, "unparsed") << r.text;
        EXPECT_TRUE(tree.empty()) << r.text;
        Walk walk(tree);
        EXPECT_EQ(walk.root(), nullptr) << r.text;
    }
}

// A text nested as deep as the run-input cap allows (the largest file a read
// along a run path takes, in any budget) is not read, in every format, and
// reading it costs no stack of its depth.
TEST(ConfigTree, ATextNestedToTheCapIsTooDeep) {
    constexpr std::size_t runInputCap = 16u << 20;
    const auto nested = [](std::string_view open, std::string_view close, std::size_t n) {
        std::string out;
        out.reserve((open.size() + close.size()) * n);
        for (std::size_t k = 0; k < n; ++k) out += open;
        for (std::size_t k = 0; k < n; ++k) out += close;
        return out;
    };
    const struct {
        Format format;
        std::string text;
    } rows[] = {
        {Format::toml, "a = " + nested("[", "]", runInputCap / 2 - 4)},
        {Format::yaml, "a: " + nested("[", "]", runInputCap / 2 - 4)},
        {Format::yaml, "a: " + nested("{b: ", "}", runInputCap / 5 - 4)},
        {Format::json, "{\"a\": " + nested("[", "]", runInputCap / 2 - 8) + "}"},
    };
    for (const auto& r : rows) {
        ASSERT_LE(r.text.size(), runInputCap);
        const Tree tree = parse(r.text, r.format);
        EXPECT_EQ(tree.unread, "tooDeep") << r.text.substr(0, 8);
        EXPECT_TRUE(tree.empty());
    }
}

// A text of more nodes than a tree holds is not read, whatever makes them:
// at the budget it is read, one node past it is "tooLarge" (never an empty
// tree read), and nothing of a TOML text reaches the library.
TEST(ConfigTree, ATextOfMoreNodesThanATreeHoldsIsTooLarge) {
    const auto lines = [](std::string_view head, std::string_view tail, std::size_t n) {
        std::string out;
        for (std::size_t k = 0; k < n; ++k) out += std::string(head) + std::to_string(k) + std::string(tail);
        return out;
    };
    const auto repeated = [](std::string_view head, std::string_view unit, std::size_t n, std::string_view tail) {
        std::string out(head);
        for (std::size_t k = 0; k < n; ++k) out += unit;
        return out += tail;
    };
    const auto ints = [](std::size_t n) {
        std::string out = "a = [1";
        for (std::size_t k = 1; k < n; ++k) out += ",1";
        return out + "]\n";
    };
    // Each text's count: the root, 2 per key, 1 per element (TOML: the
    // guard's count; YAML and JSON: the tree's own, aliases included).
    const std::size_t pairs = (maxNodes - 1) / 2;
    const struct {
        Format format;
        std::string text;
        bool read;
    } rows[] = {
        {Format::toml, ints(maxNodes - 3), true},
        {Format::toml, ints(maxNodes - 2), false},
        {Format::toml, lines("k", " = 1\n", pairs), true},
        {Format::toml, lines("k", " = 1\n", pairs + 1), false},
        {Format::toml, lines("[t", "]\n", pairs + 1), false},
        {Format::toml, "a = '" + std::string(1u << 20, 'x') + "'\n" + lines("k", " = 1\n", 1000), true},
        {Format::yaml, repeated("[", "1,", maxNodes - 2, "1]"), true},
        {Format::yaml, repeated("[", "1,", maxNodes - 1, "1]"), false},
        {Format::yaml, repeated("", "- 1\n", maxNodes - 1, ""), true},
        {Format::yaml, repeated("", "- 1\n", maxNodes, ""), false},
        {Format::yaml, repeated("", "-\n", maxNodes, ""), false},
        {Format::yaml, repeated("{", "a: 1,", pairs - 1, "a: 1}"), true},
        {Format::yaml, repeated("{", "a: 1,", pairs, "a: 1}"), false},
        {Format::yaml, lines("k", ": 1\n", pairs), true},
        {Format::yaml, lines("k", ": 1\n", pairs + 1), false},
        {Format::yaml, "- &a 1\n" + repeated("", "- *a\n", maxNodes - 2, ""), true},
        {Format::yaml, "- &a 1\n" + repeated("", "- *a\n", maxNodes - 1, ""), false},
        {Format::yaml, "a: '" + std::string(1u << 20, 'x') + "'\n" + lines("k", ": 1\n", 1000), true},
        {Format::json, repeated("{\"a\": [", "1,", maxNodes - 4, "1]}"), true},
        {Format::json, repeated("{\"a\": [", "1,", maxNodes - 3, "1]}"), false},
        {Format::json, "{" + lines("\"k", "\": 1,", pairs - 1) + "\"z\": 1}", true},
        {Format::json, "{" + lines("\"k", "\": 1,", pairs) + "\"z\": 1}", false},
        {Format::json, repeated("{\"a\": [", "1 ", maxNodes - 3, "]}"), true},  // no commas
        {Format::json, repeated("{\"a\": [", "1 ", maxNodes - 2, "]}"), false},
        {Format::json, "{\"a\": 1 /* " + repeated("", "1,", maxNodes, "") + " */}", true},
        {Format::json, "{\"a\": 1 // " + repeated("", "[1,", maxNodes, "") + "\n}", true},
        {Format::json, "{\"a\": \"" + repeated("", "[1,\\\"", maxNodes, "") + "\"}", true},
    };
    for (const auto& r : rows) {
        const Tree tree = parse(r.text, r.format);
        EXPECT_EQ(tree.unread, r.read ? "" : "tooLarge") << r.text.substr(0, 12) << " " << r.text.size();
        EXPECT_EQ(tree.empty(), !r.read);
        EXPECT_LE(tree.nodes.size(), maxNodes);
    }
}

}  // namespace
}  // namespace tarnu::ConfigTree
