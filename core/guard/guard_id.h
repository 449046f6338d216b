#pragma once
// The identity of a guard: one text. The ten built-in guards have fixed
// texts; a pack that runs as a guard has an id of its own. In JSON a guard id
// is a bare string, read without any check of its content.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/pack_identity.h"
#include "core/foundation/ordered_document.h"

namespace tarnu {

struct GuardID {
    std::string rawValue;

    // The built-in guards, each made once.
    static const GuardID& downloads();
    static const GuardID& seeds();
    static const GuardID& extensions();
    static const GuardID& clipboard();
    static const GuardID& paste();
    static const GuardID& repo();
    static const GuardID& posture();
    static const GuardID& agent();
    static const GuardID& exposure();
    static const GuardID& wallet();
    // The ten, in the order above.
    static const std::vector<GuardID>& builtIn();

    // Only the raw value of a built-in guard gives an id; pack guards' ids
    // are never made from text this way.
    static std::optional<GuardID> make(std::string_view rawValue);

    // "plugin." + catalog + "." + pack: the id of a pack that runs as a guard.
    static GuardID plugin(const PackKey& key);
    // The raw value begins with "plugin." (with the dot).
    bool isPlugin() const;
    // The pack key of a well-formed pack guard id; absent for every other
    // text, and for a reserved pack id outside the first-party catalogs.
    std::optional<PackKey> packKey() const;

    // Every given id once: the built-ins in built-in order, then the others
    // by raw value (byte order).
    template <typename Range>
    static std::vector<GuardID> ordered(const Range& ids);
    static std::vector<GuardID> orderedSet(const std::unordered_set<GuardID>& ids);

    const std::string& description() const { return rawValue; }

    OrderedJson toJson() const { return rawValue; }
    // Any string; anything else fails as a type mismatch.
    static GuardID fromJson(const OrderedJson& json);
    static GuardID fromJson(const nlohmann::json& json);

    bool operator==(const GuardID&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::GuardID> {
    std::size_t operator()(const tarnu::GuardID& id) const noexcept { return std::hash<std::string>{}(id.rawValue); }
};

namespace tarnu {

template <typename Range>
std::vector<GuardID> GuardID::ordered(const Range& ids) {
    std::unordered_set<GuardID> set;
    for (const auto& id : ids) set.insert(id);
    return orderedSet(set);
}

// The order of `GuardID::ordered` as a comparison, so that maps keyed by
// guard id iterate (and are written) in that order.
struct GuardIDOrder {
    bool operator()(const GuardID& a, const GuardID& b) const;
};

}  // namespace tarnu
