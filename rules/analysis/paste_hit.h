#pragma once
// The records the paste and grammar analysis fill: one hit and the result of
// a shell-grammar analysis; and three small byte tests on texts. Header-only,
// so that the shell grammar can use them without linking this folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/findings/risk_level.h"
#include "core/guard/analysis_incomplete.h"
#include "rules/engine/rule_concept.h"

namespace tarnu {

struct PasteHit {
    // A half-open range of positions in the analysed text; the unit is the
    // one of the pass that made the hit.
    struct Range {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = 0;

        bool operator==(const Range&) const = default;
    };

    RuleConcept concept_ = RuleConcept::downloadAndRun;
    RiskLevel risk = RiskLevel::clean;
    std::optional<Range> range{};
    std::optional<std::string> command{};// the command concerned

    bool operator==(const PasteHit&) const = default;
};

struct ShellGrammarResult {
    std::vector<PasteHit> hits{};
    std::optional<AnalysisIncomplete::Reason> incompleteReason{};

    bool operator==(const ShellGrammarResult&) const = default;
};

// Whether the bytes hold "*", "?", "[" or "{".
inline bool hasGlobCharacter(std::string_view text) {
    return text.find_first_of("*?[{") != std::string_view::npos;
}

// Whether the bytes hold a space, a TAB or an LF.
inline bool hasBlankOrNewline(std::string_view text) {
    return text.find_first_of(std::string_view(" \t\n", 3)) != std::string_view::npos;
}

// Whether a scalar from U+0370 to U+04FF (Greek and Cyrillic) occurs. Those
// scalars are exactly the two-byte UTF-8 sequences led by 0xCD (second byte
// from 0xB0) through 0xD3; ill-formed bytes decode to U+FFFD and never count,
// so a lead byte must be followed by a continuation byte.
inline bool hasGreekOrCyrillic(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto trail = static_cast<unsigned char>(text[i + 1]);
        if ((trail & 0xC0) != 0x80) continue;
        if ((lead == 0xCD && trail >= 0xB0) || (lead >= 0xCE && lead <= 0xD3)) return true;
    }
    return false;
}

}  // namespace tarnu
