/*
 * Checks how own notices enter the digest, fold into waiting ones and leave it again, reading and
 * presetting the host's state through the test access. Filing alone does not fold, so the folding
 * tests first file repository notices on one subject and then call foldIntoWaiting or, for the
 * restore case, foldWaitingRepoNotices. Besides the digest they watch what must follow it: the
 * held key with its epoch, the provenance and the record of notices the host removed. The last
 * group covers the purges of long-line and clipboard notices, the end of a clipboard listing, and
 * the held-notice snapshot.
 */
#include <gtest/gtest.h>

#include "core/guard-host/guard_host_test_support.h"
#include "core/guard-host/host_notice_helpers.h"

namespace tarnu {
namespace {

using namespace guard_host_test;

const NoticeSubject app = NoticeSubject::project(url("/Users/ann/src/app", true));

// Repository notices for the same subject, so that they meet in the folding code; key, time, risk
// and scope are what the tests vary.
GuardNotice repo(std::uint8_t id, const char* key, double secondsAfterT = 0, RiskLevel risk = RiskLevel::medium,
                 std::optional<CheckScope> scope = {}) {
    GuardNotice::Init init = base(id, GuardID::repo(), app);
    init.contentKey = key;
    init.createdAt = at(secondsAfterT);
    init.risk = risk;
    init.checkScope = scope;
    return notice(std::move(init));
}

// The findings of a notice share kind and risk and differ just by file, so the file names decide
// which notice lists more.
GuardNotice withFindings(GuardNotice n, std::vector<const char*> files) {
    FindingFacts facts = n.facts;
    std::vector<RepoNoticeFinding> findings;
    for (const char* f : files) {
        RepoNoticeFinding finding;
        finding.kind = FindingKind::other;
        finding.risk = n.risk;
        finding.file = f;
        findings.push_back(std::move(finding));
    }
    facts.repoFindings = std::move(findings);
    return host_notice::replacingFacts(n, std::move(facts));
}

using OwnFiling = HostFixture;

TEST_F(OwnFiling, ReplacesItsOwnEntryInPlaceAndLeavesExternalOnes) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        h.fileExternal(fileNotice(1, "/a"));
        h.fileOwn(fileNotice(1, "/a", 5));  // the external entry is no own entry
        h.fileOwn(fileNotice(2, "/b"));
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(1), uuid(1), uuid(2)}));
        // Both ids are listed so that the replacement of uuid(2) below can be seen to take off
        // just its own id.
        a.checkupListed() = {uuid(1), uuid(2)};
        h.fileOwn(fileNotice(2, "/b", 9));
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(1), uuid(1), uuid(2)}));
        EXPECT_EQ(a.digest()[2].createdAt, at(9));
        EXPECT_EQ(a.checkupListed(), std::unordered_set<Uuid>{uuid(1)});
        h.fileOwn(fileNotice(3, "/c"));  // appended: the listing stays
        EXPECT_EQ(a.checkupListed(), std::unordered_set<Uuid>{uuid(1)});
        EXPECT_TRUE(a.noticeProvenance().producers.contains(uuid(3)));
    });
}

TEST_F(OwnFiling, EndedClipboardListingChangesNothingAndOtherLanesDoNotRefresh) {
    settings->settings.enabled[GuardID::clipboard()] = false;
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        // The disabled guard is not enough: with an epoch of 0 the listing does not count as ended
        // and the notice would be filed.
        a.offEpoch()[GuardID::clipboard()] = 1;
        h.fileOwn(notice(base(1, GuardID::clipboard(), NoticeSubject::clipboard())));
        EXPECT_TRUE(a.digest().empty());
        EXPECT_TRUE(a.noticeProvenance().ownership.empty());
        h.fileOwn(fileNotice(2, "/b"));
        h.refreshDigestCopy(fileNotice(2, "/b", 7), NoticeLane::external());
        h.refreshDigestCopy(fileNotice(2, "/b", 7), NoticeLane::community(pack("public", "c.a")));
        EXPECT_EQ(a.digest()[0].createdAt, at(0));
        h.refreshDigestCopy(fileNotice(2, "/b", 7), NoticeLane::own());
        EXPECT_EQ(a.digest()[0].createdAt, at(7));
        h.refreshDigestCopy(fileNotice(3, "/c"), NoticeLane::own());  // not filed: nothing
        EXPECT_EQ(a.digest().size(), 1u);
    });
}

