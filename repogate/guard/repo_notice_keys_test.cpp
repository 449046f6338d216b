/*
 * Checks that notice keys depend on what a verdict says and not on the order in which it was
 * built. One helper makes the same verdict in two orders; other cases vary the digest, scope, read
 * or kinds one at a time to see which key reacts. The last case pins the exact bytes that are
 * hashed.
 */
#include <gtest/gtest.h>

#include "core/repo-state/repo_parts_digest.h"
#include "repogate/guard/repo_notice_test_support.h"

namespace tarnu {
namespace {

using notice_test::finding;
using notice_test::summary;
using notice_test::verdict;

// Both calls describe the same verdict; reversed changes only the order of the findings and the
// order in which set members are inserted.
RepoVerdict sample(bool reversed, std::optional<std::string> digest) {
    std::vector<Finding> findings{finding(FindingKind::repoInstallScript, RiskLevel::high, "package.json"),
                                  finding(FindingKind::repoMaliciousDependency, RiskLevel::high, "package-lock.json"),
                                  finding(FindingKind::repoInstallScript, RiskLevel::medium, "b/package.json")};
    std::unordered_set<std::string> high{"repoInstallScript/b", "repoInstallScript/a", "repoInstallScript/c"};
    std::unordered_set<std::string> bad{"repoMaliciousDependency/y", "repoMaliciousDependency/x"};
    if (reversed) std::reverse(findings.begin(), findings.end());
    // Sets built in another order hold their members in another order.
    std::unordered_set<std::string> high2, bad2;
    std::vector<std::string> h(high.begin(), high.end()), b(bad.begin(), bad.end());
    if (reversed) {
        std::reverse(h.begin(), h.end());
        std::reverse(b.begin(), b.end());
    }
    high2.insert(h.begin(), h.end());
    bad2.insert(b.begin(), b.end());
    return verdict(std::move(findings), "/p", summary(RiskLevel::high, high2, bad2), std::move(digest));
}

TEST(RepoNoticeKeys, OrderOfFindingsAndMembersDoesNotMatter) {
    // With and without a digest, so that both forms of the content key's first part are covered.
    for (const auto& digest : {std::optional<std::string>("d1"), std::optional<std::string>()}) {
        const RepoVerdict a = sample(false, digest);
        const RepoVerdict b = sample(true, digest);
        EXPECT_EQ(RepoGuard::contentKey(a, std::nullopt), RepoGuard::contentKey(b, std::nullopt));
        EXPECT_EQ(RepoGuard::presentationVersion(a, std::nullopt, std::nullopt),
                  RepoGuard::presentationVersion(b, std::nullopt, std::nullopt));
    }
}

TEST(RepoNoticeKeys, PrefixesAndScopes) {
    const RepoVerdict withDigest = sample(false, "d1");
    const RepoVerdict without = sample(false, std::nullopt);
    const std::string full = RepoGuard::contentKey(withDigest, std::nullopt);
    EXPECT_TRUE(full.starts_with("repo2:"));
    // Six characters of prefix and the 64 hex digits of a SHA-256 digest.
    EXPECT_EQ(full.size(), 6 + 64);
    EXPECT_TRUE(RepoGuard::contentKey(without, std::nullopt).starts_with("repo1:"));
    // Compared after the prefix, to show that the hashed parts differ too and not just the label.
    EXPECT_NE(full.substr(6), RepoGuard::contentKey(without, std::nullopt).substr(6));

    const std::string open = RepoGuard::contentKey(withDigest, CheckScope::openTime);
    const std::string skipped = RepoGuard::contentKey(withDigest, CheckScope::openTimeSkipped);
    EXPECT_NE(open, full);
    EXPECT_NE(open, skipped);
    const std::string version = RepoGuard::presentationVersion(withDigest, "r", std::nullopt);
    EXPECT_TRUE(version.starts_with("repoP1:"));
    EXPECT_EQ(version.size(), 7 + 64);
    EXPECT_NE(version, RepoGuard::presentationVersion(withDigest, "r", CheckScope::openTime));
    // Leaving out the read puts the fingerprint in its place, which gives another version.
    EXPECT_NE(version, RepoGuard::presentationVersion(withDigest, std::nullopt, std::nullopt));
}

TEST(RepoNoticeKeys, KindsEnterTheContentKeyOnlyOnce) {
    RepoVerdict one = verdict({finding(FindingKind::repoInstallScript, RiskLevel::high)}, "/p",
                              summary(RiskLevel::high, {"repoInstallScript/a"}), "d");
    RepoVerdict twice = one;
    // The second finding repeats the kind at another risk. Kinds are fed once and a finding's own
    // risk is not fed, so the key stays.
    twice.findings.push_back(finding(FindingKind::repoInstallScript, RiskLevel::medium));
    EXPECT_EQ(RepoGuard::contentKey(one, std::nullopt), RepoGuard::contentKey(twice, std::nullopt));

    // Other kinds, same summary and read: a new content key, the same
    // presentation version.
    RepoVerdict other = one;
    // Replaces the findings but keeps the summary, so the kinds are the only fed part that
    // changes.
    other.findings = {finding(FindingKind::repoGitHook, RiskLevel::high)};
    EXPECT_NE(RepoGuard::contentKey(one, std::nullopt), RepoGuard::contentKey(other, std::nullopt));
    EXPECT_EQ(RepoGuard::presentationVersion(one, "r", std::nullopt),
              RepoGuard::presentationVersion(other, "r", std::nullopt));
}

// The framing written out by hand (decimal byte count, ":" and the bytes);
// the digest taken with sha256sum.
TEST(RepoNoticeKeys, GoldenEmptyVerdict) {
    const RepoVerdict empty = verdict({}, "/p", summary(RiskLevel::clean));
    // The parts in order: fingerprint fp, scope full, risk 0, the word summary, then a count of 0
    // for each of the two member sets. With no members and no kinds to follow, both keys hash the
    // same text.
    const std::string framed = "2:fp4:full1:07:summary1:01:0";
    EXPECT_EQ(RepoGuard::contentKey(empty, std::nullopt), "repo1:" + PartsDigest::sha256Hex(framed));
    EXPECT_EQ(RepoGuard::presentationVersion(empty, std::nullopt, std::nullopt),
              "repoP1:" + PartsDigest::sha256Hex(framed));
    // A literal value also catches a change that alters the hashing helper and the key together,
    // which the comparisons above would let pass.
    EXPECT_EQ(RepoGuard::contentKey(empty, std::nullopt),
              "repo1:d0285332c21062bb89384c9643417577fe6bfa3dbf4e36c0f51d2ecab1703b7a");
}

}  // namespace
}  // namespace tarnu
