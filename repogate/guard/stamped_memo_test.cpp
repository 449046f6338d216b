#include "repogate/guard/stamped_memo.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using Stamped = RepoEventFilter::Stamped;

Stamped stamped(std::string path) {
    return Stamped{.paths = {std::move(path)}, .folders = {}};
}

TEST(StampedMemo, AnswersWhileTheStampHolds) {
    StampedMemo memo;
    EXPECT_FALSE(memo.lookup("/p", "s1"));
    memo.remember("/p", "s1", stamped("package.json"));
    EXPECT_EQ(memo.lookup("/p", "s1"), std::optional(std::optional(stamped("package.json"))));

    // A new stamp misses; the stale entry stays until the new value
    // replaces it.
    EXPECT_FALSE(memo.lookup("/p", "s2"));
    EXPECT_TRUE(memo.lookup("/p", "s1"));
    memo.remember("/p", "s2", stamped("yarn.lock"));
    EXPECT_FALSE(memo.lookup("/p", "s1"));
    EXPECT_EQ(memo.lookup("/p", "s2"), std::optional(std::optional(stamped("yarn.lock"))));
    EXPECT_EQ(memo.size(), 1u);

    // No cached verdict is an answer too.
    memo.remember("/q", "-", std::nullopt);
    const auto none = memo.lookup("/q", "-");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    // The filter reaches the same map.
    const auto access = memo.access();
    access.remember("/r", "s", stamped("a"));
    EXPECT_EQ(memo.lookup("/r", "s"), std::optional(std::optional(stamped("a"))));
    EXPECT_EQ(access.lookup("/p", "s2"), std::optional(std::optional(stamped("yarn.lock"))));
}

TEST(StampedMemo, EmptiesItselfAtItsCapacity) {
    StampedMemo memo;
    for (std::size_t i = 0; i < StampedMemo::capacity; ++i)
        memo.remember("/p" + std::to_string(i), "s", std::nullopt);
    EXPECT_EQ(memo.size(), StampedMemo::capacity);
    // At the limit even a store for a root already there empties the map.
    memo.remember("/p0", "t", std::nullopt);
    EXPECT_EQ(memo.size(), 1u);
    EXPECT_TRUE(memo.lookup("/p0", "t"));
    EXPECT_FALSE(memo.lookup("/p1", "s"));

    // Below it a repeat store replaces without growing.
    memo.remember("/p0", "u", stamped("x"));
    EXPECT_EQ(memo.size(), 1u);
    for (std::size_t i = 1; i < StampedMemo::capacity; ++i)
        memo.remember("/p" + std::to_string(i), "s", std::nullopt);
    EXPECT_EQ(memo.size(), StampedMemo::capacity);
    memo.remember("/new", "s", std::nullopt);
    EXPECT_EQ(memo.size(), 1u);
    EXPECT_TRUE(memo.lookup("/new", "s"));
}

}  // namespace
}  // namespace tarnu
