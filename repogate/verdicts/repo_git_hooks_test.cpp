/*
 * Checks the git hook probe against repositories that git itself makes below a temporary home
 * folder, with layouts written by hand where an odd case is needed. The fixture's helpers create
 * the repository, change its settings and plant hook files; `repo` then finds the git folders,
 * `probe` judges them, and the answer is compared as a whole `Probe`. Settings parsing, the folder
 * listing and the bounded read are also called directly, because their edge cases are easier to
 * set up alone.
 */
#include "repogate/verdicts/repo_git_hooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using namespace RepoGitHooks;

}  // namespace

namespace RepoGitHooks {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of `Probe` and not move into the unnamed one.
void PrintTo(const Probe& probe, std::ostream* out) {
    // Indexed by the enumerator's value, so the order must follow `Probe::Kind`: 0 is incomplete,
    // 1 absent, 2 possible.
    static const char* kinds[] = {"incomplete", "absent", "possible"};
    *out << kinds[static_cast<int>(probe.kind)];
    // Label and reason are printed for an incomplete answer alone, as the other kinds are made
    // without them.
    if (probe.kind == Probe::Kind::incomplete) *out << "(" << probe.label << ", " << probe.reason << ")";
    if (probe.prefix) *out << " prefix of " << probe.prefix->files.size();
}
}  // namespace RepoGitHooks

namespace {

using tarnu::testing::TempDir;

// A deadline far enough ahead that time does not decide a case; tests of the deadline pass an
// instant that has already gone by.
Instant later() { return ContinuousClock::now() + std::chrono::seconds(30); }
// Dereferences the result unchecked, so the path has to be one that `FileURL` accepts.
FileURL folder(const fs::path& path) { return *FileURL::fromPath(path.string(), true); }

// Real repositories, made by git itself with no user or system settings.
class GitHooksProbe : public ::testing::Test {
public:
    void SetUp() override {
        // The temporary folder may be reached through a link, while git writes resolved paths into
        // a linked work tree's ".git" file. Resolving first lets expected and found folders
        // compare equal.
        home = fs::canonical(dir.path()) / "home";
        fs::create_directories(home);
        // Only named here; `init` creates the folder, so a test can start without any repository.
        project = home / "proj";
    }

    // The outer shell expands `$PATH` before `env -i` empties the environment, so git is still
    // found but sees no settings of the person running the tests. `args` goes into the shell as it
    // is, so callers quote what the shell must not expand; the folder sits in single quotes and
    // must not contain one.
    void git(const fs::path& in, const std::string& args) const {
        const std::string command = "cd '" + in.string() + "' && env -i PATH=\"$PATH\" HOME='" + home.string() +
                                    "' GIT_CONFIG_NOSYSTEM=1 git -c init.defaultBranch=main -c user.name=t "
                                    "-c user.email=t@t " +
                                    args + " >/dev/null 2>&1";
        // A failed assertion leaves this helper only; the calling test goes on with whatever state
        // git left.
        ASSERT_EQ(std::system(command.c_str()), 0) << args;
    }

    void init() {
        fs::create_directories(project);
        git(project, "init -q");
    }

    // The stream is a temporary that closes at the end of its statement, so the bytes are written
    // before the mode is set. Setting the mode explicitly makes the executable bits independent of
    // the umask.
    static void put(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        fs::permissions(path, mode);
    }

    // Follows the same path as a caller: find the repository from a start folder, then probe it.
    // The default deadline is worked out anew at each call.
    Probe run(const fs::path& start, std::optional<FileURL> templ = std::nullopt, Instant until = later()) const {
        const auto found = repo(folder(start), folder(home));
        EXPECT_TRUE(found.has_value());
        // The expectation above has already recorded the failure; returning here keeps the empty
        // optional from being dereferenced.
        if (!found) return Probe::possible();
        return probe(*found, folder(home), templ, until);
    }

    // Makes executable files h0 to h(count-1), so the number of hooks in a new folder is exactly
    // `count`.
    static void fillWithHooks(const fs::path& folder, int count) {
        fs::create_directories(folder);
        for (int i = 0; i < count; ++i) put(folder / ("h" + std::to_string(i)), "#!/bin/sh\n", fs::perms(0755));
    }

