/*
 * Translates sensor ids to and from text and JSON through one table of names, indexed by the
 * enumerator's integer value. Writing looks a name up by index, reading scans the table for an
 * exact match, and both JSON readers share one template so that they refuse the same input.
 */
#include "core/foundation/ordered_document.h"
#include "core/sensors/sensor_id.h"

#include "core/findings/json_coding.h"

namespace tarnu {
namespace {

// A text's position must equal its enumerator's value: `pasteCommand` is case 3 and stands at
// index 3. A case added in the middle of the enum needs its text at the same place, or later ids
// change names.
constexpr std::array<std::string_view, 21> kSensorTexts = {
    "fileSettled",     "extensionRecord", "repoSnapshot",    "pasteCommand",    "processLaunch",   "launchAgents",
    "loginItems",      "browserProfile",  "shellHistory",    "quarantineEvent", "appInventory",    "postureSnapshot",
    "sharingSnapshot", "listener",        "sshKey",          "persistenceItem", "networkConfig",   "walletFocus",
    "indicatorFile",   "remoteTool",      "launchdOverride"};

template <typename Json>
SensorID decode(const Json& json) {
    const std::string raw = json_coding::readString(json);
    if (auto id = parseSensorID(raw)) return *id;
    json_coding::corruptedValue(json, "unknown sensor id " + json.dump());
}

}  // namespace

const std::array<SensorID, 21> kAllSensorIDs = [] {
    std::array<SensorID, 21> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<SensorID>(i);
    return all;
}();

std::string_view toString(SensorID id) { return kSensorTexts[static_cast<std::size_t>(id)]; }

std::optional<SensorID> parseSensorID(std::string_view raw) {
    for (std::size_t i = 0; i < kSensorTexts.size(); ++i)
        if (kSensorTexts[i] == raw) return static_cast<SensorID>(i);
    return std::nullopt;
}

OrderedJson sensorIDToJson(SensorID id) { return std::string(toString(id)); }
SensorID sensorIDFromJson(const OrderedJson& json) { return decode(json); }
SensorID sensorIDFromJson(const nlohmann::json& json) { return decode(json); }

}  // namespace tarnu
