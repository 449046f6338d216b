/*
 * Exercises the host's repository notice bookkeeping by setting its state directly, calling one
 * operation and reading the state back. The helpers build project notices from a small number that
 * also fixes their ids, so expected results can be written as lists of ids. The fixture enables
 * the repository guard and attaches a scripted store whose call count shows whether an operation
 * saved. Predecessors have to be filed as own copies and refreshed before a successor is offered,
 * which holdOwn does. Table tests reuse one host, so each pass first clears the state it depends
 * on.
 */
#include <gtest/gtest.h>

#include "core/guard-host/guard_host_test_support.h"
#include "core/guard-host/host_notice_helpers.h"

namespace tarnu {
namespace {

using namespace guard_host_test;
using Disposition = RepoSupersession::Disposition;

const FileURL root = url("/w/app", true);
// Built from `root`, so it must stay below it: within one source file such constants are
// initialized in the order of their definitions.
const NoticeSubject project = NoticeSubject::project(root);

// The number sets both the notice id and the occurrence, so notices with different numbers differ
// in both.
GuardNotice fullDisplay(std::uint8_t id, RiskLevel risk = RiskLevel::high, FindingKind kind = FindingKind::repoHiddenCode,
                        const FileURL& at = root) {
    GuardNotice::Init init = base(id, GuardID::repo(), NoticeSubject::project(at));
    init.risk = risk;
    init.kind = kind;
    init.actions = {GuardAction::trustProject};
    init.occurrence = GuardNoticeOccurrence{uuid(id, 0xAA)};
    return notice(std::move(init));
}

// Works on a copy of the facts and leaves `n` as it was. Each finding takes the notice's risk and
// its own file name, so two kinds give f0 and f1.
GuardNotice withFindings(const GuardNotice& n, std::vector<FindingKind> kinds) {
    FindingFacts facts = n.facts;
    std::vector<RepoNoticeFinding> findings;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        RepoNoticeFinding f;
        f.kind = kinds[i];
        f.risk = n.risk;
        f.file = "f" + std::to_string(i);
        findings.push_back(std::move(f));
    }
    facts.repoFindings = std::move(findings);
    return host_notice::replacingFacts(n, std::move(facts));
}

// The guard is enabled in the settings before the host is built. The store is shared with the host
// so that a test can read its call count afterwards.
struct RepoBookkeeping : HostFixture {
    std::shared_ptr<ScriptedStateStore> saved = std::make_shared<ScriptedStateStore>();
    RepoBookkeeping() {
        settings->settings.enabled[GuardID::repo()] = true;
        build(parameters({std::make_shared<StubGuard>(GuardID::repo())}));
        on([this](GuardHost& h, GuardHostTestAccess) { h.attachStateStore(saved); });
    }
    // Own held copies of the project: the predecessors in the digest.
    static void holdOwn(GuardHost& h, GuardHostTestAccess a, std::vector<GuardNotice> notices) {
        // Adds to the digest without clearing it. Being in the digest is not enough to be a
        // predecessor: the notice must also be filed as the host's own, and the refresh has to
        // come after the filing.
        for (const GuardNotice& n : notices) {
            a.digest().push_back(n);
            h.fileOwn(n);
        }
        h.refreshRepoCopies();
    }
    static void dismiss(GuardHost& h, const GuardNotice& n, std::optional<std::string> stamp, Date since,
                        std::optional<std::vector<FindingKind>> kinds = {}) {
        // The tag is taken from the notice, which must have one, so that supersedeRepoNotice finds
        // the dismissal under the successor's own tag. Leaving out the stamp makes the dismissal
        // one that expires.
        h.storeDismissal(HostState::Dismissal{.tag = *h.dismissalTag(n), .guardID = GuardID::repo(), .kind = n.kind,
                                              .risk = RiskLevel::high, .since = since, .stamp = std::move(stamp),
                                              .kinds = std::move(kinds)});
    }
};

TEST_F(RepoBookkeeping, DroppingNoticesTakesTheirHoldsAndSavesOnlyWhenThereAreAny) {
    on([this](GuardHost& h, GuardHostTestAccess a) {
        EXPECT_TRUE(h.dropDigestNotices({}).empty());
        EXPECT_EQ(saved->calls, 0);
        const GuardNotice one = fullDisplay(1), two = fullDisplay(2);
        a.digest() = {one, two, fileNotice(3, "/f")};
        a.checkupHeld()[FindingKey{GuardID::repo(), project}] = uuid(1);
        a.heldEpoch() = {{uuid(1), 1}, {uuid(2), 1}};
        a.shownUnhandled().notices.insert_or_assign(uuid(2), two);
        // Asked for in the reverse of digest order, to show that the ids come back in the order of
        // the argument.
        EXPECT_EQ(h.dropDigestNotices({two, one}), (std::vector<Uuid>{uuid(2), uuid(1)}));
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(3)});
        EXPECT_TRUE(a.checkupHeld().empty());
        EXPECT_TRUE(a.heldEpoch().empty());
        EXPECT_TRUE(a.shownUnhandled().notices.empty());
        EXPECT_EQ(a.hostRemoved().size(), 2u);
        // Two notices dropped, one save.
        EXPECT_EQ(saved->calls, 1);
    });
}