    TempDir dir;
    fs::path home;
    fs::path project;
};

TEST_F(GitHooksProbe, TopAndRepoOfRealRepositories) {
    fs::create_directories(home / "plain" / "sub");
    // No folder from "sub" up to the home folder has a ".git" entry, so the search ends empty
    // there.
    EXPECT_EQ(top(folder(home / "plain" / "sub"), folder(home)), std::nullopt);

    init();
    fs::create_directories(project / "a" / "b");
    // The detour through ".." must not change the answer: a/b/../b is a/b, and two steps up is the
    // project.
    EXPECT_EQ(top(folder(project / "a" / "b" / ".." / "b"), folder(home)), folder(project));
    const auto main = repo(folder(project / "a"), folder(home));
    ASSERT_TRUE(main);
    EXPECT_EQ(main->top, folder(project));
    EXPECT_EQ(main->commonDir, folder(project / ".git"));
    EXPECT_EQ(main->gitDir, folder(project / ".git"));

    // A linked work tree: its ".git" file points into the main repository,
    // whose git folder is the common one.
    git(project, "commit -q --allow-empty -m one");
    // The new work tree needs a commit to start its branch from, which is why an empty one is made
    // first.
    git(project, "worktree add -q ../linked");
    const auto linked = repo(folder(home / "linked"), folder(home));
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->top, folder(home / "linked"));
    EXPECT_EQ(linked->commonDir, folder(project / ".git"));
    // git names the private folder after the last part of the work tree's path, here "linked".
    EXPECT_EQ(linked->gitDir, folder(project / ".git" / "worktrees" / "linked"));

    // git walks past a ".git" folder that is no repository (empty, or
    // without a HEAD it takes) to the one above.
    fs::create_directories(project / "sub" / ".git" / "objects");
    fs::create_directories(project / "sub" / ".git" / "refs");
    EXPECT_EQ(top(folder(project / "sub"), folder(home)), folder(project));
    put(project / "sub" / ".git" / "HEAD", "not a ref\n", fs::perms(0644));
    EXPECT_EQ(top(folder(project / "sub"), folder(home)), folder(project));
    // With "objects", "refs" and a HEAD that names a ref, the inner folder counts as a repository,
    // so the nearer top now wins over the project.
    put(project / "sub" / ".git" / "HEAD", "ref: refs/heads/main\n", fs::perms(0644));
    EXPECT_EQ(top(folder(project / "sub"), folder(home)), folder(project / "sub"));

    // The home folder itself is examined, nothing above it.
    git(home, "init -q .");
    // The same start folder gave no top at the beginning of this test; the only difference is the
    // ".git" now in the home folder.
    EXPECT_EQ(top(folder(home / "plain" / "sub"), folder(home)), folder(home));
}

TEST_F(GitHooksProbe, GitEntriesThatAreNotUnderstood) {
    struct Case {
        std::string name;
        std::optional<std::string> gitFile;  // absent: a dangling link
    };
    // Each entry exists but cannot be read as a `gitdir:` line. The large one has 8 + 5000 = 5008
    // bytes, over `gitFileLimit` of 4096.
    const std::vector<Case> cases = {
        {"upper case", "GITDIR: /x\n"},
        {"leading space", " gitdir: /x\n"},
        {"no gitdir", "hello\n"},
        {"not UTF-8", "gitdir: \xff\xfe\n"},
        {"too large", "gitdir: " + std::string(5000, 'a')},
        {"dangling link", std::nullopt},
    };
    for (const auto& c : cases) {
        // The case number is the distance from the vector's first element, which works only while
        // the loop takes each case by reference.
        const fs::path top = home / ("t-" + std::to_string(&c - cases.data()));
        fs::create_directories(top);
        if (c.gitFile) {
            put(top / ".git", *c.gitFile);
        } else {
            // The target is never created, so the entry itself exists while reading through it
            // fails.
            fs::create_symlink(top / "nowhere", top / ".git");
        }
        // The entry ends the upward search, but names no repository.
        EXPECT_EQ(RepoGitHooks::top(folder(top), folder(home)), folder(top)) << c.name;
        EXPECT_EQ(repo(folder(top), folder(home)), std::nullopt) << c.name;
    }
}

