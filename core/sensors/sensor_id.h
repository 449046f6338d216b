#pragma once
// Which sensor a row comes from. The first four are the engine's own push
// sensors; sources for the others are registered by the host. Raw values
// equal the case names; the JSON form is the raw string.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

namespace tarnu {

enum class SensorID {
    fileSettled,
    extensionRecord,
    repoSnapshot,
    pasteCommand,
    processLaunch,
    launchAgents,
    loginItems,
    browserProfile,
    shellHistory,
    quarantineEvent,
    appInventory,
    postureSnapshot,
    sharingSnapshot,
    listener,
    sshKey,
    persistenceItem,
    networkConfig,
    walletFocus,
    indicatorFile,
    remoteTool,
    launchdOverride,
};

// Every case, in declaration order.
extern const std::array<SensorID, 21> kAllSensorIDs;

std::string_view toString(SensorID id);
// Exact raw values only.
std::optional<SensorID> parseSensorID(std::string_view raw);

OrderedJson sensorIDToJson(SensorID id);
// A string naming a case; anything else fails (a type mismatch for a
// non-string, a corrupted value for an unknown text).
SensorID sensorIDFromJson(const OrderedJson& json);
SensorID sensorIDFromJson(const nlohmann::json& json);

}  // namespace tarnu

// Hashing by the raw string.
template <>
struct std::hash<tarnu::SensorID> {
    std::size_t operator()(tarnu::SensorID id) const noexcept {
        return std::hash<std::string_view>{}(tarnu::toString(id));
    }
};
