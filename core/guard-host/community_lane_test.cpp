/*
 * Pins the weekly quota that decides whether a community pack's notice is presented or goes to the
 * digest. `admit` is driven with fixed instants around `T`, and the cards it leaves are checked
 * directly, by equality and as JSON. Both stores are then checked with the same lane values: each
 * starts open, and the user-defaults one answers a damaged value with a closed lane.
 */
#include "core/guard-host/community_lane.h"

#include <gtest/gtest.h>

#include "core/findings/finding_fixtures.h"

namespace tarnu {
namespace {

using std::chrono::seconds;
using R = CommunityLane::Reason;
using D = CommunityLane::Decision;

const Date T = fixtures::dateAt1970(1'800'000'000);

PackKey pack(const char* id) { return *PackKey::make(*CatalogID::make("public"), *PackID::make(id)); }

TEST(CommunityLane, AdmitsOneTrustedLiveNoticeAWeek) {
    struct Step {
        const char* pack;
        bool trusted;
        bool live;
        Date at;
        D expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The steps of a case share one lane. In the second case a notice neither trusted nor live
    // reports `untrusted`, so trust is tested first, and neither refusal uses up the week: the
    // third step, also at `T`, is presented. In the third case 604,799 seconds is one short of 7 ×
    // 86,400 = 604,800, where the quota opens again, even for another pack.
    const Case cases[] = {
        {"another pack a minute later",
         {{"a.b", true, true, T, D::present()}, {"c.d", true, true, T + seconds(60), D::toDigest(R::totalWeek)},
          {"a.b", true, true, T + seconds(61), D::toDigest(R::totalWeek)}}},
        {"trust comes first",
         {{"a.b", false, false, T, D::toDigest(R::untrusted)}, {"a.b", true, false, T, D::toDigest(R::uncorroborated)},
          {"a.b", true, true, T, D::present()}}},
        {"a week to the second",
         {{"a.b", true, true, T, D::present()}, {"a.b", true, true, T + seconds(604799), D::toDigest(R::totalWeek)},
          {"c.d", true, true, T + seconds(604800), D::present()}}},
    };
    for (const Case& c : cases) {
        CommunityLane lane;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(lane.admit(pack(s.pack), s.trusted, s.live, s.at), s.expected) << c.name << " #" << i;
        }
    }
}

TEST(CommunityLane, RefusalsAndPruning) {
    CommunityLane lane;
    lane.admit(pack("a.b"), true, true, T);
    // 700,000 seconds exceeds the 604,800 of a week, so a call that pruned would drop the card at
    // `T` and make the lane differ from this copy.
    const CommunityLane before = lane;
    // Refused for trust or liveness: not even pruned.
    lane.admit(pack("a.b"), false, true, T + seconds(700000));
    lane.admit(pack("a.b"), true, false, T + seconds(700000));
    EXPECT_EQ(lane, before);

    // A card in the future is brought to the admitting instant.
    CommunityLane future = CommunityLane::fromJson(
        nlohmann::json::parse(R"({"cards":[{"at":)" + std::to_string(DateCoding::standard().seconds(T + seconds(86400))) + "}]}"),
        DateCoding::standard());
    // Left at `T` + 86,400, the card would block until `T` + 691,200; moved to `T`, it lets the
    // admission at `T` + 604,800 through.
    EXPECT_EQ(future.admit(pack("a.b"), true, true, T), D::toDigest(R::totalWeek));
    ASSERT_EQ(future.cards().size(), 1u);
    EXPECT_EQ(future.cards()[0].at, T);
    EXPECT_EQ(future.admit(pack("a.b"), true, true, T + seconds(604800)), D::present());

    // After a weekly refusal the lane holds the pruned cards.
    CommunityLane stale;
    stale.admit(pack("a.b"), true, true, T);
    // The first card is exactly a week old here, so it goes and `c.d` takes its place.
    stale.admit(pack("c.d"), true, true, T + seconds(604800));
    EXPECT_EQ(stale.cards().size(), 1u);
    EXPECT_EQ(stale.cards()[0].key, pack("c.d"));
}

TEST(CommunityLane, ClosedLaneAndJson) {
    const CommunityLane closed = CommunityLane::closed(T);
    // A closed lane is a full one: its single card names no pack but still counts against the
    // total of 1.
    EXPECT_EQ(closed.cards(), (std::vector<CommunityLane::Card>{{std::nullopt, T}}));
    EXPECT_EQ(closed.maxTotal(), 1);
    EXPECT_EQ(closed.maxPerPack(), 1);
    // JSON instants count from 2001, so `T` becomes 1,800,000,000 − 978,307,200 = 821,692,800, and
    // an absent key is left out.
    EXPECT_EQ(closed.toJson(DateCoding::standard()).dump(), R"({"cards":[{"at":821692800.0}]})");
    EXPECT_EQ(CommunityLane::fromJson(nlohmann::json::parse(closed.toJson(DateCoding::standard()).dump()),
                                      DateCoding::standard()),
              closed);
    CommunityLane keyed;
    keyed.admit(pack("a.b"), true, true, T);
    EXPECT_EQ(keyed.toJson(DateCoding::standard()).dump(),
              R"({"cards":[{"key":{"catalog":"public","pack":"a.b"},"at":821692800.0}]})");
    // In turn: no cards, cards that are no array, a card without an instant, a key without a pack.
    for (const char* bad : {R"({})", R"({"cards":{}})", R"({"cards":[{}]})", R"({"cards":[{"at":1,"key":{"catalog":"public"}}]})"})
        EXPECT_THROW(CommunityLane::fromJson(nlohmann::json::parse(bad), DateCoding::standard()), nlohmann::json::exception)
            << bad;
}

TEST(UserDefaultsCommunityLaneStore, OpenWhenNothingIsStoredClosedAndWrittenBackWhenDamaged) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    UserDefaultsCommunityLaneStore store(defaults);
    EXPECT_EQ(store.load(T), CommunityLane());
    EXPECT_FALSE(defaults->value(UserDefaultsCommunityLaneStore::key));

    CommunityLane two;
    two.admit(pack("a.b"), true, true, T - seconds(700000));
    two.admit(pack("c.d"), true, true, T - seconds(10));  // prunes the first
    // Well-formed, but two cards exceed the total of 1, so the store treats the value as damaged.
    const std::string twoCards = R"({"cards":[{"at":1},{"at":2}]})";
    const std::string reserved = R"({"cards":[{"at":1,"key":{"catalog":"public","pack":"tarnu.x"}}]})";
    // Past what can be subtracted from the current instant once 2001 is added.
    const std::string farFuture = R"({"cards":[{"at":8300000000,"key":{"catalog":"public","pack":"a.b"}}]})";
    const nlohmann::json damaged[] = {
        nlohmann::json("text"), nlohmann::json{{"data", "bm90IGpzb24="}},  // "not json"
        nlohmann::json{{"data", Base64::encode(twoCards)}}, nlohmann::json{{"data", Base64::encode(reserved)}},
        nlohmann::json{{"data", Base64::encode(farFuture)}}, nlohmann::json(7)};
    for (const auto& value : damaged) {
        defaults->set(UserDefaultsCommunityLaneStore::key, value);
        EXPECT_EQ(store.load(T), CommunityLane::closed(T)) << value.dump();
        // Five seconds later the card still stands at `T`. Had the first load not written the
        // closed lane back, this one would close it from `T` + 5, and repeated loads would keep
        // restarting the week.
        EXPECT_EQ(store.load(T + seconds(5)), CommunityLane::closed(T)) << value.dump();  // the stored closed lane
    }

    CommunityLane saved;
    saved.admit(pack("a.b"), true, true, T);
    store.save(saved);
    EXPECT_EQ(store.load(T + seconds(1)), saved);
    EXPECT_TRUE(defaults->data(UserDefaultsCommunityLaneStore::key));
}

TEST(MemoryCommunityLaneStore, OpenUntilSaved) {
    MemoryCommunityLaneStore store;
    EXPECT_EQ(store.load(T), CommunityLane());
    const CommunityLane closed = CommunityLane::closed(T);
    store.save(closed);
    EXPECT_EQ(store.load(T + seconds(1)), closed);
}

}  // namespace
}  // namespace tarnu
