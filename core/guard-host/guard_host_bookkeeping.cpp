// The read-out of the host's notice bookkeeping by property name.
#include <algorithm>

#include "core/guard-host/guard_host.h"

namespace tarnu {
namespace {

using Json = nlohmann::json;

double secondsOf(Date at) { return DateCoding::secondsSince1970().seconds(at); }

// The sets passed in are hashed and have no fixed order, so the ids are sorted as text; two
// read-outs of equal sets then compare equal. A vector with a repeated id would keep the repeat.
template <typename Set>
Json sortedIDs(const Set& ids) {
    std::vector<std::string> texts;
    for (const Uuid& id : ids) texts.push_back(id.text());
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::string packText(const PackKey& key) { return key.description(); }

}  // namespace

// Builds a fresh JSON object and changes nothing in the host. Id sets and dropped packs come out
// sorted, while the digest keeps its own order because that order is part of its state.
Json GuardHost::bookkeeping() const {
    requireIsolated("bookkeeping");
    Json digest = Json::array();
    for (const GuardNotice& n : digest_) digest.push_back(n.id.text());
    Json community = Json::object();
    for (const auto& [id, pack] : communityInDigest_) community[id.text()] = packText(pack);
    Json holds = Json::object();
    for (const auto& [id, hold] : omittedHolds_) holds[id.text()] = {{"at", secondsOf(hold.at)}, {"holds", hold.holds}};
    // Several finding keys may hold the same notice id; collecting the ids in a set first lists
    // such an id once.
    std::unordered_set<Uuid> held;
    for (const auto& [key, id] : checkupHeld_) held.insert(id);
    Json unlisted = Json::array();
    // The value is carried over as text, so text that does not parse would throw here.
    for (const auto& u : unlistedCheckup_) unlisted.push_back(Json::parse(u.toJson().dump()));
    Json dropped = Json::array();
    for (const PackKey& key : droppedCommunity_) dropped.push_back(packText(key));
    std::sort(dropped.begin(), dropped.end());
    // Null stands for "no time": no wake is armed, or agingServed_ still has its Date::min() start
    // mark. "dismissed" is a count, not a list: 3 entries in dismissed_ and 2 in
    // carriedDismissals_ give 5 while tagsSaved_ is false, and 3 once it is true.
    return Json{
        {"digest", std::move(digest)},
        {"externalInDigest", sortedIDs(externalInDigest_)},
        {"communityInDigest", std::move(community)},
        {"droppedCommunity", std::move(dropped)},
        {"omittedHolds", std::move(holds)},
        {"agingWake", agingWake_ ? Json(secondsOf(agingWake_->at)) : Json(nullptr)},
        {"agingServed", agingServed_ == Date::min() ? Json(nullptr) : Json(secondsOf(agingServed_))},
        {"checkupListed", sortedIDs(checkupListed_)},
        {"checkupHeld", sortedIDs(held)},
        {"heldEpoch", sortedIDs([&] {
             std::vector<Uuid> ids;
             for (const auto& [id, epoch] : heldEpoch_) ids.push_back(id);
             return ids;
         }())},
        {"hostRemoved", sortedIDs([&] {
             std::vector<Uuid> ids;
             for (const auto& [id, n] : hostRemoved_) ids.push_back(id);
             return ids;
         }())},
        {"shownUnhandled", sortedIDs([&] {
             std::vector<Uuid> ids;
             for (const auto& [id, n] : shownUnhandled_.notices) ids.push_back(id);
             return ids;
         }())},
        {"unlistedCheckup", std::move(unlisted)},
        {"dismissed", dismissed_.size() + (tagsSaved_ ? 0 : carriedDismissals_.size())},
        {"publicationScheduled", deferredPublication_.scheduled()},
        {"halted", halted_},
        {"holdsStartsForRestore", restoreWaiters_.has_value()},
    };
}

}  // namespace tarnu