TEST_F(GitHooksProbe, RelativeGitdirAndCommondir) {
    fs::create_directories(home / "main" / ".git" / "worktrees" / "wt");
    // Relative paths start at the folder of the file that holds them. "../main/.git/worktrees/wt"
    // from home/wt leads to the private folder, and "../.." from there leads to main/.git.
    put(home / "main" / ".git" / "worktrees" / "wt" / "commondir", "../..\n");
    fs::create_directories(home / "wt");
    put(home / "wt" / ".git", "gitdir: ../main/.git/worktrees/wt\n");
    const auto found = repo(folder(home / "wt"), folder(home));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->commonDir, folder(home / "main" / ".git"));
    // The hook lies in the common folder's "hooks", not in the private one, so a possible answer
    // shows that the common folder is the one searched.
    put(home / "main" / ".git" / "hooks" / "pre-commit", "#!/bin/sh\n", fs::perms(0755));
    EXPECT_EQ(probe(*found, folder(home), std::nullopt, later()), Probe::possible());
}

TEST_F(GitHooksProbe, HooksSettingOfOneText) {
    struct Case {
        std::string name;
        std::string text;
        HooksSetting want;
    };
    // The expected values are the hooks path, the configured work tree and whether other files are
    // included. A later line replaces an earlier one, and an empty value unsets it. A backslash at
    // the line's end joins the next line to the value, so `a\` and `b` give "ab", and a line that
    // looks like a key there is only part of the value of `x`.
    const std::vector<Case> cases = {
        {"plain", "[core]\n\thooksPath = .githooks\n", {".githooks", std::nullopt, false}},
        {"spaced header", "[ CORE ]\nHooksPath=x\n", {"x", std::nullopt, false}},
        {"same line", "[core] hooksPath = a\n", {"a", std::nullopt, false}},
        {"subsection quoted", "[core \"x\"]\nhooksPath = elsewhere\n", {std::nullopt, std::nullopt, false}},
        {"subsection dotted", "[core.x]\nhooksPath = elsewhere\n", {std::nullopt, std::nullopt, false}},
        {"other section", "[alias]\nhooksPath = a\n", {std::nullopt, std::nullopt, false}},
        {"emptied later", "[core]\nhooksPath = a\nhooksPath =\n", {std::nullopt, std::nullopt, false}},
        // git refuses to run at all with it: a folder of that name holds
        // no fewer hooks than git runs.
        {"boolean form", "[core]\nhooksPath\n", {"true", std::nullopt, false}},
        {"comment and quotes", "[core]\nhooksPath = \"a b\" # c\n", {"a b", std::nullopt, false}},
        {"continued", "[core]\nhooksPath = a\\\nb\nhooksPath2 = z\n", {"ab", std::nullopt, false}},
        {"continuation not a key", "[core]\nx = a\\\nhooksPath = b\n", {std::nullopt, std::nullopt, false}},
        {"escape", "[core]\nhooksPath = a\\tb\n", {"a\tb", std::nullopt, false}},
        {"crlf and bom", "\xEF\xBB\xBF[core]\r\nhooksPath = h  \r\n", {"h", std::nullopt, false}},
        {"work tree", "[core]\nworktree = ../sub\nhooksPath = h\n", {"h", "../sub", false}},
        {"include", "[include]\npath = x\n", {std::nullopt, std::nullopt, true}},
        {"includeIf", "[includeIf \"gitdir:/x\"]\npath = x\n[core]\nhooksPath=a\n", {"a", std::nullopt, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(hooksSetting(c.text), c.want) << c.name;
}

TEST_F(GitHooksProbe, ProbeTable) {
    // Lies beside the home folder, outside the project, so resetting the project between cases
    // leaves the template in place.
    const fs::path templ = dir / "template";
    fs::create_directories(templ);
    put(templ / "post-checkout", "#!/bin/sh\necho ours\n", fs::perms(0755));

    struct Case {
        std::string name;
        std::function<void(GitHooksProbe&)> setup;
        bool withTemplate;
        Probe want;
    };
    // Writes an executable file; whether it counts as a hook of the repository then depends on its
    // place and its bytes.
    const auto hook = [](const fs::path& p, const std::string& body = "#!/bin/sh\nexit 0\n") {
        put(p, body, fs::perms(0755));
    };
    // `absent` is expected when git would run nothing of the repository's own. `possible` also
    // covers settings the probe does not settle itself: included files, a config that is no file,
    // another user's home, and a config of about 600,000 bytes against a `configLimit` of 524,288.
    const std::vector<Case> cases = {
        {"fresh repository: samples only", [](GitHooksProbe&) {}, true, Probe::absent()},
        {"executable hook", [&](GitHooksProbe& t) { hook(t.project / ".git/hooks/pre-commit"); }, true,
         Probe::possible()},
        {"non-executable hook",
         [](GitHooksProbe& t) { put(t.project / ".git/hooks/pre-commit", "#!/bin/sh\n", fs::perms(0644)); }, true,
         Probe::absent()},
        {"a folder", [](GitHooksProbe& t) { fs::create_directories(t.project / ".git/hooks/pre-commit"); }, true,
         Probe::absent()},
        {"the template's own hook",
         [&](GitHooksProbe& t) { hook(t.project / ".git/hooks/post-checkout", "#!/bin/sh\necho ours\n"); }, true,
         Probe::absent()},
        {"template hook one byte different",
         [&](GitHooksProbe& t) { hook(t.project / ".git/hooks/post-checkout", "#!/bin/sh\necho ourS\n"); }, true,
         Probe::possible()},
        {"template hook without a template",
         [&](GitHooksProbe& t) { hook(t.project / ".git/hooks/post-checkout", "#!/bin/sh\necho ours\n"); }, false,
         Probe::possible()},
        {"no hooks folder", [](GitHooksProbe& t) { fs::remove_all(t.project / ".git/hooks"); }, true, Probe::absent()},
        {"configured inside the tree",
         [&](GitHooksProbe& t) {
             // The body equals the template's hook, yet the answer is possible: the exemption for
             // template hooks does not reach a folder named by `core.hooksPath`.
             t.git(t.project, "config core.hooksPath .githooks");
             hook(t.project / ".githooks/post-checkout", "#!/bin/sh\necho ours\n");
         },
         true, Probe::possible()},
        {"configured but missing", [](GitHooksProbe& t) { t.git(t.project, "config core.hooksPath .githooks"); }, true,
         Probe::absent()},
        {"include", [](GitHooksProbe& t) { t.git(t.project, "config include.path other"); }, true, Probe::possible()},
        {"includeIf", [](GitHooksProbe& t) { t.git(t.project, "config includeIf.onbranch:x.path other"); }, true,
         Probe::possible()},
        {"config over the limit",
         [](GitHooksProbe& t) { put(t.project / ".git/config", "#" + std::string(600'000, 'x') + "\n"); }, true,
         Probe::possible()},
        {"config not a file",
         [](GitHooksProbe& t) {
             fs::remove(t.project / ".git/config");
             fs::create_directories(t.project / ".git/config");
         },
         true, Probe::possible()},
        {"config.worktree wins",
         [&](GitHooksProbe& t) {
             // The shared config names "a" and the work tree's own file names "b". The hook exists
             // only in "b", so the answer depends on the second setting replacing the first.
             t.git(t.project, "config core.hooksPath a");
             put(t.project / ".git/config.worktree", "[core]\nhooksPath = b\n");
             hook(t.project / "b/pre-push");
         },
         true, Probe::possible()},
        {"home hooks",
         [&](GitHooksProbe& t) {
             // The inner quotes keep the shell from expanding the tilde, so the config holds
             // "~/hooks" literally and the probe has to expand it.
             t.git(t.project, "config core.hooksPath \"~/hooks\"");
             hook(t.home / "hooks/pre-commit");
         },
         true, Probe::possible()},
        // "~" alone is the home folder, not a folder "~" of the project.
        {"the home folder itself",
         [&](GitHooksProbe& t) {
             t.git(t.project, "config core.hooksPath \"~\"");
             hook(t.home / "pre-commit");
         },
         true, Probe::possible()},
        {"another user's home is left to the full check",
         [](GitHooksProbe& t) { t.git(t.project, "config core.hooksPath \"~nobody/hooks\""); }, true,
         Probe::possible()},
        {"git's working folder is the work tree's top",
         [&](GitHooksProbe& t) {
             // Opened as it stands, this path would lead to the test process's own working folder.
             // The hook is found only if the probe puts the work tree's top in its place.
             t.git(t.project, "config core.hooksPath /proc/self/cwd/hk");
             hook(t.project / "hk/pre-commit");
         },
         true, Probe::possible()},
        // core.worktree moves where a relative hooks folder is.
        {"a relative hooks folder under the configured work tree",
         [&](GitHooksProbe& t) {
             // The work tree "../sub" counts from the git folder, so project/.git/../sub is
             // project/sub, and the relative "h" becomes project/sub/h.
             t.git(t.project, "config core.hooksPath h");
             t.git(t.project, "config core.worktree ../sub");
             hook(t.project / "sub/h/pre-commit");
         },
         true, Probe::possible()},
        {"the top's folder of that name does not run",
         [&](GitHooksProbe& t) {
             // Same settings as the case before, but the hook is in project/h. The folder in
             // force, project/sub/h, does not exist, so nothing runs.
             t.git(t.project, "config core.hooksPath h");
             t.git(t.project, "config core.worktree ../sub");
             hook(t.project / "h/pre-commit");
         },
         true, Probe::absent()},
    };
    for (const auto& c : cases) {
        // Settings and hooks of one case would change the next, so each starts from a new
        // repository. What a case puts into the home folder outside the project stays.
        fs::remove_all(project);
        init();
        c.setup(*this);
        EXPECT_EQ(run(project, c.withTemplate ? std::optional(folder(templ)) : std::nullopt), c.want) << c.name;
    }
}

TEST_F(GitHooksProbe, LinkedWorktreeReadsItsOwnConfigWorktree) {
    init();
    git(project, "commit -q --allow-empty -m one");
    // Without this extension git would not keep `--worktree` settings in a "config.worktree" file
    // of their own, and the test is about that file.
    git(project, "config extensions.worktreeConfig true");
    git(project, "worktree add -q ../linked");
    const fs::path linked = home / "linked";
    EXPECT_EQ(run(linked), Probe::absent());
    // git keeps this setting in the linked tree's own git folder, and runs
    // the hooks it names.
    git(linked, "config --worktree core.hooksPath .myhooks");
    ASSERT_TRUE(fs::exists(project / ".git/worktrees/linked/config.worktree"));
    // The relative setting counts from the linked tree's top, so the hook goes there and not into
    // the main project.
    put(linked / ".myhooks/pre-commit", "#!/bin/sh\n", fs::perms(0755));
    EXPECT_EQ(run(linked), Probe::possible());
    // The main work tree does not see it.
    EXPECT_EQ(run(project), Probe::absent());
    // The shared hooks folder serves every work tree.
    git(linked, "config --worktree --unset core.hooksPath");
    // With the private setting gone, the linked tree falls back to the common git folder's hooks.
    put(project / ".git/hooks/pre-commit", "#!/bin/sh\n", fs::perms(0755));
    EXPECT_EQ(run(linked), Probe::possible());
}

TEST_F(GitHooksProbe, IncompleteAnswers) {
    init();
    const auto found = *repo(folder(project), folder(home));
    const auto passed = ContinuousClock::now() - std::chrono::seconds(1);
    // The deadline passed before a hooks folder was chosen, so the answer carries the general
    // label and no prefix.
    EXPECT_EQ(probe(found, folder(home), std::nullopt, passed), Probe::incomplete("Git hooks", "budget"));

    // More entries than the limit: every hook file among the listed names is
    // handed on, as the folder lies inside the work tree.
    const fs::path hooks = project / ".git/hooks";
    // Removes the samples that git installed, which would otherwise take places in the listing and
    // upset the exact count below.
    fs::remove_all(hooks);
    fillWithHooks(hooks, 20'001);
    const auto cut = probe(found, folder(home), std::nullopt, later());
    ASSERT_EQ(cut.kind, Probe::Kind::incomplete);
    EXPECT_EQ(cut.label, ".git/hooks");
    EXPECT_EQ(cut.reason, "overCap");
    ASSERT_TRUE(cut.prefix);
    // Of 20,001 files the listing takes 20,000 and stops; all of them are executable hooks, so
    // every listed name is in the prefix.
    EXPECT_EQ(cut.prefix->files.size(), 20'000u);
    EXPECT_FALSE(cut.prefix->configured);

    // A listing that stops with a reason keeps going to collect the prefix;
    // a folder outside the tree never hands one on.
    const fs::path outside = dir / "outside";
    put(outside / "a", "#!/bin/sh\n", fs::perms(0755));
    put(outside / "b", "#!/bin/sh\n", fs::perms(0755));
    // Both files are executable hooks, yet the expected value has no prefix, because the folder is
    // not below the given top.
    EXPECT_EQ(listing(outside.string(), project.string(), "core.hooksPath", true, std::nullopt, passed),
              Probe::incomplete("core.hooksPath", "budget"));
    // The explicit length of 4 keeps the zero byte in the string. A C call would stop at "/a" and
    // look at another folder, so such a path must count as unreadable.
    EXPECT_EQ(listing(std::string("/a\0b", 4), project.string(), "x", true, std::nullopt, later()),
              Probe::incomplete("x", "unreadable"));

}

TEST_F(GitHooksProbe, HomeHooksNeverHandOnAPrefix) {
    init();
    git(project, "config core.hooksPath \"~/hooks\"");
    const auto found = *repo(folder(project), folder(home));
    // The setting names a folder that does not exist yet, which means no hooks and not an
    // incomplete answer.
    EXPECT_EQ(probe(found, folder(home), std::nullopt, later()), Probe::absent());
    fillWithHooks(home / "hooks", 20'001);
    // The home folder holds the project but is not inside it, so even a listing over the limit
    // gives no files.
    EXPECT_EQ(probe(found, folder(home), std::nullopt, later()), Probe::incomplete("core.hooksPath", "overCap"));
}

TEST(GitHooksRead, BoundedRead) {
    TempDir dir;
    const auto small = dir.write("small", "abc");
    const auto big = dir.write("big", std::string(10, 'x'));
    fs::create_symlink(small, dir / "link");
    fs::create_directories(dir / "folder");
    struct Case {
        std::string name;
        fs::path path;
        std::int64_t limit;
        bool noFollow;
        FileRead want;
    };
    // The limit is inclusive: 10 bytes with limit 10 come back whole, while limit 9 gives
    // unreadable and not a shortened text. A plain file in the middle of the path counts as
    // missing, and refusing links turns a link to a readable file into unreadable.
    const std::vector<Case> cases = {
        {"file", small, 10, false, {FileRead::Kind::bytes, "abc"}},
        {"at the limit", big, 10, false, {FileRead::Kind::bytes, std::string(10, 'x')}},
        {"over the limit", big, 9, false, {FileRead::Kind::unreadable}},
        {"missing", dir / "none", 10, false, {FileRead::Kind::missing}},
        {"missing, no follow", dir / "none", 10, true, {FileRead::Kind::missing}},
        {"missing folder on the way", dir / "small" / "x", 10, true, {FileRead::Kind::missing}},
        {"link followed", dir / "link", 10, false, {FileRead::Kind::bytes, "abc"}},
        {"link refused", dir / "link", 10, true, {FileRead::Kind::unreadable}},
        {"folder", dir / "folder", 10, false, {FileRead::Kind::unreadable}},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.path.string(), c.limit, c.noFollow), c.want) << c.name;
}

}  // namespace
}  // namespace tarnu
