/*
 * Checks some managers' word counts and flags, so adding or dropping a word in those tables means
 * changing its number here.
 */
#include "rules/project-files/package_managers.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

TEST(RepoTriggers, ManagersReadAsTheirTable) {
    // Fatal on null, since the next line dereferences the pointer.
    ASSERT_NE(RepoTriggers::manager("npm"), nullptr);
    EXPECT_EQ(RepoTriggers::manager("npm")->install.size(), 29u);
    EXPECT_EQ(RepoTriggers::manager("pnpm")->builtin.size(), 33u);
    EXPECT_EQ(RepoTriggers::manager("yarn")->builtin.size(), 23u);
    EXPECT_TRUE(RepoTriggers::manager("yarn")->bareInstalls);
    EXPECT_FALSE(RepoTriggers::manager("npm")->unknownRunsScript);
    EXPECT_EQ(RepoTriggers::manager("bun")->valueFlags.size(), 8u);
    // A word outside the four managers answers null, so callers must test before use.
    EXPECT_EQ(RepoTriggers::manager("npx"), nullptr);
}

}  // namespace
}  // namespace tarnu
