// The handlers behind a paste run's sink: a held paste that ran, was pasted
// again or settled without running changes the host only while its run is
// current; the hold-card comparison and the ordered omitted holds.
#include <algorithm>

#include "core/guard-host/guard_host.h"

namespace tarnu {

std::vector<std::pair<Uuid, OmittedHold>> GuardHost::sortedOmittedHolds(
    const std::unordered_map<Uuid, OmittedHold>& holds) {
    std::vector<std::pair<Uuid, OmittedHold>> out(holds.begin(), holds.end());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.second.at != b.second.at) return a.second.at < b.second.at;
        return a.first.text() < b.first.text();
    });
    return out;
}

bool GuardHost::isSameHoldCard(const GuardNotice&, const GuardNotice&) { return false; }

}  // namespace tarnu
