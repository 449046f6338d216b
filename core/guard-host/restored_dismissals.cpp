/*
 * Cleans saved dismissals in one pass, sorts them, then keeps the first of each tag up to the
 * limit. The order of the steps matters, since sorting relies on the corrected times and the last
 * pass on the sorted order.
 */
#include "core/guard-host/restored_dismissals.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/foundation/safe_text.h"
#include "core/guard-host/action_policy.h"
#include "core/guard-host/host_orderings.h"
#include "core/guard-host/remembered_items.h"

namespace tarnu::host_records {

std::vector<HostState::Dismissal> restoredDismissals(std::vector<HostState::Dismissal> saved, Date now) {
    std::vector<HostState::Dismissal> working;
    working.reserve(saved.size());
    for (HostState::Dismissal& d : saved) {
        if (d.tag.size() != 64 || hasNonLowercaseHexByte(d.tag)) continue;
        if (!GuardID::make(d.guardID.rawValue)) continue;
        // Left alone, a future time would sort ahead of every real one and push newer dismissals
        // out at the limit.
        if (d.since > now) d.since = now;
        d.facts = rememberable(d.facts);
        if (d.place) {
            std::string cleaned = SafeText::clean(*d.place, 64);
            if (cleaned.empty() || cleaned.find('/') != std::string::npos)
                d.place.reset();
            else
                d.place = std::move(cleaned);
        }
        working.push_back(std::move(d));
    }
    // Stability keeps the stored order for equal entries, so the first stored one wins its tag
    // below.
    std::stable_sort(working.begin(), working.end(),
                     [](const HostState::Dismissal& a, const HostState::Dismissal& b) {
                         return host_order::newestFirst(a, b);
                     });
    std::vector<HostState::Dismissal> out;
    out.reserve(std::min(working.size(), maxRestoredDismissals));
    std::unordered_set<std::string> seen;
    for (HostState::Dismissal& d : working) {
        if (out.size() == maxRestoredDismissals) break;
        // insert copies the tag, so moving the dismissal afterwards leaves the set intact.
        if (seen.insert(d.tag).second) out.push_back(std::move(d));
    }
    return out;
}

}  // namespace tarnu::host_records
