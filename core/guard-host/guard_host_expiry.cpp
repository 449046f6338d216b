// The seven-day retention of dismissals and the expiry sweep that keeps the
// host's records and side tables in step with the digest.
#include <algorithm>

#include "core/guard-host/guard_host.h"
#include "core/guard-host/host_notice_helpers.h"
#include "core/guard-notices/retention.h"

namespace tarnu {

bool GuardHost::pruneDismissals(Date now) {
    requireIsolated("pruneDismissals");
    const std::size_t before = dismissed_.size() + carriedDismissals_.size();
    std::erase_if(dismissed_, [now](const auto& entry) { return !entry.second.isUnexpired(now); });
    std::erase_if(carriedDismissals_, [now](const HostState::Dismissal& d) { return !d.isUnexpired(now); });
    return dismissed_.size() + carriedDismissals_.size() != before;
}

void GuardHost::expire() {
    requireIsolated("expire");
    const Date now = now_();
    const auto old = [now](const GuardNotice& n) { return !SevenDays::within(n.createdAt, now); };

    std::erase_if(noticeProvenance_.ownership, [&](const auto& entry) { return old(entry.second.notice); });
    std::erase_if(noticeProvenance_.producers, [&](const auto& entry) { return old(entry.second); });
    refreshRepoCopies();
    // Aging forgets old provenance, renewing its roots' revisions so that no
    // capture or binding taken before the sweep holds after it; what was
    // retired stays retired.
    repoNoticeRetirement_.forgetProvenance([&](const RepoNoticePendingCopy& copy) { return old(copy.notice()); });
    shownUnhandled_.dropStale(now, exists_);
    std::erase_if(hostRemoved_, [now](const auto& entry) { return !host_notice::keepsHostRemoved(entry.second, now); });
    std::unordered_map<Uuid, OmittedHold> holds = omittedHolds_;
    std::erase_if(holds, [now](const auto& entry) { return !host_notice::keepsOmittedHold(entry.second, now); });
    setOmittedHolds(std::move(holds));

    // A listed or held checkup notice that expires is counted, not lost.
    std::unordered_set<Uuid> held;
    for (const auto& [key, id] : checkupHeld_) held.insert(id);
    for (const GuardNotice& n : digest_) {
        if (!old(n) || !(checkupListed_.contains(n.id) || held.contains(n.id))) continue;
        HostState::noteUnlisted(unlistedCheckup_, n.guardID, n.createdAt, HostState::Unlisted::Reason::age,
                                n.risk == RiskLevel::high);
    }

    // Only file and project subjects leave for being gone; `exists` is asked
    // only for notices that are not old.
    const std::size_t before = digest_.size();
    std::erase_if(digest_, [&](const GuardNotice& n) { return old(n) || n.subjectIsGone(exists_); });
    if (digest_.size() != before) markChanged();

    std::unordered_set<Uuid> ids;
    for (const GuardNotice& n : digest_) ids.insert(n.id);
    const auto notKept = [&ids](const Uuid& id) { return !host_notice::keepsID(id, ids); };
    std::unordered_set<Uuid> external = externalInDigest_;
    std::erase_if(external, notKept);
    setExternalInDigest(std::move(external));
    std::erase_if(checkupListed_, notKept);
    std::erase_if(restoredCheckupIDs_, notKept);
    std::erase_if(restoredActionIDs_, notKept);
    std::unordered_map<Uuid, PackKey> community = communityInDigest_;
    std::erase_if(community, [&](const auto& entry) { return notKept(entry.first); });
    setCommunityInDigest(std::move(community));
    std::erase_if(checkupHeld_, [&](const auto& entry) { return notKept(entry.second); });
    std::erase_if(heldEpoch_, [&](const auto& entry) { return notKept(entry.first); });
    std::erase_if(listedEpoch_, [now](const auto& entry) { return !host_notice::keepsListedAt(entry.second.at, now); });

    presentedVersions_.dropExpired(now);
    pruneDismissals(now);
}

}  // namespace tarnu
