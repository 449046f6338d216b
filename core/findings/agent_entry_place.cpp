/*
 * Converts the place of a configuration entry to and from JSON, with one template serving both
 * JSON types. Kinds travel as texts from a single table that is used in both directions.
 */
#include "core/findings/agent_entry_place.h"

#include <array>

#include "core/findings/json_coding.h"

namespace tarnu {
namespace {

using PlaceKind = AgentEntryPlace::Kind;

// Indexed by the numeric value of the kind, so the order must be that of the enum; a new kind
// needs its name at the same position.
constexpr std::array<std::string_view, 7> kPlaceKindNames = {"hook", "server",      "helper", "setting",
                                                             "env",  "instruction", "unknown"};

template <typename Json>
AgentEntryPlace decodePlace(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    AgentEntryPlace place;
    // Only an unlisted text falls back to `unknown`; a missing kind, or one that is not a string,
    // still fails.
    place.kind = parseAgentEntryPlaceKind(readString(required(json, "kind"))).value_or(PlaceKind::unknown);
    place.name = readString(required(json, "name"));
    place.matcher = readOptional(json, "matcher", [](const Json& v) { return readString(v); });
    place.entry = readOptional(json, "entry", [](const Json& v) { return readInt(v); });
    place.entries = readOptional(json, "entries", [](const Json& v) { return readInt(v); });
    return place;
}

}  // namespace

std::string_view toString(PlaceKind kind) { return kPlaceKindNames[static_cast<std::size_t>(kind)]; }

std::optional<PlaceKind> parseAgentEntryPlaceKind(std::string_view raw) {
    for (std::size_t i = 0; i < kPlaceKindNames.size(); ++i)
        if (kPlaceKindNames[i] == raw) return static_cast<PlaceKind>(i);
    return std::nullopt;
}

OrderedJson AgentEntryPlace::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["kind"] = std::string(tarnu::toString(kind));
    out["name"] = name;
    // Absent optionals are left out rather than written as null. Presence is tested, not value, so
    // an `entry` of 0 is written.
    if (matcher) out["matcher"] = *matcher;
    if (entry) out["entry"] = *entry;
    if (entries) out["entries"] = *entries;
    return out;
}

AgentEntryPlace AgentEntryPlace::fromJson(const OrderedJson& json) { return decodePlace(json); }
AgentEntryPlace AgentEntryPlace::fromJson(const nlohmann::json& json) { return decodePlace(json); }

}  // namespace tarnu
