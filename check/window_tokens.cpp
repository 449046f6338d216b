/*
 * Links the paste analysis to the window seal: minting tokens and checking them both go through
 * sealPairs, so for the same verdict and paste the two sides work on pairs built the same way.
 */
#include "check/window_tokens.h"

#include "rules/analysis/window_approval.h"

namespace tarnu::CheckWindow {

std::optional<std::vector<PasteWindowSeal::Pair>> sealPairs(const PasteVerdict& verdict, std::string_view paste) {
    const auto pairs = PasteWindowApproval::pairs(verdict, paste);
    // Absent is kept distinct from an empty list and handed on as it is; mint and softened leave
    // its meaning to the seal.
    if (!pairs) return std::nullopt;
    std::vector<PasteWindowSeal::Pair> out;
    out.reserve(pairs->size());
    for (const auto& pair : *pairs) out.push_back({std::string(toString(pair.concept_)), pair.host});
    return out;
}

std::vector<std::string> mint(const PasteVerdict& verdict, std::string_view paste, std::int32_t shell,
                              const SymmetricKey& key) {
    return PasteWindowSeal::mint(sealPairs(verdict, paste), shell, key);
}

std::optional<PasteVerdict> softened(const PasteVerdict& verdict, std::string_view paste,
                                     const std::vector<std::string>& tokens, std::int32_t shell,
                                     const SymmetricKey& key) {
    if (!PasteWindowSeal::covers(sealPairs(verdict, paste), tokens, shell, key)) return std::nullopt;
    // Lowers a copy, so the hits and hosts carry over and the caller's verdict stays held.
    PasteVerdict lowered = verdict;
    lowered.level = PasteVerdict::Level::caution;
    lowered.stagingHost.reset();
    lowered.incompleteReason.reset();
    return lowered;
}

}  // namespace tarnu::CheckWindow
