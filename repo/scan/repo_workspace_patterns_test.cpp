/*
 * Checks covers() with a table of patterns, folders and expected answers; the two readers of
 * project files are not called here.
 */
#include "repo/scan/repo_workspace_patterns.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

TEST(WorkspacePatterns, CoversTheFoldersAPackageManagerTakes) {
    struct Case {
        const char* pattern;
        const char* folder;
        bool covered;
    };
    const Case cases[] = {
        {"packages/*", "packages/app", true},
        {"packages/*", "packages", false},
        {"packages/*", "packages/app/src", false},
        {"./packages/app/", "packages/app", true},
        {"packages/**", "packages", true},
        {"packages/**", "packages/a/b/c/d/e/f/g/h/i/j/k/l/m", true},
        {"packages/**/*", "packages", false},
        {"packages/**/*", "packages/a/b", true},
        {"**", "", true},
        {"", "", true},
        {"a-*", "a-x", true},
        {"*/*", "node_modules/dep", false},
        {"packages/**", "packages/node_modules/dep", false},
        {"packages/**", "packages/.cache/x", false},
        {"packages/node_modules/dep", "packages/node_modules/dep", true},
        {"!packages/app", "packages/app", false},
        {"../outside", "../outside", false},
        {"apps/*/web", "apps/one/web", true},
        {"apps/*/web", "apps/one/api", false},
    };
    // The pattern and folder are printed on failure, since all rows share this one line.
    for (const auto& c : cases) EXPECT_EQ(WorkspacePatterns::covers(c.pattern, c.folder), c.covered) << c.pattern << " " << c.folder;
}

}  // namespace
}  // namespace tarnu
