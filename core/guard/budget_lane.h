#pragma once
// How a notice is charged against the alert budgets (`BudgetLane`), and the
// lane through which a notice reached the guard host (`NoticeLane`, never
// written to a file).
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/findings/pack_identity.h"
#include "core/foundation/ordered_document.h"

namespace tarnu {

enum class BudgetLane { standard, capped, exactIndicator, informational, clipboardAddress, reviewOnly };

namespace budget_lane {
inline constexpr std::array<std::string_view, 6> kNames = {"standard",      "capped",           "exactIndicator",
                                                           "informational", "clipboardAddress", "reviewOnly"};
// The lane of the always allowance.
inline constexpr BudgetLane always = BudgetLane::exactIndicator;

// {"<case>": {}}.
OrderedJson toJson(BudgetLane lane);
// Exactly one member naming a case (others ignored), holding an object;
// else a type mismatch.
BudgetLane fromJson(const OrderedJson& json);
BudgetLane fromJson(const nlohmann::json& json);
}  // namespace budget_lane

constexpr std::string_view toString(BudgetLane lane) { return budget_lane::kNames[static_cast<std::size_t>(lane)]; }

struct NoticeLane {
    struct Own {
        bool operator==(const Own&) const = default;
    };
    struct External {
        bool operator==(const External&) const = default;
    };
    struct Community {
        PackKey key;
        bool operator==(const Community&) const = default;
    };

    std::variant<Own, External, Community> value{Own{}};

    static NoticeLane own() { return {Own{}}; }
    static NoticeLane external() { return {External{}}; }
    static NoticeLane community(PackKey key) { return {Community{std::move(key)}}; }

    bool isCommunity() const { return std::holds_alternative<Community>(value); }
    const PackKey* communityKey() const {
        const auto* c = std::get_if<Community>(&value);
        return c ? &c->key : nullptr;
    }

    bool operator==(const NoticeLane&) const = default;
};

}  // namespace tarnu

// Feeds the case's position (0 to 5).
template <>
struct std::hash<tarnu::BudgetLane> {
    std::size_t operator()(tarnu::BudgetLane lane) const noexcept {
        return std::hash<std::size_t>{}(static_cast<std::size_t>(lane));
    }
};

// Feeds the case's position and, for a community lane, the catalog and pack texts.
template <>
struct std::hash<tarnu::NoticeLane> {
    std::size_t operator()(const tarnu::NoticeLane& lane) const noexcept {
        std::size_t h = std::hash<std::size_t>{}(lane.value.index());
        if (const auto* key = lane.communityKey())
            h ^= std::hash<tarnu::PackKey>{}(*key) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};
