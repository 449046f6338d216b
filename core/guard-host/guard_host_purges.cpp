// Two purges of whole groups of digest notices (repository notices that
// rest on the long-line rule alone, the clipboard guard's notices when it
// goes off) and the two read-only views the application polls: the number
// of waiting notices and the held-notice snapshot.
#include <algorithm>

#include "core/guard-host/guard_host.h"
#include "core/guard-host/host_notice_helpers.h"

namespace tarnu {
namespace {

constexpr std::string_view longLineRule = "L5/long-line";

// The notice's main evidence and every listed finding must name the rule. With no list, or an
// empty one, the main evidence decides alone; a finding without evidence, or one of three under
// another rule, keeps the notice.
bool restsOnLongLine(const GuardNotice& n) {
    if (!(n.guardID == GuardID::repo()) || !n.facts.repoEvidence || n.facts.repoEvidence->ruleID != longLineRule)
        return false;
    if (!n.facts.repoFindings) return true;
    return std::all_of(n.facts.repoFindings->begin(), n.facts.repoFindings->end(), [](const RepoNoticeFinding& f) {
        return f.evidence && f.evidence->ruleID == longLineRule;
    });
}

}  // namespace

// Needs the host's isolation and returns how many notices were taken out. The selected notices are
// copies, so they can still be recorded as removed after the digest entries are gone.
std::int64_t GuardHost::retireLongLineRepoRows() {
    requireIsolated("retireLongLineRepoRows");
    std::vector<GuardNotice> selected;
    for (const GuardNotice& n : digest_)
        if (restsOnLongLine(n)) selected.push_back(n);
    if (selected.empty()) return 0;
    std::unordered_set<Uuid> ids;
    std::unordered_set<Uuid> external = externalInDigest_;
    std::unordered_map<Uuid, PackKey> community = communityInDigest_;
    for (const GuardNotice& n : selected) {
        // A hold is dropped only if it points at this very notice. When the same guard and subject
        // are held for another id, that hold stays.
        const auto held = checkupHeld_.find(FindingKey{n.guardID, n.subject});
        if (held != checkupHeld_.end() && held->second == n.id) checkupHeld_.erase(held);
        heldEpoch_.erase(n.id);
        external.erase(n.id);
        community.erase(n.id);
        ids.insert(n.id);
    }
    setExternalInDigest(std::move(external));
    setCommunityInDigest(std::move(community));
    std::erase_if(digest_, [&](const GuardNotice& n) { return ids.contains(n.id); });
    markChanged();
    recordHostRemoved(selected);
    return static_cast<std::int64_t>(selected.size());
}

// Takes notices from the clipboard guard and also those of other guards whose subject is the
// clipboard. Community notices are left in the digest.
bool GuardHost::withdrawClipboardNotices() {
    requireIsolated("withdrawClipboardNotices");
    std::vector<GuardNotice> selected;
    for (const GuardNotice& n : digest_) {
        const bool clipboard = n.guardID == GuardID::clipboard() ||
                               std::holds_alternative<NoticeSubject::Clipboard>(n.subject.value);
        if (clipboard && !communityInDigest_.contains(n.id)) selected.push_back(n);
    }
    if (selected.empty()) return false;
    std::unordered_set<Uuid> ids;
    std::unordered_set<Uuid> external = externalInDigest_;
    for (const GuardNotice& n : selected) {
        // Another notice may hold the same guard and subject, so the id is checked before the hold
        // goes.
        const auto held = checkupHeld_.find(FindingKey{n.guardID, n.subject});
        if (held != checkupHeld_.end() && held->second == n.id) checkupHeld_.erase(held);
        heldEpoch_.erase(n.id);
        external.erase(n.id);
        ids.insert(n.id);
    }
    setExternalInDigest(std::move(external));
    std::erase_if(digest_, [&](const GuardNotice& n) { return ids.contains(n.id); });
    markChanged();
    // Marks kept by id go too, so none of them outlives its notice.
    for (const Uuid& id : ids) {
        checkupListed_.erase(id);
        restoredCheckupIDs_.erase(id);
        restoredActionIDs_.erase(id);
    }
    recordHostRemoved(selected);
    return true;
}

std::int64_t GuardHost::deferredCount() const { return static_cast<std::int64_t>(waiting().size()); }

// Builds the snapshot from copies and changes nothing in the host. External and community ids are
// excluded; the foreign set adds external notices that have been presented, whether or not they
// are still in the digest.
GuardHeldSnapshot GuardHost::heldNoticeSnapshot() const {
    requireIsolated("heldNoticeSnapshot");
    std::unordered_set<Uuid> excluded = externalInDigest_;
    for (const auto& [id, pack] : communityInDigest_) excluded.insert(id);
    std::unordered_set<Uuid> foreign = excluded;
    for (const Uuid& presentedID : presentedExternal_) foreign.insert(presentedID);
    GuardHeldSnapshot snapshot = GuardHeldSnapshot::collect(waiting(), excluded, ownWaiting(), foreign,
                                                            noticeProvenance_.producers, noticeProvenance_.ownership);
    const Date now = now_();
    const auto day = std::chrono::seconds(static_cast<std::int64_t>(host_notice::heldPasteAging));
    // Adds the number of holds, not of entries: two recent entries with 3 and 1 holds add 4. An
    // entry exactly at the age limit still counts.
    for (const auto& [id, hold] : omittedHolds_)
        if (now - hold.at <= day) snapshot.omittedHeldPastes += hold.holds;
    snapshot.unlistedCheckup = unlistedCheckup_;
    // Restored ids are passed on only for notices the snapshot contains, so a reader never gets an
    // id without its notice.
    std::unordered_set<Uuid> shown;
    for (const GuardNotice& n : snapshot.notices()) shown.insert(n.id);
    for (const Uuid& id : restoredCheckupIDs_)
        if (shown.contains(id)) snapshot.restoredCheckupIDs.insert(id);
    for (const Uuid& id : restoredActionIDs_)
        if (shown.contains(id)) snapshot.restoredActionIDs.insert(id);
    // The time at which the saved state was unavailable takes precedence; the reset time is used
    // only when there is none.
    snapshot.stateLostAt = savedStateUnavailableAt_ ? savedStateUnavailableAt_ : resetAt_;
    return snapshot;
}

}  // namespace tarnu
