// Waiting notices a checkup no longer supports leave the digest: a notice of
// the checked guard about a covered subject, of an id the caller lets go,
// for which the checkup found nothing (unless it is clean) or only lower
// risks. Notices of the external and community lanes and notices the
// checkup raised again always stay.
#include <algorithm>

#include "core/guard-host/guard_host.h"

namespace tarnu {

void GuardHost::retireSuperseded(const std::vector<GuardNotice>& fresh, const std::unordered_set<NoticeSubject>& covered,
                                 const GuardID& guardID, const std::unordered_set<Uuid>& eligible) {
    requireIsolated("retireSuperseded");
    if (covered.empty()) return;
    std::unordered_map<NoticeSubject, RiskLevel> freshRisk;
    std::unordered_set<Uuid> freshIDs;
    for (const GuardNotice& n : fresh) {
        freshIDs.insert(n.id);
        if (n.guardID.rawValue != guardID.rawValue) continue;
        const auto [it, added] = freshRisk.try_emplace(n.subject, n.risk);
        if (!added && it->second < n.risk) it->second = n.risk;
    }
    const std::unordered_set<Uuid> foreign = foreignIDs();
    std::vector<GuardNotice> superseded;
    for (const GuardNotice& n : digest_) {
        if (!(n.guardID == guardID) || !eligible.contains(n.id) || !covered.contains(n.subject)) continue;
        if (foreign.contains(n.id) || freshIDs.contains(n.id)) continue;
        const auto risk = freshRisk.find(n.subject);
        if (risk != freshRisk.end() ? risk->second >= n.risk : n.risk == RiskLevel::clean) continue;
        superseded.push_back(n);
    }
    if (superseded.empty()) return;
    removeFromDigest(superseded);
    for (const GuardNotice& n : superseded) forgetHold(n);
}

void GuardHost::removeFromDigest(const std::vector<GuardNotice>& notices) {
    if (notices.empty()) return;
    recordHostRemoved(notices);
    std::unordered_set<Uuid> gone;
    for (const GuardNotice& n : notices) gone.insert(n.id);
    std::erase_if(digest_, [&gone](const GuardNotice& n) { return gone.contains(n.id); });
    markChanged();
}

void GuardHost::forgetHold(const GuardNotice& notice) {
    const auto held = checkupHeld_.find(FindingKey{notice.guardID, notice.subject});
    if (held != checkupHeld_.end() && held->second == notice.id) checkupHeld_.erase(held);
    heldEpoch_.erase(notice.id);
}

}  // namespace tarnu
