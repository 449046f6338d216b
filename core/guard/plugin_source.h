#pragma once
// Where an agent plug-in comes from: verified with a digest, or unverified.
// JSON: {"verified": {"digest": "…"}} or {"unverified": {}}.
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

namespace tarnu {

struct PluginSource {
    struct Verified {
        std::string digest;
        bool operator==(const Verified&) const = default;
    };
    struct Unverified {
        bool operator==(const Unverified&) const = default;
    };

    std::variant<Verified, Unverified> value{Unverified{}};

    static PluginSource verified(std::string digest) { return {Verified{std::move(digest)}}; }
    static PluginSource unverified() { return {Unverified{}}; }

    OrderedJson toJson() const;
    // Exactly one of "verified" and "unverified" (other keys are ignored),
    // else a type mismatch "Invalid number of keys found, expected one.";
    // "verified" needs its "digest" string.
    static PluginSource fromJson(const OrderedJson& json);
    static PluginSource fromJson(const nlohmann::json& json);

    bool operator==(const PluginSource&) const = default;
};

}  // namespace tarnu

// A verified source feeds 0 and then its digest, an unverified one 1.
template <>
struct std::hash<tarnu::PluginSource> {
    std::size_t operator()(const tarnu::PluginSource& s) const noexcept {
        if (const auto* v = std::get_if<tarnu::PluginSource::Verified>(&s.value)) {
            const std::size_t h = std::hash<int>{}(0);
            return h ^ (std::hash<std::string>{}(v->digest) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
        }
        return std::hash<int>{}(1);
    }
};
