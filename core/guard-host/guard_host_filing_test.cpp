/*
 * Drives a GuardHost through the shared fixture and pins down which notices stay in the digest
 * once a limit is reached, and when a held paste has grown a day old. External and community
 * notices share the digest and are told apart by two id sets that must shrink with it. An
 * unsettled held paste that is pushed out leaves an omitted-hold record, and waiting pastes and
 * records alike can arm the single aging wake. Tests call build() first, work inside on() and move
 * time outside it.
 */
#include <gtest/gtest.h>

#include "core/guard-host/guard_host_test_support.h"

namespace tarnu {
namespace {

using namespace guard_host_test;

// Works on its own copy, so the caller's notice stays as it was. Tests use it to put held pastes
// on chosen subjects, since a second external notice of the same guard and subject would replace
// the first.
GuardNotice withSubject(GuardNotice n, NoticeSubject subject) {
    n.subject = std::move(subject);
    return n;
}

// ---- External notices ------------------------------------------------------------

using ExternalFiling = HostFixture;

TEST_F(ExternalFiling, OneNoticePerGuardAndSubjectTheNewestStays) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        h.fileExternal(fileNotice(1, "/a", 10));
        h.fileExternal(fileNotice(2, "/a", 5));  // older, filed later: the first stays
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(1)});
        h.fileExternal(fileNotice(3, "/a", 10));  // same instant: the one filed last
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(3)});
        h.fileExternal(fileNotice(4, "/b", 0));
        h.fileExternal(fileNotice(3, "/a", 20));  // its own id is replaced in place
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(4), uuid(3)}));
        EXPECT_EQ(a.externalInDigest(), (std::unordered_set<Uuid>{uuid(3), uuid(4)}));
        EXPECT_TRUE(a.omittedHolds().empty());
    });
}

TEST_F(ExternalFiling, TwelveUnsettledHeldPastesKeepTheTenNewest) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        // The last argument is the hold count. The record keeps it between 1 and 1000, so 5000 is
        // stored as 1000 and the 0 of the next paste as 1.
        h.fileExternal(heldPaste(1, -20, {}, 5000));
        h.fileExternal(heldPaste(2, -19, {}, 0));
        for (std::uint8_t i = 3; i <= 12; ++i) h.fileExternal(heldPaste(i, -20 + i));
        std::vector<Uuid> expected;
        for (std::uint8_t i = 3; i <= 12; ++i) expected.push_back(uuid(i));
        EXPECT_EQ(ids(a.digest()), expected);
        EXPECT_EQ(a.omittedHolds(), (std::unordered_map<Uuid, OmittedHold>{
                                        {uuid(1), OmittedHold{.at = at(-20), .holds = 1000}},
                                        {uuid(2), OmittedHold{.at = at(-19), .holds = 1}}}));
    });
}

TEST_F(ExternalFiling, SettledHoldsLeaveFirstAndRanAnywayPastesKeepThree) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        // The settled paste has the latest time of the eleven, 0 against -98 to -89, so age alone
        // would have kept it.
        h.fileExternal(heldPaste(1, 0, "notRun"));  // settled
        for (std::uint8_t i = 2; i <= 11; ++i) h.fileExternal(heldPaste(i, -100 + i));
        // Ten unsettled and one settled: the settled one leaves, unrecorded.
        EXPECT_EQ(a.digest().size(), 10u);
        EXPECT_EQ(std::count_if(a.digest().begin(), a.digest().end(), [](const auto& n) { return n.id == uuid(1); }),
                  0);
        EXPECT_TRUE(a.omittedHolds().empty());
        for (std::uint8_t i = 20; i < 24; ++i) h.fileExternal(heldPaste(i, i, "ranAnyway"));
        // The earliest of four ran-anyway pastes left; the ten stay.
        EXPECT_EQ(a.digest().size(), 13u);
        const auto ranIDs = ids(a.digest());
        EXPECT_EQ(std::vector<Uuid>(ranIDs.end() - 3, ranIDs.end()), (std::vector<Uuid>{uuid(21), uuid(22), uuid(23)}));
    });
}

