/*
 * Checks which hooks runsHook allows for a typed command in two ways: against answers written out
 * by hand and against what git really runs. The parameterized cases send a line through
 * RepoTriggers::match and ask about one hook name. The two later tests build a throwaway
 * repository whose hooks append to a log, run lines there through `shell`, and read the log back
 * with `logged`. They prove one direction only: a hook that git ran must be allowed, while a hook
 * allowed without need goes unnoticed. Expectations of false therefore belong in the parameterized
 * lists.
 */
#include "rules/project-files/git_hooks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "rules/project-files/repo_triggers.h"

namespace tarnu {
namespace {

// One expectation: once `line` is matched, runsHook must answer `runs` for the hook name `hook`.
struct HookCase {
    std::string line;
    std::string hook;
    bool runs;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HookCase. Without it a failing case would be shown as the raw bytes of the struct instead of its
// line and hook.
void PrintTo(const HookCase& c, std::ostream* os) { *os << c.line << " / " << c.hook; }

// Carries no state of its own. The plain TESTs further down use the same suite name but not this
// class; the instantiated cases are registered under a prefix, as in
// GitSubcommands/RepoTriggersHooks, which keeps the two kinds apart.
class RepoTriggersHooks : public ::testing::TestWithParam<HookCase> {};

TEST_P(RepoTriggersHooks, TellsTheHooksAGitCommandRuns) {
    const HookCase& c = GetParam();
    // A line has to match even where `runs` is false: false means that this trigger does not run
    // the hook, not that the line is no trigger. The ASSERT also keeps the dereference below from
    // reaching an empty optional.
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
    // git reads "--no-verify" and "-n" only where they are options.
    HookCase{"git merge -m --no-verify side", "pre-merge-commit", true},
    HookCase{"git push -o --no-verify", "pre-push", true},
    HookCase{"git commit --mess --no-verify", "pre-commit", true},
    HookCase{"git commit --no-verify --verif", "pre-commit", true},
    HookCase{"git commit --no-verify --veri", "pre-commit", true},
    HookCase{"git commit --no-veri -m x", "pre-commit", false},
    HookCase{"git commit --mess=x --no-verify", "pre-commit", false},
    HookCase{"git commit -Fmsg -n", "pre-commit", false},
    HookCase{"git commit --no-verify $MORE", "pre-commit", true},
    HookCase{"git commit --no-verify --frobnicate", "pre-commit", true},
    HookCase{"git merge -n side", "pre-merge-commit", true},
    HookCase{"git pull --verify --no-verify", "pre-merge-commit", false},
    HookCase{"git pull --no-verify --verify", "pre-merge-commit", true},
    HookCase{"git pull -ri", "pre-push", true},
    HookCase{"git rebase --interac main", "pre-push", true},
    HookCase{"git rebase --exe=make main", "pre-push", true},
    // Commands outside the list run the hooks of every command, and the
    // ones they name.
    HookCase{"git branch x", "reference-transaction", true},
    HookCase{"git branch x", "pre-commit", false},
    HookCase{"git status", "post-index-change", true},
    HookCase{"git status", "pre-push", false},
    HookCase{"git restore a", "post-checkout", true},
    HookCase{"git bisect good", "post-checkout", true},
    HookCase{"git stash branch x", "post-checkout", true},
    // Other commands are not narrowed.
    HookCase{"git gc", "pre-push", true},
    HookCase{"git ci", "pre-commit", true},
    HookCase{"git -c core.hooksPath=h commit --no-verify", "pre-commit", false},
    HookCase{"git -c core.hooksPath=h commit --no-verify", "post-commit", true},
    HookCase{"git -c core.fsmonitor=x commit --no-verify", "pre-commit", true},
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

namespace tarnu {
namespace {

// Runs `line` with sh in `dir`, with a home of its own and no system
// settings; its output is dropped.
int shell(const std::filesystem::path& dir, const std::string& line) {
    // The line is handed on between single quotes, where nothing can be escaped. Each quote in it
    // therefore closes the string, adds an escaped quote and opens the string again: 'tools/h'
    // becomes '\''tools/h'\''.
    std::string quoted;
    for (const char c : line) {
        if (c == '\'') quoted += "'\\''";
        else quoted.push_back(c);
    }
    // The shell started by std::system changes folder and sets the environment, and the inner sh
    // reads `line` as typed, with its own assignments and `&&` chains. HOME lies below `dir`, so
    // the user's ~/.gitconfig is not read, and the names and emails give git the identity a commit
    // needs. With `true` as the editor and an empty standard input, a command that would ask
    // something ends instead of waiting.
    const std::string command = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                                "/home' GIT_CONFIG_NOSYSTEM=1 GIT_EDITOR=true GIT_AUTHOR_NAME=a GIT_AUTHOR_EMAIL=a@b "
                                "GIT_COMMITTER_NAME=a GIT_COMMITTER_EMAIL=a@b sh -c '" +
                                quoted + "' </dev/null >/dev/null 2>&1";
    // This is the status in the form std::system gives it, not the plain exit code: on Linux an
    // exit with 1 comes back as 256. Compare it with 0 only.
    return std::system(command.c_str());
}

// The distinct lines of the log, so a hook that ran three times for one command counts once and
// the order of the runs is lost. A log that does not exist gives an empty set, which is the normal
// outcome when no hook ran.
std::set<std::string> logged(const std::filesystem::path& log) {
    std::set<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

// Every hook git itself runs at a typed command is one the table lets run
// there: a repository whose hooks each write their name, and lines that
// run git on it.
TEST(RepoTriggersHooks, TheTableHoldsEveryHookGitRuns) {
    // The process id keeps test processes that run at the same time out of each other's
    // repository.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tarnu-git-hooks-" + std::to_string(::getpid()));
    // A failed ASSERT returns before the cleanup at the end, and process ids are reused, so a
    // folder of this name may still be there. `git init` and the first commit need an empty start.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "repo");
    std::filesystem::create_directories(dir / "home");
    // Without a git to compare with, the test is reported as skipped, not failed.
    if (shell(dir, "git --version") != 0) GTEST_SKIP() << "no git";
    const auto repo = dir / "repo";
    // The branches side and pick start at commit one, and main moves on to two, so merging side
    // needs a real merge commit and no fast-forward. Each branch adds a file of its own, which
    // keeps the merge, cherry-pick, rebase and am below free of conflicts. The patch is named
    // after its subject, hence 0001-pick.patch. The hooks are installed only afterwards, so none
    // of this is logged.
    ASSERT_EQ(shell(repo, "git init -q -b main . && echo a > a && echo b > b && git add a b && git commit -qm one && "
                          "git branch side && git branch pick && echo c > c && git add c && git commit -qm two && "
                          "git checkout -q side && echo s > s && git add s && git commit -qm side && "
                          "git checkout -q pick && echo p > p && git add p && git commit -qm pick && "
                          "git checkout -q main && git format-patch -q -1 pick -o ../patches"),
              0);
    // A hook that git runs but that is absent here leaves no trace in the log and so cannot fail
    // the test. A hook name new to git has to be added to this list to be covered.
    const std::vector<std::string> hooks = {
        "applypatch-msg", "pre-applypatch", "post-applypatch", "pre-commit", "pre-merge-commit",
        "prepare-commit-msg", "commit-msg", "post-commit", "pre-rebase", "post-checkout", "post-merge", "pre-push",
        "pre-receive", "update", "proc-receive", "post-receive", "post-update", "reference-transaction",
        "push-to-checkout", "pre-auto-gc", "post-rewrite", "post-index-change"};
    // The log lies outside the work tree, so it never shows up as an untracked file in the
    // commands under test.
    const auto log = dir / "hooks.log";
    for (const auto& hook : hooks) {
        const auto file = repo / ".git" / "hooks" / hook;
        // The log's path is absolute because git does not start every hook in the same folder. The
        // script ends with the status of echo, so a hook that could stop its command, such as
        // pre-commit or pre-receive, lets it go on to the later hooks.
        std::ofstream(file) << "#!/bin/sh\necho " << hook << " >> '" << log.string() << "'\n";
        // Git passes over a hook file that is not executable.
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    // Each line after the changes that make it do its work.
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"", "git status"},
        {"echo x >> a", "git add a"},
        {"", "git branch x"},
        {"", "git tag t1"},
        {"", "git update-ref refs/heads/y HEAD"},
        {"", "git commit -m z"},
        {"git commit -qm staged", "git commit --amend -m zz"},
        {"", "git commit --allow-empty --no-verify -m z2"},
        {"", "git checkout side"},
        {"", "git switch main"},
        {"echo q > a", "git restore a"},
        {"echo q > a", "git stash"},
        {"", "git stash pop"},
        {"", "git reset --hard"},
        {"", "git rm -q --cached b"},
        {"git reset -q", "git mv b b2"},
        {"git reset -q --hard", "git merge --no-edit side"},
        {"", "git cherry-pick pick"},
        {"", "git revert --no-edit HEAD"},
        {"git reset -q --hard && git branch -q rb side", "git rebase main rb"},
        {"git checkout -q main", "git fetch . side:fetched"},
        {"", "git bisect start HEAD side~1"},
        {"", "git bisect good"},
        {"", "git bisect reset"},
        {"", "git worktree add ../wt"},
        {"", "git push . HEAD:refs/heads/pushed"},
        {"git reset -q --hard && git checkout -q -b am side~1", "git am ../patches/0001-pick.patch"},
    };
    // Gathers the hooks seen over all lines, for the coverage check after the loop.
    std::set<std::string> ran;
    // The order of the lines matters, as they share one repository: `git stash pop` needs the
    // stash made just before it, and `git bisect good` the bisect started before it. A new line
    // must leave a state the following ones can work from.
    for (const auto& [before, line] : lines) {
        SCOPED_TRACE(line);
        if (!before.empty()) shell(repo, before);
        // The log is cleared after the preparation, not before, because that runs hooks too: `git
        // commit -qm staged` would otherwise have its hooks counted for the amend that follows.
        std::filesystem::remove(log);
        shell(repo, line);
        const auto found = RepoTriggers::match(line);
        ASSERT_TRUE(found.has_value());
        // The push line shows how wide an entry must be. It pushes to ".", so the repository is
        // sender and receiver at once, and pre-receive is logged next to pre-push; both must be
        // allowed for `git push`.
        for (const auto& hook : logged(log)) {
            EXPECT_TRUE(RepoTriggers::runsHook(*found, hook)) << hook;
            ran.insert(hook);
        }
    }
    // The lines reach the hooks of every kind of command.
    for (const auto* hook : {"pre-commit", "post-checkout", "reference-transaction", "post-index-change", "pre-push",
                             "post-merge", "pre-rebase", "applypatch-msg", "pre-receive"})
        EXPECT_TRUE(ran.contains(hook)) << hook;
    std::filesystem::remove_all(dir);
}

// The hooks folders settings on the line name are those git runs hooks
// from: a relative one from the top of the work tree, a clone's template
// from the folder it runs in. Every folder a hook writes its name from is
// the repository's own or one the trigger names, and the hook one the
// table lets run.
TEST(RepoTriggersHooks, SettingsOnTheLineNameTheFoldersGitRunsHooksFrom) {
    namespace fs = std::filesystem;
    // The prefix differs from that of the test above, since both may run in one process and would
    // otherwise get the same folder.
    const auto dir = fs::temp_directory_path() / ("tarnu-git-settings-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "repo" / "sub");
    fs::create_directories(dir / "home");
    if (shell(dir, "git --version") != 0) GTEST_SKIP() << "no git";
    const auto repo = dir / "repo";
    ASSERT_EQ(shell(repo, "git init -q -b main . && echo a > a && git add a && git commit -qm one"), 0);
    const auto log = dir / "hooks.log";
    // The relative names tools/h and tpl exist both at the top and below sub. Whichever of the two
    // git picks, a hook runs and tells which one it was, so a path resolved from the wrong folder
    // cannot pass for a missing hook.
    const std::vector<std::string> folders = {".git/hooks", "tools/h", "sub/tools/h", "tpl/hooks", "sub/tpl/hooks"};
    for (const auto& folder : folders) {
        fs::create_directories(repo / folder);
        for (const char* hook : {"pre-commit", "commit-msg", "post-commit", "post-checkout", "reference-transaction",
                                 "post-index-change", "pre-push"}) {
            const auto file = repo / folder / hook;
            // The folder is written into the script as text, not found out when it runs. A hook
            // that a clone copied from its template therefore still logs where it came from, such
            // as "tpl/hooks post-checkout".
            std::ofstream(file) << "#!/bin/sh\necho '" << folder << " " << hook << "' >> '" << log.string() << "'\n";
            fs::permissions(file, fs::perms::owner_all);
        }
    }
    // An absolute path means the same folder from everywhere. The clone line needs that: tools/h
    // is not committed, so the new work tree has no such folder.
    const std::string top = repo.string();
    // The line, and the folder it is typed in below the top.
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"", "git -c core.hooksPath=tools/h commit --allow-empty -m x"},
        {"sub", "git -c core.hooksPath=tools/h commit --allow-empty -m x"},
        {"", "git -C sub -c core.hooksPath=tools/h commit --allow-empty -m x"},
        {"", "git -c core.hooksPath=tools/h commit --no-verify --allow-empty -m x"},
        {"", "HP=tools/h git --config-env=core.hooksPath=HP commit --allow-empty -m x"},
        {"", "GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.hooksPath GIT_CONFIG_VALUE_0=tools/h git commit "
             "--allow-empty -m x"},
        {"", "GIT_CONFIG_PARAMETERS=\"'core.hooksPath'='tools/h'\" git commit --allow-empty -m x"},
        {"", "git -c core.hooksPath=" + top + "/tools/h branch b1"},
        {"", "git clone -q --template=tpl . ../c1"},
        {"sub", "git clone -q --template=tpl .. ../../c2"},
        {"", "GIT_TEMPLATE_DIR=tpl git clone -q . ../c3"},
        {"", "git clone -q -c core.hooksPath=" + top + "/tools/h . ../c4"},
    };
    // The folders other than .git/hooks that hooks really ran from, over all lines.
    std::set<std::string> named;
    for (const auto& [below, line] : lines) {
        SCOPED_TRACE(line);
        fs::remove(log);
        const fs::path at = below.empty() ? repo : repo / below;
        shell(at, line);
        const auto found = RepoTriggers::match(line);
        ASSERT_TRUE(found.has_value());
        // Every line spells its folder out, even where it passes through HP or GIT_CONFIG_VALUE_0,
        // so this flag has to stay false.
        EXPECT_FALSE(found->folderUnknown);
        const auto ran = logged(log);
        // With an empty log the loop below would check nothing and the line would pass unproved.
        // Even `git branch b1` leaves an entry, by its reference-transaction hook.
        EXPECT_FALSE(ran.empty());
        for (const auto& entry : ran) {
            // Entries split at the first space, which works because no name in `folders` contains
            // one: "tools/h pre-commit" gives tools/h and pre-commit.
            const std::string folder = entry.substr(0, entry.find(' '));
            const std::string hook = entry.substr(entry.find(' ') + 1);
            EXPECT_TRUE(RepoTriggers::runsHook(*found, hook)) << entry;
            // The repository's own folder needs no setting to name it, so it is not looked for in
            // hooksFolders; its hook has already been checked above.
            if (folder == ".git/hooks") continue;
            bool listed = false;
            for (const std::string& spelled : found->hooksFolders) {
                // A commit typed in sub with tools/h is thus looked up as repo/tools/h, while a
                // clone typed in sub must list a spelling that leads to repo/sub/tpl/hooks.
                const fs::path base = found->command == "git clone" ? at : repo;
                const fs::path full = spelled.starts_with('/') ? fs::path(spelled) : base / spelled;
                // Both sides are normalized as text, without looking at the disk, so "./tools/h"
                // and "tools/h" count as the same folder.
                if (full.lexically_normal() == (repo / folder).lexically_normal()) listed = true;
            }
            EXPECT_TRUE(listed) << entry;
            named.insert(folder);
        }
    }
    // Guards against a run in which the settings had no effect and only .git/hooks was used.
    // sub/tools/h is left out on purpose: a hook logged from there would already have failed the
    // `listed` check, as tools/h resolves to the top.
    EXPECT_TRUE(named.contains("tools/h"));
    EXPECT_TRUE(named.contains("tpl/hooks"));
    EXPECT_TRUE(named.contains("sub/tpl/hooks"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnu
