// Findings a guard hands over while its checkup runs: taken only from the
// guard and the call in progress, trimmed for the own lane, dropped when a
// dismissal covers them, reconciled, marked found and held where the
// checkup holds them, and told to the caller; and the release of the found
// holds a run does not keep.
#include <algorithm>

#include "core/guard-host/action_policy.h"
#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/guard_host.h"

namespace tarnu {

Task<void> GuardHost::takeCheckupFinding(GuardNotice given, GuardID id, std::shared_ptr<TarnuGuard> guard, Uuid call,
                                         CheckupEvents events) {
    co_await enter();
    // Tested after enter(), since the run may have ended or another may have begun while this call
    // waited. A finding from an older call is dropped without a trace.
    if (!checking_ || !(checking_->call == call)) co_return;
    const auto registered = guards_.find(id);
    // The pointer is compared as well as the id, so a guard that was replaced under the same id
    // can no longer report.
    if (registered == guards_.end() || !guard || registered->second != guard || id.isPlugin()) co_return;
    if (!(given.guardID == id)) co_return;
    if (releasedThisRun_ && releasedThisRun_->contains(given.id)) co_return;
    // From here on the admitted notice is used, not the one given, because admission may have
    // trimmed it.
    const auto admitted = ActionPolicy::admit(given, NoticeLane::own());
    if (!admitted) co_return;
    const GuardNotice& notice = *admitted;
    // Comes before the dismissal test, so a finding that is then dropped as dismissed has still
    // had this record cleared.
    forgetHostRemoved({notice});
    const FindingKey key{notice.guardID, notice.subject};
    if (const auto tag = dismissalTag(notice)) {
        // A dismissal may be stored under the plain tag or under the one for this kind of notice.
        // Either drops the finding, but only if the entry has a stamp and matches the notice's
        // version.
        for (const std::string& t : {*tag, approvalTag(*tag, notice.kind)}) {
            const auto stored = dismissed_.find(t);
            if (stored != dismissed_.end() && stored->second.stamp && matchesVersion(stored->second, notice)) co_return;
        }
    }

    // Decided before reconcileCheckup(), which can change the holds read here. Only a hold that
    // this method may mark as found can later be taken back by releaseFoundHeld().
    bool mayHold = true;
    const auto found = foundHeld_.find(key);
    const auto held = checkupHeld_.find(key);
    if (found != foundHeld_.end() && held != checkupHeld_.end() && found->second == held->second) {
        if (key.isRepoProject())
            mayHold = repoFullDisplayRefresh_.refreshBody(held->second, key.subject, repoNoticeRetirement_);
    } else if (held != checkupHeld_.end()) {
        // The key was already held, but not through foundHeld_, so that hold must outlast the
        // release of found ones.
        mayHold = false;
    } else if (key.isRepoProject()) {
        const auto tag = DismissalTag::make(GuardID::repo(), key.subject, tagKey_);
        for (const GuardNotice& n : digest_) {
            if (!(n.guardID == id) || !(n.subject == key.subject)) continue;
            // Without a tag no dismissal can be shown, so a matching digest notice counts as still
            // open and blocks the mark.
            if (!tag || !isDismissed(n, *tag)) {
                mayHold = false;
                break;
            }
        }
    }

    reconcileCheckup({notice}, {}, {}, std::nullopt);
    const bool listed = std::any_of(digest_.begin(), digest_.end(), [&](const GuardNotice& n) { return n.id == notice.id; });
    // A finding that reconciling left out of the digest still gets its owner and epoch recorded
    // here, except for the repo guard.
    if (!(id == GuardID::repo()) && !listed) {
        noticeProvenance_.ownership.insert_or_assign(
            notice.id, NoticeProducerProvenance::Ownership{notice, NoticeLane::own(), std::nullopt});
        refreshRepoCopies();
        listedEpoch_.insert_or_assign(notice.id, ListedEpoch{id, offEpochOf(id), now_()});
    }
    // Reconciling may have held another notice for this key or none; the mark is set only when
    // this very notice is held.
    if (const auto now = checkupHeld_.find(key); mayHold && now != checkupHeld_.end() && now->second == notice.id) {
        foundHeld_.insert_or_assign(key, notice.id);
        if (key.isRepoProject()) repoFullDisplayRefresh_.recordProgress(notice, repoNoticeRetirement_);
    }
    auto told = sendCheckupEvent(std::move(events), CheckupEvent{CheckupEvent::Found{id, notice}});
    co_await std::move(told);
}

// Takes back the holds marked by takeCheckupFinding() whose keys are not in the given set,
// together with their digest notices.
void GuardHost::releaseFoundHeld(const std::unordered_set<FindingKey>& keeping) {
    requireIsolated("releaseFoundHeld");
    for (const auto& [key, id] : foundHeld_) {
        if (keeping.contains(key)) continue;
        const auto held = checkupHeld_.find(key);
        // The key is no longer held, or is held by a different notice, which is not this method's
        // to remove.
        if (held == checkupHeld_.end() || !(held->second == id)) continue;
        // For a repo project a false answer from refreshBody() keeps both the notice and its hold.
        if (key.isRepoProject() && !repoFullDisplayRefresh_.refreshBody(id, key.subject, repoNoticeRetirement_))
            continue;
        std::erase_if(digest_, [&](const GuardNotice& n) { return n.id == id; });
        markChanged();
        checkupHeld_.erase(held);
    }
    // Kept keys lose their mark too, while their entries in checkupHeld_ stay. If such a key is
    // found again, it counts as held from before and is not marked.
    foundHeld_.clear();
}

}  // namespace tarnu
