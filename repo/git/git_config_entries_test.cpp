/*
 * These tests build small projects, take a snapshot and check the settings gathered from its git
 * configuration. The expected lists fix the order as well as the content, since an included file's
 * settings must appear right after the setting that names it. One test uses real git to make a
 * linked work tree, whose configuration lies outside the project root. The last one bounds the key
 * bytes produced for a very long section header.
 */
#include <gtest/gtest.h>

#include "repo/git/git_config.h"
#include "repo/git/git_test_support.h"
#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu {
namespace {

using GitConfig::Entry;
using testing::Project;

// Flattens each entry to "file:key=value", so one list comparison checks order, source file, key
// and value together.
std::vector<std::string> files(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.file + ":" + e.key + "=" + e.value);
    return out;
}

TEST(GitConfigEntriesTest, IncludesFollowWhereTheyAreNamed) {
    Project p;
    // The path is relative to the folder of the file that names it, here ".git", so it reaches
    // ".git/extra". The alias below it shows that reading resumes in the outer file once the
    // include is done.
    p.file(".git/config", "[core]\n\tbare = false\n[include]\n\tpath = extra\n[alias]\n\tst = status\n");
    p.file(".git/extra", "[user]\n\tname = x\n");
    p.file(".git/config.worktree", "[core]\n\thooksPath = h\n");
    auto s = p.snapshot();
    EXPECT_EQ(files(GitConfig::entries(*s)),
              (std::vector<std::string>{".git/config:core.bare=false", ".git/config:include.path=extra",
                                        ".git/extra:user.name=x", ".git/config:alias.st=status",
                                        ".git/config.worktree:core.hookspath=h"}));
}

TEST(GitConfigEntriesTest, TheRepositorysOwnSettingsLeaveOutItsSubmodules) {
    Project p;
    p.file(".git/config", "[alias]\n\tci = commit\n[include]\n\tpath = extra\n");
    p.file(".git/extra", "[alias]\n\tco = checkout\n");
    // This sets alias.ci as the top configuration does, but to "status", so a submodule setting
    // that slipped in would show up as an extra entry.
    p.file(".git/modules/m/config", "[core]\n\tworktree = ../../../m\n[alias]\n\tci = status\n");
    p.file(".git/modules/m/HEAD", "ref: refs/heads/main\n");
    auto s = p.snapshot();
    std::vector<std::string> got;
    GitConfig::gatherRepository(*s, [&](std::string_view key, std::string_view value, const std::string& file) {
        got.push_back(file + ":" + std::string(key) + "=" + std::string(value));
    });
    EXPECT_EQ(got, (std::vector<std::string>{".git/config:alias.ci=commit", ".git/config:include.path=extra",
                                             ".git/extra:alias.co=checkout"}));
    // The whole configuration has the submodule's too.
    bool module = false;
    for (const auto& e : GitConfig::entries(*s)) module = module || e.file == ".git/modules/m/config";
    EXPECT_TRUE(module);
}

TEST(GitConfigEntriesTest, IncludeChainIsReadToItsEnd) {
    Project p;
    // The chain starts in ".git", so "../c1" climbs to the project root, from where c1 to c4 name
    // each other without a folder. The x after the include must come out last, as "0".
    p.file(".git/config", "[include]\npath = ../c1\n[a]\nx = 0\n");
    for (int i = 1; i <= 4; ++i) {
        p.file("c" + std::to_string(i),
               "[a]\nx = " + std::to_string(i) + "\n[include]\npath = c" + std::to_string(i + 1) + "\n");
    }
    auto s = p.snapshot();
    const auto got = GitConfig::entries(*s);
    std::vector<std::string> values;
    for (const auto& e : got) {
        if (e.key == "a.x") values.push_back(e.value);
    }
    // config (depth 0), then c1 to c4; c5 is not there, which is no gap.
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "3", "4", "0"}));
    EXPECT_TRUE(s->told.contains("read|c4"));
    // The missing c5 would sit at depth 5, well inside the ten levels, so the depth limit records
    // nothing either.
    EXPECT_TRUE(s->unchecked.empty());
}

