/*
 * Runs RepoNoticeRetirementState through small hand-built lists of notice copies and checks three
 * results: which project roots get a new revision, which copies stay live, and which roots
 * recovery would offer. The revision checks go through renewed, which compares the state's
 * revision table before and after a step, so an expected list names exactly the roots that step
 * touched. Within a test the steps usually share one state and build on each other, so their order
 * matters.
 */
#include "core/repo-notices/repo_notice_retirement.h"

#include <gtest/gtest.h>

#include "core/guard-notices/retention.h"
#include "core/repo-notices/repo_notice_test_support.h"

namespace tarnu {
namespace {

using namespace tarnu::testing;
using Copy = RepoNoticePendingCopy;
using Source = Copy::Source;
using State = RepoNoticeRetirementState;

// Both sources are held copies and differ in the lane alone, so recording one notice under each in
// turn changes nothing but its source.
const Source own = Source::held(NoticeLane::own());
const Source external = Source::held(NoticeLane::external());

// The roots whose revision a step changed (or made).
std::vector<std::string> renewed(State& state, const std::function<void()>& step) {
    // Taken by value because the step changes this same table in place; a reference would compare
    // the table with itself.
    const auto before = state.revisions;
    step();
    std::vector<std::string> out;
    for (const auto& [root, revision] : state.revisions) {
        const auto old = before.find(root);
        // A root missing from the earlier table counts as renewed, so a first revision shows up as
        // well. The loop walks the table as it is now, so a root that left it would go unreported.
        if (old == before.end() || !(old->second == revision))
            out.push_back(root.path());
    }
    // The table is unordered, so the paths are sorted to give the expected lists a fixed order to
    // match.
    std::sort(out.begin(), out.end());
    return out;
}

using Roots = std::vector<std::string>;

TEST(RepoNoticeRetirement, RecordingCopies) {
    State state;
    const GuardNotice a = projectNotice(1, "/w/a");
    EXPECT_EQ(renewed(state, [&] { state.recordCopy(a, own); }), Roots{"/w/a"});
    EXPECT_EQ(renewed(state, [&] { state.recordCopy(a, own); }), Roots{}) << "the same copy again";
    EXPECT_EQ(renewed(state, [&] { state.recordCopy(a, external); }), Roots{"/w/a"})
        << "only the source changed";
    EXPECT_TRUE(state.isExternalCopy(a.id));

    const GuardNotice moved = projectNotice(1, "/w/b");
    // The id stays 1 while the project moves from /w/a to /w/b. One root loses a copy and the
    // other gains it, so both renew.
    EXPECT_EQ(renewed(state, [&] { state.recordCopy(moved, own); }), (Roots{"/w/a", "/w/b"}));
    EXPECT_FALSE(state.isExternalCopy(a.id));

    GuardNotice rootless = moved;
    rootless.subject = NoticeSubject::shell();
    // A shell subject has no project root, so recording it erases the entry for the id. Only /w/b,
    // the root of the erased copy, renews.
    EXPECT_EQ(renewed(state, [&] { state.recordCopy(rootless, own); }), Roots{"/w/b"});
    EXPECT_FALSE(state.provenance.count(a.id));
    EXPECT_EQ(renewed(state, [&] { state.recordCopy(rootless, own); }), Roots{})
        << "nothing before, nothing now";

    const FileURL fresh = folder("/w/new");
    // Asking for an unknown root stores a revision, and asking again must return the stored one,
    // or a caller could not tell a real change from a mere question.
    const Uuid first = state.revision(fresh);
    EXPECT_EQ(state.revision(fresh), first);
}

TEST(RepoNoticeRetirement, ExternalCopies) {
    State state;
    // An id that was never recorded answers false rather than counting as outside.
    EXPECT_FALSE(state.isExternalCopy(uuid(1)));
    state.recordCopy(
        projectNotice(2),
        Source::held(NoticeLane::community(
            PackKey::make(CatalogID::make("acme").value(), PackID::make("org.p").value())
                .value())));
    // A community lane counts as outside just as the external lane does.
    EXPECT_TRUE(state.isExternalCopy(uuid(2)));

    // The first two entries agree in notice and source, so three reported copies become two kept
    // ones. The host owns nothing here, so the checkup copy of notice 4 is not inherited and
    // renews /w/b.
    const std::vector<Copy> reported = {{projectNotice(3, "/w/a"), Source::presenter()},
                                        {projectNotice(3, "/w/a"), Source::presenter()},
                                        {projectNotice(4, "/w/b"), Source::checkup()}};
    EXPECT_EQ(renewed(state, [&] { state.replaceExternalCopies(reported); }),
              (Roots{"/w/a", "/w/b"}));
    EXPECT_EQ(state.externalCopies.size(), 2u) << "repeats dropped";
    EXPECT_EQ(renewed(state, [&] { state.replaceExternalCopies(reported); }), Roots{})
        << "the same list again";
    // Only notice 4 leaves the list. The copy of notice 3 is unchanged, so /w/a keeps its
    // revision.
    EXPECT_EQ(renewed(state, [&] { state.replaceExternalCopies({reported[0]}); }), Roots{"/w/b"});
}

TEST(RepoNoticeRetirement, InheritedCheckupCopies) {
    State state;
    const GuardNotice owned = projectNotice(1, "/w/a");
    // Setting the list directly leaves provenance and revisions empty, so ownership rests on the
    // host copy alone and no earlier renewal blurs the result.
    state.hostCopies = {{owned, own}};
    // A checkup copy of a notice the host holds neither renews on arrival
    // nor on leaving.
    const Copy inherited(owned, Source::checkup());
    EXPECT_EQ(renewed(state, [&] { state.replaceExternalCopies({inherited}); }), Roots{});
    EXPECT_EQ(state.inheritedExternal, std::vector<Copy>{inherited});
    EXPECT_EQ(renewed(state, [&] { state.replaceExternalCopies({}); }), Roots{});

    // A checkup copy first reported while the host does not hold it stays
    // outside, even after the host comes to hold it.
    const GuardNotice later = projectNotice(2, "/w/b");
    const Copy outside(later, Source::checkup());
    EXPECT_EQ(renewed(state, [&] { state.replaceExternalCopies({outside}); }), Roots{"/w/b"});
    state.hostCopies.push_back({later, own});
    state.replaceExternalCopies({outside});
    EXPECT_TRUE(state.inheritedExternal.empty());
    EXPECT_FALSE(state.isInheritedCheckupCopy(outside));

    // The other rules: a binding's successor, an own-lane provenance; a
    // presenter copy is never inherited.
    State fresh;
    const GuardNotice bound = projectNotice(3);
    // This state has no host copy and no provenance for notice 3, so the binding is what makes its
    // checkup copy inherited.
    fresh.bindings.emplace(bound.id, State::Binding{bound, nullptr, uuid(50), 0, {{}, uuid(51)}});
    EXPECT_TRUE(fresh.isInheritedCheckupCopy({bound, Source::checkup()}));
    const GuardNotice recorded = projectNotice(4);
    fresh.recordCopy(recorded, own);
    EXPECT_TRUE(fresh.isInheritedCheckupCopy({recorded, Source::checkup()}));
    EXPECT_FALSE(fresh.isInheritedCheckupCopy({recorded, Source::presenter()}));
    // Recording the same notice on an outside lane replaces the own-lane provenance, and the
    // checkup copy stops being inherited.
    fresh.recordCopy(recorded, external);
    EXPECT_FALSE(fresh.isInheritedCheckupCopy({recorded, Source::checkup()}));
}

TEST(RepoNoticeRetirement, RenewingRevisionsComparesMultisets) {
    const Copy x(projectNotice(1, "/w/a"), own);
    const Copy y(projectNotice(2, "/w/a"), own);
    const Copy z(projectNotice(3, "/w/b"), own);
    GuardNotice changedNotice = projectNotice(2, "/w/a");
    // The id and root stay those of y and only the risk differs, so the case below passes only if
    // whole notices are compared, not ids.
    changedNotice.risk = RiskLevel::high;
    const Copy yChanged(changedNotice, own);
    struct Case {
        const char* name;
        std::vector<Copy> old;
        std::vector<Copy> now;
        Roots renewed;
    };
    // The repeat cases need counting, not set membership: from {x, x} to {x, y} both lists hold
    // two copies and x is in both, but x falls from two to one and y rises from none to one.
    const std::vector<Case> cases = {
        {"same copies, other order", {x, y, z}, {z, y, x}, {}},
        {"one added", {x, z}, {x, y, z}, {"/w/a"}},
        {"one removed", {x, y, z}, {x, z}, {"/w/a"}},
        {"one changed", {x, y, z}, {x, yChanged, z}, {"/w/a"}},
        {"a repeat for another copy", {x, x}, {x, y}, {"/w/a"}},
        {"a repeat gone", {x, y, y}, {x, x, y}, {"/w/a"}},
        {"empty", {}, {}, {}},
    };
    for (const auto& c : cases) {
        State state;
        // Both revisions are made outside the measured step, so a root is reported when its value
        // changes and not because it was asked for the first time.
        state.revision(folder("/w/a"));
        state.revision(folder("/w/b"));
        EXPECT_EQ(renewed(state, [&] { state.renewRevisions(c.old, c.now); }), c.renewed) << c.name;
    }
}

TEST(RepoNoticeRetirement, RetiringAndLiveCopies) {
    State state;
    const GuardNotice a = openTimeNotice(1);
    GuardNotice aChanged = a;
    // Same id, one second later. Retirement goes by the whole notice, so this version must stay
    // live when a is retired.
    aChanged.createdAt += std::chrono::seconds(1);
    const GuardNotice b = openTimeNotice(2);
    state.hostCopies = {{a, own}, {b, own}};
    state.externalCopies = {
        {a, Source::presenter()}, {aChanged, Source::checkup()}, {b, Source::presenter()}};
    // Two copies of one notice from different sources add a single entry to the retired list.
    state.retire({{a, own}, {a, Source::presenter()}});
    EXPECT_EQ(state.retired, std::vector<GuardNotice>{a});
    state.retire({{a, own}});
    EXPECT_EQ(state.retired.size(), 1u);
    // Host copies come first, then external ones in their given order. b appears twice because
    // liveCopies leaves out retired notices but does not merge the two lists.
    EXPECT_EQ(
        state.liveCopies(),
        (std::vector<Copy>{{b, own}, {aChanged, Source::checkup()}, {b, Source::presenter()}}));
}

TEST(RepoNoticeRetirement, ForgettingProvenance) {
    State state;
    const GuardNotice a = projectNotice(1, "/w/a");
    const GuardNotice b = projectNotice(2, "/w/b");
    state.recordCopy(a, own);
    state.recordCopy(b, own);
    GuardNotice aChanged = a;
    aChanged.title = "other";
    // The id matches but the title does not, so the recorded copy stays and no root renews.
    EXPECT_EQ(renewed(state, [&] { state.forgetProvenance(std::vector<GuardNotice>{aChanged}); }),
              Roots{});
    EXPECT_EQ(state.provenance.size(), 2u);
    EXPECT_EQ(renewed(state, [&] { state.forgetProvenance(std::vector<GuardNotice>{a}); }),
              Roots{"/w/a"});
    // Only b is still recorded at this point, so a predicate that accepts everything renews /w/b
    // alone.
    EXPECT_EQ(renewed(state, [&] { state.forgetProvenance([](const Copy&) { return true; }); }),
              Roots{"/w/b"});
    EXPECT_TRUE(state.provenance.empty());
}

TEST(RepoNoticeRecovery, RecentFullDisplayCopies) {
    const Date created = projectNotice(1).createdAt;
    const auto week = SevenDays::length;
    State state;
    const auto recent = [&](const Copy& copy, Date now) {
        return state.isRecentFullDisplayCopy(copy, now, week);
    };
    const Copy kept(projectNotice(1), own);
    // The limit is inclusive: an age of exactly one week still counts as recent, and one second
    // more does not.
    EXPECT_TRUE(recent(kept, created + week));
    EXPECT_FALSE(recent(kept, created + week + std::chrono::seconds(1)));

    struct Case {
        const char* name;
        std::function<void(GuardNotice&)> change;
        Source source = own;
    };
    // The unchanged notice passes every condition, so each case breaks one of them and the refusal
    // can be put down to that change.
    const std::vector<Case> cases = {
        {"check scope", [](GuardNotice& n) { n.checkScope = CheckScope::openTimeSkipped; }},
        {"no trust", [](GuardNotice& n) { n.actions.clear(); }},
        {"low risk", [](GuardNotice& n) { n.risk = RiskLevel::low; }},
        {"another guard", [](GuardNotice& n) { n.guardID = GuardID::paste(); }},
        {"not a project", [](GuardNotice& n) { n.subject = NoticeSubject::shell(); }},
        {"external lane", [](GuardNotice&) {}, external},
        {"presenter", [](GuardNotice&) {}, Source::presenter()},
    };
    for (const auto& c : cases) {
        GuardNotice notice = projectNotice(1);
        c.change(notice);
        EXPECT_FALSE(recent(Copy(notice, c.source), created)) << c.name;
    }
    // The copy itself still says own lane, but the recorded copy of its id now stands outside, and
    // that is enough to refuse it.
    state.recordCopy(projectNotice(1), external);
    EXPECT_FALSE(recent(kept, created)) << "foreign provenance";

    state.hostCopies = {kept, {projectNotice(2), own}, {projectNotice(3), external}};
    // Notice 1 drops out through its recorded provenance and notice 3 through its own external
    // lane. Notice 2 has no provenance at all, which does not count against it.
    EXPECT_EQ(state.recentFullDisplayCopies(created, week),
              (std::vector<Copy>{{projectNotice(2), own}}));
}

TEST(RepoNoticeRecovery, RootsInPriorityOrder) {
    const auto at = [](std::uint8_t id, const std::string& url, int age, Source source) {
        GuardNotice notice = projectNotice(id);
        // Parsed from the text, not built from a path, so that spellings such as a missing final
        // slash or a "./" reach recoveryRoots as written. The text must parse, since the result is
        // dereferenced unchecked.
        notice.subject = NoticeSubject::project(*FileURL::parse(url));
        // Age is counted in seconds before the common creation time, so a larger number means an
        // older notice.
        notice.createdAt -= std::chrono::seconds(age);
        return Copy(notice, source);
    };
    // Compares URL texts, so a result shows which spelling won and not merely which folder.
    const auto roots = [](const std::vector<Copy>& copies) {
        std::vector<std::string> out;
        for (const FileURL& url : State::recoveryRoots(copies))
            out.push_back(url.text());
        return out;
    };
    // One project spelt three ways: the visible copy wins, as it spelt it.
    EXPECT_EQ(roots({at(1, "file:///w/p/", 0, Source::checkup()),
                     at(2, "file:///w/p", 5, Source::presenter()),
                     at(3, "file:///w/p/./", 0, Source::checkup())}),
              std::vector<std::string>{"file:///w/p"});
    // Then the newer notice, then the smaller spelling.
    EXPECT_EQ(roots({at(1, "file:///w/p/", 5, own), at(2, "file:///w/p/./", 0, own)}),
              std::vector<std::string>{"file:///w/p/./"});
    EXPECT_EQ(roots({at(1, "file:///w/p/", 0, own), at(2, "file:///w/p", 0, own)}),
              std::vector<std::string>{"file:///w/p"});
    // Equal in all three: the first stays.
    EXPECT_EQ(roots({at(1, "file:///w/p/./", 0, own), at(2, "file:///w/p/", 0, own)}),
              std::vector<std::string>{"file:///w/p/./"});
    // Across projects: visible first, even when older; then newer first.
    EXPECT_EQ(
        roots({at(1, "file:///w/late/", 0, Source::checkup()), at(2, "file:///w/old/", 50, own),
               at(3, "file:///w/new/", 10, Source::presenter()), at(4, "file:///w/b/", 10, own)}),
        (std::vector<std::string>{"file:///w/b/", "file:///w/new/", "file:///w/old/",
                                  "file:///w/late/"}));
    // The shell notice has no project root. The paste notice still has one but comes from another
    // guard, so neither yields a root to recover.
    GuardNotice shell = projectNotice(5);
    shell.subject = NoticeSubject::shell();
    GuardNotice paste = projectNotice(6);
    paste.guardID = GuardID::paste();
    EXPECT_TRUE(roots({{shell, own}, {paste, own}}).empty());
}

}  // namespace
}  // namespace tarnu