TEST_F(RepoBookkeeping, RetiringARootLeavesForeignExcludedAndOtherNotices) {
    on([](GuardHost& h, GuardHostTestAccess a) {
        // Only 1 may go. 2 is listed as external, 3 is excluded by the caller, 4 has an external
        // provenance record, 5 belongs to another root, and 6 is a file notice that merely shares
        // the path.
        a.digest() = {fullDisplay(1), fullDisplay(2), fullDisplay(3), fullDisplay(4), fullDisplay(5, RiskLevel::high,
                      FindingKind::repoHiddenCode, url("/w/other", true)), fileNotice(6, "/w/app")};
        a.externalInDigest() = {uuid(2)};
        a.repoNoticeRetirement().provenance.insert_or_assign(
            uuid(4), RepoNoticePendingCopy(fullDisplay(4), RepoNoticePendingCopy::Source::held(NoticeLane::external())));
        EXPECT_EQ(h.retireRootDigestNotices(root, {uuid(3)}), std::vector<Uuid>{uuid(1)});
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(2), uuid(3), uuid(4), uuid(5), uuid(6)}));
    });
}

TEST_F(RepoBookkeeping, WithoutOwnHeldCopiesASuccessorChangesNothing) {
    on([this](GuardHost& h, GuardHostTestAccess a) {
        a.digest() = {fullDisplay(1)};
        // Marking the notice external before the refresh leaves the project without an own copy,
        // so there is no predecessor and the successor is refused.
        a.externalInDigest() = {uuid(1)};
        h.refreshRepoCopies();
        EXPECT_EQ(h.supersedeRepoNotice(root, fullDisplay(2), true), RepoSupersession{});
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(1)});
        EXPECT_EQ(saved->calls, 0);
    });
}

TEST_F(RepoBookkeeping, ACoveringDismissalLetsThePredecessorsGoOnlyWithCurrentRulesAndFewCoveredFindings) {
    using K = FindingKind;
    // The last row passes every condition; each of the others breaks one of them: the rules, the
    // limit of five findings, or the kinds covered.
    const struct {
        const char* name;
        bool rules;
        std::vector<K> findings;
        bool dropped;
    } cases[] = {
        {"rules not current", false, {K::repoHiddenCode}, false},
        {"six findings", true, std::vector<K>(6, K::repoHiddenCode), false},
        {"a finding of another kind", true, {K::repoHiddenCode, K::repoGitHook}, false},
        {"five covered findings", true, std::vector<K>(5, K::repoHiddenCode), true},
    };
    for (const auto& c : cases) {
        on([&](GuardHost& h, GuardHostTestAccess a) {
            a.digest().clear();
            a.dismissed().clear();
            // The predecessor's kind differs from the successor's on purpose. The dismissal below
            // is made from the successor, and if it covered the predecessor too, nothing would be
            // dropped even in the last row.
            holdOwn(h, a, {fullDisplay(1, RiskLevel::high, K::repoGitHook)});
            const GuardNotice successor = withFindings(fullDisplay(2), c.findings);
            dismiss(h, successor, std::nullopt, now());
            const RepoSupersession out = h.supersedeRepoNotice(root, successor, c.rules);
            if (c.dropped) {
                EXPECT_EQ(out, (RepoSupersession{{uuid(1)}, Disposition::dismissedOnly})) << c.name;
                EXPECT_TRUE(a.digest().empty()) << c.name;
            } else {
                EXPECT_EQ(out, RepoSupersession{}) << c.name;
                EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(1)}) << c.name;
            }
        });
    }
}

