/*
 * Folds the hits in one pass by comparing each with the one kept for its concept, then sorts the
 * survivors by risk.
 */
#include "rules/analysis/paste_verdict.h"

#include <algorithm>
#include <array>

namespace tarnu {

std::vector<PasteHit> collapsedHits(const std::vector<PasteHit>& hits) {
    // One slot per concept, indexed by the concept's position; `order` keeps
    // the concepts in order of first appearance.
    std::array<std::optional<std::size_t>, kRuleConceptCount> slotOf{};
    std::vector<PasteHit> kept;
    kept.reserve(std::min<std::size_t>(hits.size(), kRuleConceptCount));
    for (const PasteHit& hit : hits) {
        auto& slot = slotOf[static_cast<std::size_t>(position(hit.concept_))];
        if (!slot) {
            slot = kept.size();
            kept.push_back(hit);
            continue;
        }
        // Writing through the reference keeps the place of the concept's first hit, which decides
        // ties in the stable sort below. Nothing is pushed while it is held, so it stays valid.
        PasteHit& stored = kept[*slot];
        const bool higher = rawValue(hit.risk) > rawValue(stored.risk);
        const bool gainsRange = hit.risk == stored.risk && !stored.range && hit.range;
        if (higher || gainsRange) stored = hit;
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const PasteHit& a, const PasteHit& b) { return rawValue(a.risk) > rawValue(b.risk); });
    return kept;
}

}  // namespace tarnu
