/*
 * Checks the values passed around when a project is checked again, in three independent parts. The
 * first compares requests, check outcomes and attempts for equality; the second fills a notice
 * with data and looks at what freshNotice carries over; the third covers the answers of a worktree
 * join and which notices reach its callback.
 */
#include "core/repo-notices/repo_project_recheck.h"

#include <gtest/gtest.h>

#include "core/repo-notices/repo_notice_test_support.h"
#include "core/repo-notices/repo_worktree_join.h"

namespace tarnu {
namespace {

using namespace tarnu::testing;
using Attempt = RepoProjectAttempt;
using Check = RepoProjectCheck;

// Only the id and the removed list vary; the rest is fixed, so two attempts that compare unequal
// must differ in one of those.
Attempt attempt(std::uint8_t id, std::vector<Uuid> removed = {}) {
    return Attempt(uuid(id), uuid(1), folder("/w/p"),
                   Attempt::Outcome::complete(Attempt::Complete::positive), std::move(removed),
                   uuid(2), {});
}

TEST(RepoProjectRecheck, RecordEquality) {
    struct Case {
        const char* name;
        bool equal;
        bool want;
    };
    const GuardNoticeOccurrence shown{uuid(3)};
    // The comparisons run while the table is built, and the loop below merely reports them. An
    // unspecified occurrence is still a present value, so it differs from an absent one. Removed
    // ids compare as a sequence, so the same two ids in another order make a different attempt.
    const std::vector<Case> cases = {
        {"request with and without a shown occurrence",
         RepoProjectRecheckRequest(uuid(1), std::nullopt) ==
             RepoProjectRecheckRequest(uuid(1), shown),
         false},
        {"request with an unspecified and an absent occurrence",
         RepoProjectRecheckRequest(uuid(1), GuardNoticeOccurrence::unspecified()) ==
             RepoProjectRecheckRequest(uuid(1), std::nullopt),
         false},
        {"equal requests",
         RepoProjectRecheckRequest(uuid(1), shown) == RepoProjectRecheckRequest(uuid(1), shown),
         true},
        {"check outcomes timeBudget and skipped",
         Check::Outcome::incomplete(Attempt::Incomplete::timeBudget) ==
             Check::Outcome::incomplete(Attempt::Incomplete::skipped),
         false},
        {"complete and complete", Check::Outcome::complete() == Check::Outcome::complete(), true},
        {"complete and unreadable", Check::Outcome::complete() == Check::Outcome::unreadable(),
         false},
        {"refusals",
         Attempt::Outcome::refused(Attempt::Refusal::notOwnFullHold) ==
             Attempt::Outcome::refused(Attempt::Refusal::guardUnavailable),
         false},
        {"missing and missing", Attempt::Outcome::missing() == Attempt::Outcome::missing(), true},
        {"missing and refused",
         Attempt::Outcome::missing() == Attempt::Outcome::refused(Attempt::Refusal::notOwnFullHold),
         false},
        {"complete clean and incomplete cancelled",
         Attempt::Outcome::complete(Attempt::Complete::clean) ==
             Attempt::Outcome::incomplete(Attempt::Incomplete::cancelled),
         false},
        {"attempts differing in their id", attempt(5) == attempt(6), false},
        {"attempts differing in the order of removed",
         attempt(5, {uuid(7), uuid(8)}) == attempt(5, {uuid(8), uuid(7)}), false},
        {"equal attempts", attempt(5, {uuid(7)}) == attempt(5, {uuid(7)}), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.equal, c.want) << c.name;

    // Only the first two members are given, so both rule versions must start out empty.
    Check check{{projectNotice(1)}, Check::Outcome::complete()};
    EXPECT_FALSE(check.rulesVersion);
    EXPECT_FALSE(check.currentRulesVersion);
}

TEST(RepoProjectRecheck, FreshNotices) {
    // The source gets a value in many fields that freshNotice must not copy, since an empty result
    // proves nothing if the source was empty too. Its subject identity is already set by
    // projectNotice.
    GuardNotice source = openTimeNotice(1);
    source.actions = {GuardAction::trustProject};
    source.excerpt = Excerpt{1, {"line"}, {1}};
    source.noticeEvidence = NoticeEvidence{};
    source.detail = "detail";
    source.trigger = "npm install";
    source.contentKey = "key";
    source.reviewed = true;
    source.budgetLane = BudgetLane::capped;
    source.scanCutShort = true;
    source.repoPresentationVersion = "v1";
    source.repoWorktree = RepoWorktreeMembership::make(
        RepoWorktreeIdentity(folder("/w"), {1, 2, 16384}, {1, 3, 16384}, std::nullopt),
        folder("/w/p"));
    // Without a membership in the source, the later check that the fresh notice has none would
    // pass for no reason.
    ASSERT_TRUE(source.repoWorktree);
    std::vector<RepoNoticeFinding> many;
    for (int i = 0; i < 10; ++i) {
        RepoNoticeFinding f;
        f.file = "f" + std::to_string(i);
        many.push_back(RepoNoticeFinding::make(f));
    }
    // Ten findings go in. The fresh notice must hold maxRepoFindings of them while its total still
    // says 10, so the cut stays visible to a reader of the facts.
    source.facts.repoFindings = many;

    const GuardNotice fresh = Attempt::freshNotice(source);
    EXPECT_NE(fresh.id, source.id);
    // Must stop the test on failure, because the occurrence value is dereferenced two lines
    // further on.
    ASSERT_TRUE(fresh.occurrence.isSpecified());
    EXPECT_NE(fresh.occurrence, source.occurrence);
    // The id and the occurrence are drawn separately, so one must not simply repeat the other.
    EXPECT_NE(*fresh.occurrence.value, fresh.id);
    EXPECT_EQ(fresh.guardID, source.guardID);
    EXPECT_EQ(fresh.kind, source.kind);
    EXPECT_EQ(fresh.risk, source.risk);
    EXPECT_EQ(fresh.title, source.title);
    EXPECT_EQ(fresh.subject, source.subject);
    // The creation time is that of the raised notice, not the moment of copying, so making a fresh
    // notice does not make it look newer.
    EXPECT_EQ(fresh.createdAt, source.createdAt);
    EXPECT_EQ(fresh.checkScope, source.checkScope);
    EXPECT_FALSE(fresh.excerpt);
    EXPECT_TRUE(fresh.actions.empty());
    EXPECT_FALSE(fresh.repoWorktree);
    EXPECT_FALSE(fresh.noticeEvidence);
    EXPECT_FALSE(fresh.detail);
    EXPECT_FALSE(fresh.trigger);
    EXPECT_FALSE(fresh.subjectID);
    EXPECT_FALSE(fresh.contentKey);
    EXPECT_FALSE(fresh.repoPresentationVersion);
    EXPECT_FALSE(fresh.reviewed);
    EXPECT_FALSE(fresh.scanCutShort);
    // The source was capped, so this shows the lane going back to its default instead of being
    // carried over.
    EXPECT_EQ(fresh.budgetLane, BudgetLane::standard);
    EXPECT_EQ(fresh.ai, AIInfluence::none);
    ASSERT_TRUE(fresh.facts.repoFindings);
    EXPECT_EQ(fresh.facts.repoFindings->size(), FindingFacts::maxRepoFindings);
    EXPECT_EQ(fresh.facts.repoFindingsTotal, 10);

    EXPECT_NE(Attempt::freshNotice(source).id, fresh.id) << "every call makes a new notice";
}

TEST(RepoWorktreeJoin, AnswersAndWhoIsAsked) {
    const GuardNotice displaced = projectNotice(4);
    EXPECT_EQ(RepoWorktreeJoin::joined(std::nullopt), RepoWorktreeJoin::joined(std::nullopt));
    // A join that displaced nothing is still a join and must not be confused with a refusal.
    EXPECT_NE(RepoWorktreeJoin::joined(std::nullopt), RepoWorktreeJoin::refused());
    EXPECT_NE(RepoWorktreeJoin::joined(std::nullopt), RepoWorktreeJoin::joined(displaced));
    EXPECT_EQ(RepoWorktreeJoin::joined(displaced), RepoWorktreeJoin::joined(displaced));
    // The displaced notice takes part in equality, so two joins that pushed out different notices
    // are different answers.
    EXPECT_NE(RepoWorktreeJoin::joined(displaced), RepoWorktreeJoin::joined(projectNotice(5)));
    EXPECT_EQ(RepoWorktreeJoin::refused(), RepoWorktreeJoin::refused());

    GuardNotice member = projectNotice(1);
    // With this membership the notice meets every condition for being asked; each case below takes
    // one of them away.
    member.repoWorktree = RepoWorktreeMembership::make(
        RepoWorktreeIdentity(folder("/w"), {1, 2, 16384}, {1, 3, 16384}, "V1"), folder("/w/p"));
    std::vector<Uuid> asked;
    // The callback notes who was asked and refuses every time, so an empty answer from ask cannot
    // have come from it.
    const auto join = [&](const GuardNotice& n) {
        asked.push_back(n.id);
        return RepoWorktreeJoin::refused();
    };
    EXPECT_EQ(RepoWorktreeJoin::ask(join, member), RepoWorktreeJoin::refused());
    // Without a callback the answer is empty rather than a refusal, which lets a caller tell
    // "nobody asked" from "asked and refused".
    EXPECT_EQ(RepoWorktreeJoin::ask(nullptr, member), std::nullopt) << "no callback";

    struct Case {
        const char* name;
        std::function<void(GuardNotice&)> change;
    };
    const std::vector<Case> cases = {
        {"review only", [](GuardNotice& n) { n.budgetLane = BudgetLane::reviewOnly; }},
        {"another guard", [](GuardNotice& n) { n.guardID = GuardID::paste(); }},
        {"no membership", [](GuardNotice& n) { n.repoWorktree.reset(); }},
    };
    for (const auto& c : cases) {
        GuardNotice notice = member;
        // A different id from the member's, so that a notice wrongly passed to the callback would
        // show up in the final list.
        notice.id = uuid(9);
        c.change(notice);
        EXPECT_EQ(RepoWorktreeJoin::ask(join, notice), std::nullopt) << c.name;
    }
    // Of all the calls above, only the first reached the callback: the null callback noted
    // nothing, and the three changed notices were turned away before it.
    EXPECT_EQ(asked, std::vector<Uuid>{member.id});
}

}  // namespace
}  // namespace tarnu
