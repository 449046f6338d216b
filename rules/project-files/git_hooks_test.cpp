#include "rules/project-files/git_hooks.h"

#include <gtest/gtest.h>

#include "rules/project-files/repo_triggers.h"

namespace tarnu {
namespace {

struct HookCase {
    std::string line;
    std::string hook;
    bool runs;
};

void PrintTo(const HookCase& c, std::ostream* os) { *os << c.line << " / " << c.hook; }

class RepoTriggersHooks : public ::testing::TestWithParam<HookCase> {};

TEST_P(RepoTriggersHooks, TellsTheHooksAGitCommandRuns) {
    const HookCase& c = GetParam();
    const auto found = RepoTriggers::match(c.line);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(RepoTriggers::runsHook(*found, c.hook), c.runs);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(GitSubcommands, RepoTriggersHooks, ::testing::Values(
    HookCase{"git commit -m x", "pre-commit", true},
    HookCase{"git commit -m x", "commit-msg", true},
    HookCase{"git commit -m x", "post-commit", true},
    HookCase{"git commit -m x", "pre-push", false},
    HookCase{"git commit -m x", "post-checkout", false},
    // Hooks any command may run, and files that are no hook of one command.
    HookCase{"git commit -m x", "reference-transaction", true},
    HookCase{"git commit -m x", "post-index-change", true},
    HookCase{"git commit -m x", "pre-auto-gc", true},
    HookCase{"git commit -m x", "h", true},
    HookCase{"git commit --no-verify -m x", "pre-commit", false},
    HookCase{"git commit --no-verify -m x", "commit-msg", false},
    HookCase{"git commit --no-verify -m x", "prepare-commit-msg", true},
    HookCase{"git commit --no-verify -m x", "post-commit", true},
    HookCase{"git commit -n -m x", "pre-commit", false},
    HookCase{"git commit -anm x", "pre-commit", false},
    HookCase{"git commit -n --verify", "pre-commit", true},
    // "-n" as the message, not an option.
    HookCase{"git commit -m -n", "pre-commit", true},
    HookCase{"git commit -mn", "pre-commit", true},
    HookCase{"git commit --author -n", "pre-commit", true},
    HookCase{"git commit -- -n", "pre-commit", true},
    HookCase{"git push", "pre-push", true},
    HookCase{"git push", "pre-commit", false},
    HookCase{"git push --no-verify", "pre-push", false},
    HookCase{"git push --no-verify", "pre-commit", false},
    HookCase{"git push --no-verify . HEAD:x", "pre-receive", true},
    // push's "-n" is a dry run, which runs pre-push.
    HookCase{"git push -n", "pre-push", true},
    HookCase{"git merge x", "pre-merge-commit", true},
    HookCase{"git merge x", "pre-commit", true},
    HookCase{"git merge x", "pre-push", false},
    HookCase{"git merge --no-verify x", "pre-merge-commit", false},
    HookCase{"git merge --no-verify x", "commit-msg", false},
    HookCase{"git merge --no-verify x", "post-merge", true},
    HookCase{"git pull", "post-merge", true},
    HookCase{"git pull", "pre-rebase", true},
    HookCase{"git pull --no-verify", "pre-merge-commit", false},
    HookCase{"git pull --rebase --no-verify", "pre-rebase", true},
    HookCase{"git pull --rebase=interactive", "pre-push", true},
    HookCase{"git rebase main", "pre-rebase", true},
    HookCase{"git rebase main", "pre-push", false},
    HookCase{"git rebase --no-verify main", "pre-rebase", false},
    HookCase{"git rebase --no-verify main", "post-checkout", true},
    HookCase{"git rebase -i main", "pre-push", true},
    HookCase{"git rebase --exec 'make' main", "pre-push", true},
    HookCase{"git rebase --continue", "pre-push", true},
    HookCase{"git checkout main", "post-checkout", true},
    HookCase{"git checkout main", "pre-commit", false},
    HookCase{"git switch -c x", "post-checkout", true},
    HookCase{"git switch -c x", "pre-push", false},
    HookCase{"git worktree add ../x", "post-checkout", true},
    HookCase{"git worktree add ../x", "pre-commit", false},
    HookCase{"git am x.patch", "pre-applypatch", true},
    HookCase{"git am x.patch", "pre-commit", true},
    HookCase{"git am x.patch", "pre-push", false},
    HookCase{"git cherry-pick x", "pre-commit", true},
    HookCase{"git cherry-pick x", "pre-push", false},
    HookCase{"git revert x", "post-commit", true},
    HookCase{"git revert x", "post-checkout", false},
    // Other commands are not narrowed.
    HookCase{"git status", "pre-push", true},
    HookCase{"npm install", "pre-push", true}));

// A hook manager's run command that names its hook runs that hook's
// commands; one that does not (or pre-commit's, which picks its hooks by
// stage, not by the git hook they were installed at) may run any.
INSTANTIATE_TEST_SUITE_P(ManagerRuns, RepoTriggersHooks, ::testing::Values(
    HookCase{"lefthook run pre-push", "pre-push", true},
    HookCase{"lefthook run pre-push", "pre-commit", false},
    HookCase{"lefthook run pre-push --all-files", "post-checkout", false},
    HookCase{"lefthook run pre-push", "reference-transaction", true},
    HookCase{"lefthook run lint", "pre-push", true},
    HookCase{"lefthook install", "pre-push", true},
    HookCase{"pre-commit run", "pre-push", true},
    HookCase{"pre-commit run --hook-stage pre-push", "pre-commit", true}));
// clang-format on

}  // namespace
}  // namespace tarnu
