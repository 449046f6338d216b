/*
 * Checks which filed notices go, stay or follow a move, and how they join existing rows. The tests
 * start from a notice that meets the rule, change one field at a time and expect the outcome to
 * flip just where that field counts. Most file fresh notices through `filed` for each case, so one
 * case cannot affect the next, and the case name is printed on failure.
 */
#include "core/guard-host/shown_unhandled_notices.h"

#include <gtest/gtest.h>

#include "core/guard-host/host_values_test_support.h"

namespace tarnu {
namespace {

using namespace host_values_test;

// Starting at 200 keeps the occurrence ids apart from the small notice ids used in these tests. An
// n above 55 would wrap around in the eight-bit value.
GuardNoticeOccurrence occ(std::uint8_t n) { return GuardNoticeOccurrence{uuid(static_cast<std::uint8_t>(200 + n))}; }

// Files each notice under its own id, as the host does; of two notices with one id, the later
// replaces the earlier.
ShownUnhandledNotices filed(std::vector<GuardNotice> notices) {
    ShownUnhandledNotices s;
    for (auto& n : notices) s.notices.insert_or_assign(n.id, std::move(n));
    return s;
}

TEST(ShownUnhandledNotices, DropByOccurrenceOrEqualityWithinOneGuard) {
    auto init = base(1);
    init.occurrence = occ(1);
    const GuardNotice shown = notice(init);
    struct Case {
        const char* name;
        GuardNotice::Init given;
        bool dropped;
    };
    // Captures `init` by reference, so a call made after `init` changes starts from the changed
    // values. The last part of this test relies on that.
    const auto with = [&](auto change) {
        auto i = init;
        change(i);
        return i;
    };
    // The filed notice carries occ(1). A blank occurrence on the given side neither matches it nor
    // leaves the two notices equal, so that case keeps the notice although the rest agrees.
    const Case cases[] = {
        {"same occurrence, other title", with([](auto& i) { i.title = "other"; }), true},
        {"equal notice", init, true},
        {"unknown id", with([](auto& i) { i.id = uuid(9); }), false},
        {"another guard's namesake", with([](auto& i) { i.guardID = GuardID::seeds(); }), false},
        {"unspecified, equal otherwise", with([](auto& i) { i.occurrence = GuardNoticeOccurrence{}; }), false},
        {"other occurrence, other title", with([](auto& i) {
             i.occurrence = occ(2);
             i.title = "other";
         }),
         false},
    };
    for (const Case& c : cases) {
        auto s = filed({shown});
        s.drop(notice(c.given));
        EXPECT_EQ(s.notices.empty(), c.dropped) << c.name;
    }
    // Unspecified occurrences on both sides: dropped only when equal.
    init.occurrence = GuardNoticeOccurrence{};
    auto s = filed({notice(init)});
    // Both sides now have a blank occurrence, because `with` copies the changed `init`. The other
    // title breaks equality, and two blanks do not count as a match, so the notice stays.
    s.drop(notice(with([](auto& i) { i.title = "other"; })));
    EXPECT_EQ(s.notices.size(), 1u);
    s.drop(notice(init));
    EXPECT_TRUE(s.notices.empty());
}

TEST(ShownUnhandledNotices, MovedFollowsFileMovesAndKeepsKeys) {
    // Notices 1 and 3 share a path, but one is about a file and the other about a project. The
    // file move below must change the first and leave the second alone.
    auto s = filed({notice(base(1, GuardID::downloads(), NoticeSubject::file(url("/d/a b.zip")))),
                    notice(base(2, GuardID::downloads(), NoticeSubject::file(url("/d/other")))),
                    notice(base(3, GuardID::repo(), NoticeSubject::project(url("/d/a b.zip", true))))});
    s.moved(FileMove{.from = "/d/a b.zip", .to = "/e/moved.zip"});
    EXPECT_EQ(s.notices.at(uuid(1)).subject, NoticeSubject::file(url("/e/moved.zip")));
    EXPECT_EQ(s.notices.at(uuid(1)).id, uuid(1));
    EXPECT_EQ(s.notices.at(uuid(2)).subject, NoticeSubject::file(url("/d/other")));
    EXPECT_EQ(s.notices.at(uuid(3)).subject, NoticeSubject::project(url("/d/a b.zip", true)));
    s.moved(FileMove{.from = "/e/moved.zip", .to = "relative"});  // not a path: nothing moves
    EXPECT_EQ(s.notices.at(uuid(1)).subject, NoticeSubject::file(url("/e/moved.zip")));
}

TEST(ShownUnhandledNotices, DropSupersededSameFindingOfNoHigherRisk) {
    auto init = base(1, GuardID::repo(), NoticeSubject::project(url("/p", true)));
    init.contentKey = "ck";
    init.risk = RiskLevel::medium;
    const auto with = [&](auto change) {
        auto i = init;
        change(i);
        return notice(i);
    };
    // Differs from the filed finding by id alone, at medium risk. The cases can therefore test one
    // condition of dropSuperseded each, with low, medium and high on either side of the risk
    // limit.
    const GuardNotice newer = with([](auto& i) { i.id = uuid(100); });
    struct Case {
        const char* name;
        GuardNotice filedNotice;
        bool dropped;
    };
    const Case cases[] = {
        {"same finding", notice(init), true},
        {"lower risk", with([](auto& i) { i.risk = RiskLevel::low; }), true},
        {"higher risk", with([](auto& i) { i.risk = RiskLevel::high; }), false},
        {"the new notice itself", newer, false},
        {"other guard", with([](auto& i) { i.guardID = GuardID::downloads(); }), false},
        {"other subject", with([](auto& i) { i.subject = NoticeSubject::project(url("/q", true)); }), false},
        {"other kind", with([](auto& i) { i.kind = FindingKind::repoInstallScript; }), false},
        {"other check scope", with([](auto& i) { i.checkScope = CheckScope::openTime; }), false},
        {"other content key", with([](auto& i) { i.contentKey = "other"; }), false},
        {"no content key", with([](auto& i) { i.contentKey.reset(); }), false},
    };
    for (const Case& c : cases) {
        auto s = filed({c.filedNotice});
        s.dropSuperseded(newer);
        EXPECT_EQ(s.notices.empty(), c.dropped) << c.name;
    }
    auto s = filed({notice(init)});
    // Without a content key on the newer notice nothing may go, even though guard, subject, kind,
    // scope and risk all agree.
    s.dropSuperseded(with([](auto& i) {
        i.id = uuid(100);
        i.contentKey.reset();
    }));
    EXPECT_EQ(s.notices.size(), 1u);
}

TEST(ShownUnhandledNotices, DropStaleByAgeAndGoneSubjects) {
    const auto made = [](std::uint8_t id, NoticeSubject subject, double createdAfterT) {
        auto init = base(id, GuardID::downloads(), std::move(subject));
        init.createdAt = at(createdAfterT);
        return notice(init);
    };
    // Seven days are 7 * 86'400 = 604'800 seconds. The notice of exactly that age is kept and the
    // one a second older is dropped, which pins the limit as inclusive.
    auto s = filed({made(1, NoticeSubject::file(url("/old")), -604'801),
                    made(2, NoticeSubject::file(url("/here")), -604'800),
                    made(3, NoticeSubject::file(url("/gone")), 0),
                    made(4, NoticeSubject::project(url("/gone", true)), 0),
                    made(5, NoticeSubject::shell(), 0),
                    made(6, NoticeSubject::agentConfig(url("/gone/config.json")), 0)});
    std::vector<std::string> probed;
    // Records each path asked about, so the test can also show which notices were settled without
    // asking. Only "/here" is reported as existing.
    s.dropStale(T, [&](const FileURL& u) {
        probed.push_back(u.path());
        return u.path() == "/here";
    });
    EXPECT_EQ(s.notices.size(), 3u);
    EXPECT_TRUE(s.notices.contains(uuid(2)));
    EXPECT_TRUE(s.notices.contains(uuid(5)));
    EXPECT_TRUE(s.notices.contains(uuid(6)));  // only files and projects can be gone
    // The map is walked in no fixed order, so the recorded paths are sorted before they are
    // compared.
    std::sort(probed.begin(), probed.end());
    EXPECT_EQ(probed, (std::vector<std::string>{"/gone", "/gone", "/here"}));  // never the old one
}

TEST(ShownUnhandledNotices, AddRowsInIdTextOrderReplacingOnlyByTheRule) {
    const auto made = [](std::uint8_t id, RiskLevel risk, FindingKind kind = FindingKind::other,
                         GuardID guard = GuardID::downloads(), NoticeSubject subject = NoticeSubject::shell()) {
        auto init = base(id, std::move(guard), std::move(subject));
        init.risk = risk;
        init.kind = kind;
        return notice(init);
    };
    ShownUnhandledNotices empty;
    // A row is already present, so the check shows that an empty set leaves existing rows
    // untouched.
    std::vector<HostState::Row> rows = {{.notice = made(50, RiskLevel::low)}};
    empty.addRows(rows, {}, std::nullopt);
    EXPECT_EQ(rows.size(), 1u);

    const auto s = filed({made(10, RiskLevel::low), made(9, RiskLevel::low), made(11, RiskLevel::low),
                          made(12, RiskLevel::low)});
    rows.clear();
    // Notice 11 is left out by its id and notice 12 because it equals `except`. Of the remaining
    // two, 9 must come before 10 although it was filed after it.
    s.addRows(rows, {uuid(11)}, made(12, RiskLevel::low));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].notice.id, uuid(9));
    EXPECT_EQ(rows[1].notice.id, uuid(10));
    // For `listed` this tests presence rather than value: a joining row must have no value there,
    // and a stored false would fail too.
    EXPECT_FALSE(rows[0].external || rows[0].held || rows[0].listed);

    struct Case {
        const char* name;
        HostState::Row existing;
        GuardNotice shown;
        bool replaced;
    };
    // The existing row differs from the shown notice in risk, kind, guard, subject or the listed
    // flag. With both at low risk and of one kind, the listed row is replaced and the unlisted one
    // stays; a high risk does not help when guard or subject differs.
    const Case cases[] = {
        {"higher risk", {.notice = made(1, RiskLevel::low)}, made(1, RiskLevel::high), true},
        {"lower risk", {.notice = made(1, RiskLevel::high)}, made(1, RiskLevel::low), false},
        {"same risk and kind, listed", {.notice = made(1, RiskLevel::low), .listed = true}, made(1, RiskLevel::low), true},
        {"same risk and kind, not listed", {.notice = made(1, RiskLevel::low)}, made(1, RiskLevel::low), false},
        {"same risk, other kind, listed",
         {.notice = made(1, RiskLevel::low), .listed = true},
         made(1, RiskLevel::low, FindingKind::suspiciousPaste),
         false},
        {"other guard, higher risk",
         {.notice = made(1, RiskLevel::low)},
         made(1, RiskLevel::high, FindingKind::other, GuardID::seeds()),
         false},
        {"other subject, higher risk",
         {.notice = made(1, RiskLevel::low)},
         made(1, RiskLevel::high, FindingKind::other, GuardID::downloads(), NoticeSubject::clipboard()),
         false},
    };
    for (const Case& c : cases) {
        // The row under test sits between two unrelated ones. Three rows afterwards and id 1 still
        // at index 1 show that a replacement happens in place, not by erasing and appending.
        std::vector<HostState::Row> r = {{.notice = made(40, RiskLevel::low)}, c.existing,
                                         {.notice = made(41, RiskLevel::low)}};
        GuardNotice shown = c.shown;
        // The title plays no part in the replacement rule, so it can mark which of the two notices
        // ended up in the row.
        shown.title = "shown";
        filed({shown}).addRows(r, {}, std::nullopt);
        ASSERT_EQ(r.size(), 3u) << c.name;
        EXPECT_EQ(r[1].notice.title == "shown", c.replaced) << c.name;
        EXPECT_EQ(r[1].notice.id, uuid(1)) << c.name;  // in place
    }
}

}  // namespace
}  // namespace tarnu