TEST_F(RepoBookkeeping, ASuccessorReplacesItsPredecessorsAndEndsTheDigest) {
    // The risk decides where the successor is recorded: high is held and not listed, medium is
    // listed and not held.
    const struct {
        const char* name;
        RiskLevel risk;
        bool held;
        bool listed;
    } cases[] = {{"high", RiskLevel::high, true, false}, {"medium", RiskLevel::medium, false, true}};
    for (const auto& c : cases) {
        on([&](GuardHost& h, GuardHostTestAccess a) {
            a.digest().clear();
            a.checkupHeld().clear();
            a.checkupListed().clear();
            a.heldEpoch().clear();
            // An epoch other than zero, so that the values read back below must have come from
            // here.
            a.offEpoch()[GuardID::repo()] = 4;
            const GuardNotice old = fullDisplay(1);
            holdOwn(h, a, {old});
            a.digest().push_back(fileNotice(3, "/f"));
            // The old notice starts both held and listed. In the medium row the hold must
            // therefore vanish without a new one under the same key.
            a.checkupHeld()[FindingKey{GuardID::repo(), project}] = uuid(1);
            a.checkupListed().insert(uuid(1));
            const GuardNotice successor = fullDisplay(2, c.risk);
            const RepoSupersession out = h.supersedeRepoNotice(root, successor, true);
            EXPECT_EQ(out, (RepoSupersession{{uuid(1)}, Disposition::replaced})) << c.name;
            // The file notice was second and moves up when 1 leaves; the successor goes to the
            // end.
            EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(3), uuid(2)})) << c.name;
            EXPECT_EQ(a.checkupHeld().contains(FindingKey{GuardID::repo(), project}), c.held) << c.name;
            EXPECT_EQ(a.heldEpoch().contains(uuid(2)), c.held) << c.name;
            if (c.held) {
                EXPECT_EQ(a.heldEpoch().at(uuid(2)), 4) << c.name;
            }
            EXPECT_EQ(a.checkupListed(), c.listed ? std::unordered_set<Uuid>{uuid(2)} : std::unordered_set<Uuid>{})
                << c.name;
            EXPECT_TRUE(a.hostRemoved().contains(uuid(1))) << c.name;
            EXPECT_EQ(a.listedEpoch().at(uuid(2)).epoch, 4) << c.name;
            EXPECT_EQ(a.noticeProvenance().ownership.at(uuid(2)).lane, NoticeLane::own()) << c.name;
        });
    }
}

TEST_F(RepoBookkeeping, AnOldUnstampedDismissalDoesNotCoverAndAStampedOneThatDoesNotCoverGoes) {
    on([](GuardHost& h, GuardHostTestAccess a) {
        holdOwn(h, a, {fullDisplay(1)});
        const GuardNotice successor = fullDisplay(2);
        // Seven days are 7 × 86,400 = 604,800 seconds, so this dismissal is one second too old. It
        // is ignored, and the successor is raised although its kind would be covered.
        dismiss(h, successor, std::nullopt, at(-604'801));
        EXPECT_EQ(h.supersedeRepoNotice(root, successor, true).disposition, Disposition::replaced);

        // Replacing erases only stamped dismissals, so the expired one is still stored and would
        // spoil the check for emptiness at the end.
        a.dismissed().clear();
        holdOwn(h, a, {fullDisplay(3)});
        const GuardNotice next = fullDisplay(4);
        // Recent, but age plays no part for a stamped dismissal. Its stamp does not match, so it
        // fails to cover the successor and is erased.
        dismiss(h, next, std::string("not this version"), at(-10));
        EXPECT_EQ(h.supersedeRepoNotice(root, next, true).disposition, Disposition::replaced);
        EXPECT_TRUE(a.dismissed().empty());
    });
}

TEST_F(RepoBookkeeping, ReconcilingAfterACheckupOfTheRepositoryGuard) {
    on([](GuardHost& h, GuardHostTestAccess a) {
        // Reconciling needs the guard to be on as well as enabled in the settings.
        a.states()[GuardID::repo()] = GuardState::on();
        const NoticeSubject other = NoticeSubject::project(url("/w/other", true));
        const NoticeSubject third = NoticeSubject::project(url("/w/third", true));
        holdOwn(h, a, {fullDisplay(1), fullDisplay(2, RiskLevel::high, FindingKind::repoHiddenCode, url("/w/other", true)),
                       fullDisplay(3, RiskLevel::high, FindingKind::repoHiddenCode, url("/w/third", true))});
        // /w/app: one successor replaces its copy. /w/other: nothing found,
        // its notice retires. /w/third: a notice the caller may not replace
        // leaves the root alone.
        h.reconcileCheckupRepoNotices({fullDisplay(4)}, {project, other, third}, {uuid(1), uuid(2)});
        // The roots are taken in text order. From 1, 2, 3 the first step removes 1 and appends 4,
        // giving 2, 3, 4; the second retires 2, leaving 3, 4.
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(3), uuid(4)}));
        EXPECT_TRUE(a.hostRemoved().contains(uuid(1)));
        EXPECT_TRUE(a.hostRemoved().contains(uuid(2)));
        // Switched off: nothing.
        a.states()[GuardID::repo()] = GuardState::off();
        // 3 is replaceable this time and nothing was found for its root, so a guard that is on
        // would retire it. The guard's state alone keeps it.
        h.reconcileCheckupRepoNotices({}, {third}, {uuid(3)});
        EXPECT_EQ(a.digest().size(), 2u);
    });
}

}  // namespace
}  // namespace tarnu