TEST_F(OwnFiling, DisplacedRepositoryNoticeLeavesTheShownListOnlyWhenItMatches) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        GuardNotice shown = repo(1, "k");
        // The shown entry goes just when its occurrence matches, so the copies made below inherit
        // this one and differ in a single field each.
        shown.occurrence = GuardNoticeOccurrence::issue();
        a.shownUnhandled().notices.insert_or_assign(shown.id, shown);
        const GuardNotice by = repo(2, "k2");
        GuardNotice otherScope = shown;
        otherScope.checkScope = CheckScope::openTime;
        h.dropDisplacedShown(otherScope, by);
        GuardNotice otherGuard = shown;
        otherGuard.guardID = GuardID::downloads();
        h.dropDisplacedShown(otherGuard, by);
        h.dropDisplacedShown(shown, shown);  // the same id
        EXPECT_TRUE(a.shownUnhandled().notices.contains(uuid(1)));
        h.dropDisplacedShown(shown, by);
        EXPECT_FALSE(a.shownUnhandled().notices.contains(uuid(1)));
    });
}

using Folding = HostFixture;

TEST_F(Folding, NeverForNoKeyPacksOrItsOwnID) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        h.fileOwn(repo(1, "k"));
        GuardNotice keyless = repo(2, "k");
        keyless.contentKey.reset();
        EXPECT_FALSE(h.foldIntoWaiting(keyless));
        EXPECT_FALSE(h.foldIntoWaiting(repo(1, "k")));  // the same id is no match
        GuardNotice plugin = repo(3, "k");
        plugin.guardID = GuardID{"plugin.public.c.a"};
        EXPECT_FALSE(h.foldIntoWaiting(plugin));
        // Marks the waiting notice as external; the same guard, subject and key would otherwise
        // match.
        a.externalInDigest().insert(uuid(1));
        EXPECT_FALSE(h.foldIntoWaiting(repo(4, "k")));  // an external entry is never folded
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(1)});
    });
}

TEST_F(Folding, AbsorbingMatchesOnlyDropTheNewNotice) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        h.fileOwn(repo(1, "k1", 0, RiskLevel::high));
        // A scoped copy that the full waiting notice covers.
        EXPECT_TRUE(h.foldIntoWaiting(repo(2, "k2", 5, RiskLevel::medium, CheckScope::openTime)));
        // The call returned true although uuid(2) was not filed: absorbed means done, and since no
        // waiting notice left, none is recorded as removed.
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(1)});
        EXPECT_TRUE(a.hostRemoved().empty());
    });
}

TEST_F(Folding, ReplacesAtTheMatchingScopeAndHandsTheHeldKeyOn) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        // The scoped notice is the first match, so this order shows that the place is chosen by
        // scope and not by position.
        h.fileOwn(repo(1, "k", 0, RiskLevel::medium, CheckScope::openTime));
        h.fileOwn(fileNotice(9, "/x"));
        h.fileOwn(repo(2, "k"));
        // The held id is that of the scoped notice, whose place is not the one taken over; the key
        // must still pass to uuid(7).
        a.checkupHeld()[FindingKey{GuardID::repo(), app}] = uuid(1);
        a.heldEpoch()[uuid(1)] = 0;
        // The new holder gets this current epoch, so 3 is expected and not the 0 stored for
        // uuid(1).
        a.offEpoch()[GuardID::repo()] = 3;
        EXPECT_TRUE(h.foldIntoWaiting(repo(7, "k", 10)));
        // The full notice takes the full one's place; the scoped one leaves.
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(9), uuid(7)}));
        EXPECT_EQ(a.checkupHeld().at(FindingKey{GuardID::repo(), app}), uuid(7));
        EXPECT_EQ(a.heldEpoch(), (std::unordered_map<Uuid, std::int64_t>{{uuid(7), 3}}));
        EXPECT_TRUE(a.hostRemoved().contains(uuid(1)));
        EXPECT_TRUE(a.hostRemoved().contains(uuid(2)));
        EXPECT_EQ(a.noticeProvenance().ownership.at(uuid(7)).lane, NoticeLane::own());
    });
}

