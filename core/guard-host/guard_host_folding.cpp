// Filing own notices in the digest, folding a new own notice into the
// notices that already wait for its guard and subject, the restore-time fold
// of the repository guard's waiting notices, and the records of notices the
// host removed itself.
#include <algorithm>

#include "core/guard-host/guard_host.h"

namespace tarnu {
namespace {

// Holds when each entry listed for inner is also listed for outer, in any order; an inner notice
// that lists nothing is covered by any outer. With inner {a} and outer {a, b} it is true, the
// other way round false.
bool listsEvery(const GuardNotice& outer, const GuardNotice& inner) {
    const auto outerListed = RepoWaitingFold::listed(outer);
    for (const RepoWaitingFold::Listed& l : RepoWaitingFold::listed(inner))
        if (std::find(outerListed.begin(), outerListed.end(), l) == outerListed.end()) return false;
    return true;
}

}  // namespace

// Tells whether a switch-off has ended the listing this notice belongs to. A missing epoch or one
// of 0 gives false; past that, a disabled guard gives true. With the guard enabled, the epoch in
// the listing record decides: recorded under 1 and now at 2 gives true. A notice without a record
// of the clipboard guard does not count as ended.
bool GuardHost::clipboardListingEnded(const GuardNotice& notice) const {
    if (!(notice.guardID == GuardID::clipboard()) &&
        !std::holds_alternative<NoticeSubject::Clipboard>(notice.subject.value))
        return false;
    const auto epoch = offEpoch_.find(GuardID::clipboard());
    const std::int64_t current = epoch == offEpoch_.end() ? 0 : epoch->second;
    if (current <= 0) return false;
    if (!settings_.isEnabled(GuardID::clipboard())) return true;
    const auto listed = listedEpoch_.find(notice.id);
    if (listed == listedEpoch_.end() || !(listed->second.guardID == GuardID::clipboard())) return false;
    return listed->second.epoch != current;
}

void GuardHost::recordHostRemoved(const std::vector<GuardNotice>& notices) {
    for (const GuardNotice& n : notices) {
        shownUnhandled_.drop(n);
        hostRemoved_.insert_or_assign(n.id, n);
    }
}

void GuardHost::forgetHostRemoved(const std::vector<GuardNotice>& notices) {
    for (const GuardNotice& n : notices) {
        const auto it = hostRemoved_.find(n.id);
        if (it != hostRemoved_.end() && it->second.guardID == n.guardID) hostRemoved_.erase(it);
    }
}

void GuardHost::fileOwn(const GuardNotice& notice) {
    requireIsolated("fileOwn");
    // This return has to come before the provenance writes, or an ended clipboard notice would
    // leave records without a digest entry.
    if (clipboardListingEnded(notice)) return;
    noticeProvenance_.ownership.insert_or_assign(
        notice.id, NoticeProducerProvenance::Ownership{notice, NoticeLane::own(), std::nullopt});
    noticeProvenance_.producers.insert_or_assign(notice.id, notice);
    refreshRepoCopies();
    for (GuardNotice& n : digest_) {
        // An external or community entry may carry the same id; it is passed over, and the own
        // notice is appended beside it.
        if (n.id != notice.id || externalInDigest_.contains(n.id) || communityInDigest_.contains(n.id)) continue;
        n = notice;
        markChanged();
        checkupListed_.erase(notice.id);
        return;
    }
    digest_.push_back(notice);
    markChanged();
}

void GuardHost::refreshDigestCopy(const GuardNotice& notice, const NoticeLane& lane) {
    requireIsolated("refreshDigestCopy");
    if (!(lane == NoticeLane::own())) return;
    const bool filed = std::any_of(digest_.begin(), digest_.end(), [&](const GuardNotice& n) {
        return n.id == notice.id && !externalInDigest_.contains(n.id) && !communityInDigest_.contains(n.id);
    });
    // Goes through fileOwn so that the provenance follows the new copy and an ended clipboard
    // listing still changes nothing.
    if (filed) fileOwn(notice);
}

void GuardHost::dropDisplacedShown(const GuardNotice& displaced, const GuardNotice& by) {
    requireIsolated("dropDisplacedShown");
    if (displaced.id == by.id || !(displaced.guardID == GuardID::repo()) || !(displaced.subject == by.subject) ||
        displaced.checkScope != by.checkScope)
        return;
    const auto shown = shownUnhandled_.notice(displaced.id);
    // The shown copy is looked up by id alone, so it may stand for another occurrence; then it
    // stays.
    if (shown && shown->occurrence.matches(displaced.occurrence)) shownUnhandled_.drop(*shown);
}

// Returns true when a waiting own notice of the same guard and subject takes the new one in,
// either by absorbing it, which changes nothing here, or by giving up its place. False means that
// no entry matched and the digest is as before.
bool GuardHost::foldIntoWaiting(const GuardNotice& notice) {
    requireIsolated("foldIntoWaiting");
    if (notice.guardID.isPlugin() || !notice.contentKey) return false;
    bool matched = false;
    std::vector<std::size_t> replace;
    for (std::size_t i = 0; i < digest_.size(); ++i) {
        const GuardNotice& d = digest_[i];
        if (d.id == notice.id || !(d.guardID == notice.guardID) || !(d.subject == notice.subject) ||
            externalInDigest_.contains(d.id) || communityInDigest_.contains(d.id))
            continue;
        const auto fold = RepoWaitingFold::of(d, notice);
        if (!fold) continue;
        matched = true;
        if (*fold == RepoWaitingFold::replace()) replace.push_back(i);
    }
    if (replace.empty()) return matched;

    // Falls back to the first match but prefers one that also has, or also lacks, a check scope.
    // With a scoped entry at 0, a full one at 2 and a full new notice, the target is 2.
    std::size_t target = replace.front();
    for (std::size_t i : replace)
        if (digest_[i].checkScope.has_value() == notice.checkScope.has_value()) {
            target = i;
            break;
        }
    const GuardNotice old = digest_[target];
    std::vector<GuardNotice> removed;
    for (std::size_t i : replace) removed.push_back(digest_[i]);

    const FindingKey key{notice.guardID, notice.subject};
    if (const auto held = checkupHeld_.find(key); held != checkupHeld_.end()) {
        const bool ours = std::any_of(removed.begin(), removed.end(),
                                      [&](const GuardNotice& r) { return r.id == held->second; });
        if (ours) {
            held->second = notice.id;
            const auto epoch = offEpoch_.find(notice.guardID);
            // The new holder starts with the guard's current epoch, not with that of the notice it
            // replaces.
            heldEpoch_[notice.id] = epoch == offEpoch_.end() ? 0 : epoch->second;
        }
    }
    for (const GuardNotice& r : removed) heldEpoch_.erase(r.id);
    noticeProvenance_.ownership.insert_or_assign(
        notice.id, NoticeProducerProvenance::Ownership{notice, NoticeLane::own(), std::nullopt});
    noticeProvenance_.producers.insert_or_assign(notice.id, notice);
    refreshRepoCopies();
    digest_[target] = notice;
    markChanged();
    std::unordered_set<Uuid> leaving;
    for (const GuardNotice& r : removed)
        if (r.id != old.id) leaving.insert(r.id);
    // Remove by position so that the new notice, which may share no id with
    // them, stays where the old one was.
    std::vector<GuardNotice> kept;
    kept.reserve(digest_.size());
    for (std::size_t i = 0; i < digest_.size(); ++i)
        if (i == target || !leaving.contains(digest_[i].id)) kept.push_back(std::move(digest_[i]));
    digest_ = std::move(kept);
    markChanged();
    recordHostRemoved(removed);
    return true;
}

void GuardHost::foldWaitingRepoNotices() {
    requireIsolated("foldWaitingRepoNotices");
    std::vector<GuardNotice> candidates;
    for (const GuardNotice& n : digest_)
        if (n.guardID == GuardID::repo() && !externalInDigest_.contains(n.id) && !communityInDigest_.contains(n.id))
            candidates.push_back(n);
    // Newest first, with equal times left in digest order, so each candidate is compared just with
    // notices at least as new.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const GuardNotice& a, const GuardNotice& b) { return a.createdAt > b.createdAt; });
    std::vector<GuardNotice> kept;
    std::vector<GuardNotice> superseded;
    for (const GuardNotice& c : candidates) {
        const bool gone = std::any_of(kept.begin(), kept.end(), [&](const GuardNotice& k) {
            const auto replaces = RepoWaitingFold::of(c, k);
            // A newer notice may replace this one just when nothing is lost: its risk is no lower
            // and it lists every finding.
            if (replaces == RepoWaitingFold::replace() && k.risk >= c.risk && listsEvery(k, c)) return true;
            // The roles are swapped: would the kept notice, were it the waiting one, absorb this
            // candidate?
            return RepoWaitingFold::of(k, c) == RepoWaitingFold::absorb();
        });
        (gone ? superseded : kept).push_back(c);
    }
    if (superseded.empty()) return;
    for (const GuardNotice& s : superseded) {
        const FindingKey key{s.guardID, s.subject};
        const auto held = checkupHeld_.find(key);
        if (held != checkupHeld_.end() && held->second == s.id) {
            // kept runs from new to old, so the heir is the newest survivor.
            const auto heir = std::find_if(kept.begin(), kept.end(), [&](const GuardNotice& k) {
                return k.guardID == s.guardID && k.subject == s.subject;
            });
            if (heir != kept.end()) {
                held->second = heir->id;
                // An epoch the heir already has wins over the superseded one; otherwise it must be
                // copied before the erase below.
                if (!heldEpoch_.contains(heir->id)) {
                    if (const auto own = heldEpoch_.find(s.id); own != heldEpoch_.end())
                        heldEpoch_[heir->id] = own->second;
                }
            }
        }
        heldEpoch_.erase(s.id);
        listedEpoch_.erase(s.id);
    }
    std::unordered_set<Uuid> ids;
    for (const GuardNotice& s : superseded) ids.insert(s.id);
    // An external or community entry sharing an id must stay, so the lane is checked again here.
    std::erase_if(digest_, [&](const GuardNotice& n) {
        return ids.contains(n.id) && n.guardID == GuardID::repo() && !externalInDigest_.contains(n.id) &&
               !communityInDigest_.contains(n.id);
    });
    markChanged();
    recordHostRemoved(superseded);
}

}  // namespace tarnu
