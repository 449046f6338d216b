/*
 * Carries out the guard host's change signal, its record of issued notices, its snapshot of held
 * ones and a few searches over notice lists. A checkup fills the provenance, and the snapshot is
 * later built from that provenance together with the waiting notices. Notices are compared by
 * content and by occurrence, because one id can stand for several versions. The searches return
 * new values and leave their arguments alone.
 */
#include "core/guard-host/guard_host_support.h"

#include "core/guard-host/dismissal_tag.h"

#include <algorithm>

namespace tarnu {
namespace {

bool isPlugin(const GuardID& id) { return id.rawValue.starts_with("plugin."); }

}  // namespace

// The flag is a plain bool without a lock, so this must run on the host's serial executor, where
// the posted task clears it again.
void DeferredPublication::publish(const std::shared_ptr<Executor>& hostExecutor, std::function<bool()> halted) {
    if (inner_->scheduled) return;
    inner_->scheduled = true;
    // Holds the record weakly: if its owner is gone before the task runs, nothing is called.
    hostExecutor->post([weak = std::weak_ptr<Inner>(inner_), halted = std::move(halted)] {
        const auto inner = weak.lock();
        if (!inner) return;
        // Cleared before the halted check and before the call is posted, so a change made from
        // here on schedules a publication of its own.
        inner->scheduled = false;
        if (halted()) return;
        // Copies the callback while still on the host executor, so the main executor never touches
        // the shared record. A later setChanged does not affect a call already posted.
        MainExecutor::get()->post([changed = inner->changed] {
            if (changed) changed();
        });
    });
}

PackInstanceToken PackInstanceToken::mint(GuardID guardID, const void* producer) {
    // An issued occurrence is a fresh random (version 4) UUID.
    return PackInstanceToken{*GuardNoticeOccurrence::issue().value, std::move(guardID), producer};
}

void NoticeProducerProvenance::recordCheckup(const std::vector<GuardNotice>& notices, const GuardID& guardID) {
    // Only the producers are reset; ownership entries from earlier checkups stay until an entry
    // with the same id overwrites them.
    std::erase_if(producers, [&](const auto& entry) { return entry.second.guardID == guardID; });
    // Groups hold pointers into `notices`, and `order` keeps the ids as first seen, since the map
    // has no order of its own.
    std::unordered_map<Uuid, std::vector<const GuardNotice*>> groups;
    std::vector<Uuid> order;
    for (const GuardNotice& n : notices) {
        auto& group = groups[n.id];
        if (group.empty()) order.push_back(n.id);
        group.push_back(&n);
    }
    for (const Uuid& id : order) {
        const auto& group = groups[id];
        const GuardNotice& first = *group.front();
        // Identical repeats count as one notice. Two different notices under one id are ambiguous,
        // and neither is recorded.
        const bool alone = std::all_of(group.begin(), group.end(), [&](const GuardNotice* n) { return *n == first; });
        if (!alone || first.guardID != guardID) continue;
        producers.insert_or_assign(id, first);
        ownership.insert_or_assign(id, Ownership{first, NoticeLane::own(), std::nullopt});
    }
}

bool NoticeProducerProvenance::shows(const GuardNotice& notice, const NoticeLane& lane,
                                     std::optional<std::int64_t> epoch) const {
    const auto it = ownership.find(notice.id);
    if (it == ownership.end()) return false;
    const Ownership& entry = it->second;
    // Without a given epoch the entry's is ignored. With one, an entry that has none fails, and
    // recordCheckup creates such entries.
    if (epoch && entry.epoch != epoch) return false;
    if (!(entry.lane == lane)) return false;
    if (!(entry.notice == notice)) return false;
    return entry.notice.occurrence.matches(notice.occurrence);
}

GuardHeldSnapshot GuardHeldSnapshot::collect(
    std::vector<GuardNotice> notices, const std::unordered_set<Uuid>& excludedIDs,
    const std::vector<GuardNotice>& ownWaiting, const std::unordered_set<Uuid>& ownExcludedIDs,
    const std::unordered_map<Uuid, GuardNotice>& producers,
    const std::unordered_map<Uuid, NoticeProducerProvenance::Ownership>& ownership) {
    // The own-lane source list: what the host issued in its own lane, then
    // its own waiting notices, less the ids excluded from the own lane.
    std::vector<const GuardNotice*> source;
    for (const auto& [id, entry] : ownership)
        if (entry.lane == NoticeLane::own()) source.push_back(&entry.notice);
    // Waiting notices come after the issued ones because the occurrences are filled in this order:
    // for an id in both, the waiting notice's occurrence wins.
    for (const GuardNotice& n : ownWaiting) source.push_back(&n);
    std::erase_if(source, [&](const GuardNotice* n) { return ownExcludedIDs.contains(n->id); });

    // Candidates: producers issued in the own lane as they are, with a
    // matching occurrence.
    std::vector<const GuardNotice*> candidates;
    for (const auto& [id, p] : producers) {
        const auto it = ownership.find(p.id);
        if (it == ownership.end() || !(it->second.lane == NoticeLane::own())) continue;
        if (it->second.notice == p && it->second.notice.occurrence.matches(p.occurrence)) candidates.push_back(&p);
    }

    // The pointers gathered above refer to the other arguments, not to `notices`, so moving it
    // here leaves them valid.
    GuardHeldSnapshot snapshot(std::move(notices));
    for (const GuardNotice* n : source) {
        if (excludedIDs.contains(n->id) || isPlugin(n->guardID)) continue;
        snapshot.ownLane_.occurrences.insert_or_assign(n->id, n->occurrence);
    }

    std::vector<const GuardNotice*> kept;
    for (const GuardNotice* p : candidates) {
        // A representative needs a specified occurrence and has to be among the waiting notices.
        // The own-lane occurrences above take unspecified ones too.
        if (!p->occurrence.isSpecified() || excludedIDs.contains(p->id) || isPlugin(p->guardID)) continue;
        const bool listed =
            std::any_of(snapshot.notices_.begin(), snapshot.notices_.end(), [&](const GuardNotice& n) { return n == *p; });
        if (!listed) continue;
        const bool again = std::any_of(kept.begin(), kept.end(), [&](const GuardNotice* k) { return *k == *p; });
        if (!again) kept.push_back(p);
    }
    for (const GuardNotice* p : kept) snapshot.representatives_.push_back(HostHeldOwnLaneRepresentative{*p});
    return snapshot;
}

// Compares the id and the occurrence, not the rest of the notice.
bool GuardHeldSnapshot::isOwnLane(const GuardNotice& notice) const {
    const auto it = ownLane_.occurrences.find(notice.id);
    return it != ownLane_.occurrences.end() && it->second == notice.occurrence;
}

namespace guard_host_support {

// The result is keyed by position in `listed`, so a caller can replace entries in place. With
// occurrence A listed, fresh B given twice alike yields B; fresh B and C yield nothing for that
// position.
std::map<std::size_t, GuardNotice> newerOccurrences(const std::vector<GuardNotice>& listed,
                                                    const std::vector<GuardNotice>& fresh,
                                                    const std::unordered_set<Uuid>& excluded) {
    // The fresh notices by id, so that each position looks at its own only.
    std::unordered_map<Uuid, std::vector<const GuardNotice*>> byID;
    for (const GuardNotice& f : fresh) byID[f.id].push_back(&f);
    std::map<std::size_t, GuardNotice> out;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const GuardNotice& l = listed[i];
        if (excluded.contains(l.id)) continue;
        const auto it = byID.find(l.id);
        if (it == byID.end()) continue;
        const GuardNotice* one = nullptr;
        bool distinct = true;
        for (const GuardNotice* f : it->second) {
            if (f->guardID != l.guardID || !(f->subject == l.subject)) continue;
            // A fresh notice with the occurrence already listed is skipped and does not count
            // against another one that is newer.
            if (!f->occurrence.isSpecified() || f->occurrence == l.occurrence) continue;
            if (!one) {
                one = f;
            } else if (!(*f == *one)) {
                // A second, different notice leaves no single answer, so the search for this
                // position can stop.
                distinct = false;
                break;
            }
        }
        if (one && distinct) out.emplace(i, *one);
    }
    return out;
}

bool holdsOpenTimeRepoNotice(const std::vector<GuardNotice>& notices) {
    return std::any_of(notices.begin(), notices.end(),
                       [](const GuardNotice& n) { return n.guardID == GuardID::repo() && n.checkScope.has_value(); });
}

std::vector<std::string> dismissalTags(const std::unordered_set<NoticeSubject>& subjects, const GuardID& guardID,
                                       const SymmetricKey& key) {
    std::vector<std::string> tags;
    tags.reserve(subjects.size());
    for (const NoticeSubject& subject : subjects)
        if (auto tag = DismissalTag::make(guardID, subject, key)) tags.push_back(std::move(*tag));
    // Can be shorter than `subjects`, so a tag's position says nothing about which subject it came
    // from.
    return tags;
}

}  // namespace guard_host_support
}  // namespace tarnu
