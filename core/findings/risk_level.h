/*
 * Defines an ordered risk scale and converts its levels to numbers and text, and numbers back to
 * levels with a range check.
 */
#pragma once
// Four ordered risk levels; raw values 0 to 3, compared by raw value.
#include <array>
#include <compare>
#include <optional>
#include <string_view>

namespace tarnu {

enum class RiskLevel : int { clean = 0, low = 1, medium = 2, high = 3 };

inline constexpr std::array<RiskLevel, 4> kAllRiskLevels = {RiskLevel::clean, RiskLevel::low, RiskLevel::medium,
                                                            RiskLevel::high};

constexpr int rawValue(RiskLevel level) { return static_cast<int>(level); }

constexpr std::optional<RiskLevel> riskLevelFromRaw(long long raw) {
    // The range is tested on the wide type before the cast, so 4294967297 is refused and not cut
    // down to 1.
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<RiskLevel>(raw);
}

constexpr std::string_view toString(RiskLevel level) {
    switch (level) {
        case RiskLevel::clean: return "clean";
        case RiskLevel::low: return "low";
        case RiskLevel::medium: return "medium";
        case RiskLevel::high: return "high";
    }
    // Reached only by a value outside the four enumerators, which a cast can produce.
    return "clean";
}

}  // namespace tarnu