TEST_F(ExternalFiling, AtMostTwentyInAll) {
    // Each case fills the digest to exactly twenty without passing the tighter limits of ten
    // unsettled and three ran-anyway pastes, so the next notice meets the overall limit alone.
    struct Case {
        const char* name;
        std::vector<GuardNotice> before;  // twenty of different subjects
        Uuid leaves;
        bool omitted;
    };
    // Gives consecutive ids from first, times from 0 upwards and subjects /f0, /f1 and so on, so
    // that none displaces another and the first is also the oldest.
    const auto others = [](std::uint8_t first, std::uint8_t count) {
        std::vector<GuardNotice> list;
        for (std::uint8_t i = 0; i < count; ++i)
            list.push_back(fileNotice(first + i, ("/f" + std::to_string(i)).c_str(), i));
        return list;
    };
    const auto plus = [](std::vector<GuardNotice> list, std::vector<GuardNotice> more) {
        list.insert(list.end(), more.begin(), more.end());
        return list;
    };
    const auto paste = [](std::uint8_t id, double t, std::optional<std::string> outcome, const char* subject) {
        return withSubject(heldPaste(id, t, std::move(outcome)), NoticeSubject::file(url(subject)));
    };
    // In the second case uuid(51) of time 20 goes before uuid(50) of time 30 and is recorded. In
    // the third, uuid(51) is the newer paste but goes first because it is settled, and leaves no
    // record. In the last, the three ran-anyway pastes are still protected, so a file notice has
    // to go.
    const std::vector<Case> cases = {
        {"the earliest filed other notice", others(1, 20), uuid(1), false},
        {"the oldest unsettled held paste first",
         plus(others(1, 18), {paste(50, 30, {}, "/p1"), paste(51, 20, {}, "/p2")}), uuid(51), true},
        {"a settled held paste before an unsettled one",
         plus(others(1, 18), {paste(50, 10, {}, "/p1"), paste(51, 20, "notRun", "/p2")}), uuid(51), false},
        {"the last three ran anyway leave last",
         plus(others(1, 17), {paste(60, 1, "ranAnyway", "/r1"), paste(61, 2, "ranAnyway", "/r2"),
                              paste(62, 3, "ranAnyway", "/r3")}),
         uuid(1), false},
    };
    for (const Case& c : cases) {
        build();
        on([&](GuardHost& h, GuardHostTestAccess a) {
            for (const auto& n : c.before) h.fileExternal(n);
            ASSERT_EQ(a.digest().size(), 20u) << c.name;
            h.fileExternal(fileNotice(99, "/new", 100));
            EXPECT_EQ(a.digest().size(), 20u) << c.name;
            EXPECT_FALSE(a.externalInDigest().contains(c.leaves)) << c.name;
            EXPECT_EQ(a.omittedHolds().contains(c.leaves), c.omitted) << c.name;
            EXPECT_EQ(a.externalInDigest().size(), 20u) << c.name;
        });
    }
}

TEST_F(ExternalFiling, TheThousandAndFirstOmittedHoldDropsTheEarliest) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        std::unordered_map<Uuid, OmittedHold> holds;
        // One byte cannot number 999 ids, so the second byte carries the rest: i = 300 gives
        // uuid(44, 2). It runs from 1 to 4 and so stays clear of uuid(7, 200).
        for (int i = 0; i < 999; ++i) holds.emplace(uuid(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8) + 1),
                                                     OmittedHold{.at = at(100 + i), .holds = 1});
        holds.emplace(uuid(7, 200), OmittedHold{.at = at(1), .holds = 1});
        a.setOmittedHolds(std::move(holds));
        // The paste's time 50 lies between the 1 of uuid(7, 200) and the 100 of the next record,
        // so the new record is second earliest and survives the cut to 1000.
        h.recordOmittedHolds({heldPaste(9, 50)});
        EXPECT_EQ(a.omittedHolds().size(), 1000u);
        EXPECT_FALSE(a.omittedHolds().contains(uuid(7, 200)));
        EXPECT_TRUE(a.omittedHolds().contains(uuid(9)));
        h.recordOmittedHolds({});  // nothing assigned
    });
}

