/*
 * Exercises the search for git dirs, the join of outside paths and the reads of outside files and
 * hooks folders, on real files in temporary projects. A test lays out its files, takes a snapshot
 * and calls the functions, then checks the returned values along with the told answers and gaps
 * left in the snapshot. Gaps and told answers stay in the snapshot, so where a test checks that a
 * gap is absent, that check comes before the call that causes it. Reads run without an admission
 * unless a test binds one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/canonical_path.h"
#include "repo/git/git_config.h"
#include "repo/git/git_test_support.h"
#include "repo/scan/repo_outside_reads.h"
#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu {
namespace {

using testing::hasGap;
using testing::Project;
namespace O = RepoOutsideReads;

// Made canonical because the tests compare paths as text, and a temporary directory may itself be
// reached through a link.
std::string outsideFolder(const Project& p, const std::string& name) {
    const auto path = std::filesystem::canonical(p.dir.path()) / name;
    std::filesystem::create_directories(path);
    return path.string();
}

// The stream is a temporary that closes at the end of its statement, so the text is written out
// before the next step reads it.
void write(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An admission that admits only what lies below `approved` and omits
// everything else.
O::Admission admitting(const std::string& approved) {
    O::Admission a;
    // approved is captured by value, as the lambda is returned in the admission and outlives the
    // parameter it came from.
    a.scope.item = [approved](const FileURL& url, bool) -> O::Placement {
        // The added slash keeps a neighbour such as "approved2" out; the folder itself is matched
        // separately.
        if (url.path().starts_with(approved + "/") || url.path() == approved) return {O::Placement::Admitted{url}};
        return {O::Placement::Omitted{"documents"}};
    };
    return a;
}

TEST(GitDirsTest, DotGitFolderAndPointerFiles) {
    struct Case {
        std::string name;
        std::string dotGit;  // empty: a .git folder
        std::vector<std::string> folders;
        std::vector<std::string> want;
    };
    // The last two pointers lead out of the project or to a home folder, so gitDirs gives nothing
    // for them; outsideGitDirs takes up those cases.
    const std::vector<Case> cases = {
        {"folder", "", {".git"}, {".git"}},
        {"pointer inside", "gitdir: sub/.git\n", {"sub/.git"}, {"sub/.git"}},
        {"pointer without blank", "gitdir:sub/.git", {"sub/.git"}, {"sub/.git"}},
        {"not a pointer", "worktree: x\n", {}, {}},
        {"pointer leaving the project", "gitdir: ../x/.git\n", {}, {}},
        {"home-relative", "gitdir: ~/x\n", {}, {}},
    };
    for (const auto& c : cases) {
        Project p;
        if (c.dotGit.empty()) p.folder(".git"); else p.file(".git", c.dotGit);
        for (const auto& f : c.folders) p.folder(f);
        auto s = p.snapshot();
        EXPECT_EQ(GitConfig::gitDirs(*s), c.want) << c.name;
        // The kept answer must be set even when it is empty, or each later call would search
        // again.
        EXPECT_EQ(s->observedGitDirs, c.want) << c.name;
    }
}

TEST(GitDirsTest, CommonDirAndSubmodules) {
    Project p;
    p.file(".git", "gitdir: main/.git/worktrees/w\n");
    // Relative to the worktree's git dir, "../.." climbs over "w" and "worktrees" to "main/.git".
    p.file("main/.git/worktrees/w/commondir", "../..\n");
    p.file("main/.git/modules/a/b/config", "[core]\n");  // a nested submodule name: only b is a git dir
    p.file("main/.git/modules/a/b/modules/c/config", "");
    p.file("main/.git/worktrees/w/modules/self/config", "");
    auto s = p.snapshot();
    // The order is part of the check: the worktree's git dir, the common dir, then the submodules
    // of the first and those of the second. The folder "a" has no config and must not appear.
    EXPECT_EQ(GitConfig::gitDirs(*s), (std::vector<std::string>{"main/.git/worktrees/w", "main/.git",
                                                                 "main/.git/worktrees/w/modules/self",
                                                                 "main/.git/modules/a/b", "main/.git/modules/a/b/modules/c"}));

    Project self;
    self.folder(".git");
    // A commondir of "." names the git dir itself, which must be listed once only.
    self.file(".git/commondir", ".\n");
    auto s2 = self.snapshot();
    EXPECT_EQ(GitConfig::gitDirs(*s2), std::vector<std::string>{".git"});
}

TEST(GitDirsTest, SubmoduleDiscoveryIsBounded) {
    Project many;
    for (int i = 0; i < 300; ++i) many.folder(".git/modules/n" + std::to_string(1000 + i) + "/x");
    // Queued behind the 300 top folders, so found only if more than 256
    // folders were examined.
    many.file(".git/modules/n1000/x/config", "");
    auto s = many.snapshot();
    EXPECT_EQ(GitConfig::gitDirs(*s), std::vector<std::string>{".git"});

    // Here each folder is a git dir, so the limit on finds stops the search at 64 of 70, well
    // before 256 folders are examined. The extra one in the expected count is ".git".
    Project seventy;
    for (int i = 0; i < 70; ++i) seventy.file(".git/modules/m" + std::to_string(100 + i) + "/config", "");
    auto s2 = seventy.snapshot();
    EXPECT_EQ(GitConfig::gitDirs(*s2).size(), 1u + 64u);
}

TEST(GitDirsTest, ProjectPaths) {
    Project p;
    auto s = p.snapshot();
    const std::string root = s->rootPath;
    // Joined to "x/a/./b/../c", which normalises to "x/a/c".
    EXPECT_EQ(GitConfig::projectPath("a/./b/../c", "x", *s), "x/a/c");
    EXPECT_EQ(GitConfig::projectPath(root + "/a/b", "x", *s), "a/b");
    // The root is not a path below itself, so it gives none, as "." does further down.
    EXPECT_EQ(GitConfig::projectPath(root, "", *s), std::nullopt);
    EXPECT_EQ(GitConfig::projectPath("/elsewhere/a", "", *s), std::nullopt);
    // From base "x", one ".." lands at the project's top and is still inside; the second one in
    // the next line climbs out.
    EXPECT_EQ(GitConfig::projectPath("../a", "x", *s), "a");
    EXPECT_EQ(GitConfig::projectPath("../../a", "x", *s), std::nullopt);
    EXPECT_EQ(GitConfig::projectPath("~/a", "", *s), std::nullopt);
    EXPECT_EQ(GitConfig::projectPath(".", "", *s), std::nullopt);
}

TEST(GitDirsTest, OutsideJoins) {
    // The path loses its ".." by text, "/p/root/../w/.git" becoming "/p/w/.git", while the label
    // stays as the pointer wrote it.
    EXPECT_EQ(GitConfig::outside("../w/.git", "/p/root", ""), (GitConfig::Outside{"/p/w/.git", "../w/.git"}));
    EXPECT_EQ(GitConfig::outside("/a//b/./c/../d", "/p", "x"), (GitConfig::Outside{"/a/b/d", "/a/b/d"}));
    EXPECT_EQ(GitConfig::outside("hooks", "/p/w/.git", "../w/.git"), (GitConfig::Outside{"/p/w/.git/hooks", "../w/.git/hooks"}));
    // An absolute base label gives an absolute label, and its trailing slash is not doubled.
    EXPECT_EQ(GitConfig::outside("x", "/p", "/abs/l/"), (GitConfig::Outside{"/p/x", "/abs/l/x"}));
}

// Uses the git program to make a real linked worktree, so the pointer and commondir files are the
// ones git writes.
TEST(GitDirsTest, OutsideGitDirOfALinkedWorktree) {
    Project p;
    const std::string main = outsideFolder(p, "main");
    ASSERT_EQ(testing::git(main, "init -q ."), 0);
    write(main + "/f", "x");
    ASSERT_EQ(testing::git(main, "add f"), 0);
    // worktree add needs a commit to check out.
    ASSERT_EQ(testing::git(main, "commit -qm x"), 0);
    // git creates the worktree's folder itself and won't take one that already has files in it.
    std::filesystem::remove_all(p.root);
    ASSERT_EQ(testing::git(main, "worktree add -q " + p.root.string()), 0);
    auto s = p.snapshot();
    EXPECT_TRUE(GitConfig::gitDirs(*s).empty());
    const auto out = GitConfig::outsideGitDirs(*s);
    EXPECT_FALSE(out.refused);
    ASSERT_EQ(out.dirs.size(), 2u);
    // git names a worktree's entry after the last part of its path, here "project".
    EXPECT_EQ(out.dirs[0].path, main + "/.git/worktrees/project");
    EXPECT_EQ(out.dirs[1].path, main + "/.git");
    EXPECT_EQ(s->told.at("presence|" + out.dirs[0].path), "readable");
    EXPECT_EQ(s->told.at("isLink|.git"), "0");
    // The commondir read is recorded as an outside read.
    EXPECT_TRUE(s->told.contains("outside|" + out.dirs[0].path + "/commondir"));
}

TEST(GitDirsTest, OutsideRefusals) {
    {
        Project p;
        p.file(".git", "gitdir: ~/somewhere\n");
        auto s = p.snapshot();
        const auto out = GitConfig::outsideGitDirs(*s);
        EXPECT_TRUE(out.dirs.empty());
        // The home folder isn't looked up, so the place is reported as refused and not as missing.
        EXPECT_TRUE(out.refused);
    }
    {
        Project p;
        p.file(".git", "gitdir: ../missing/.git\n");
        auto s = p.snapshot();
        const auto out = GitConfig::outsideGitDirs(*s);
        EXPECT_TRUE(out.dirs.empty());
        // A pointer to a folder that isn't there is no refusal, as there is nothing that went
        // unseen.
        EXPECT_FALSE(out.refused);
    }
    {
        // Under an admission that omits the outside folder.
        Project p;
        const std::string elsewhere = outsideFolder(p, "elsewhere");
        p.file(".git", "gitdir: " + elsewhere + "\n");
        auto s = p.snapshot();
        const auto binding = O::bind(admitting(s->rootPath));
        // The folder exists, but the admission covers only the project. It must come out as
        // unreadable, since missing would hide that something was not looked at.
        EXPECT_EQ(GitConfig::presence(elsewhere, *s), GitConfig::Presence::unreadable);
        EXPECT_TRUE(GitConfig::outsideGitDirs(*s).refused);
        EXPECT_TRUE(hasGap(*s, "outsideGitUnreadable"));
    }
}

TEST(GitDirsTest, OutsideHooksFolder) {
    Project p;
    const std::string hooks = outsideFolder(p, "hooks");
    // Only files named as git's hooks are read; the rest are never opened.
    for (int i = 0; i < 40; ++i) write(hooks + "/h" + std::to_string(10 + i), "echo " + std::to_string(i));
    for (const std::string name : {"post-merge", "commit-msg", "pre-push"}) write(hooks + "/" + name, "echo " + name);
    write(hooks + "/pre-commit.sample", "x");
    write(hooks + "/.hidden", "x");
    auto s = p.snapshot();
    const auto got = GitConfig::outsideHookFiles(hooks, "../hooks", *s);
    EXPECT_FALSE(got.incomplete);
    // The names come back sorted: commit-msg, post-merge, pre-push. The 40 helpers, the sample and
    // the hidden file are not among them.
    ASSERT_EQ(got.files.size(), 3u);
    EXPECT_EQ(got.files[0].label, "../hooks/commit-msg");
    EXPECT_EQ(got.files[0].text, "echo commit-msg");
    EXPECT_EQ(got.files[2].label, "../hooks/pre-push");
    // The told answer is a digest of the names, 64 characters long however many there are.
    EXPECT_EQ(s->told.at("outsideList|" + hooks).size(), 64u);

    const std::string few = outsideFolder(p, "few");
    write(few + "/pre-commit", "echo hi");
    const auto small = GitConfig::outsideHookFiles(few, "../few", *s);
    EXPECT_FALSE(small.incomplete);
    ASSERT_EQ(small.files.size(), 1u);

    const auto missing = GitConfig::outsideHookFiles(few + "/nothing", "../few/nothing", *s);
    EXPECT_FALSE(missing.incomplete);
    // A missing folder is told as "-", so creating it later changes the answer.
    EXPECT_EQ(s->told.at("outsideList|" + few + "/nothing"), "-");
}

TEST(GitDirsTest, OutsideReadsOpenOnlyRegularFiles) {
    // A name in a hooks folder that is a pipe or a device is never opened:
    // the read would otherwise wait on the pipe or touch the device.
    Project p;
    const std::string hooks = outsideFolder(p, "hooks");
    // The mode lets the owner read the pipe, so it is its type and not a permission that keeps it
    // from being read.
    ASSERT_EQ(::mkfifo((hooks + "/pre-commit").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", hooks + "/post-commit");
    write(hooks + "/pre-push", "echo ok");
    auto s = p.snapshot();
    const auto got = GitConfig::outsideHookFiles(hooks, "../hooks", *s);
    // The pipe and the link to a device each count as a hook that was not read, yet pre-push after
    // them is still returned.
    EXPECT_TRUE(got.incomplete);
    ASSERT_EQ(got.files.size(), 1u);
    EXPECT_EQ(got.files[0].label, "../hooks/pre-push");
    EXPECT_EQ(GitConfig::readRegularFile("/dev/zero", 10), std::nullopt);
    EXPECT_EQ(GitConfig::readRegularFile(hooks + "/pre-commit", 10), std::nullopt);
    // readOutside doesn't expand "~"; a caller with such a path goes through expandHome first.
    EXPECT_EQ(GitConfig::readOutside("~/.gitconfig", 10, *s), std::nullopt);
    // Over the cap: not read at all.
    EXPECT_EQ(GitConfig::readRegularFile(hooks + "/pre-push", 3), std::nullopt);
}

TEST(GitDirsTest, AdmittedOutsideReads) {
    Project p;
    const std::string approved = outsideFolder(p, "approved");
    write(approved + "/config", "[core]\n");
    const std::string other = outsideFolder(p, "other");
    write(other + "/config", "[core]\n");
    auto s = p.snapshot();
    const auto binding = O::bind(admitting(approved));
    EXPECT_EQ(GitConfig::readOutside(approved + "/config", 100, *s), "[core]\n");
    EXPECT_FALSE(hasGap(*s, "outsideGitUnreadable"));
    // A file that is simply not there is no unreadable place.
    EXPECT_EQ(GitConfig::readOutside(approved + "/config.worktree", 100, *s), std::nullopt);
    EXPECT_FALSE(hasGap(*s, "outsideGitUnreadable"));
    EXPECT_EQ(s->told.at("outside|" + approved + "/config.worktree"), "-");
    // This file exists and could be read, so only the admission accounts for the empty answer and
    // the gap.
    EXPECT_EQ(GitConfig::readOutside(other + "/config", 100, *s), std::nullopt);
    EXPECT_TRUE(hasGap(*s, "outsideGitUnreadable"));
}

TEST(GitDirsTest, LinkTest) {
    Project p;
    // The target is not created. The link itself is looked at, so one that leads nowhere still
    // counts.
    p.link(".git", "elsewhere");
    p.folder("x");
    auto s = p.snapshot();
    EXPECT_TRUE(TriggerMap::isLink(".git", *s));
    EXPECT_FALSE(TriggerMap::isLink("x", *s));
    EXPECT_EQ(s->told.at("isLink|.git"), "1");
    EXPECT_EQ(s->told.at("isLink|x"), "0");
}

TEST(GitDirsTest, CancelledOutsideReads) {
    Project p;
    const std::string hooks = outsideFolder(p, "hooks");
    write(hooks + "/pre-commit", "x");
    auto s = p.snapshot();
    // Set after the snapshot is taken, so the cancellation meets only the two outside calls below.
    p.cancelled = true;
    EXPECT_EQ(GitConfig::readOutside(hooks + "/pre-commit", 100, *s), std::nullopt);
    EXPECT_TRUE(GitConfig::outsideHookFiles(hooks, "../hooks", *s).files.empty());
    // Both calls note the cancellation, but the list holds it once.
    EXPECT_EQ(s->skipped, std::vector<std::string>{"cancelled"});
}

}  // namespace
}  // namespace tarnu
