/*
 * Checks slot keys, version merging and the quiet-gap rule with fixed inputs, and also how RepoHit
 * values copy and compare. The tests need no project or snapshot.
 */
#include "repo/reach/repo_finding_slot.h"

#include <gtest/gtest.h>

#include "repo/scan/repo_hit.h"

namespace tarnu {
namespace {

TEST(RepoFindingSlotTest, Slots) {
    EXPECT_EQ(RepoFindingSlot::of(FindingKind::repoRunsOnOpen, "a/package.json", "p", "x"), "repoRunsOnOpen");
    // Either Cargo file gives the same ecosystem, and case and "_" against "-" do not separate
    // names.
    EXPECT_EQ(RepoFindingSlot::of(FindingKind::repoMaliciousDependency, "Cargo.lock", "Foo_Bar", "A"),
              RepoFindingSlot::of(FindingKind::repoMaliciousDependency, "Cargo.toml", "foo-bar", "A"));
    // For Python manifests a run of separators counts as one, so "__" and "." both match "-".
    EXPECT_EQ(RepoFindingSlot::of(FindingKind::repoMaliciousDependency, "requirements.txt", "Foo__bar.baz", "A"),
              RepoFindingSlot::of(FindingKind::repoMaliciousDependency, "poetry.lock", "foo-bar-baz", "A"));
    EXPECT_EQ(RepoFindingSlot::of(FindingKind::repoCompromisedVersion, "package.json", "p", std::nullopt),
              RepoFindingSlot::of(FindingKind::repoCompromisedVersion, "package.json", "p", ""));
    // The length is explicit because the text holds NULs: 22 + 1 + 3 + 1 + 1 + 1 + 4 = 33.
    EXPECT_EQ(RepoFindingSlot::of(FindingKind::repoCompromisedVersion, "package.json", "p", "GHSA"),
              std::string("repoCompromisedVersion\0npm\0p\0GHSA", 33));
}

TEST(RepoFindingSlotTest, UnionVersions) {
    EXPECT_EQ(RepoFindingSlot::unionVersions("1.0.1,1.0.0", "1.0.2"), "1.0.0,1.0.1,1.0.2");
    // With nothing to add, the kept list is still sorted and freed of duplicates.
    EXPECT_EQ(RepoFindingSlot::unionVersions("", "2.0,1.0,2.0"), "1.0,2.0");
    const std::string kept119(119, 'k');
    // 119 characters, a comma and "a" make 121, one over the limit.
    EXPECT_EQ(RepoFindingSlot::unionVersions("a", kept119), kept119);
    const std::string kept117(117, 'k');
    // Candidates are tried as ab, abc, c. The first brings 117 to exactly 120, so the other two no
    // longer fit.
    EXPECT_EQ(RepoFindingSlot::unionVersions("abc,ab,c", kept117), "ab," + kept117);
}

TEST(CoveragePolicyTest, QuietGaps) {
    const auto k = FindingKind::repoUncheckedRunPath;
    EXPECT_TRUE(CoveragePolicy::isQuietGap(k, "budget", "install"));
    EXPECT_FALSE(CoveragePolicy::isQuietGap(k, "budget", "folderOpen"));
    EXPECT_FALSE(CoveragePolicy::isQuietGap(k, "budget", "agentSession"));
    EXPECT_FALSE(CoveragePolicy::isQuietGap(k, "unreadable", "install"));
    EXPECT_TRUE(CoveragePolicy::isQuietGap(k, "deadline", std::nullopt));
    EXPECT_FALSE(CoveragePolicy::isQuietGap(FindingKind::repoRunsOnOpen, "budget", "install"));
}

// The shared-name answer depends on both kind and reason, as changing either one turns it off.
// Changing a copy's evidence files must leave the first hit untouched, and equality must notice
// the difference.
TEST(RepoHitTest, SharedNameAndValueCopies) {
    RepoHit hit{.kind = FindingKind::repoMaliciousPackage, .reason = "private"};
    EXPECT_TRUE(hit.isSharedName());
    RepoHit other = hit;
    other.reason = "core.hooksPath";
    EXPECT_FALSE(other.isSharedName());
    RepoHit kind = hit;
    kind.kind = FindingKind::repoMaliciousDependency;
    EXPECT_FALSE(kind.isSharedName());
    RepoHit files = hit;
    files.evidenceFiles.push_back("a");
    EXPECT_NE(files, hit);
    EXPECT_TRUE(hit.evidenceFiles.empty());
}

}  // namespace
}  // namespace tarnu
