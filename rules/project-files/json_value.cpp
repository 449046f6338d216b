/*
 * Keeps the members of an object in one vector sorted by NFC key, which makes a lookup a binary
 * search and equality a comparison of two vectors. find and set normalize the key they are given
 * and share placeOf, while ofDistinct sorts a whole batch and relies on its caller for normalized,
 * unique keys. Since set shifts the members behind the new one, large objects are better built
 * through ofDistinct.
 */
#include "rules/project-files/json_value.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/base/unicode.h"

namespace tarnu {

std::string canonicalKey(std::string_view key) {
    bool ascii = true;
    for (unsigned char c : key) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    // "e" followed by U+0301 comes back as the single U+00E9, so both spellings reach the same
    // member.
    if (ascii || unicode::isNfc(key)) return std::string(key);
    return unicode::nfc(key);
}

namespace {

// The member of `key` (in NFC form), or where it would go.
JSONObject::Members::const_iterator placeOf(const JSONObject::Members& members, std::string_view key) {
    // Gives the end when every key is smaller, so callers test for that before they compare the
    // key.
    return std::lower_bound(members.begin(), members.end(), key,
                            [](const JSONObject::Member& m, std::string_view k) { return std::string_view(m.first) < k; });
}

}  // namespace

// Defaulted here because JSONValue is still incomplete where the class is declared.
JSONObject::JSONObject() = default;
JSONObject::JSONObject(const JSONObject&) = default;
JSONObject::JSONObject(JSONObject&&) noexcept = default;
JSONObject& JSONObject::operator=(const JSONObject&) = default;
JSONObject& JSONObject::operator=(JSONObject&&) noexcept = default;
JSONObject::~JSONObject() = default;

const JSONValue* JSONObject::find(std::string_view key) const {
    if (members_.empty()) return nullptr;
    const std::string canonical = canonicalKey(key);
    const auto it = placeOf(members_, canonical);
    return it != members_.end() && it->first == canonical ? &it->second : nullptr;
}

bool JSONObject::set(std::string_view key, JSONValue value) {
    std::string canonical = canonicalKey(key);
    // placeOf answers with a const iterator; its distance from the start yields one that can be
    // written through.
    const auto at = members_.begin() + (placeOf(members_, canonical) - members_.cbegin());
    if (at != members_.end() && at->first == canonical) {
        at->second = std::move(value);
        return true;
    }
    // Moves later members and may reallocate, so pointers from an earlier find no longer hold.
    members_.emplace(at, std::move(canonical), std::move(value));
    return false;
}

JSONObject JSONObject::ofDistinct(Members members) {
    const auto byKey = [](const Member& a, const Member& b) { return a.first < b.first; };
    if (members.size() <= 16) {
        std::sort(members.begin(), members.end(), byKey);
    } else if (!std::is_sorted(members.begin(), members.end(), byKey)) {
        // Many members: their order is sorted by position (most keys told
        // apart by their first eight bytes alone), then each member moves
        // once along the cycles of that order.
        struct Place {
            std::uint64_t lead;  // the key's first eight bytes, big-endian, zero-padded
            std::size_t at;
        };
        std::vector<Place> places(members.size());
        for (std::size_t k = 0; k < members.size(); ++k) {
            // "ab" gives 0x6162000000000000. Bytes are taken as unsigned, which agrees with how
            // strings compare; equal leads are settled by the full keys.
            std::uint64_t lead = 0;
            const std::string& key = members[k].first;
            for (std::size_t b = 0; b < 8; ++b)
                lead = lead << 8 | (b < key.size() ? static_cast<unsigned char>(key[b]) : 0u);
            places[k] = {lead, k};
        }
        std::sort(places.begin(), places.end(), [&members](const Place& a, const Place& b) {
            if (a.lead != b.lead) return a.lead < b.lead;
            return members[a.at].first < members[b.at].first;
        });
        // order[k] is the present index of the member that belongs at k.
        std::vector<std::size_t> order(members.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = places[k].at;
        places = {};
        for (std::size_t start = 0; start < order.size(); ++start) {
            if (order[start] == start) continue;
            // With order {2, 0, 1}, member 0 is held, 2 moves to 0, 1 moves to 2, and the held one
            // lands at 1. Finished places point to themselves, so later starts skip them.
            Member held = std::move(members[start]);
            std::size_t at = start;
            while (order[at] != start) {
                const std::size_t from = order[at];
                members[at] = std::move(members[from]);
                order[at] = at;
                at = from;
            }
            members[at] = std::move(held);
            order[at] = at;
        }
    }
    JSONObject object;
    object.members_ = std::move(members);
    return object;
}

std::size_t JSONObject::size() const { return members_.size(); }
bool JSONObject::empty() const { return members_.empty(); }
const JSONObject::Members& JSONObject::members() const { return members_; }
bool JSONObject::operator==(const JSONObject& other) const { return members_ == other.members_; }

}  // namespace tarnu
