/*
 * Tests what a host does with the results of a checkup: which dismissals survive, which high
 * notices are held in the digest, which waiting notices are retired and which low and medium
 * findings are listed. The first test runs the rescope function over a table; the others build a
 * host, call its methods inside isolated steps and read the digest, holds, epochs and dismissals.
 * A recurring rule is that silence about a subject counts only if the checkup looked at it. The
 * optional read set expresses this, with std::nullopt meaning no limit.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/guard_host_test_support.h"
#include "ledger/key_labels.h"

namespace tarnu {

// What these tests reach beyond `GuardHostTestAccess`.
struct AfterCheckupTestAccess {
    GuardHost& h;
    auto& repoFullDisplayRefresh() { return h.repoFullDisplayRefresh_; }
};

namespace {

using namespace guard_host_test;
using Dismissal = HostState::Dismissal;

// ---- The re-scope of one dismissal ----------------------------------------------

constexpr FindingKind A = FindingKind::typeMismatch;
constexpr FindingKind B = FindingKind::unsigned_;    // "unsigned"
constexpr FindingKind C = FindingKind::adhocSigned;  // "adhocSigned": before B by raw text, after it as a case

// The fixed tag t is the one scope() reports kinds under. Tests with a host replace tag and guard
// before storing the dismissal.
Dismissal dismissal(FindingKind kind, std::optional<std::vector<FindingKind>> kinds = {},
                    std::optional<std::string> stamp = {}, GuardID guard = GuardID::downloads()) {
    return Dismissal{.tag = "t", .guardID = std::move(guard), .kind = kind, .risk = RiskLevel::high,
                     .stamp = std::move(stamp), .kinds = std::move(kinds)};
}

// Without reported kinds the map gets no entry for t rather than an empty set, while the guard
// stays in scope; the missing entry means that nothing was reported.
after_checkup::Scope scope(std::vector<FindingKind> reported) {
    after_checkup::Scope s{.guards = {GuardID::downloads()}};
    if (!reported.empty()) s.kinds["t"] = after_checkup::Kinds(reported.begin(), reported.end());
    return s;
}

// A dismissal is narrowed to the kinds still reported for its tag and dropped when none is left.
// Of A, B and C with B and C reported, {C, B} stays and kind becomes C, because adhocSigned sorts
// before unsigned as text. A single remaining kind is stored in kind alone, so {A, B} with B
// reported becomes a plain B. A stamped dismissal is not narrowed: it stays whole while a kind is
// reported for its tag or an extra tag names it.
TEST(CheckupRescope, NarrowsDropsAndLeavesAlone) {
    struct Case {
        const char* name;
        Dismissal given;
        after_checkup::Scope scope;
        std::optional<Dismissal> expected;
    };
    Dismissal projectStop = dismissal(A);
    projectStop.content = std::string(KeyLabels::projectStopMarker) + "x:3";
    // kept, unread, read and extra report no kind, so one set decides each case. A kept tag, or a
    // read set without t, protects the dismissal; a read set with t does not.
    after_checkup::Scope kept = scope({});
    kept.keptTags = {"t"};
    after_checkup::Scope unread = scope({});
    unread.readTags = std::unordered_set<std::string>{"other"};
    after_checkup::Scope read = scope({});
    read.readTags = std::unordered_set<std::string>{"t"};
    after_checkup::Scope extra = scope({});
    extra.extraTags = {"t"};
    // B is reported for t and A for another subject's tag, u. That A must not save the dismissal
    // of A under t.
    after_checkup::Scope otherKinds = scope({B});
    otherKinds.kinds["u"] = {A};
    const Case cases[] = {
        {"two of three reported: smallest by raw text", dismissal(A, std::vector{A, B, C}), scope({B, C}),
         dismissal(C, std::vector{C, B})},
        {"its own kind reported: unchanged", dismissal(A), scope({A}), dismissal(A)},
        {"own kind kept with the others", dismissal(A, std::vector{C, A, B}), scope({A, B}),
         dismissal(A, std::vector{A, B})},
        {"one further kind left alone", dismissal(A, std::vector{A, B}), scope({B}), dismissal(B)},
        {"nothing reported: dropped", dismissal(A, std::vector{A, B}), scope({}), std::nullopt},
        {"only kinds it does not cover: dropped", dismissal(A), otherKinds, std::nullopt},
        {"kept subject", dismissal(A), kept, dismissal(A)},
        {"subject outside what was read", dismissal(A), unread, dismissal(A)},
        {"subject read, nothing reported", dismissal(A), read, std::nullopt},
        {"project stop", projectStop, scope({}), projectStop},
        {"another guard", dismissal(A, {}, {}, GuardID::extensions()), scope({}),
         dismissal(A, {}, {}, GuardID::extensions())},
        {"stamped, a kind reported", dismissal(A, {}, "s"), scope({B}), dismissal(A, {}, "s")},
        {"stamped, named by a fresh tag", dismissal(A, {}, "s"), extra, dismissal(A, {}, "s")},
        {"stamped, nothing names it", dismissal(A, {}, "s"), scope({}), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(after_checkup::rescoped(c.given, c.scope), c.expected) << c.name;
}

// ---- The host's checkup bookkeeping ---------------------------------------------

NoticeSubject fileSubject(const char* path) { return NoticeSubject::file(url(path)); }

GuardNotice finding(std::uint8_t id, const char* path, RiskLevel risk, FindingKind kind = FindingKind::other,
                    GuardID guard = GuardID::downloads()) {
    GuardNotice::Init init = base(id, std::move(guard), fileSubject(path));
    init.risk = risk;
    init.kind = kind;
    return notice(std::move(init));
}

const FileURL appRoot = url("/w/app", true);

// A repository notice of the whole project that offers to trust it.
GuardNotice fullDisplay(std::uint8_t id, RiskLevel risk = RiskLevel::high, const FileURL& root = appRoot) {
    GuardNotice::Init init = base(id, GuardID::repo(), NoticeSubject::project(root));
    init.risk = risk;
    init.actions = {GuardAction::trustProject};
    init.occurrence = GuardNoticeOccurrence{uuid(id, 0xAA)};
    return notice(std::move(init));
}

struct AfterCheckup : HostFixture {
    std::shared_ptr<StubGuard> repo = std::make_shared<StubGuard>(GuardID::repo());
    AfterCheckup() {
        settings->settings.enabled[GuardID::repo()] = true;
        build(parameters({repo}));
    }
    // Tags depend on the host's key, so a test cannot write one down; asking the host keeps stored
    // entries and expectations in step.
    static std::string tagOf(GuardHost& h, const GuardID& guard, const NoticeSubject& subject) {
        return h.subjectTags(guard, {subject}).front();
    }
    static void store(GuardHost& h, Dismissal d, const GuardID& guard, const NoticeSubject& subject) {
        d.tag = tagOf(h, guard, subject);
        d.guardID = guard;
        h.storeDismissal(std::move(d));
    }
};

// Each of the four dismissals of kind A meets a fresh finding of kind A, yet one survives. A clean
// finding, a clipboard finding and a path-column omission do not count as still reported; the low
// downloads finding does.
TEST_F(AfterCheckup, RescopeCountsOnlyFindingsThatStillSilenceSomething) {
    on([](GuardHost& h, GuardHostTestAccess a) {
        const GuardID clip = GuardID::clipboard();
        const NoticeSubject session = NoticeSubject::pathColumnOmission(omission("/Users/ann/L", 7, false));
        store(h, dismissal(A), GuardID::downloads(), fileSubject("/low"));
        store(h, dismissal(A), GuardID::downloads(), fileSubject("/clean"));
        store(h, dismissal(A), clip, fileSubject("/c"));
        store(h, dismissal(A), GuardID::downloads(), session);
        // Low risk and kind A, just like the finding that counts, so the subject must be what
        // disqualifies this one.
        GuardNotice::Init init = base(4, GuardID::downloads(), session);
        init.risk = RiskLevel::low;
        init.kind = A;
        const GuardNotice sessionLow = notice(std::move(init));
        const std::vector<GuardNotice> fresh = {finding(1, "/low", RiskLevel::low, A),
                                                finding(2, "/clean", RiskLevel::clean, A),
                                                finding(3, "/c", RiskLevel::medium, A, clip), sessionLow};
        // With no guards nothing changes.
        h.rescopeDismissals(fresh, {}, {}, std::nullopt);
        EXPECT_EQ(a.dismissed().size(), 4u);
        h.rescopeDismissals(fresh, {GuardID::downloads(), clip}, {}, std::nullopt);
        EXPECT_TRUE(a.dismissed().contains(tagOf(h, GuardID::downloads(), fileSubject("/low"))));
        EXPECT_EQ(a.dismissed().size(), 1u);
    });
}

// The first pass read /read and /kept and reports nothing: /read goes, /kept is protected and the
// other two lie outside what was read, leaving three. The second pass has no such limits, so just
// the stamped dismissal named by a fresh notice stays. The third names nothing and empties the
// set.
TEST_F(AfterCheckup, RescopeKeepsKeptAndUnreadSubjectsAndStampedOnesAFreshTagNames) {
    on([](GuardHost& h, GuardHostTestAccess a) {
        const GuardID d = GuardID::downloads();
        store(h, dismissal(A), d, fileSubject("/kept"));
        store(h, dismissal(A), d, fileSubject("/unread"));
        store(h, dismissal(A), d, fileSubject("/read"));
        // A stamped dismissal under the finding tag of a fresh notice.
        const GuardNotice again = finding(1, "/stamped", RiskLevel::low, B);
        // The stamped dismissal has kind A and the fresh notice kind B, so the shared tag saves
        // it, not the kind. store() is bypassed because it would put the subject's tag here.
        Dismissal stamped = dismissal(A, {}, "s");
        stamped.tag = *h.dismissalTag(again);
        stamped.guardID = d;
        h.storeDismissal(stamped);
        h.rescopeDismissals({}, {d}, {fileSubject("/kept")},
                            std::unordered_set<NoticeSubject>{fileSubject("/read"), fileSubject("/kept")});
        EXPECT_EQ(a.dismissed().size(), 3u);  // the read one went; the stamped one is outside what was read
        EXPECT_FALSE(a.dismissed().contains(tagOf(h, d, fileSubject("/read"))));
        h.rescopeDismissals({again}, {d}, {}, std::nullopt);
        EXPECT_TRUE(a.dismissed().contains(stamped.tag));
        EXPECT_EQ(a.dismissed().size(), 1u);
        h.rescopeDismissals({}, {d}, {}, std::nullopt);
        EXPECT_TRUE(a.dismissed().empty());
    });
}

// With no guard checked, the call may add a hold but not release or rescope anything: uuid(1) and
// the dismissal of /quiet stay although neither is reported.
TEST_F(AfterCheckup, AnEmptyGuardSetOnlyHoldsAnUndismissedHighNotice) {
    on([](GuardHost& h, GuardHostTestAccess a) {
        const GuardNotice old = finding(1, "/old", RiskLevel::high);
        h.reconcileCheckup({old}, {GuardID::downloads()}, {}, std::nullopt);
        store(h, dismissal(A), GuardID::downloads(), fileSubject("/quiet"));
        // Raised between the two holds to show that a hold takes the epoch of its own time:
        // uuid(2) records 3 while uuid(1) keeps 0.
        a.offEpoch()[GuardID::downloads()] = 3;
        const GuardNotice high = finding(2, "/new", RiskLevel::high);
        const auto out = h.reconcileCheckup({high}, {}, {}, std::nullopt);
        EXPECT_EQ(out, CheckupReconciliation{});
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(1), uuid(2)}));
        EXPECT_EQ(a.checkupHeld().size(), 2u);
        EXPECT_EQ(a.heldEpoch().at(uuid(2)), 3);
        EXPECT_EQ(a.heldEpoch().at(uuid(1)), 0);
        EXPECT_EQ(a.dismissed().size(), 1u);
        // Held already: not again.
        h.reconcileCheckup({high}, {}, {}, std::nullopt);
        EXPECT_EQ(a.digest().size(), 2u);
    });
}

// A hold is released when its guard was checked, its subject is not kept and no fresh notice
// reports it. Here /a is kept, so /b alone leaves the digest.
TEST_F(AfterCheckup, HoldsNoLongerReportedLeaveButKeptOnesStay) {
    on([](GuardHost& h, GuardHostTestAccess a) {
        h.reconcileCheckup({finding(1, "/a", RiskLevel::high), finding(2, "/b", RiskLevel::high)},
                           {GuardID::downloads()}, {}, std::nullopt);
        ASSERT_EQ(a.checkupHeld().size(), 2u);
        // Another guard's checkup touches neither.
        h.reconcileCheckup({}, {GuardID::extensions()}, {}, std::nullopt);
        EXPECT_EQ(a.checkupHeld().size(), 2u);
        h.reconcileCheckup({}, {GuardID::downloads()}, {fileSubject("/a")}, std::nullopt);
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(1)});
        EXPECT_EQ(a.checkupHeld().size(), 1u);
        EXPECT_TRUE(a.hostRemoved().contains(uuid(2)));
        EXPECT_TRUE(a.heldEpoch().contains(uuid(2)));  // a release leaves the epoch
    });
}

// A guard and subject share one hold. On /x the dismissal covers kind A, so uuid(2) of kind B wins
// although it comes later; on /y neither is dismissed and the earlier uuid(3) stays.
TEST_F(AfterCheckup, OfTwoHighNoticesOfAKeyTheUndismissedWinsElseTheEarlier) {
    on([](GuardHost& h, GuardHostTestAccess a) {
        Dismissal onlyA = dismissal(A);
        store(h, onlyA, GuardID::downloads(), fileSubject("/x"));
        h.reconcileCheckup({finding(1, "/x", RiskLevel::high, A), finding(2, "/x", RiskLevel::high, B),
                            finding(3, "/y", RiskLevel::high, A), finding(4, "/y", RiskLevel::high, B)},
                           {}, {}, std::nullopt);
        const std::vector<Uuid> held = ids(a.digest());
        EXPECT_EQ(std::unordered_set<Uuid>(held.begin(), held.end()), (std::unordered_set<Uuid>{uuid(2), uuid(3)}));
    });
}

// The order of the fresh notices need not be the order of their tags, so the expectation is sorted
// by the tags this host computes.
TEST_F(AfterCheckup, HeldNoticesAreAppendedInTheOrderOfTheirTags) {
    on([](GuardHost& h, GuardHostTestAccess a) {
        std::vector<GuardNotice> fresh;
        const char* paths[] = {"/p0", "/p1", "/p2", "/p3", "/p4", "/p5"};
        std::vector<std::pair<std::string, Uuid>> expected;
        for (std::uint8_t i = 0; i < 6; ++i) {
            fresh.push_back(finding(i + 1, paths[i], RiskLevel::high));
            expected.emplace_back(tagOf(h, GuardID::downloads(), fileSubject(paths[i])), uuid(i + 1));
        }
        std::sort(expected.begin(), expected.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        h.reconcileCheckup(fresh, {GuardID::downloads()}, {}, std::nullopt);
        std::vector<Uuid> order;
        for (const auto& [tag, id] : expected) order.push_back(id);
        EXPECT_EQ(ids(a.digest()), order);
    });
}

// Holds are keyed by guard and subject, not by kind, so uuid(2) of kind B replaces uuid(1) of kind
// A.
TEST_F(AfterCheckup, ANewHighNoticeTakesTheHoldOfItsKey) {
    on([](GuardHost& h, GuardHostTestAccess a) {
        h.reconcileCheckup({finding(1, "/a", RiskLevel::high, A)}, {GuardID::downloads()}, {}, std::nullopt);
        h.reconcileCheckup({finding(2, "/a", RiskLevel::high, B)}, {GuardID::downloads()}, {}, std::nullopt);
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(2)});
        EXPECT_EQ(a.checkupHeld().at(FindingKey{GuardID::downloads(), fileSubject("/a")}), uuid(2));
        // A live listed equal is passed over; an unlisted one of the same
        // kind and risk makes the new notice redundant and ends the hold.
        a.digest().push_back(finding(3, "/a", RiskLevel::high, A));
        h.reconcileCheckup({finding(4, "/a", RiskLevel::high, A)}, {GuardID::downloads()}, {}, std::nullopt);
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(3)});
        EXPECT_TRUE(a.checkupHeld().empty());
    });
}

struct RepoRefresh : AfterCheckup {
    // A checkup of the repository guard under way, with an own full-display
    // predecessor of the project in the digest.
    void prepare(GuardHost& h, GuardHostTestAccess a, const GuardNotice& predecessor) {
        a.states()[GuardID::repo()] = GuardState::on();
        h.fileOwn(predecessor);
        a.digest().push_back(predecessor);
        h.refreshRepoCopies();
        // Set before the retirement is passed on, because the refresh below is made for this same
        // call, uuid(99).
        a.repoNoticeRetirement().call = uuid(99);
        AfterCheckupTestAccess{h}.repoFullDisplayRefresh() =
            RepoFullDisplayRefresh(uuid(99), a.repoNoticeRetirement(), {});
    }
};

// The checkup read the project, so uuid(2) takes over the digest place of uuid(1) and the hold of
// the project. The project is returned in refreshProjects, while refreshedIDs stays empty because
// this successor is already placed.
TEST_F(RepoRefresh, ASuccessorOfAProjectReadIsAdoptedInPlaceOfItsPredecessor) {
    on([this](GuardHost& h, GuardHostTestAccess a) {
        prepare(h, a, fullDisplay(1));
        const NoticeSubject project = NoticeSubject::project(appRoot);
        const auto out = h.reconcileCheckup({fullDisplay(2)}, {GuardID::repo()}, {},
                                            std::unordered_set<NoticeSubject>{project});
        EXPECT_EQ(out.refreshProjects, std::unordered_set<NoticeSubject>{project});
        EXPECT_TRUE(out.refreshedIDs.empty());
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(2)});
        EXPECT_TRUE(a.hostRemoved().contains(uuid(1)));
        EXPECT_EQ(a.checkupHeld().at(FindingKey{GuardID::repo(), project}), uuid(2));
    });
}

// The project is not in the read set, so the predecessor keeps its row in both cases. The medium
// successor is returned in refreshedIDs; the high one is not, as listing takes low and medium
// findings.
TEST_F(RepoRefresh, ASuccessorOutsideWhatWasReadIsNotAdoptedAndComesBackWhenListable) {
    const struct {
        const char* name;
        RiskLevel risk;
        bool listed;
    } cases[] = {{"medium", RiskLevel::medium, true}, {"high", RiskLevel::high, false}};
    for (const auto& c : cases) {
        on([&](GuardHost& h, GuardHostTestAccess a) {
            a.digest().clear();
            prepare(h, a, fullDisplay(1, c.risk));
            const std::optional<std::unordered_set<NoticeSubject>> elsewhere =
                std::unordered_set<NoticeSubject>{fileSubject("/elsewhere")};
            const auto out = h.reconcileCheckup({fullDisplay(2, c.risk)}, {GuardID::repo()}, {}, elsewhere);
            EXPECT_EQ(out.refreshedIDs.contains(uuid(2)), c.listed) << c.name;
            EXPECT_EQ(a.digest().front().id, uuid(1)) << c.name;
        });
    }
}

// The project was read, so adoption would be possible. The dismissal stored for its subject
// prevents it, and the successor is not returned in refreshedIDs either.
TEST_F(RepoRefresh, AnyDismissalOfTheKeyPassesTheReplacementOver) {
    on([this](GuardHost& h, GuardHostTestAccess a) {
        prepare(h, a, fullDisplay(1, RiskLevel::medium));
        const NoticeSubject project = NoticeSubject::project(appRoot);
        store(h, dismissal(FindingKind::repoHiddenCode), GuardID::repo(), project);
        const auto out = h.reconcileCheckup({fullDisplay(2, RiskLevel::medium)}, {GuardID::repo()}, {},
                                            std::unordered_set<NoticeSubject>{project});
        EXPECT_TRUE(out.refreshedIDs.empty());
        EXPECT_EQ(a.digest().front().id, uuid(1));
    });
}

// ---- Retiring superseded notices ------------------------------------------------

TEST_F(AfterCheckup, RetiringSupersededWaitingNotices) {
    // A waiting notice is retired when it is covered, eligible, not clean, not presented, not
    // itself fresh, and no fresh notice of its guard is as high. So 1 goes, as /low-only is now
    // merely low, 4 because nothing reports it, and 7 because its fresh notice comes from another
    // guard. The rest each fail one condition: 2 is high again, 3 is clean, 5 was shown, 6 is
    // fresh, 8 is not eligible and 9 is not covered.
    on([](GuardHost& h, GuardHostTestAccess a) {
        const GuardID d = GuardID::downloads();
        a.digest() = {finding(1, "/low-only", RiskLevel::high), finding(2, "/high-again", RiskLevel::high),
                      finding(3, "/clean", RiskLevel::clean),   finding(4, "/nothing", RiskLevel::low),
                      finding(5, "/shown", RiskLevel::high),    finding(6, "/fresh", RiskLevel::high),
                      finding(7, "/other-held", RiskLevel::high), finding(8, "/not-eligible", RiskLevel::high),
                      finding(9, "/uncovered", RiskLevel::high)};
        host_records::appendRecent(uuid(5), a.presentedExternal());
        a.checkupHeld()[FindingKey{d, fileSubject("/low-only")}] = uuid(1);
        // This hold names uuid(70), not the waiting uuid(7). Retiring 7 may remove a hold only
        // under its own ID, or another notice would lose its place.
        a.checkupHeld()[FindingKey{d, fileSubject("/other-held")}] = uuid(70);
        a.heldEpoch() = {{uuid(1), 1}, {uuid(7), 1}};
        const std::unordered_set<NoticeSubject> covered = {
            fileSubject("/low-only"), fileSubject("/high-again"), fileSubject("/clean"), fileSubject("/nothing"),
            fileSubject("/shown"),    fileSubject("/fresh"),      fileSubject("/other-held"),
            fileSubject("/not-eligible")};
        std::unordered_set<Uuid> eligible;
        for (std::uint8_t i = 1; i <= 9; ++i)
            if (i != 8) eligible.insert(uuid(i));
        // An empty cover changes nothing.
        h.retireSuperseded({}, {}, d, eligible);
        EXPECT_EQ(a.digest().size(), 9u);
        const std::vector<GuardNotice> fresh = {finding(21, "/low-only", RiskLevel::low),
                                                finding(22, "/high-again", RiskLevel::high),
                                                finding(6, "/fresh", RiskLevel::low),
                                                finding(23, "/other-held", RiskLevel::high, A, GuardID::extensions())};
        h.retireSuperseded(fresh, covered, d, eligible);
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(2), uuid(3), uuid(5), uuid(6), uuid(8), uuid(9)}));
        EXPECT_TRUE(a.hostRemoved().contains(uuid(1)));
        EXPECT_TRUE(a.hostRemoved().contains(uuid(4)));
        EXPECT_TRUE(a.hostRemoved().contains(uuid(7)));
        EXPECT_EQ(a.checkupHeld().size(), 1u);  // the entry of another id stays
        // Retirement drops the epochs of uuid(1) and uuid(7), whereas a release in
        // reconcileCheckup() leaves them.
        EXPECT_TRUE(a.heldEpoch().empty());
    });
}

// ---- Listing checkup findings ---------------------------------------------------

TEST_F(AfterCheckup, ClipboardAndPackCheckupsListNothing) {
    on([](GuardHost& h, GuardHostTestAccess a) {
        for (const GuardID& g : {GuardID::clipboard(), GuardID{"plugin.public.x.y"}}) {
            const GuardNotice low = finding(1, "/a", RiskLevel::low, A, g);
            h.listCheckupFindings({low}, g, {low.subject}, {}, {});
        }
        EXPECT_TRUE(a.digest().empty());
        EXPECT_TRUE(a.checkupListed().empty());
    });
}

// High and clean findings are passed over by risk, and uuid(5) because its guard is not the one
// checked. The listed IDs also go into checkupListed, which sets these rows apart from others in
// the digest.
TEST_F(AfterCheckup, ListsLowAndMediumFindingsOnly) {
    on([](GuardHost& h, GuardHostTestAccess a) {
        const GuardID d = GuardID::downloads();
        h.listCheckupFindings({finding(1, "/h", RiskLevel::high), finding(2, "/c", RiskLevel::clean),
                               finding(3, "/l", RiskLevel::low), finding(4, "/m", RiskLevel::medium),
                               finding(5, "/o", RiskLevel::low, A, GuardID::extensions())},
                              d, {}, {}, {});
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(3), uuid(4)}));
        EXPECT_EQ(a.checkupListed(), (std::unordered_set<Uuid>{uuid(3), uuid(4)}));
    });
}

TEST_F(AfterCheckup, AnUnreportedCoveredListedRowLeaves) {
    // A listed row leaves when its subject is covered, its ID is eligible and no finding reports
    // it; failing either of the first two keeps it.
    on([](GuardHost& h, GuardHostTestAccess a) {
        const GuardID d = GuardID::downloads();
        h.listCheckupFindings({finding(1, "/a", RiskLevel::low), finding(2, "/b", RiskLevel::low),
                               finding(3, "/c", RiskLevel::low)},
                              d, {}, {}, {});
        // /a covered and eligible: goes; /b covered, not eligible; /c not covered.
        h.listCheckupFindings({}, d, {fileSubject("/a"), fileSubject("/b")}, {uuid(1), uuid(3)}, {});
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(2), uuid(3)}));
        EXPECT_EQ(a.checkupListed(), (std::unordered_set<Uuid>{uuid(2), uuid(3)}));
        EXPECT_TRUE(a.hostRemoved().contains(uuid(1)));
        // An extension covered under another display name counts.
        const NoticeSubject named = NoticeSubject::browserExtension("chrome", "abc", "Helper");
        GuardNotice::Init init = base(4, GuardID::extensions(), named);
        init.risk = RiskLevel::low;
        // The row is found again by the first two parts of its subject, although Helper became
        // Renamed. Comparing the display name too would leave a stale row.
        h.listCheckupFindings({notice(init)}, GuardID::extensions(), {}, {}, {});
        h.listCheckupFindings({}, GuardID::extensions(), {NoticeSubject::browserExtension("chrome", "abc", "Renamed")},
                              {uuid(4)}, {});
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(2), uuid(3)}));
    });
}

// The covered set is empty, so the low row goes because the medium finding replaces it, not
// because it went unreported. The high row is eligible too, but a lower finding does not replace
// it, and both stay.
TEST_F(AfterCheckup, AFreshMediumFindingReplacesAListedLowRow) {
    on([](GuardHost& h, GuardHostTestAccess a) {
        const GuardID d = GuardID::downloads();
        h.listCheckupFindings({finding(1, "/a", RiskLevel::low, A)}, d, {}, {}, {});
        // Added by hand, as listing accepts no high finding. Its entry in checkupListed matters:
        // an unlisted live row this high would keep uuid(3) out.
        a.digest().push_back(finding(2, "/a", RiskLevel::high, A));  // listed high of the same finding
        a.checkupListed().insert(uuid(2));
        h.listCheckupFindings({finding(3, "/a", RiskLevel::medium, A)}, d, {}, {uuid(1), uuid(2)}, {});
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(2), uuid(3)}));
        EXPECT_EQ(a.checkupListed(), (std::unordered_set<Uuid>{uuid(2), uuid(3)}));
    });
}

// An unlisted medium row of the same kind and subject keeps the low uuid(2) out. Naming an ID in
// the last argument skips that comparison, so uuid(3) is listed beside it. A dismissal of the kind
// keeps uuid(4) out.
TEST_F(AfterCheckup, AnEqualOrHigherLiveNoticeOrADismissalKeepsAFindingOffTheList) {
    on([](GuardHost& h, GuardHostTestAccess a) {
        const GuardID d = GuardID::downloads();
        a.digest() = {finding(1, "/a", RiskLevel::medium, A)};  // unlisted, undismissed
        h.listCheckupFindings({finding(2, "/a", RiskLevel::low, A)}, d, {}, {}, {});
        EXPECT_EQ(a.digest().size(), 1u);
        // Listed in `refreshed`: the equivalence scan is left out.
        h.listCheckupFindings({finding(3, "/a", RiskLevel::low, A)}, d, {}, {}, {uuid(3)});
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(1), uuid(3)}));
        // Dismissed.
        store(h, dismissal(A), d, fileSubject("/b"));
        h.listCheckupFindings({finding(4, "/b", RiskLevel::low, A)}, d, {}, {}, {});
        EXPECT_EQ(a.digest().size(), 2u);
    });
}

// A finding whose ID is already listed updates its row and adds none: uuid(1) goes from low to
// medium and stays first.
TEST_F(AfterCheckup, AFindingAlreadyListedTakesItsRowInPlaceUnlessExternal) {
    on([](GuardHost& h, GuardHostTestAccess a) {
        const GuardID d = GuardID::downloads();
        h.listCheckupFindings({finding(1, "/a", RiskLevel::low, A), finding(2, "/b", RiskLevel::low)}, d, {}, {}, {});
        GuardNotice again = finding(1, "/a", RiskLevel::medium, A);
        h.listCheckupFindings({again}, d, {}, {}, {});
        EXPECT_EQ(a.digest().front().risk, RiskLevel::medium);
        // Once marked external, the row is no longer the checkup's to change, so uuid(2) stays
        // low.
        a.externalInDigest().insert(uuid(2));
        h.listCheckupFindings({finding(2, "/b", RiskLevel::medium)}, d, {}, {}, {});
        EXPECT_EQ(a.digest()[1].risk, RiskLevel::low);
    });
}

}  // namespace
}  // namespace tarnu
