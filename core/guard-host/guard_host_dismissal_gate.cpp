// The dismissal gate of the notice admission: whether anything the user or
// the host settled earlier forbids admitting a notice. On its way it drops
// version-bound dismissals that no longer match the notice they were found
// for.
#include <algorithm>

#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/guard_host.h"

namespace tarnu {

bool GuardHost::isPresentedExternal(const Uuid& id) const {
    return host_records::holdsRecent(presentedExternal_, id);
}

bool GuardHost::isExternalBacked(const Uuid& id) const {
    return externalInDigest_.contains(id) || communityInDigest_.contains(id) || isPresentedExternal(id);
}

bool GuardHost::passesDismissals(const GuardNotice& notice, const NoticeLane& lane) {
    requireIsolated("passesDismissals");
    const auto& retired = repoNoticeRetirement_.retired;
    if (std::find(retired.begin(), retired.end(), notice) != retired.end()) return false;
    if (clipboardListingEnded(notice)) return false;
    if (const PackKey* pack = lane.communityKey()) return !droppedCommunity_.contains(*pack);
    if (lane == NoticeLane::external()) {
        const auto tag = externalVerdictTag(notice);
        return !tag || !dismissed_.contains(*tag);
    }

    const bool backed = isExternalBacked(notice.id);
    if (!backed && isCoveredByProjectStop(notice)) return false;
    if (notice.guardID.isPlugin()) return true;
    if (!backed) {
        if (const auto tag = DismissalTag::make(notice.guardID, notice.subject, tagKey_)) {
            const auto it = dismissed_.find(*tag);
            if (it != dismissed_.end()) {
                const HostState::Dismissal& d = it->second;
                const auto content = contentTag(notice);
                if (d.risk >= notice.risk && d.covers(notice.kind) && d.content && content && *d.content == *content)
                    return false;
            }
        }
    }
    if (externalInDigest_.contains(notice.id) || isPresentedExternal(notice.id)) return true;
    const auto base = dismissalTag(notice);
    if (!base) return true;
    // The version dismissal, then the approval dismissal: a stamped entry
    // that still matches refuses; one that no longer matches goes.
    for (const std::string& tag : {*base, approvalTag(*base, notice.kind)}) {
        const auto it = dismissed_.find(tag);
        if (it == dismissed_.end() || !it->second.stamp) continue;
        const HostState::Dismissal found = it->second;
        if (matchesVersion(found, notice)) return false;
        dismissed_.erase(found.tag);
    }
    return true;
}

}  // namespace tarnu
