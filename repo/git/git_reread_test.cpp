/*
 * Checks the answers of the strict re-read against small projects written to a temporary folder
 * and against repositories made by git itself. Most tests go through the public entry with its
 * real time limit; the deadline test calls the inner function with the project's own clock, to set
 * the time and the cancellation exactly. The expected answers follow one order: a command that is
 * found gives stillRuns, otherwise any doubt gives inconclusive, and only a complete reading gives
 * clear.
 */
#include <gtest/gtest.h>

#include "repo/git/git_config.h"
#include "repo/git/git_test_support.h"
#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu {
namespace {

using testing::Project;
using R = RepoGitConfigRead;

R reread(const Project& p) { return RepoScanner::rereadGitConfig(p.url()); }

// Each case differs from a clear one in as little as possible, so that its answer points to one
// rule. The pairs, such as an update of "!make" against "checkout", or a pointer with and without
// the blank, mark both sides of a rule.
TEST(GitRereadTest, Answers) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        R want;
    };
    // An include of a missing file is clear, but one that cannot be placed in the project is
    // inconclusive. In the cycle case config includes a and a includes config, which is already on
    // the chain, so the walk records a gap.
    const std::vector<Case> cases = {
        {"plain", {{".git/config", "[core]\n\tbare = false\n"}}, R::clear},
        {"no configuration at all", {{".git/HEAD", "ref: refs/heads/main\n"}}, R::clear},
        {"file-system monitor script", {{".git/config", "[core]\n\tfsmonitor = .git/fsmon.sh\n"}}, R::stillRuns},
        {"file-system monitor on", {{".git/config", "[core]\n\tfsmonitor = true\n"}}, R::clear},
        {"worktree settings", {{".git/config", ""}, {".git/config.worktree", "[alias]\n\tx = !make\n"}}, R::stillRuns},
        {"key only the re-read knows", {{".git/config", "[core]\n\tgitProxy = p\n"}}, R::stillRuns},
        {"submodule update command", {{".git/config", "[submodule \"a\"]\n\tupdate = !make\n"}}, R::stillRuns},
        {"submodule update checkout", {{".git/config", "[submodule \"a\"]\n\tupdate = checkout\n"}}, R::clear},
        {"strict check rejects", {{".git/config", "[core]\n\tbare # yes\n"}}, R::inconclusive},
        {"include without value", {{".git/config", "[include]\n\tpath\n"}}, R::inconclusive},
        {"home include", {{".git/config", "[include]\n\tpath = ~/.gitconfig\n"}}, R::inconclusive},
        {"include leaving the project", {{".git/config", "[include]\n\tpath = ../../x\n"}}, R::inconclusive},
        {"include of a missing file", {{".git/config", "[include]\n\tpath = nothing\n"}}, R::clear},
        {"included command", {{".git/config", "[include]\n\tpath = more\n"}, {".git/more", "[core]\n\teditor = vi\n"}},
         R::stillRuns},
        {"run before an unresolvable include",
         {{".git/config", "[core]\n\tpager = less\n[include]\n\tpath = ~/x\n"}},
         R::stillRuns},
        {"cycle", {{".git/config", "[include]\n\tpath = a\n"}, {".git/a", "[include]\n\tpath = config\n"}},
         R::inconclusive},
        {"modules folder", {{".git/config", ""}, {".git/modules/a/config", ""}}, R::inconclusive},
        {"pointer with blank", {{".git", "gitdir: sub/.git\n"}, {"sub/.git/config", "[a]\nb = c\n"}}, R::clear},
        {"pointer without blank", {{".git", "gitdir:sub/.git\n"}, {"sub/.git/config", "[a]\nb = c\n"}},
         R::inconclusive},
        {"pointer to a missing folder", {{".git", "gitdir: nothing\n"}}, R::inconclusive},
        {"common directory", {{".git", "gitdir: w\n"}, {"w/commondir", "main\n"}, {"w/main/config", "[core]\n\taskPass = a\n"}},
         R::stillRuns},
        {"common directory climbing", {{".git", "gitdir: w\n"}, {"w/commondir", "../../x\n"}}, R::inconclusive},
        {"over the size limit", {{".git/config", "[a]\nb = " + std::string(300000, 'x') + "\n"}}, R::inconclusive},
    };
    for (const auto& c : cases) {
        // A new project for each case keeps the files of one from changing the answer of the next.
        Project p;
        for (const auto& [path, text] : c.files) p.file(path, text);
        // The folder is made only where the case does not write .git as a pointer file, since both
        // would need the same path.
        if (std::none_of(c.files.begin(), c.files.end(), [](const auto& f) { return f.first == ".git"; }))
            p.folder(".git");
        p.folder("w");
        EXPECT_EQ(reread(p), c.want) << c.name;
    }
}

