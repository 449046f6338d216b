/*
 * Pins the text keys, relative paths, equality and hashes of work tree identities and memberships.
 * The two nodes below are shared by the tests, which vary the root, a node or the volume to show
 * what takes part in the key, the comparison and the hash. The table cases print their name or
 * project path on failure.
 */
#include "core/repo-state/repo_worktree.h"

#include <sys/stat.h>

#include <functional>
#include <unordered_set>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

const NodeIdentity directory{16777234, 1200, S_IFDIR};
const NodeIdentity marker{16777234, 1201, S_IFDIR};

// The optional is dereferenced unchecked, so a path used here must be one that fromPath accepts.
FileURL at(const char* path) { return *FileURL::fromPath(path, true); }

TEST(RepoWorktreeIdentity, PresentationKeys) {
    struct Case {
        const char* name;
        RepoWorktreeIdentity identity;
        const char* key;
    };
    const FileURL root = at("/src/app");
    // The node types appear in the keys in decimal: S_IFDIR is 16384 and S_IFREG is 32768. An
    // empty volume falls back to the device form just as an absent one does.
    const std::vector<Case> cases = {
        {"volume form", {root, directory, marker, "V1"}, "volume:V1:1200:16384/1201:16384"},
        {"no volume", {root, directory, marker, std::nullopt}, "16777234:1200:16384/16777234:1201:16384"},
        {"empty volume", {root, directory, marker, ""}, "16777234:1200:16384/16777234:1201:16384"},
        {"two devices", {root, directory, {7, 1201, S_IFREG}, "V1"}, "16777234:1200:16384/7:1201:32768"},
        // The key is kept by other records: devices above 32 bits are
        // written whole, never wrapped or cut.
        {"wide device",
         {root, {18446744073709551615ULL, 1, S_IFDIR}, {4294967296ULL, 2, S_IFREG}, std::nullopt},
         "18446744073709551615:1:16384/4294967296:2:32768"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.identity.presentationKey(), c.key) << c.name;

    // The root takes no part in the key.
    EXPECT_EQ(RepoWorktreeIdentity(at("/elsewhere"), directory, marker, std::nullopt).presentationKey(),
              RepoWorktreeIdentity(root, directory, marker, std::nullopt).presentationKey());
}

TEST(RepoWorktreeIdentity, RelativeProjects) {
    const RepoWorktreeIdentity identity(at("/src/app"), directory, marker, std::nullopt);
    struct Case {
        const char* project;
        std::optional<std::string> relative;
    };
    // "/src/apple" shares all the letters of "/src/app" but not the slash after them, so it lies
    // outside. "..x" passes because a piece is refused for being exactly "." or "..", not for
    // starting with dots.
    const std::vector<Case> cases = {
        {"/src/app", ""},
        {"/src/app/pkg/web", "pkg/web"},
        {"/src/apple", std::nullopt},
        {"/src", std::nullopt},
        {"/src/App/pkg", std::nullopt},
        {"/src/APP", std::nullopt},
        // A rest that climbs out, starts again at the top or names a folder
        // twice is no folder inside the tree.
        {"/src/app/../apple", std::nullopt},
        {"/src/app//etc", std::nullopt},
        {"/src/app/./x", std::nullopt},
        {"/src/app/pkg/..", std::nullopt},
        {"/src/app/pkg//web", std::nullopt},
        {"/src/app/..x/y.", "..x/y."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(identity.relativeProject(at(c.project)), c.relative) << c.project;
        // The same table drives make, which must give a membership exactly when a relative path
        // exists, "" for the root itself included.
        const auto membership = RepoWorktreeMembership::make(identity, at(c.project));
        EXPECT_EQ(membership.has_value(), c.relative.has_value()) << c.project;
        if (membership) {
            EXPECT_EQ(membership->relativeProject(), *c.relative);
            EXPECT_EQ(membership->identity(), identity);
        }
    }
    // A tree at the file-system root holds every project below it.
    const RepoWorktreeIdentity top(at("/"), directory, marker, std::nullopt);
    // The prefix is a single "/" here, so the rest starts right after it.
    EXPECT_EQ(top.relativeProject(at("/src/app")), "src/app");
    EXPECT_EQ(top.relativeProject(at("/")), "");
}

TEST(RepoWorktreeIdentity, EqualityAndHashing) {
    const RepoWorktreeIdentity v1(at("/src/app"), directory, marker, "V1");
    const RepoWorktreeIdentity v2(at("/src/app"), directory, marker, "V2");
    const RepoWorktreeIdentity none(at("/src/app"), directory, marker, std::nullopt);
    const RepoWorktreeIdentity empty(at("/src/app"), directory, marker, "");
    const std::hash<RepoWorktreeIdentity> hash;
    EXPECT_NE(v1, v2);
    // Hashes of unequal values may collide in principle; this holds for these fixed inputs and
    // shows that the volume text is mixed in.
    EXPECT_NE(hash(v1), hash(v2));
    // Both share one presentation key, yet they are different identities, so the key cannot stand
    // in for equality.
    EXPECT_NE(none, empty);
    EXPECT_NE(hash(none), hash(empty));
    EXPECT_NE(v1, RepoWorktreeIdentity(at("/src/other"), directory, marker, "V1"));
    // Device and inode agree; the marker's type alone, file instead of directory, makes it another
    // tree.
    EXPECT_NE(v1, RepoWorktreeIdentity(at("/src/app"), directory, {16777234, 1201, S_IFREG}, "V1"));
    EXPECT_EQ(hash(v1), hash(RepoWorktreeIdentity(at("/src/app"), directory, marker, "V1")));

    const auto a = RepoWorktreeMembership::make(v1, at("/src/app/a"));
    // Built from a second identity, so the match below rests on values and not on a shared object.
    const auto again = RepoWorktreeMembership::make(RepoWorktreeIdentity(at("/src/app"), directory, marker, "V1"),
                                                    at("/src/app/a"));
    const auto b = RepoWorktreeMembership::make(v1, at("/src/app/b"));
    ASSERT_TRUE(a && again && b);
    EXPECT_EQ(*a, *again);
    EXPECT_EQ(std::hash<RepoWorktreeMembership>{}(*a), std::hash<RepoWorktreeMembership>{}(*again));
    EXPECT_NE(*a, *b);
    EXPECT_NE(std::hash<RepoWorktreeMembership>{}(*a), std::hash<RepoWorktreeMembership>{}(*b));

    // The repeated v1 is dropped by hash and equality together, leaving three.
    const std::unordered_set<RepoWorktreeIdentity> keys{v1, v2, none, v1};
    EXPECT_EQ(keys.size(), 3u);
}

}  // namespace
}  // namespace tarnu
