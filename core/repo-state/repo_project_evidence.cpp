/*
 * Builds, merges, writes and reads the bounded record of finding identities. Merging two records
 * and reading one from JSON both end in make(), which alone sorts by id, folds repeated ids
 * together and enforces the item limit. Equality and the hash go through the items in stored
 * order, so they depend on that normal form. An absent result means the record could not be held
 * whole; it is never cut down to fit.
 */
#include "core/repo-state/repo_project_evidence.h"

#include <algorithm>
#include <map>

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"
#include "core/findings/risk_level_coding.h"
#include "core/repo-state/repo_json.h"
#include "core/repo-state/repo_parts_digest.h"

namespace tarnu {
namespace {

constexpr const char* invalidEvidence = "Invalid Repo project evidence";

// Upper-case digits are refused, so one digest has one spelling and ids can be compared and sorted
// as plain text.
bool isDigestText(const std::string& id) {
    if (id.size() != 64) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

RepoProjectEvidence::Item RepoProjectEvidence::Item::of(FindingKind kind, std::string_view rule, std::string_view file,
                                                        const std::optional<std::string>& package, RiskLevel risk) {
    // An absent package and an empty one feed the same empty part, so both give the same id. The
    // risk stays out of the digest, which lets make() merge items that differ only in risk.
    return Item{.id = PartsDigest::of({"repo.project.item.v2", toString(kind), rule, file, package.value_or("")}),
                .risk = risk};
}

OrderedJson RepoProjectEvidence::Item::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["id"] = id;
    out["risk"] = riskLevelToJson<OrderedJson>(risk);
    if (hooks) {
        out["hooks"] = OrderedJson::array();
        for (const auto& hook : *hooks) out["hooks"].push_back(hook);
    }
    return out;
}

std::optional<std::vector<std::string>> RepoProjectEvidence::Item::joinedHooks(
    const std::optional<std::vector<std::string>>& a, const std::optional<std::vector<std::string>>& b) {
    // Absent wins over a list, because a list promises that no other hook runs the findings.
    if (!a || !b) return std::nullopt;
    std::vector<std::string> out = *a;
    out.insert(out.end(), b->begin(), b->end());
    // Sorting comes first because std::unique drops only neighbouring repeats: "pre-push" joined
    // with "pre-commit", "pre-commit" becomes "pre-commit", "pre-push".
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<RepoProjectEvidence> RepoProjectEvidence::make(const std::vector<Item>& items) {
    // UTF-8 byte order is Unicode scalar order.
    std::map<std::string, Item> byID;
    for (const Item& item : items) {
        Item own = item;
        // Joining a list with itself sorts it and removes repeats, so an item met once gets the
        // same form as a merged one.
        if (own.hooks) own.hooks = Item::joinedHooks(own.hooks, own.hooks);
        auto [at, inserted] = byID.try_emplace(item.id, std::move(own));
        // On a repeated id the stored item is updated from the untouched input item, so the order
        // of the input does not change the result.
        if (!inserted) {
            if (item.risk > at->second.risk) at->second.risk = item.risk;
            at->second.hooks = Item::joinedHooks(at->second.hooks, item.hooks);
        } else if (byID.size() > maxItems) {
            // Only a newly inserted id can reach this: the 65th distinct one gives up at once,
            // while repeats of the first 64 are still merged.
            return std::nullopt;
        }
    }
    RepoProjectEvidence out;
    out.items.reserve(byID.size());
    // The map walks its keys in ascending order, which gives the sorted result without another
    // sort.
    for (auto& [id, item] : byID) out.items.push_back(std::move(item));
    return out;
}

std::optional<RepoProjectEvidence> RepoProjectEvidence::union_(const std::optional<RepoProjectEvidence>& a,
                                                               const std::optional<RepoProjectEvidence>& b) {
    if (!a || !b) return std::nullopt;
    std::vector<Item> joined = a->items;
    joined.insert(joined.end(), b->items.begin(), b->items.end());
    return make(joined);
}

OrderedJson RepoProjectEvidence::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["items"] = OrderedJson::array();
    for (const auto& item : items) out["items"].push_back(item.toJson());
    return out;
}

RepoProjectEvidence RepoProjectEvidence::fromJson(const nlohmann::json& json) {
    using namespace json_coding;
    requireObject(json);
    const auto& array = required(json, "items");
    if (!array.is_array()) typeMismatch(array, "array");
    // The raw count is checked before any element is read, so an oversized array fails early, even
    // if repeats would have brought it under the limit.
    if (array.size() > maxItems) repo_json::corruptedAt(json, "items", invalidEvidence);
    std::vector<Item> items;
    items.reserve(array.size());
    for (const auto& element : array) {
        requireObject(element);
        Item item{.id = readString(required(element, "id")), .risk = riskLevelFromJson(required(element, "risk"))};
        if (!isDigestText(item.id)) repo_json::corruptedAt(json, "items", invalidEvidence);
        if (const auto hooks = element.find("hooks");
            hooks != element.end() && hooks->is_array() && hooks->size() <= Item::maxHooks) {
            std::vector<std::string> names;
            for (const auto& hook : *hooks) {
                // Stopping at the first bad entry leaves fewer names than entries, and the size
                // check below then keeps the hooks absent. For ["pre-push", 1] that is 1 name
                // against 2 entries. An empty array passes and is kept as an empty list.
                if (!hook.is_string() || hook.get_ref<const std::string&>().size() > Item::maxHookLength) break;
                names.push_back(hook.get<std::string>());
            }
            if (names.size() == hooks->size()) item.hooks = std::move(names);
        }
        items.push_back(std::move(item));
    }
    auto record = make(items);
    // make() folds repeated ids, so fewer items out than in means that an id occurred twice.
    if (!record || record->items.size() != items.size()) repo_json::corruptedAt(json, "items", invalidEvidence);
    return *record;
}

}  // namespace tarnu

std::size_t std::hash<tarnu::RepoProjectEvidence>::operator()(const tarnu::RepoProjectEvidence& e) const {
    tarnu::HashMix mix;
    mix.of(e.items.size());
    for (const auto& item : e.items) {
        // Whether hooks are present is mixed in as well, so an absent list and an empty one, which
        // compare unequal, feed different input.
        mix.of(item.id).of(static_cast<int>(item.risk)).of(item.hooks.has_value());
        if (item.hooks)
            for (const auto& hook : *item.hooks) mix.of(hook);
    }
    return mix.value();
}
