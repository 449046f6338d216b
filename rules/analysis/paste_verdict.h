#pragma once
// The answer of one check of a pasted or typed text: a level, the hits that
// justify it, the hosts of the web addresses the text mentions, the first of
// them that is a known staging site, and why the analysis stopped short, if
// it did. Also the one way a list of hits is folded to one hit per concept.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guard/analysis_incomplete.h"
#include "rules/analysis/paste_hit.h"

namespace tarnu {

struct PasteVerdict {
    // Ordered by severity: ok below caution below hold.
    enum class Level { ok, caution, hold };

    Level level = Level::ok;
    std::vector<PasteHit> hits{};    // collapsed; empty when the level is ok
    std::vector<std::string> hosts{};// one entry per address found, in order
    std::optional<std::string> stagingHost{};
    std::optional<AnalysisIncomplete::Reason> incompleteReason{};

    // Level ok, nothing else.
    static const PasteVerdict ok;

    bool operator==(const PasteVerdict&) const = default;
};

inline const PasteVerdict PasteVerdict::ok{};

// 0, 1 and 2 for ok, caution and hold.
constexpr int severity(PasteVerdict::Level level) { return static_cast<int>(level); }

// The more severe of two levels; on equal severity the first.
constexpr PasteVerdict::Level moreSevere(PasteVerdict::Level a, PasteVerdict::Level b) {
    return severity(b) > severity(a) ? b : a;
}

// "ok", "caution", "hold".
constexpr std::string_view toString(PasteVerdict::Level level) {
    switch (level) {
        case PasteVerdict::Level::ok: return "ok";
        case PasteVerdict::Level::caution: return "caution";
        case PasteVerdict::Level::hold: return "hold";
    }
    return "ok";
}

// Exactly the three raw values, case-sensitive.
constexpr std::optional<PasteVerdict::Level> parsePasteLevel(std::string_view raw) {
    if (raw == "ok") return PasteVerdict::Level::ok;
    if (raw == "caution") return PasteVerdict::Level::caution;
    if (raw == "hold") return PasteVerdict::Level::hold;
    return std::nullopt;
}

// One hit per concept, in order of the concept's first appearance, then
// sorted stably by risk, highest first. A later hit of a concept replaces the
// kept one only when its risk is higher, or when the risks are equal and only
// the later one has a range; it takes over the kept one's place.
std::vector<PasteHit> collapsedHits(const std::vector<PasteHit>& hits);

}  // namespace tarnu