TEST_F(Folding, AtRestoreTheNewestThatListsEveryFindingSurvives) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        h.fileOwn(withFindings(repo(1, "k", 0), {"a"}));
        h.fileOwn(withFindings(repo(2, "k", 10), {"a", "b"}));
        h.fileOwn(withFindings(repo(3, "k", 20), {"a", "b"}));
        a.checkupHeld()[FindingKey{GuardID::repo(), app}] = uuid(1);
        // uuid(3) has no epoch of its own, so it inherits this 4; the restore fold does not take
        // the current epoch as foldIntoWaiting does.
        a.heldEpoch()[uuid(1)] = 4;
        // Taken newest first, uuid(3) is kept, and its findings a and b cover those of both older
        // notices.
        h.foldWaitingRepoNotices();
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(3)});
        EXPECT_EQ(a.checkupHeld().at(FindingKey{GuardID::repo(), app}), uuid(3));
        EXPECT_EQ(a.heldEpoch(), (std::unordered_map<Uuid, std::int64_t>{{uuid(3), 4}}));
        EXPECT_EQ(a.hostRemoved().size(), 2u);
    });
}

TEST_F(Folding, AtRestoreANewerLowerRiskNoticeSupersedesNothing) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        h.fileOwn(withFindings(repo(1, "k", 0, RiskLevel::high), {"a"}));
        // The newer notice lists the same finding but at a lower risk, and replacing would hide
        // the high one, so both stay.
        h.fileOwn(withFindings(repo(2, "k", 10, RiskLevel::low), {"a"}));
        h.foldWaitingRepoNotices();
        EXPECT_EQ(a.digest().size(), 2u);
        EXPECT_TRUE(a.hostRemoved().empty());
    });
}

TEST_F(Folding, HostRemovalsAreRecordedAndForgottenByGuard) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        GuardNotice shown = fileNotice(1, "/a");
        shown.occurrence = GuardNoticeOccurrence::issue();
        a.shownUnhandled().notices.insert_or_assign(shown.id, shown);
        h.recordHostRemoved({shown});
        EXPECT_FALSE(a.shownUnhandled().notices.contains(uuid(1)));
        EXPECT_TRUE(a.hostRemoved().contains(uuid(1)));
        h.forgetHostRemoved({fileNotice(1, "/a", 0, GuardID::seeds())});  // another guard: kept
        EXPECT_TRUE(a.hostRemoved().contains(uuid(1)));
        // The subject differs, but id and guard are what is compared.
        h.forgetHostRemoved({fileNotice(1, "/b")});
        EXPECT_FALSE(a.hostRemoved().contains(uuid(1)));
    });
}

// ---- Purges and the held-notice snapshot ------------------------------------------

GuardNotice longLine(std::uint8_t id, std::vector<const char*> findingRules, bool findings = true) {
    GuardNotice::Init init = base(id, GuardID::repo(), app);
    RepoFindingEvidence evidence;
    evidence.ruleID = "L5/long-line";
    init.facts.repoEvidence = evidence;
    // With findings false the list stays unset, which is not the same as a list without entries;
    // the notice's own evidence names the long-line rule either way.
    if (findings) {
        std::vector<RepoNoticeFinding> list;
        for (const char* rule : findingRules) {
            RepoNoticeFinding f;
            RepoFindingEvidence e;
            e.ruleID = rule;
            f.evidence = e;
            list.push_back(std::move(f));
        }
        init.facts.repoFindings = std::move(list);
    }
    return notice(std::move(init));
}

using Purges = HostFixture;

TEST_F(Purges, LongLineRowsLeaveUnlessAFindingNamesAnotherRule) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        h.fileOwn(longLine(1, {}, false));
        // One finding under another rule is enough to keep the whole notice.
        h.fileOwn(longLine(2, {"L5/long-line", "L2/postinstall"}));
        h.fileExternal(longLine(3, {"L5/long-line"}));
        a.checkupHeld()[FindingKey{GuardID::repo(), app}] = uuid(1);
        // Counts the own uuid(1) and the external uuid(3); the purge does not stop at the own
        // lane.
        EXPECT_EQ(h.retireLongLineRepoRows(), 2);
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(2)});
        EXPECT_TRUE(a.externalInDigest().empty());
        EXPECT_TRUE(a.checkupHeld().empty());
        EXPECT_TRUE(a.hostRemoved().contains(uuid(1)));
        EXPECT_EQ(h.retireLongLineRepoRows(), 0);
    });
}

