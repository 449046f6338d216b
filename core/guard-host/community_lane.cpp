/*
 * Decides whether a community notice is presented now or goes to the digest, and persists the
 * record behind that decision. A caller loads a lane from a store, asks it to admit a notice and
 * saves it again, since admitting changes only the lane in memory. The JSON form links the lane to
 * the defaults store, where unreadable data yields a closed lane instead of an open one.
 */
#include "core/guard-host/community_lane.h"

#include <algorithm>
#include <chrono>

#include "core/guard-notices/retention.h"

namespace tarnu {
namespace {

using namespace json_coding;

}  // namespace

std::string_view toString(CommunityLane::Reason reason) {
    switch (reason) {
        case CommunityLane::Reason::untrusted: return "untrusted";
        case CommunityLane::Reason::uncorroborated: return "uncorroborated";
        case CommunityLane::Reason::totalWeek: return "totalWeek";
        case CommunityLane::Reason::packWeek: return "packWeek";
    }
    return "untrusted";
}

CommunityLane CommunityLane::closed(Date now) {
    CommunityLane lane;
    lane.cards_.push_back(Card{std::nullopt, now});
    return lane;
}

CommunityLane::Decision CommunityLane::admit(const PackKey& key, bool trusted, bool live, Date now) {
    if (!trusted) return Decision::toDigest(Reason::untrusted);
    if (!live) return Decision::toDigest(Reason::uncorroborated);
    // A card dated ahead would outlast its week: with now at day 3, a card at day 10 would block
    // until day 17, but once clamped it leaves at day 10.
    for (Card& card : cards_) card.at = std::min(card.at, now);
    std::erase_if(cards_, [&](const Card& card) { return SevenDays::atLeast(card.at, now); });
    // Counts keyless cards too, which is how a closed lane refuses every pack.
    if (static_cast<std::int64_t>(cards_.size()) >= maxTotal_) return Decision::toDigest(Reason::totalWeek);
    // A keyless card equals no pack key, so it never counts towards a pack's share.
    const auto ofPack = std::count_if(cards_.begin(), cards_.end(), [&](const Card& c) { return c.key == key; });
    if (ofPack >= maxPerPack_) return Decision::toDigest(Reason::packWeek);
    cards_.push_back(Card{key, now});
    return Decision::present();
}

OrderedJson CommunityLane::toJson(const DateCoding& dates) const {
    OrderedJson list = OrderedJson::array();
    for (const Card& card : cards_) {
        OrderedJson c = OrderedJson::object();
        if (card.key) c["key"] = card.key->toJson();
        c["at"] = dates.seconds(card.at);
        list.push_back(std::move(c));
    }
    OrderedJson out = OrderedJson::object();
    out["cards"] = std::move(list);
    return out;
}

CommunityLane CommunityLane::fromJson(const nlohmann::json& json, const DateCoding& dates) {
    requireObject(json);
    const nlohmann::json& cards = required(json, "cards");
    if (!cards.is_array()) typeMismatch(cards, "array");
    CommunityLane lane;
    lane.cards_.reserve(cards.size());
    for (const nlohmann::json& card : cards) {
        requireObject(card);
        lane.cards_.push_back(Card{
            readOptional(card, "key", [](const nlohmann::json& v) { return PackKey::fromJson(v); }),
            readDate(required(card, "at"), dates),
        });
    }
    return lane;
}

CommunityLane UserDefaultsCommunityLaneStore::load(Date now) {
    const auto stored = defaults_->value(key);
    if (!stored) return CommunityLane();
    // A stored value that is not data skips the parsing and closes the lane.
    if (const auto bytes = defaults_->data(key)) {
        try {
            CommunityLane lane = CommunityLane::fromJson(nlohmann::json::parse(*bytes), DateCoding::standard());
            if (lane.cards().size() <= 1) return lane;
        } catch (const nlohmann::json::exception&) {
        } catch (const PackIdentityError&) {
        }
    }
    CommunityLane closed = CommunityLane::closed(now);
    // Saving fixes the start of the closed week; otherwise each later load would fail again and
    // restart it.
    save(closed);
    return closed;
}

void UserDefaultsCommunityLaneStore::save(const CommunityLane& lane) {
    std::string bytes;
    try {
        bytes = lane.toJson(DateCoding::standard()).dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        // Strict dumping throws on invalid UTF-8; returning here leaves the previously stored lane
        // in place.
        return;
    }
    defaults_->setData(key, bytes);
}

CommunityLane MemoryCommunityLaneStore::load(Date) {
    std::lock_guard guard(lock_);
    return lane_.value_or(CommunityLane());
}

void MemoryCommunityLaneStore::save(const CommunityLane& lane) {
    std::lock_guard guard(lock_);
    lane_ = lane;
}

}  // namespace tarnu
