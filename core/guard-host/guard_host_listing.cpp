// The listed rows of low and medium checkup findings, in step with each
// guard's latest checkup: covered rows the checkup no longer reports leave,
// and each fresh finding of the guard is listed unless dismissed, stopped
// with its project, represented by an equal or higher live notice, or
// already in the digest (then a listed row of its id takes its content).
#include <algorithm>

#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/guard_host.h"
#include "core/guard-host/host_notice_helpers.h"
#include "core/guard-host/notice_matching.h"

namespace tarnu {

void GuardHost::listCheckupFindings(const std::vector<GuardNotice>& fresh, const GuardID& guardID,
                                    const std::unordered_set<NoticeSubject>& covered,
                                    const std::unordered_set<Uuid>& eligible, const std::unordered_set<Uuid>& refreshed) {
    requireIsolated("listCheckupFindings");
    if (guardID.isPlugin() || guardID == GuardID::clipboard()) return;
    std::unordered_set<Uuid> freshIDs;
    for (const GuardNotice& n : fresh) freshIDs.insert(n.id);
    const auto coveredKeys = host_notice::matchKeys(covered);
    const std::unordered_set<NoticeSubject> coveredKeySet(coveredKeys.begin(), coveredKeys.end());
    // Takes the rows out of the digest and the listing.
    const auto dropRows = [this](const std::vector<GuardNotice>& rows) {
        removeFromDigest(rows);
        for (const GuardNotice& n : rows) checkupListed_.erase(n.id);
    };
    const auto isReplaceableRow = [&](const GuardNotice& d) {
        return d.guardID == guardID && checkupListed_.contains(d.id) && eligible.contains(d.id) &&
               !freshIDs.contains(d.id);
    };

    std::vector<GuardNotice> stale;
    for (const GuardNotice& d : digest_)
        if (isReplaceableRow(d) && coveredKeySet.contains(host_notice::matchKey(d.subject))) stale.push_back(d);
    dropRows(stale);

    std::unordered_set<Uuid> digestIDs;
    for (const GuardNotice& d : digest_) digestIDs.insert(d.id);
    for (const GuardNotice& n : fresh) {
        if (!(n.guardID == guardID) || !host_records::isListable(n)) continue;
        const FindingKey key{guardID, n.subject};
        const auto tag = DismissalTag::make(guardID, n.subject, tagKey_);
        const auto found = tag ? dismissed_.find(*tag) : dismissed_.end();
        const HostState::Dismissal* dismissal = found == dismissed_.end() ? nullptr : &found->second;
        if (dismissal && after_checkup::covers(*dismissal, n)) continue;
        if (isCoveredByProjectStop(n)) continue;
        if (!refreshed.contains(n.id)) {
            const bool represented = std::any_of(digest_.begin(), digest_.end(), [&](const GuardNotice& d) {
                return d.id != n.id && !checkupListed_.contains(d.id) && d.guardID == guardID &&
                       d.subject == n.subject && host_records::sameFinding(d, n, key) && d.risk >= n.risk &&
                       !(dismissal && after_checkup::covers(*dismissal, d)) && !isCoveredByProjectStop(d);
            });
            if (represented) continue;
        }
        if (digestIDs.insert(n.id).second) {
            std::vector<GuardNotice> replaced;
            for (const GuardNotice& d : digest_)
                if (isReplaceableRow(d) && d.subject == n.subject && d.kind == n.kind && d.facts == n.facts &&
                    d.risk <= n.risk)
                    replaced.push_back(d);
            dropRows(replaced);
            checkupListed_.insert(n.id);
            digest_.push_back(n);
            markChanged();
            continue;
        }
        if (!checkupListed_.contains(n.id) || externalInDigest_.contains(n.id) || communityInDigest_.contains(n.id))
            continue;
        const auto row = std::find_if(digest_.begin(), digest_.end(), [&](const GuardNotice& d) {
            return d.id == n.id && d.guardID == guardID && d.subject == n.subject;
        });
        if (row == digest_.end()) continue;
        *row = n;
        markChanged();
    }
}

}  // namespace tarnu
