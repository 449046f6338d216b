/*
 * Checks the link test, the gap tokens and the told digest against project folders made on disk.
 * The tests write unchecked entries, gaps, answers and failures into a snapshot, then ask for its
 * hits or digest. Steps on one snapshot build on one another: a later expectation counts on the
 * entries and tokens left by the earlier calls.
 */
#include "repo/scan/repo_unchecked_summary.h"

#include <gtest/gtest.h>

#include "core/repo-state/repo_parts_digest.h"
#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu {
namespace {

using testing::Project;
using Strings = std::vector<std::string>;
using U = RepoSnapshot::Unchecked;

TEST(RepoUncheckedSummary, ExternalGitLinkOnlyForALinkLeavingTheProject) {
    Project folderGit;
    folderGit.folder(".git");
    EXPECT_FALSE(RepoScanner::externalGitLink(folderGit.url(), false));
    Project fileGit;
    fileGit.file(".git", "gitdir: /elsewhere/.git/worktrees/x\n");
    EXPECT_FALSE(RepoScanner::externalGitLink(fileGit.url(), false));
    Project inside;
    inside.folder("real-git");
    inside.link(".git", "real-git");
    EXPECT_FALSE(RepoScanner::externalGitLink(inside.url(), false));
}

TEST(RepoUncheckedSummary, GitTokensAndIndependentTimeCut) {
    Project p;
    p.dir.write("outside-git/HEAD", "ref: x");
    // The absolute target lies beside the project root, not under it, so this link leaves the
    // project.
    std::filesystem::create_symlink(std::filesystem::canonical(p.dir.path()) / "outside-git", p.root / ".git");
    auto s = p.snapshot();
    // An entry for .git with a reason other than unreadable does not lead to the link test, so no
    // link token appears.
    s->noteUnchecked(U{.file = ".git", .reason = "overCap", .trigger = "git", .moment = RepoMoment::gitHook});
    s->uncheckedHits();
    EXPECT_EQ(s->skipped, Strings{"runPath"});
    s->noteUnchecked(U{.file = ".git", .reason = "unreadable", .trigger = "git", .moment = RepoMoment::gitHook});
    s->uncheckedHits();
    EXPECT_EQ(s->skipped, (Strings{"runPath", "required-no-retry:.git", "refused-external-git-link"}));

    // On a volume with weak change times the link test is skipped.
    auto t = p.snapshot({}, [](RepoSnapshot::Creation& c) { c.weakTimes = true; });
    t->noteUnchecked(U{.file = ".git", .reason = "unreadable", .trigger = "git", .moment = RepoMoment::gitHook});
    t->uncheckedHits();
    EXPECT_TRUE(t->skipped.empty());

    auto u = p.snapshot();
    u->noteGap("required-no-retry:a");
    u->noteGap("required-no-retry:b");
    u->noteUnchecked(U{.file = "a", .reason = "budget", .trigger = "t", .moment = RepoMoment::install});
    // The file a has a label of its own, so its budget cut adds no independent-time-cut; the
    // deadline cut on c, which has none, does.
    u->uncheckedHits();
    EXPECT_EQ(u->skipped.back(), "runPath");
    u->noteUnchecked(U{.file = "c", .reason = "deadline", .trigger = "t", .moment = RepoMoment::install});
    const auto hits = u->uncheckedHits();
    EXPECT_EQ(u->skipped.back(), "independent-time-cut");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].rule, "U/budget");
    EXPECT_EQ(hits[1].rule, "U/deadline");
    EXPECT_EQ(hits[1].why, "could not fully read: deadline");
    EXPECT_EQ(hits[1].kind, FindingKind::repoUncheckedRunPath);
    EXPECT_EQ(hits[1].family, RepoHit::Family::unchecked);
    EXPECT_EQ(hits[1].risk, RiskLevel::medium);
    EXPECT_EQ(hits[1].trigger, "t");
    // This fresh snapshot has the same outside link, but without an unchecked .git entry the link
    // is not asked about and no hit is made.
    EXPECT_TRUE(p.snapshot()->uncheckedHits().empty());
    // A bare prefix still yields a label, the empty text, and a token with another prefix yields
    // none.
    EXPECT_EQ(RepoScanner::requiredNoRetryLabels({"required-no-retry:a", "run-input:b", "required-no-retry:"}),
              (std::set<std::string>{"a", ""}));
}

TEST(RepoUncheckedSummary, ToldDigestFollowsTheAnswers) {
    Project p;
    p.file("a.js", "a");
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(5));
    const auto afterWalk = s->toldDigest();
    EXPECT_EQ(afterWalk.size(), 64u);
    s->exists("a.js");
    const auto asked = s->toldDigest();
    EXPECT_NE(asked, afterWalk);
    // Asking again gives the same key and answer, so the digest stays as it was.
    s->exists("a.js");
    EXPECT_EQ(s->toldDigest(), asked);
    s->failures["gone.js"] = RepoSnapshot::Failure::unreadable;
    EXPECT_NE(s->toldDigest(), asked);

    // The digest frames each key and answer as parts.
    auto t = p.snapshot();
    t->told["k"] = "v";
    EXPECT_EQ(t->toldDigest(), PartsDigest::of({"k", "v"}));
    t->failures["x"] = RepoSnapshot::Failure::overCap;
    EXPECT_EQ(t->toldDigest(), PartsDigest::of({"k", "v", "failed|x", "overCap"}));
}

}  // namespace
}  // namespace tarnu
