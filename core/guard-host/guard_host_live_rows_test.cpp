/*
 * Drives addRepoHighRows against a host that already shows one repository notice, and counts what
 * reaches that notice's live rows. The fixture raises the notice with row "a", and addRows then
 * sends row "b" for the same id. One test checks the merged result. The other upsets a single
 * condition per case, expects silence, and puts the host's state back before the next case. The
 * publish counter is shared by all steps of a test and is not reset between them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/guard-host/guard_host_admission_test_support.h"

namespace tarnu {
namespace {

using namespace guard_host_test;

const NoticeSubject app = NoticeSubject::project(url("/Users/ann/src/app", true));

RepoWorktreeMembership worktree() {
    const RepoWorktreeIdentity identity(url("/Users/ann/src", true), NodeIdentity{5, 10, S_IFDIR},
                                        NodeIdentity{5, 11, S_IFDIR}, std::nullopt);
    return *RepoWorktreeMembership::make(identity, url("/Users/ann/src/app", true));
}

RepoNoticeFinding highRow(const char* file) {
    RepoNoticeFinding row;
    row.kind = FindingKind::repoHiddenCode;
    row.risk = RiskLevel::high;
    row.file = file;
    return row;
}

const GuardNoticeOccurrence shownOccurrence{uuid(1, 0xAA)};

// A repository notice with live rows, shown through its worktree queue.
struct LiveRows : AdmissionFixture {
    // Stands before shown because members initialise in declaration order and shown's initialiser
    // copies this pointer; the other way round it would read a pointer not yet constructed.
    std::shared_ptr<RepoLiveHighRows> live = std::make_shared<RepoLiveHighRows>();
    int published = 0;
    GuardNotice shown = [this] {
        GuardNotice::Init init = base(1, GuardID::repo(), app);
        init.risk = RiskLevel::high;
        init.contentKey = "v1";
        init.occurrence = shownOccurrence;
        GuardNotice n = notice(std::move(init));
        n.repoWorktree = worktree();
        n.repoHighDisplay = RepoHighDisplay::make({highRow("a")});
        n.repoLiveHighRows = live;
        return n;
    }();

    LiveRows() {
        joins_ = true;
        asksQuietly = false;
        settings->settings.enabled[GuardID::repo()] = true;
        buildAdmission();
        // Observing starts before the notice is raised, so the counts expected in the tests also
        // require that raising publishes nothing.
        live->observe([this](const std::optional<RepoHighDisplay>&) { ++published; });
        raise(shown);
    }

    // Runs the coroutine to its end and then drains the executor, so work queued for later is done
    // before a test reads published.
    void addRows(GuardNoticeOccurrence occurrence = shownOccurrence) {
        testing::runToEnd(executor, host->addRepoHighRows(RepoHighDisplay::make({highRow("b")}), uuid(1), occurrence));
        executor->runUntilIdle();
    }
};

TEST_F(LiveRows, ReachAnOwnNoticeThatCameThroughItsWorktreeQueue) {
    addRows();
    ASSERT_EQ(published, 1);
    ASSERT_TRUE(live->refreshed());
    EXPECT_EQ(live->refreshed()->rows, (std::vector{highRow("a"), highRow("b")}));
    // The host's own copies keep their rows.
    inside([](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess) {
        // The notice was raised with one row. Here it still has one while the live rows have two,
        // so the merge did not write back into the host's copy.
        EXPECT_EQ(a.shownUnhandled().notices.at(uuid(1)).repoHighDisplay->rows.size(), 1u);
        return 0;
    });
}

TEST_F(LiveRows, GoNowhereForAnUnsettledTarget) {
    // The last two cases leave the host alone and vary only the occurrence passed in: an
    // unspecified one, and one made from another id than shownOccurrence.
    const struct {
        const char* name;
        std::function<void(GuardHostTestAccess)> change;
        GuardNoticeOccurrence occurrence;
    } cases[] = {
        {"released", [](GuardHostTestAccess a) { host_records::appendRecent(uuid(1), a.released()); },
         shownOccurrence},
        {"host-removed", [](GuardHostTestAccess a) { a.hostRemoved().insert_or_assign(uuid(1), a.shownUnhandled().notices.at(uuid(1))); },
         shownOccurrence},
        {"retired", [](GuardHostTestAccess a) { a.repoNoticeRetirement().retired.push_back(a.shownUnhandled().notices.at(uuid(1))); },
         shownOccurrence},
        {"off-epoch moved", [](GuardHostTestAccess a) { a.offEpoch()[GuardID::repo()] = 1; }, shownOccurrence},
        {"no provenance epoch", [](GuardHostTestAccess a) { a.noticeProvenance().ownership.at(uuid(1)).epoch.reset(); },
         shownOccurrence},
        {"switched off", [](GuardHostTestAccess a) { a.settings().enabled[GuardID::repo()] = false; }, shownOccurrence},
        {"unspecified occurrence", [](GuardHostTestAccess) {}, GuardNoticeOccurrence{}},
        {"another occurrence", [](GuardHostTestAccess) {}, GuardNoticeOccurrence{uuid(2, 0xAA)}},
    };
    for (const auto& c : cases) {
        // The saved tuple covers the state the changes touch. The std::tie below must list the
        // same members in the same order, or a case would leak into the next.
        const auto saved = inside([](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess) {
            return std::tuple{a.released(), a.hostRemoved(), a.repoNoticeRetirement().retired, a.offEpoch(),
                              a.noticeProvenance().ownership, a.settings()};
        });
        inside([&](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess) {
            c.change(a);
            return 0;
        });
        addRows(c.occurrence);
        EXPECT_EQ(published, 0) << c.name;
        inside([&](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess) {
            std::tie(a.released(), a.hostRemoved(), a.repoNoticeRetirement().retired, a.offEpoch(),
                     a.noticeProvenance().ownership, a.settings()) = saved;
            return 0;
        });
    }
    // The same call as in the cases now publishes, so the zeros above came from the changes and
    // not from a fixture that could not merge.
    addRows();
    EXPECT_EQ(published, 1);  // with everything put back
}

}  // namespace
}  // namespace tarnu