// ---- Community notices ------------------------------------------------------------

using CommunityFiling = HostFixture;

TEST_F(CommunityFiling, PerPackAndSubjectPerPackAndInAll) {
    build();
    const PackKey a1 = pack("acme", "tools.one");
    on([&](GuardHost& h, GuardHostTestAccess a) {
        h.fileExternal(fileNotice(200, "/ext"));
        // Put straight into the digest and into neither id set, which is what makes it an own
        // notice; the community limits must leave it and the external one alone.
        a.digest().insert(a.digest().begin(), fileNotice(201, "/own"));
        h.fileCommunity(fileNotice(1, "/s"), a1);
        h.fileCommunity(fileNotice(2, "/s"), a1);  // same pack and subject: replaces
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(201), uuid(200), uuid(2)}));
        // With uuid(2) still there, ids 3 to 7 make six for a limit of five per pack.
        for (std::uint8_t i = 3; i <= 7; ++i) h.fileCommunity(fileNotice(i, ("/s" + std::to_string(i)).c_str()), a1);
        // The sixth of the pack: its oldest goes.
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(201), uuid(200), uuid(3), uuid(4), uuid(5), uuid(6), uuid(7)}));

        a.droppedCommunity().insert(pack("acme", "tools.dropped"));
        h.fileCommunity(fileNotice(8, "/d"), pack("acme", "tools.dropped"));
        EXPECT_EQ(a.digest().size(), 7u);
        EXPECT_EQ(a.communityInDigest().size(), 5u);
    });
}

TEST_F(CommunityFiling, TwentyInAllTheOldestOfAnyPackLeaves) {
    build();
    on([&](GuardHost& h, GuardHostTestAccess a) {
        // Ids 1 to 20 go five to a pack, so each pack is at its own limit and the whole is at
        // twenty. The times are equal, which makes the first filed the oldest.
        std::uint8_t id = 1;
        for (const char* p : {"tools.a", "tools.b", "tools.c", "tools.d"})
            for (int i = 0; i < 5; ++i, ++id) h.fileCommunity(fileNotice(id, ("/s" + std::to_string(id)).c_str()), pack("acme", p));
        h.fileExternal(fileNotice(100, "/ext"));
        h.fileCommunity(fileNotice(50, "/s50"), pack("acme", "tools.e"));
        EXPECT_EQ(a.communityInDigest().size(), 20u);
        EXPECT_FALSE(a.communityInDigest().contains(uuid(1)));
        EXPECT_TRUE(a.externalInDigest().contains(uuid(100)));
        EXPECT_EQ(a.digest().size(), 21u);
    });
}

// ---- Held-paste aging ----------------------------------------------------------------

using Aging = HostFixture;