TEST(GitConfigEntriesTest, MutualIncludesAreReadOnceAndConditionsIgnored) {
    Project p;
    // The condition names a folder that does not match, yet the include must be followed.
    p.file(".git/config", "[includeIf \"gitdir:/nowhere/\"]\n\tpath = a\n");
    p.file(".git/a", "[x]\ny = a\n[include]\npath = b\n");
    p.file(".git/b", "[x]\ny = b\n[include]\npath = a\n");
    auto s = p.snapshot();
    std::vector<std::string> values;
    for (const auto& e : GitConfig::entries(*s)) {
        if (e.key == "x.y") values.push_back(e.value);
    }
    // File a includes b and b includes a again. The second visit finds a already in the visited
    // set and stops, so each value appears once and the walk ends well before the depth limit.
    EXPECT_EQ(values, (std::vector<std::string>{"a", "b"}));
}

TEST(GitConfigEntriesTest, OutsideIncludeAndWorktreeConfiguration) {
    Project p;
    // The path is resolved first because the labels are compared as text below, and a symbolic
    // link in the temporary folder's path would make them differ from what git writes.
    const auto base = std::filesystem::canonical(p.dir.path());
    const auto main = base / "main";
    std::filesystem::create_directories(main);
    ASSERT_EQ(testing::git(main, "init -q ."), 0);
    std::ofstream(main / "f") << "x";
    ASSERT_EQ(testing::git(main, "add f"), 0);
    // The work tree added below checks out a commit, so one must exist first.
    ASSERT_EQ(testing::git(main, "commit -qm x"), 0);
    ASSERT_EQ(testing::git(main, "config core.fsmonitor ./watch.sh"), 0);
    // The file naming the include is main/.git/config, so "../shared.inc" means main/shared.inc.
    ASSERT_EQ(testing::git(main, "config include.path ../shared.inc"), 0);
    std::ofstream(main / "shared.inc") << "[alias]\n\tx = !echo hi\n";
    // git refuses to add a work tree in a folder that already holds files, so the project root is
    // cleared first.
    std::filesystem::remove_all(p.root);
    ASSERT_EQ(testing::git(main, "worktree add -q " + p.root.string()), 0);
    auto s = p.snapshot();
    const auto got = GitConfig::entries(*s);
    const auto has = [&](const std::string& file, const std::string& key, const std::string& value) {
        return std::find(got.begin(), got.end(), Entry{key, value, file}) != got.end();
    };
    // The worktree's pointer is absolute, so the labels are too.
    EXPECT_TRUE(has(main.string() + "/.git/config", "core.fsmonitor", "./watch.sh"));
    EXPECT_TRUE(has(main.string() + "/shared.inc", "alias.x", "!echo hi"));
}

TEST(GitConfigEntriesTest, ManyEntriesStayLinear) {
    // Every setting below one long header: the keys keep only the header's
    // first bytes, so memory follows the input and not its square.
    Project p;
    // Kept whole, this header would be repeated in 50000 keys of about 100000 bytes each, some 5
    // GB in all.
    std::string text = "[filter \"" + std::string(100000, 'a') + "\"]\n";
    for (int i = 0; i < 50000; ++i) text += "clean=x\n";
    p.file(".git/config", text);
    auto s = p.snapshot();
    std::size_t keyBytes = 0;
    std::size_t count = 0;
    GitConfig::gather(*s, [&](std::string_view key, std::string_view, const std::string&) {
        keyBytes += key.size();
        ++count;
    });
    EXPECT_EQ(count, 50000u);
    // A key is the cut section plus ".clean", which is 6 bytes, so 8 leaves a little room.
    EXPECT_LE(keyBytes, count * (GitConfig::sectionKeptBytes + 8));
}

}  // namespace
}  // namespace tarnu
