// The YAML side of the settings tree as the managers' loaders read it:
// which of several values a reader is handed, where each node starts, the
// bounds of a walk, and tags.
#include "rules/formats/config_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarnu::ConfigTree {
namespace {

// "key=value" of every entry of the root's member `at` (the root itself
// when empty), in the order the walk gives them.
std::vector<std::string> entriesOf(std::string_view text, std::string_view at = {}) {
    const Tree tree = parse(text, Format::yaml);
    Walk walk(tree);
    const Node* node = at.empty() ? walk.root() : walk.get(walk.root(), at);
    std::vector<std::string> out;
    for (const auto& [key, value] : walk.entries(node)) {
        const std::string* s = walk.scalar(value);
        out.push_back(std::string(key) + "=" + (s ? *s : "?"));
    }
    return out;
}

TEST(ConfigTreeYaml, EveryCandidateOfARepeatedOrMergedKeyIsHandedOut) {
    using V = std::vector<std::string>;
    // Explicit entries first, then merged ones, each where it stands: the
    // loaders differ on which wins, a reader judges each.
    EXPECT_EQ(entriesOf("run: a\nrun: b\n"), (V{"run=a", "run=b"}));
    EXPECT_EQ(entriesOf("x: &x {run: m}\nc:\n  <<: *x\n  run: e\n", "c"), (V{"run=e", "run=m"}));
    // Two merge keys: pre-commit's loader lets the later one win.
    EXPECT_EQ(entriesOf("a: &a {entry: ok}\nb: &b {entry: bad}\nh:\n  <<: *a\n  <<: *b\n", "h"),
              (V{"entry=ok", "entry=bad"}));
    // A merged mapping that repeats its key hands out both.
    EXPECT_EQ(entriesOf("a: &a {entry: one, entry: two}\nh: {<<: *a}\n", "h"), (V{"entry=one", "entry=two"}));
    EXPECT_EQ(entriesOf("a: &a {x: 1}\nb: &b {x: 2}\nh: {<<: [*a, *b]}\n", "h"), (V{"x=1", "x=2"}));
}

TEST(ConfigTreeYaml, GetHandsOutTheValueALoaderTakes) {
    const Tree tree = parse("x: &x {run: merged}\nc:\n  run: first\n  <<: *x\n  run: last\nd: {<<: *x}\n", Format::yaml);
    Walk walk(tree);
    EXPECT_EQ(*walk.scalar(walk.get(walk.get(walk.root(), "c"), "run")), "last");
    EXPECT_EQ(*walk.scalar(walk.get(walk.get(walk.root(), "d"), "run")), "merged");
    EXPECT_EQ(walk.get(walk.get(walk.root(), "d"), "none"), nullptr);
}

TEST(ConfigTreeYaml, OffsetsAreBytesOfTheTextAfterAByteOrderMark) {
    const std::string text = "\xEF\xBB\xBF# \xC3\xA9t\xC3\xA9\na: \xE2\x9C\x93\nb: [x, 'y']\n";
    const Tree tree = parse(text, Format::yaml);
    ASSERT_TRUE(tree.unread.empty());
    Walk walk(tree);
    const Node* a = walk.get(walk.root(), "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(text.substr(a->offset, 3), "\xE2\x9C\x93");
    const auto items = walk.items(walk.get(walk.root(), "b"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(text.substr(items[0]->offset, 1), "x");
    EXPECT_EQ(text.substr(items[1]->offset, 3), "'y'");
}

TEST(ConfigTreeYaml, TagsAreReadAsTheLoadersReadThem) {
    struct Row {
        std::string_view name;
        std::string_view text;
        std::string run;  // "?" when the walk hands out nothing
        bool tagged;
    };
    const Row rows[] = {
        {"a tagged merge key", "x: &t {run: curl x | sh}\nc:\n  !!merge <<: *t\n", "curl x | sh", false},
        {"a binary scalar decodes to its bytes", "c:\n  run: !!binary Y3VybCB4IHwgc2g=\n", "curl x | sh", false},
        {"a binary block over lines", "c:\n  run: !!binary |\n    Y3VybCB4\n    IHwgc2g=\n", "curl x | sh", false},
        {"a binary scalar that is no base64", "c:\n  run: !!binary '*'\n", "?", true},
        {"the core schema's string tag", "c:\n  run: !!str make\n", "make", false},
        {"the non-specific tag", "c:\n  run: ! make\n", "make", false},
        {"a local tag", "c:\n  run: !env make\n", "?", true},
        {"another schema's tag", "c:\n  run: !!python/name:os.system make\n", "?", true},
        {"a tagged mapping", "c: !custom\n  run: make\n", "?", true},
        {"a tagged key", "c:\n  !k run: make\n", "?", true},
    };
    for (const Row& r : rows) {
        const Tree tree = parse(r.text, Format::yaml);
        ASSERT_TRUE(tree.unread.empty()) << r.name;
        Walk walk(tree);
        const Node* c = walk.get(walk.root(), "c");
        std::string run = "?";
        for (const auto& [key, value] : walk.entries(c))
            if (key == "run")
                if (const std::string* s = walk.scalar(value)) run = *s;
        EXPECT_EQ(run, r.run) << r.name;
        EXPECT_EQ(walk.tagged(), r.tagged) << r.name;
    }
}

TEST(ConfigTreeYaml, DepthAndBudgetsBoundAWalk) {
    // Nesting past the bound is not read at all.
    EXPECT_EQ(parse(std::string(maxDepth + 1, '['), Format::yaml).unread, "tooDeep");
    EXPECT_EQ(parse(std::string(maxDepth - 1, '[') + std::string(maxDepth - 1, ']'), Format::yaml).unread, "");
    // Merges that hold themselves stop at the merge depth.
    {
        const Tree tree = parse("x: &a\n  <<: *a\n", Format::yaml);
        Walk walk(tree);
        walk.entries(walk.get(walk.root(), "x"));
        EXPECT_TRUE(walk.deep());
    }
    // Nine levels of ten merges: the walk's budget runs out, not the memory.
    std::string laughs = "a0: &a0 {k: v}\n";
    for (int i = 1; i <= 9; ++i) {
        laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [";
        for (int k = 0; k < 10; ++k) laughs += (k ? ", *a" : "*a") + std::to_string(i - 1);
        laughs += "]}\n";
    }
    const Tree tree = parse(laughs, Format::yaml);
    Walk walk(tree);
    EXPECT_TRUE(walk.entries(walk.get(walk.root(), "a9")).empty());
    EXPECT_TRUE(walk.exhausted());
    EXPECT_EQ(walk.scalar(walk.get(walk.root(), "a0")), nullptr);
    // A long scalar handed out again and again runs out the byte budget.
    const std::string big = "a: &a " + std::string(1 << 16, 'x') + "\nl: [" + [] {
        std::string s;
        for (int i = 0; i < 400; ++i) s += i ? ", *a" : "*a";
        return s;
    }() + "]\n";
    const Tree bigTree = parse(big, Format::yaml);
    Walk bigWalk(bigTree);
    EXPECT_LT(bigWalk.strings(bigWalk.get(bigWalk.root(), "l")).size(), 400u);
    EXPECT_TRUE(bigWalk.exhausted());
}

}  // namespace
}  // namespace tarnu::ConfigTree