TEST_F(Aging, AHeldPasteArmsOneWakeThatPublishesOnce) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        h.fileExternal(heldPaste(1, 0));
        ASSERT_TRUE(a.agingWake());
        EXPECT_EQ(a.agingWake()->at, at(86'400));
    });
    const int before = digestChanges;
    advance(86'399);
    EXPECT_EQ(digestChanges, before);
    advance(1);
    EXPECT_EQ(digestChanges, before + 1);
    on([](GuardHost&, GuardHostTestAccess a) {
        // The served instant is remembered and no further wake is armed, so the three days below
        // add no change.
        EXPECT_EQ(a.agingServed(), at(86'400));
        EXPECT_FALSE(a.agingWake());
    });
    advance(86'400 * 3);
    EXPECT_EQ(digestChanges, before + 1);
}

TEST_F(Aging, WhatArmsNothing) {
    struct Case {
        const char* name;
        GuardNotice notice;
    };
    // The third case falls due at -86,400 + 86,400 = 0, which is already now, and a wake needs an
    // instant still ahead.
    const std::vector<Case> cases = {
        {"dropped", heldPaste(1, 0, "notRun")},
        {"ran anyway", heldPaste(2, 0, "ranAnyway")},
        {"a day old already", heldPaste(3, -86'400)},
        {"not a held paste", fileNotice(4, "/a")},
    };
    for (const Case& c : cases) {
        build();
        on([&](GuardHost& h, GuardHostTestAccess a) {
            h.fileExternal(c.notice);
            EXPECT_FALSE(a.agingWake()) << c.name;
        });
    }
    build();
    on([](GuardHost&, GuardHostTestAccess a) {
        a.setOmittedHolds({{uuid(9), OmittedHold{.at = at(-86'401), .holds = 1}}});
        EXPECT_FALSE(a.agingWake());
        a.halted() = true;
        // A record of time 0 would be due a day ahead, so it is the halt that prevents the wake.
        a.setOmittedHolds({{uuid(9), OmittedHold{.at = at(0), .holds = 1}}});
        EXPECT_FALSE(a.agingWake());  // a halted host keeps none
    });
}

TEST_F(Aging, EachWakeServesTheEarlierAndRearmsForTheLater) {
    build();
    TaskHandle first;
    on([&](GuardHost& h, GuardHostTestAccess a) {
        h.fileExternal(heldPaste(1, 0));
        first = a.agingWake()->task;
        h.rearmAging();  // unchanged: the same task stays
        EXPECT_FALSE(first.isCancelled());
        // This paste falls due at 86,460, later than the first, so the wake stays at 86,400.
        h.fileExternal(withSubject(heldPaste(2, 60), NoticeSubject::file(url("/other"))));
        EXPECT_EQ(a.agingWake()->at, at(86'400));
    });
    advance(86'400);
    on([&](GuardHost&, GuardHostTestAccess a) {
        ASSERT_TRUE(a.agingWake());
        EXPECT_EQ(a.agingWake()->at, at(86'460));
        // A new instant cancels the old task.
        a.setOmittedHolds({{uuid(9), OmittedHold{.at = at(100), .holds = 1}}});
        // The record falls due at 86,500, after the waiting paste, so the wake does not move.
        EXPECT_EQ(a.agingWake()->at, at(86'460));
        TaskHandle second = a.agingWake()->task;
        a.setOmittedHolds({{uuid(9), OmittedHold{.at = at(10), .holds = 1}}});
        EXPECT_EQ(a.agingWake()->at, at(86'410));
        EXPECT_TRUE(second.isCancelled());
    });
}

TEST_F(Aging, ForgettingOmittedHoldsAfterTheLastActiveHeldPaste) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        h.fileExternal(heldPaste(1, 0));
        h.fileExternal(withSubject(heldPaste(2, 0), NoticeSubject::file(url("/x"))));
        a.setOmittedHolds({{uuid(9), OmittedHold{.at = at(0), .holds = 1}}});
        // A copy, since the erase below would leave a reference into the digest dangling.
        const GuardNotice released = a.digest()[0];
        std::erase_if(a.digest(), [&](const auto& n) { return n.id == released.id; });
        // The call comes after the removal, so that the digest holds just what still waits.
        h.forgetOmittedHolds(released);
        EXPECT_EQ(a.omittedHolds().size(), 1u);  // another active held paste stays
        h.forgetOmittedHolds(fileNotice(5, "/a"));
        EXPECT_EQ(a.omittedHolds().size(), 1u);
        const GuardNotice last = a.digest()[0];
        a.digest().clear();
        // Even with the digest empty, no released notice means no forgetting; the records go once
        // the last held paste is the one handed in.
        h.forgetOmittedHolds(std::nullopt);
        EXPECT_EQ(a.omittedHolds().size(), 1u);
        h.forgetOmittedHolds(last);
        EXPECT_TRUE(a.omittedHolds().empty());
    });
}

}  // namespace
}  // namespace tarnu
