/*
 * Exercises the probe in two ways: path splitting and matching on plain strings, and the
 * descriptor walk on real folders, ".git" entries and links in a temporary directory. The fixture
 * opens a watched folder for each test, and its probe helper runs the steps from
 * relativeComponents to worktreeMembership. The fixture's tests build on the tree left by their
 * earlier lines, so order inside them matters.
 */
#include "repogate/verdicts/repo_worktree_membership.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using namespace RepoWorktreeProbe;
using tarnu::testing::TempDir;
using Components = std::vector<std::string>;

TEST(RepoWorktreeProbe, Components) {
    EXPECT_EQ(pathComponents("/a//b/"), (Components{"a", "", "b", ""}));
    EXPECT_EQ(pathComponents("/"), (Components{""}));
    EXPECT_EQ(pathComponents("/a\xff"), (Components{"a\xEF\xBF\xBD"}));

    // Exactly maxComponents parts lie below "/w" here (65 minus 1 is 64) and are accepted; the
    // case with one more "/d" is refused.
    const std::string deep = [] {
        std::string out = "/w";
        for (int i = 0; i < 64; ++i) out += "/d";
        return out;
    }();
    struct Case {
        std::string project;
        std::string watched;
        std::optional<Components> want;
    };
    // The NUL case gives its length, 6, because a constructor without one would stop at the NUL
    // and test "/w/a".
    const std::vector<Case> cases = {
        {"/Users/Me/proj/app", "/users/me", Components{"proj", "app"}},
        {"/w", "/w", Components{}},
        {"/w/a", "/", std::nullopt},
        {"w/a", "/w", std::nullopt},
        {"/w/a", "w", std::nullopt},
        {std::string("/w/a\0b", 6), "/w", std::nullopt},
        {"/w/./a", "/w", std::nullopt},
        {"/w/../a", "/w", std::nullopt},
        {"/w//a", "/w", std::nullopt},
        {"/w/a/", "/w", std::nullopt},
        {"/x/a", "/w", std::nullopt},
        {"/w", "/w/a", std::nullopt},
        {deep, "/w", Components(64, "d")},
        {deep + "/d", "/w", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(relativeComponents(c.project, c.watched), c.want) << c.project;
}

class WorktreeProbe : public ::testing::Test {
public:
    void SetUp() override {
        // The path is made canonical because opensAsNode refuses a link in any component, and a
        // temporary directory reached through one would fail the tests that expect a membership.
        watched = fs::canonical(dir.path()) / "watched";
        fs::create_directories(watched);
        fd = ::open(watched.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        device = NodeIdentity::of(fd)->device;
    }
    void TearDown() override { ::close(fd); }

    static void put(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // The least that gitMarkerIsSound accepts as a folder: HEAD has to be a regular file, and its
    // text is not read.
    static void repository(const fs::path& top) {
        fs::create_directories(top / ".git");
        put(top / ".git" / "HEAD", "ref: refs/heads/main\n");
    }

    // Returns nullopt from the preparing steps as well as from worktreeMembership, so an expected
    // nullopt does not say which one refused.
    std::optional<RepoWorktreeMembership> probe(const fs::path& project, std::optional<std::uint64_t> onDevice = {}) {
        const auto components = relativeComponents(project.string(), watched.string());
        if (!components) return std::nullopt;
        auto expected = ShownFile::ID::of(project.string());
        if (!expected) return std::nullopt;
        // worktreeMembership refuses an expected ID that carries content.
        expected->content.reset();
        return worktreeMembership(project.string(), *expected, watched.string(), *components, fd,
                                  onDevice.value_or(device));
    }

    TempDir dir;
    fs::path watched;
    int fd = -1;
    std::uint64_t device = 0;
};

TEST_F(WorktreeProbe, NearestSoundGitEntryDecides) {
    repository(watched / "repo");
    fs::create_directories(watched / "repo" / "pkg" / "web");
    const auto membership = probe(watched / "repo" / "pkg" / "web");
    ASSERT_TRUE(membership);
    EXPECT_EQ(membership->relativeProject(), "pkg/web");
    EXPECT_EQ(membership->identity().root(), *FileURL::fromPath((watched / "repo").string(), true));
    EXPECT_EQ(membership->identity().marker().type, S_IFDIR);
    EXPECT_EQ(membership->identity().directory(), *NodeIdentity::of((watched / "repo").string(), false));

    const auto top = probe(watched / "repo");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->relativeProject(), "");

    // The watched folder itself may be the work tree.
    repository(watched);
    // loose has no ".git" of its own, so the climb ends at index 0, the watched descriptor, and
    // the root path is the base alone.
    fs::create_directories(watched / "loose");
    const auto self = probe(watched / "loose");
    ASSERT_TRUE(self);
    EXPECT_EQ(self->relativeProject(), "loose");
}

TEST_F(WorktreeProbe, SubmoduleGitFiles) {
    repository(watched / "repo");
    const fs::path sub = watched / "repo" / "sub";
    fs::create_directories(sub / "inner");
    // The modules folder is not created, and the marker still counts, because the target is
    // checked as text alone.
    put(sub / ".git", "gitdir: ../.git/modules/sub\n");
    const auto membership = probe(sub / "inner");
    ASSERT_TRUE(membership);
    EXPECT_EQ(membership->relativeProject(), "inner");
    EXPECT_EQ(membership->identity().marker().type, S_IFREG);

    // An unsound nearest entry ends the search: the outer repository is not
    // looked at.
    struct Case {
        std::string name;
        std::string bytes;
    };
    // Sizes matter in two of these: the NUL case is 8 + 3 = 11 bytes, and the large one 8 + 4100 =
    // 4108, above maxGitFile. The last literal is split so that the "b" is not read as part of the
    // hex escape.
    const std::vector<Case> unsound = {
        {"second line", "gitdir: a\nb\n"},
        {"NUL", std::string("gitdir: a\0b", 11)},
        {"empty", ""},
        {"too large", "gitdir: " + std::string(4100, 'a')},
        {"no target", "gitdir:   \n"},
        {"no space", "gitdir:a\n"},
        {"not UTF-8", "gitdir: \xff\n"},
        {"line separator", "gitdir: a\xE2\x80\xA8" "b\n"},
    };
    for (const auto& c : unsound) {
        fs::remove(sub / ".git");
        put(sub / ".git", c.bytes);
        // repo keeps a sound ".git", so a search that went on would find "sub/inner" there instead
        // of returning nullopt.
        EXPECT_EQ(probe(sub / "inner"), std::nullopt) << c.name;
    }
    fs::remove(sub / ".git");
    fs::create_directories(sub / ".git");
    EXPECT_EQ(probe(sub / "inner"), std::nullopt) << "folder without HEAD";
    fs::create_directories(sub / ".git" / "HEAD");
    EXPECT_EQ(probe(sub / "inner"), std::nullopt) << "HEAD a folder";
}

TEST_F(WorktreeProbe, LinksDevicesAndMissingEntries) {
    fs::create_directories(watched / "plain" / "a");
    EXPECT_EQ(probe(watched / "plain" / "a"), std::nullopt) << "no .git up to the watched folder";

    repository(watched / "repo");
    fs::create_directories(watched / "repo" / "real");
    fs::create_directory_symlink(watched / "repo" / "real", watched / "repo" / "linked");
    EXPECT_EQ(probe(watched / "repo" / "linked"), std::nullopt) << "link followed downwards";
    EXPECT_TRUE(probe(watched / "repo" / "real"));
    // A false device number stands in for another volume; the first folder opened below the
    // watched one already disagrees with it.
    EXPECT_EQ(probe(watched / "repo" / "real", device + 1), std::nullopt) << "another device";

    // A ".git" link is no marker.
    fs::create_directories(watched / "other" / "p");
    // The link leads to a sound folder, so following it would succeed; unfollowed, its type is
    // neither folder nor regular file.
    fs::create_directory_symlink(watched / "repo" / ".git", watched / "other" / ".git");
    EXPECT_EQ(probe(watched / "other" / "p"), std::nullopt);

    const auto real = NodeIdentity::of((watched / "repo" / "real").string(), false);
    ASSERT_TRUE(real);
    EXPECT_TRUE(opensAsNode((watched / "repo" / "real").string(), real->device, real->inode, real->type));
    EXPECT_FALSE(opensAsNode((watched / "repo" / "linked").string(), real->device, real->inode, real->type));
    // Here the link is a middle component, which O_NOFOLLOW on the whole path would let through;
    // opening name by name catches it.
    fs::create_directory_symlink(watched / "repo", watched / "repolink");
    EXPECT_FALSE(opensAsNode((watched / "repolink" / "real").string(), real->device, real->inode, real->type));
}

}  // namespace
}  // namespace tarnu
