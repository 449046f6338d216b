#pragma once
// JSON coding of RiskLevel (its integer raw value) and the island rule of the
// desktop application. Header-only, like the level itself.
#include <string>

#include <nlohmann/json.hpp>

#include "core/findings/json_coding.h"
#include "core/findings/risk_level.h"

namespace tarnu {

// Whether a notice of this level draws the island: every level when
// `highOnly` is false, otherwise only `high`.
constexpr bool drawsIsland(RiskLevel level, bool highOnly) { return !highOnly || level == RiskLevel::high; }

template <typename Json>
Json riskLevelToJson(RiskLevel level) {
    return Json(rawValue(level));
}

// Only the numbers 0 to 3 read; any other number or a non-number fails.
template <typename Json>
RiskLevel riskLevelFromJson(const Json& value) {
    const auto raw = json_coding::readInt(value);
    auto level = riskLevelFromRaw(raw);
    if (!level) json_coding::corruptedValue(value, "invalid risk level " + std::to_string(raw));
    return *level;
}

}  // namespace tarnu
