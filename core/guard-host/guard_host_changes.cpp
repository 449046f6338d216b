// Change marking with its one deferred publication, the held count read and
// acknowledged by a checkup visit, the setters of the
// properties that carry change observers, and the waiting views of the
// digest.
#include <algorithm>

#include "core/guard-host/guard_host.h"
#include "core/guard-host/host_notice_helpers.h"
#include "core/guard-notices/retention.h"

namespace tarnu {

// Brings the state derived from the digest up to date after a change: first the notices shown but
// not handled, then the repo copies, the aging wake and last the publication. Callers change
// digest_ before they call this, since the walk reads it as it stands.
void GuardHost::markChanged() {
    requireIsolated("markChanged");
    if (!shownUnhandled_.notices.empty()) {
        // A digest notice that its own producer still owns unchanged, in the
        // own lane and outside any checkup listing, no longer waits as shown.
        const std::vector<GuardNotice> walk = digest_;
        // Gathered once, so that the test for each digest notice is a hash lookup and not another
        // scan of presentedExternal_.
        std::unordered_set<Uuid> presented;
        for (const Uuid& presentedID : presentedExternal_) presented.insert(presentedID);
        for (const GuardNotice& n : walk) {
            if (checkupListed_.contains(n.id) || externalInDigest_.contains(n.id) ||
                communityInDigest_.contains(n.id) || presented.contains(n.id))
                continue;
            const auto it = noticeProvenance_.ownership.find(n.id);
            if (it == noticeProvenance_.ownership.end()) continue;
            const auto& entry = it->second;
            // All three must hold: the own lane, an equal notice and a matching occurrence. If the
            // producer now owns a changed notice under the same id, the shown entry stays where it
            // is.
            if (!(entry.lane == NoticeLane::own()) || !(entry.notice == n) ||
                !entry.notice.occurrence.matches(n.occurrence))
                continue;
            shownUnhandled_.drop(n);
            shownUnhandled_.dropSuperseded(n);
        }
    }
    refreshRepoCopies();
    rearmAging();
    schedulePublication();
}

// The callback holds the host only weakly, so a pending publication does not keep it alive. It
// answers true when the host is gone or halted, and reads halted_ at the time it is asked, not at
// the time of scheduling.
void GuardHost::schedulePublication() {
    requireIsolated("schedulePublication");
    deferredPublication_.publish(executor(), [weak = weak_from_this()] {
        const auto host = weak.lock();
        return !host || host->halted_;
    });
}

AlertBudgetHeldCountSnapshot GuardHost::alertBudgetHeldCountSnapshot() const {
    requireIsolated("alertBudgetHeldCountSnapshot");
    return alertBudgetHeldCount_.snapshot();
}

// The snapshot returned is the one taken right after the acknowledgement, before the aging wake is
// rearmed and the publication scheduled.
AlertBudgetHeldCountSnapshot GuardHost::acknowledgeCheckupVisit() {
    requireIsolated("acknowledgeCheckupVisit");
    const AlertBudgetHeldCountSnapshot after = alertBudgetHeldCount_.acknowledgeCheckupVisit();
    rearmAging();
    schedulePublication();
    return after;
}

// Replaces the whole map and merges nothing: an empty map clears every omitted hold.
void GuardHost::setOmittedHolds(std::unordered_map<Uuid, OmittedHold> holds) {
    omittedHolds_ = std::move(holds);
    omittedHoldsChanged();
}

void GuardHost::omittedHoldsChanged() {
    rearmAging();
    schedulePublication();
}

void GuardHost::setExternalInDigest(std::unordered_set<Uuid> ids) {
    externalInDigest_ = std::move(ids);
    externalOrCommunityChanged();
}

void GuardHost::setCommunityInDigest(std::unordered_map<Uuid, PackKey> map) {
    communityInDigest_ = std::move(map);
    externalOrCommunityChanged();
}

// Shared end of the two setters above. It does not repeat the walk over shownUnhandled_ that
// markChanged() makes, so a notice that leaves one of these sets is looked at again only at the
// next markChanged().
void GuardHost::externalOrCommunityChanged() {
    refreshRepoCopies();
    rearmAging();
    schedulePublication();
}

std::vector<GuardNotice> GuardHost::waiting() const {
    requireIsolated("waiting");
    // The clock is read once, so that all notices are judged against the same moment.
    const Date now = now_();
    std::vector<GuardNotice> out;
    for (const GuardNotice& n : digest_) {
        // Notices that are too old or whose subject is gone are only left out of the returned
        // copy; digest_ keeps them, and the rest stay in digest order.
        if (SevenDays::beyond(n.createdAt, now)) continue;
        if (n.subjectIsGone(exists_)) continue;
        out.push_back(n);
    }
    return out;
}

std::vector<GuardNotice> GuardHost::ownWaiting() const {
    std::vector<GuardNotice> out = waiting();
    std::erase_if(out, [this](const GuardNotice& n) {
        return externalInDigest_.contains(n.id) || communityInDigest_.contains(n.id);
    });
    return out;
}

// The result is an index into the vector passed in, not into digest_. For notices A, B, C with B
// and C released it is 1; without a match, or with nothing released, it is empty.
std::optional<std::size_t> GuardHost::firstReleasedThisRun(const std::vector<GuardNotice>& notices) const {
    requireIsolated("firstReleasedThisRun");
    if (!releasedThisRun_ || releasedThisRun_->empty()) return std::nullopt;
    for (std::size_t i = 0; i < notices.size(); ++i)
        if (releasedThisRun_->contains(notices[i].id)) return i;
    return std::nullopt;
}

std::vector<GuardNotice> GuardHost::removingReleasedThisRun(const std::vector<GuardNotice>& notices) const {
    requireIsolated("removingReleasedThisRun");
    // With no release set there is nothing to take out, so the list comes back whole.
    if (!releasedThisRun_) return notices;
    return host_notice::removingIDs(notices, *releasedThisRun_);
}

// Consults released_, not the releasedThisRun_ set that the two methods above use, and keeps the
// order of the input.
std::vector<GuardNotice> GuardHost::unreleased(const std::vector<GuardNotice>& notices, const GuardID& guard) const {
    requireIsolated("unreleased");
    std::vector<GuardNotice> out;
    for (const GuardNotice& n : notices)
        if (n.guardID == guard && !host_records::holdsRecent(released_, n.id)) out.push_back(n);
    return out;
}

}  // namespace tarnu