// With no .git at all there is nothing to judge, which is inconclusive; a .git folder without a
// configuration is clear.
TEST(GitRereadTest, NoGitDirectory) {
    Project p;
    EXPECT_EQ(reread(p), R::inconclusive);
}

TEST(GitRereadTest, LinksAreNeverOpened) {
    {
        // A configuration that is a link to a file outside the project.
        Project p;
        const auto outside = std::filesystem::canonical(p.dir.path()) / "outside-config";
        // The text is harmless on purpose: if the link were followed out of the project, the
        // answer would be clear and the test would fail.
        std::ofstream(outside) << "[core]\n\tbare = false\n";
        p.folder(".git");
        p.link(".git/config", outside.string());
        EXPECT_EQ(reread(p), R::inconclusive);
    }
    {
        // A link inside the project reads the file git reads.
        Project p;
        p.file("real-config", "[core]\n\tpager = less\n");
        p.folder(".git");
        // The target is relative to the folder that holds the link, so it leads from .git up to
        // the project top.
        p.link(".git/config", "../real-config");
        EXPECT_EQ(reread(p), R::stillRuns);
    }
    {
        Project p;
        p.folder("real");
        p.link(".git", "real");
        // An ordinary .git folder as empty as this one would be clear, so the answer comes from
        // the link alone.
        EXPECT_EQ(reread(p), R::inconclusive);
    }
}

// Shows that the strict check accepts configuration as git writes it, which the handwritten cases
// cannot. The git calls are asserted, so a failed setup ends the test instead of giving a
// misleading answer.
TEST(GitRereadTest, RealRepositories) {
    Project p;
    ASSERT_EQ(testing::git(p.root, "init -q ."), 0);
    EXPECT_EQ(reread(p), R::clear);
    ASSERT_EQ(testing::git(p.root, "config core.fsmonitor .git/fsmon.sh"), 0);
    EXPECT_EQ(reread(p), R::stillRuns);
    // Removed first, so that the filter is the only command left to find.
    ASSERT_EQ(testing::git(p.root, "config --unset core.fsmonitor"), 0);
    ASSERT_EQ(testing::git(p.root, "config filter.lfs.smudge 'git-lfs smudge -- %f'"), 0);
    EXPECT_EQ(reread(p), R::stillRuns);
}

TEST(GitRereadTest, DeadlineAndCancellation) {
    Project p;
    p.file(".git/config", "[core]\n\tbare = false\n");
    // A deadline equal to the current time has already passed, since late compares with >=.
    EXPECT_EQ(GitConfig::reread(p.url(), p.clock.now(), RepoSnapshot::defaultOpener, &p.clock), R::inconclusive);
    EXPECT_EQ(GitConfig::reread(p.url(), p.clock.now() + seconds(1), RepoSnapshot::defaultOpener, &p.clock),
              R::clear);
    // Same project and deadline as the clear answer before it, so only the cancellation can change
    // the result.
    EXPECT_EQ(GitConfig::reread(p.url(), p.clock.now() + seconds(1), RepoSnapshot::defaultOpener, &p.clock,
                                [] { return true; }),
              R::inconclusive);
}

// No file here holds a command, so the count alone decides. The configuration and i0 to i30 make
// 32 files; i31 would be the 33rd and leaves a gap.
TEST(GitRereadTest, FileCountLimit) {
    Project p;
    std::string config = "[include]\n";
    for (int i = 0; i < 40; ++i) config += "\tpath = i" + std::to_string(i) + "\n";
    p.file(".git/config", config);
    for (int i = 0; i < 40; ++i) p.file(".git/i" + std::to_string(i), "[a]\nb = c\n");
    EXPECT_EQ(reread(p), R::inconclusive);
    // Stays under the limit: the configuration, its 20 includes and the try for the absent
    // config.worktree count as 22.
    Project few;
    std::string small = "[include]\n";
    for (int i = 0; i < 20; ++i) small += "\tpath = i" + std::to_string(i) + "\n";
    few.file(".git/config", small);
    for (int i = 0; i < 20; ++i) few.file(".git/i" + std::to_string(i), "[a]\nb = c\n");
    EXPECT_EQ(reread(few), R::clear);
}

}  // namespace
}  // namespace tarnu
