#include "repo/deps/lock_line_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnu::TriggerMap {
namespace {

struct Case {
    std::string line;
    std::optional<std::string> value;
};

TEST(LockLineSourceTest, TakesTheValueOfAShapedKey) {
    const std::vector<Case> cases{
        {"    resolution: {tarball: https://x.example/a.tgz}", "https://x.example/a.tgz"},
        {"    resolution: {tarball: https://x.example/a.tgz }", "https://x.example/a.tgz"},
        {"    resolution: {integrity: sha1-x, tarball: 'https://x.example/a.tgz'}", "https://x.example/a.tgz"},
        {"      tarball: https://x.example/a.tgz", "https://x.example/a.tgz"},
        {"      tarball: \"https://x.example/a.tgz\"  ", "https://x.example/a.tgz"},
        {"    resolution: {commit: abc, repo: https://github.com/o/r.git, type: git}", "https://github.com/o/r.git"},
        {"    resolution: {repo: 'https://github.com/o/r.git', commit: abc}", "https://github.com/o/r.git"},
        // The pattern needs the comma right after the value.
        {"    resolution: {repo: https://github.com/o/r.git , commit: abc}", std::nullopt},
        {"      repo: https://github.com/o/r.git", std::nullopt},
        {"    resolution: {tarball: \"https://x.example/a b.tgz\"}", std::nullopt},
        {"      tarball:    ", std::nullopt},
        {"    name: x", std::nullopt},
        {"", std::nullopt},
        // No-break and ideographic spaces are white space in the shape check.
        {"    resolution: {tarball: https://x.example/a.tgz\u00a0}", "https://x.example/a.tgz"},
        {"      tarball: https://x.example/a.tgz\u3000", "https://x.example/a.tgz"},
        {"      tarball: https://x.example/a.tgz\u3000and more", std::nullopt},
        // A later key is tried when the first one does not have the shape.
        {"    x: tarball: a b, tarball: https://x.example/c.tgz", "https://x.example/c.tgz"},
    };
    for (const Case& c : cases) EXPECT_EQ(lockLineSource(c.line), c.value) << c.line;
}

TEST(LockLineSourceTest, LongLinesOfKeysStayLinear) {
    std::string keys;
    for (int i = 0; i < 100'000; ++i) keys += "repo:x tarball:y ";
    EXPECT_EQ(lockLineSource(keys), "y");  // the last key reaches the line end
    std::string glued;
    for (int i = 0; i < 100'000; ++i) glued += "repo:";
    EXPECT_EQ(lockLineSource(glued), std::nullopt);
    EXPECT_EQ(lockLineSource(glued + "a,"), glued.substr(5) + "a");
}

}  // namespace
}  // namespace tarnu::TriggerMap
