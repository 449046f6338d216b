/*
 * Tests how a full-display refresh, begun during one checkup, decides which project notices on the
 * host are replaced by those the checkup raises. The host state is set up first, begin() builds
 * the refresh from it, a case may then change the state, and resolve() is asked against the
 * changed state. Several cases turn on a change between those two calls, so their order matters.
 * Progress is tested apart, through recordProgress() and refreshBody().
 */
#include "core/repo-notices/repo_full_display_refresh.h"

#include <gtest/gtest.h>

#include "core/repo-notices/repo_notice_test_support.h"

namespace tarnu {
namespace {

using namespace tarnu::testing;
using Copy = RepoNoticePendingCopy;
using Source = Copy::Source;
using Refresh = RepoFullDisplayRefresh;

// The plain host source: held on the own lane, which is not equal to Source::ownLane(), another
// alternative of the variant.
const Source own = Source::held(NoticeLane::own());

// A host holding one full-display notice of /w/p (id 1) and one of /w/q
// (id 2) on its own lane, during the checkup call 100.
struct Host {
    RepoNoticeRetirementState state;
    GuardNotice p = projectNotice(1, "/w/p");
    GuardNotice q = projectNotice(2, "/w/q");
    // The call is 100 here and in begin(), so the refresh belongs to the current checkup until a
    // case changes state.call. revision() stores an id on first request; asking for both folders
    // now gives the two projects a recorded revision before the refresh is built.
    Host() {
        state.call = uuid(100);
        state.hostCopies = {{p, own}, {q, own}};
        state.revision(folder("/w/p"));
        state.revision(folder("/w/q"));
    }
    Refresh begin() const { return Refresh(uuid(100), state, {}); }
};

std::vector<std::string> replacedRoots(const Refresh::Resolution& r) {
    std::vector<std::string> out;
    for (const auto& replacement : r.replacements) {
        out.push_back(
            std::get<NoticeSubject::Project>(replacement.successor.subject.value).root.path());
    }
    return out;
}

// Notices 3 to 8 each miss one condition: low risk, a check scope, no trust action, provenance on
// the external lane, a copy held on the external lane, and an own-lane source that isn't a held
// one. Notice 9 misses none, and 2 is left out by the id passed in, so 1 and 9 remain, in host
// order.
TEST(RepoFullDisplayRefresh, Candidates) {
    Host host;
    GuardNotice low = projectNotice(3, "/w/r");
    low.risk = RiskLevel::low;
    GuardNotice scoped = projectNotice(4, "/w/r");
    scoped.checkScope = CheckScope::openTime;
    GuardNotice untrusted = projectNotice(5, "/w/r");
    untrusted.actions.clear();
    const GuardNotice foreign = projectNotice(6, "/w/r");
    host.state.recordCopy(foreign, Source::held(NoticeLane::external()));
    host.state.hostCopies.insert(host.state.hostCopies.end(),
                                 {{low, own},
                                  {scoped, own},
                                  {untrusted, own},
                                  {foreign, own},
                                  {projectNotice(7, "/w/r"), Source::held(NoticeLane::external())},
                                  {projectNotice(8, "/w/r"), Source::ownLane()},
                                  {projectNotice(9, "/w/r"), own}});
    std::vector<std::uint8_t> ids;
    for (const Copy& copy : Refresh::candidates(host.state, {uuid(2)}))
        ids.push_back(copy.notice().id.bytes[15]);
    EXPECT_EQ(ids, (std::vector<std::uint8_t>{1, 9}));
    EXPECT_EQ(Refresh::candidateNotices(folder("/w/r"), host.state, {}),
              std::vector<GuardNotice>{projectNotice(9, "/w/r")});
}

// A default-built refresh has captured nothing, so recording progress leaves it without any and
// resolve() finds nothing to replace. It still reports subjects: /w/p is both raised and on the
// host, /w/other is raised but not on the host, and /w/q is on the host but not raised.
TEST(RepoFullDisplayRefresh, EmptyRefresh) {
    Host host;
    Refresh empty;
    EXPECT_FALSE(empty.refreshBody(host.p.id, host.p.subject, host.state));
    empty.recordProgress(host.p, host.state);
    EXPECT_FALSE(empty.refreshBody(host.p.id, host.p.subject, host.state));
    const auto r = empty.resolve({projectNotice(11, "/w/p"), projectNotice(12, "/w/other")}, true,
                                 host.state, {});
    EXPECT_EQ(r.subjects, std::unordered_set<NoticeSubject>{host.p.subject});
    EXPECT_TRUE(r.replacements.empty());
    EXPECT_TRUE(r.highs.empty());
}

TEST(RepoFullDisplayRefresh, Replacements) {
    // Each case starts a checkup, may disturb the host, then resolves the
    // checkup's notices; the answer is the projects replaced.
    struct Case {
        const char* name;
        std::function<void(Host&)> disturb;
        std::function<std::vector<GuardNotice>(const Host&)> raised;
        std::vector<std::string> replaced;
    };
    const auto fresh = [](std::uint8_t id, const char* root) { return projectNotice(id, root); };
    const std::vector<Case> cases = {
        {"one fresh notice each",
         [](Host&) {},
         [&](const Host&) {
             return std::vector{fresh(11, "/w/p"), fresh(12, "/w/q")};
         },
         {"/w/p", "/w/q"}},
        {"two fresh notices of a project",
         [](Host&) {},
         [&](const Host&) {
             // Notices 11 and 13 both answer for /w/p, so there is no single successor and /w/p is
             // left alone while /w/q goes ahead.
             return std::vector{fresh(11, "/w/p"), fresh(13, "/w/p"), fresh(12, "/w/q")};
         },
         {"/w/q"}},
        {"a renewed revision",
         [](Host& h) { h.state.revisions.insert_or_assign(folder("/w/p"), uuid(200)); },
         [&](const Host&) {
             // The revision of /w/p is now 200, no longer the one present at begin(). The host
             // copies are untouched, so the revision alone decides.
             return std::vector{fresh(11, "/w/p"), fresh(12, "/w/q")};
         },
         {"/w/q"}},
        {"a captured copy gone",
         [](Host& h) { h.state.hostCopies.erase(h.state.hostCopies.begin()); },
         [&](const Host&) {
             // Erasing from hostCopies directly leaves the revisions as they were, so this case
             // rests on the captured copy being gone and nothing else.
             return std::vector{fresh(11, "/w/p"), fresh(12, "/w/q")};
         },
         {"/w/q"}},
        {"a captured copy's source changed",
         [](Host& h) { h.state.hostCopies[0] = Copy(h.p, Source::ownLane()); },
         [&](const Host&) {
             return std::vector{fresh(11, "/w/p"), fresh(12, "/w/q")};
         },
         {"/w/q"}},
        {"a fresh notice sharing its predecessor's occurrence",
         [](Host&) {},
         [&](const Host& h) {
             GuardNotice same = fresh(11, "/w/p");
             // With equal occurrences, notice 11 doesn't count as a successor even though its id
             // is new.
             same.occurrence = h.p.occurrence;
             return std::vector{same, fresh(12, "/w/q")};
         },
         {"/w/q"}},
        {"no full-display notice for a project",
         [](Host&) {},
         [&](const Host&) {
             GuardNotice low = fresh(11, "/w/p");
             low.risk = RiskLevel::low;
             return std::vector{low, fresh(12, "/w/q")};
         },
         {"/w/q"}},
        {"an excluded fresh notice",
         [](Host&) {},
         [&](const Host&) {
             // Id 99 is in the excluded set that the loop below passes for every case; no other
             // case raises it.
             GuardNotice excluded = fresh(99, "/w/p");
             return std::vector{excluded, fresh(12, "/w/q")};
         },
         {"/w/q"}},
        {"a newer checkup",
         [](Host& h) { h.state.call = uuid(101); },
         [&](const Host&) {
             return std::vector{fresh(11, "/w/p"), fresh(12, "/w/q")};
         },
         {}},
    };
    for (const auto& c : cases) {
        Host host;
        // begin() has to come before disturb(): the refresh then holds the undisturbed state to
        // compare with, while resolve() sees the changed one.
        const Refresh refresh = host.begin();
        c.disturb(host);
        const auto r = refresh.resolve(c.raised(host), true, host.state, {uuid(99)});
        EXPECT_EQ(replacedRoots(r), c.replaced) << c.name;
    }

    Host host;
    const auto r =
        host.begin().resolve({fresh(11, "/w/p"), fresh(12, "/w/q")}, true, host.state, {});
    // The loop compares roots alone; this checks that predecessor and successor are paired within
    // the project.
    ASSERT_EQ(r.replacements.size(), 2u);
    EXPECT_EQ(r.replacements[0].predecessors, std::vector<GuardNotice>{host.p});
    EXPECT_EQ(r.replacements[0].successor, fresh(11, "/w/p"));
}

TEST(RepoFullDisplayRefresh, ProgressAndSubjects) {
    Host host;
    Refresh refresh = host.begin();
    EXPECT_FALSE(refresh.refreshBody(host.p.id, host.p.subject, host.state));
    refresh.recordProgress(host.p, host.state);
    EXPECT_TRUE(refresh.refreshBody(host.p.id, host.p.subject, host.state));
    EXPECT_FALSE(refresh.refreshBody(host.q.id, host.p.subject, host.state)) << "another id";
    EXPECT_FALSE(refresh.refreshBody(host.p.id, NoticeSubject::shell(), host.state));

    // With `full` false a current progress takes its subject out.
    const auto partial = refresh.resolve({host.p, host.q}, false, host.state, {});
    EXPECT_EQ(partial.subjects, std::unordered_set<NoticeSubject>{host.q.subject});
    EXPECT_TRUE(partial.replacements.empty());
    const auto full = refresh.resolve({host.p, host.q}, true, host.state, {});
    EXPECT_EQ(full.subjects, (std::unordered_set<NoticeSubject>{host.p.subject, host.q.subject}));
    // The progress notice is itself among the visible ones: it shares its
    // predecessor's occurrence, so no replacement.
    EXPECT_TRUE(full.replacements.empty());

    // Highs: the high-risk visible notices of the subjects only.
    GuardNotice high = projectNotice(11, "/w/p");
    high.risk = RiskLevel::high;
    const auto highs =
        host.begin().resolve({high, projectNotice(12, "/w/q")}, true, host.state, {});
    EXPECT_EQ(highs.highs, std::unordered_set<GuardNotice>{high});

    // A renewed revision ends the progress.
    host.state.revisions.insert_or_assign(folder("/w/p"), uuid(201));
    EXPECT_FALSE(refresh.refreshBody(host.p.id, host.p.subject, host.state));

    // A foreign provenance is never recorded.
    Host other;
    Refresh second = other.begin();
    // recordCopy() files id 1 under the external lane and also renews the revision of /w/p, both
    // after begin() has run.
    other.state.recordCopy(other.p, Source::held(NoticeLane::external()));
    second.recordProgress(other.p, other.state);
    EXPECT_FALSE(second.refreshBody(other.p.id, other.p.subject, other.state));
}

// An answer needs exactly one usable notice of the folder: one gives a, while two give none, and
// so does one that the third argument names.
TEST(RepoFullDisplayRefresh, MatchingNotices) {
    const GuardNotice a = projectNotice(11, "/w/p");
    const GuardNotice b = projectNotice(12, "/w/p");
    EXPECT_EQ(
        Refresh::matchingNotices(std::vector{a, projectNotice(13, "/w/q")}, folder("/w/p"), {}), a);
    EXPECT_EQ(Refresh::matchingNotices(std::vector{a, b}, folder("/w/p"), {}), std::nullopt);
    EXPECT_EQ(Refresh::matchingNotices(std::unordered_set{a}, folder("/w/p"), {a}), std::nullopt);
    // An unspecified occurrence neither excludes a when listed in the third argument nor counts as
    // a match itself.
    GuardNotice unspecified = projectNotice(14);
    unspecified.occurrence = GuardNoticeOccurrence::unspecified();
    EXPECT_EQ(Refresh::matchingNotices(std::vector{a}, folder("/w/p"), {unspecified}), a);
    EXPECT_EQ(Refresh::matchingNotices(std::vector{unspecified}, folder("/w/p"), {}), std::nullopt);
}

}  // namespace
}  // namespace tarnu
