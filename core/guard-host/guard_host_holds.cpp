// Holding a notice back in the digest, and letting notices go for good:
// released ones by id (a later hold is refused), resolved ones as removed
// by the host (a later hold is dropped quietly).
#include <algorithm>

#include "core/guard-host/action_policy.h"
#include "core/guard-host/guard_host.h"
#include "core/guard-host/host_notice_helpers.h"

namespace tarnu {
namespace {

// Decides whether a notice may enter the digest, and takes notices out of it again. hold passes a
// notice through policy, clipboard, retirement, host-removal, duplicate and release checks in that
// order, then files it by its lane. release remembers the id in released_, so a later hold is
// refused; resolve records the notices as host-removed, so a later hold ends without a refusal.
// Both also clear the records kept beside digest_ under the same notice id, and save once the
// change is complete.
bool isClipboardNotice(const GuardNotice& n) {
    return n.guardID == GuardID::clipboard() || std::holds_alternative<NoticeSubject::Clipboard>(n.subject.value);
}

// A guard without an entry counts as epoch 0, which makes hold skip its clipboard epoch check.
std::int64_t epochOf(const std::unordered_map<GuardID, std::int64_t>& epochs, const GuardID& id) {
    const auto it = epochs.find(id);
    return it == epochs.end() ? 0 : it->second;
}

}  // namespace

std::optional<GuardHost::HoldRefusal> GuardHost::hold(const GuardNotice& given) {
    requireIsolated("hold");
    // Every exit of hold goes through this helper, so state is saved even when the notice is
    // accepted. An empty answer means either that the notice was filed or that it was dropped
    // quietly.
    const auto refuse = [this](std::optional<HoldRefusal> answer) {
        saveState();
        return answer;
    };
    expire();
    NoticeLane lane = NoticeLane::own();
    // A pack key decides the lane first; only a notice without one can become external through its
    // recently presented id. Everything else stays in the host's own lane.
    if (const auto key = given.guardID.packKey()) {
        lane = NoticeLane::community(*key);
    } else if (host_records::holdsRecent(presentedExternal_, given.id)) {
        lane = NoticeLane::external();
    }
    std::optional<GuardNotice> admitted = ActionPolicy::admit(given, lane);
    if (!admitted) return refuse(HoldRefusal::policy);
    // From here on the admitted notice is used, not the given one, since admission hands back its
    // own value.
    GuardNotice notice = std::move(*admitted);

    // A clipboard notice outlives neither the switch nor the listing it was
    // made under.
    if (isClipboardNotice(notice)) {
        const std::int64_t off = epochOf(offEpoch_, GuardID::clipboard());
        if (off > 0) {
            const auto listed = listedEpoch_.find(notice.id);
            // With the clipboard's epoch at 3, a notice listed under epoch 2 is refused even if
            // the switch is on again. One listed under 3, or not listed at all, passes while the
            // switch is on.
            const bool otherEpoch = listed != listedEpoch_.end() && listed->second.guardID == GuardID::clipboard() &&
                                    listed->second.epoch != off;
            if (!settings_.isEnabled(GuardID::clipboard()) || otherEpoch) return refuse(HoldRefusal::released);
        }
    }
    if (std::any_of(repoNoticeRetirement_.retired.begin(), repoNoticeRetirement_.retired.end(),
                    [&](const GuardNotice& r) { return r == notice; }))
        return refuse(HoldRefusal::retired);
    if (const auto removed = hostRemoved_.find(notice.id);
        removed != hostRemoved_.end() && removed->second.guardID == notice.guardID)
        return refuse(std::nullopt);

    const bool isReleased = host_records::holdsRecent(released_, notice.id);
    const auto found =
        std::find_if(digest_.begin(), digest_.end(), [&](const GuardNotice& n) { return n.id == notice.id; });
    if (found != digest_.end()) {
        // A duplicate id normally leaves the digest row as it is. The exception is a row that a
        // checkup merely listed: a hold from the same guard in the own lane takes its place.
        if (lane == NoticeLane::own() && checkupListed_.contains(notice.id) && found->guardID == notice.guardID &&
            !externalInDigest_.contains(notice.id) && !communityInDigest_.contains(notice.id) && !isReleased) {
            *found = notice;
            markChanged();
            // Once off this list, the row is a real hold, and listCheckupFindings no longer treats
            // it as a row it may replace or drop.
            checkupListed_.erase(notice.id);
        }
        return refuse(std::nullopt);
    }
    // This is checked after the digest search, so a released id that still has a row gets the
    // quiet answer above, and only one without a row is refused.
    if (isReleased) return refuse(HoldRefusal::released);
    if (const auto* community = std::get_if<NoticeLane::Community>(&lane.value)) {
        fileCommunity(notice, community->key);
        return refuse(std::nullopt);
    }
    if (lane == NoticeLane::external()) {
        // An external hold that has already been settled must not come in as still held, so its
        // outcome is rewritten before filing.
        if (host_records::holdsRecent(settledHolds_, notice.id) && notice.facts.outcome == "held")
            notice = notice.with("notRun");
        fileExternal(notice);
        return refuse(std::nullopt);
    }
    digest_.push_back(std::move(notice));
    markChanged();
    return refuse(std::nullopt);
}

bool GuardHost::wasRemoved(const GuardNotice& notice) const {
    requireIsolated("wasRemoved");
    const auto it = hostRemoved_.find(notice.id);
    return it != hostRemoved_.end() && it->second.guardID == notice.guardID;
}

void GuardHost::release(const Uuid& id) {
    requireIsolated("release");
    // The notice is copied before its row is erased, because the later steps need its guard and
    // content. An id without a row still runs through the rest and is recorded as released.
    std::optional<GuardNotice> releasedNotice;
    if (const auto it = std::find_if(digest_.begin(), digest_.end(), [&](const GuardNotice& n) { return n.id == id; });
        it != digest_.end())
        releasedNotice = *it;
    if (releasedNotice) shownUnhandled_.drop(*releasedNotice);
    std::erase_if(digest_, [&](const GuardNotice& n) { return n.id == id; });
    markChanged();
    if (externalInDigest_.contains(id)) {
        std::unordered_set<Uuid> external = externalInDigest_;
        external.erase(id);
        setExternalInDigest(std::move(external));
    }
    if (communityInDigest_.contains(id)) {
        std::unordered_map<Uuid, PackKey> community = communityInDigest_;
        community.erase(id);
        setCommunityInDigest(std::move(community));
    }
    forgetOmittedHolds(releasedNotice);
    host_records::appendRecent(id, released_);
    if (releasedThisRun_) releasedThisRun_->insert(id);
    std::optional<std::int64_t> heldEpoch;
    // The epoch is taken out before its record is erased; the dismissal check further down
    // compares it with the guard's current epoch.
    if (const auto it = heldEpoch_.find(id); it != heldEpoch_.end()) {
        heldEpoch = it->second;
        heldEpoch_.erase(it);
    }
    // Read before the next line drops the entry, since a trusted notice must not turn into a
    // dismissal.
    const bool trusted = host_records::holdsRecent(repoTrusted_, id);
    host_records::dropRecent(repoTrusted_, id);
    checkupListed_.erase(id);

    const auto held = std::find_if(checkupHeld_.begin(), checkupHeld_.end(), [&](const auto& e) { return e.second == id; });
    if (held != checkupHeld_.end()) {
        // The key is copied because erasing invalidates held. If the hold was made in epoch 2 and
        // the guard is now in epoch 3, no dismissal is recorded; with equal epochs one is, unless
        // the notice was trusted.
        const FindingKey key = held->first;
        checkupHeld_.erase(held);
        // A checkup hold let go while its guard stayed on is the user's
        // answer to that finding: it is not raised again.
        if (releasedNotice && heldEpoch && *heldEpoch == epochOf(offEpoch_, releasedNotice->guardID) && !trusted)
            recordDismissal(key, *releasedNotice);
    }
    saveState();
}

// Lets go of one exact occurrence. A matching digest row gets the full release by id; otherwise
// only the shown, unhandled notice is dropped. The result is false, with nothing changed, when
// neither matches.
bool GuardHost::release(const Uuid& id, const GuardNoticeOccurrence& occurrence) {
    requireIsolated("release");
    if (occurrence.value &&
        std::any_of(digest_.begin(), digest_.end(),
                    [&](const GuardNotice& n) { return n.id == id && n.occurrence.value == occurrence.value; })) {
        release(id);
        return true;
    }
    const auto shown = shownUnhandled_.notices.find(id);
    if (shown == shownUnhandled_.notices.end() || !shown->second.occurrence.matches(occurrence)) return false;
    const GuardNotice stored = shown->second;
    shownUnhandled_.drop(stored);
    // The id counts as released only when no row has it. A row of another occurrence stays in the
    // digest and keeps its id unreleased.
    if (std::none_of(digest_.begin(), digest_.end(), [&](const GuardNotice& n) { return n.id == id; })) {
        host_records::appendRecent(id, released_);
        if (releasedThisRun_) releasedThisRun_->insert(id);
    }
    saveState();
    return true;
}

void GuardHost::resolve(const std::unordered_set<Uuid>& ids) {
    requireIsolated("resolve");
    std::vector<GuardNotice> collected;
    for (const GuardNotice& n : digest_)
        if (ids.contains(n.id)) collected.push_back(n);
    // Ids without a digest row are ignored, and if none has one, nothing is changed or saved.
    if (collected.empty()) return;
    for (const GuardNotice& n : collected) {
        const FindingKey key{.guardID = n.guardID, .subject = n.subject};
        // Another notice may hold the same finding, so the entry goes only when it points to this
        // id.
        if (const auto it = checkupHeld_.find(key); it != checkupHeld_.end() && it->second == n.id) checkupHeld_.erase(it);
        heldEpoch_.erase(n.id);
        if (externalInDigest_.contains(n.id)) {
            std::unordered_set<Uuid> external = externalInDigest_;
            external.erase(n.id);
            setExternalInDigest(std::move(external));
        }
        if (communityInDigest_.contains(n.id)) {
            std::unordered_map<Uuid, PackKey> community = communityInDigest_;
            community.erase(n.id);
            setCommunityInDigest(std::move(community));
        }
    }
    std::unordered_set<Uuid> gone;
    for (const GuardNotice& n : collected) gone.insert(n.id);
    std::erase_if(digest_, [&](const GuardNotice& n) { return gone.contains(n.id); });
    markChanged();
    // These ids are not added to released_, which is why hold does not refuse them as released.
    if (releasedThisRun_) releasedThisRun_->insert(gone.begin(), gone.end());
    recordHostRemoved(collected);
    saveState();
}

}  // namespace tarnu