TEST_F(Purges, ClipboardWithdrawalKeepsCommunityNotices) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        h.fileOwn(notice(base(1, GuardID::clipboard(), NoticeSubject::clipboard())));
        // Its subject is the clipboard too, but it sits in the community lane and so outlasts the
        // withdrawal.
        h.fileCommunity(notice(base(2, GuardID{"plugin.public.c.a"}, NoticeSubject::clipboard())),
                        pack("public", "c.a"));
        h.fileOwn(fileNotice(3, "/a"));
        a.checkupListed() = {uuid(1), uuid(3)};
        EXPECT_TRUE(h.withdrawClipboardNotices());
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(2), uuid(3)}));
        EXPECT_EQ(a.checkupListed(), std::unordered_set<Uuid>{uuid(3)});
        EXPECT_FALSE(h.withdrawClipboardNotices());
    });
}

TEST_F(Purges, StaleClipboardNoticeOnlyAfterASwitchOff) {
    settings->settings.enabled[GuardID::clipboard()] = true;
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        const GuardNotice n = notice(base(1, GuardID::clipboard(), NoticeSubject::clipboard()));
        // A record exists, but not one of the clipboard guard, so it cannot end the listing once
        // the epoch is 1.
        a.listedEpoch()[n.id] = {};
        EXPECT_FALSE(h.clipboardListingEnded(n));  // never switched off
        a.offEpoch()[GuardID::clipboard()] = 1;
        EXPECT_FALSE(h.clipboardListingEnded(n));  // no listing of the clipboard guard
        h.fileOwn(n);
        // With the guard on, a missing record also means not ended; the switch-off below settles
        // it whatever was listed.
        a.listedEpoch().clear();
        EXPECT_FALSE(h.clipboardListingEnded(n));
        a.settings().enabled[GuardID::clipboard()] = false;
        EXPECT_TRUE(h.clipboardListingEnded(n));
        // The guard is another one, but a clipboard subject is enough to fall under the rule.
        EXPECT_TRUE(h.clipboardListingEnded(notice(base(2, GuardID::downloads(), NoticeSubject::clipboard()))));
        EXPECT_FALSE(h.clipboardListingEnded(fileNotice(3, "/a")));
    });
}

TEST_F(Purges, SnapshotCountsOmittedHoldsOfTheLastDayAndRestoredIDsItShows) {
    build();
    on([this](GuardHost& h, GuardHostTestAccess a) {
        clock.advance(tarnu::seconds(100'000));
        const Date now = this->now();
        // A record exactly one day old still counts and one a second older does not, so the
        // snapshot says 3 and not 8.
        a.setOmittedHolds({{uuid(1), OmittedHold{.at = now - std::chrono::seconds(86'400), .holds = 3}},
                           {uuid(2), OmittedHold{.at = now - std::chrono::seconds(86'401), .holds = 5}}});
        h.fileOwn(fileNotice(4, "/a", 100'000));
        // uuid(5) is not in the digest, so the snapshot leaves it out of both restored sets.
        a.restoredCheckupIDs() = {uuid(4), uuid(5)};
        a.restoredActionIDs() = {uuid(5)};
        const GuardHeldSnapshot snapshot = h.heldNoticeSnapshot();
        EXPECT_EQ(snapshot.omittedHeldPastes, 3);
        EXPECT_EQ(snapshot.restoredCheckupIDs, std::unordered_set<Uuid>{uuid(4)});
        EXPECT_TRUE(snapshot.restoredActionIDs.empty());
        EXPECT_EQ(ids(snapshot.notices()), std::vector<Uuid>{uuid(4)});
        // One notice waits; the three omitted holds are not added.
        EXPECT_EQ(h.deferredCount(), 1);
    });
}

}  // namespace
}  // namespace tarnu
