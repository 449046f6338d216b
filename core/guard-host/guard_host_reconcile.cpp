// The reconcile of checkup holds: the repository guard's full-display
// successors adopted for the projects the checkup read, one high-risk
// candidate chosen per finding key, holds no longer reported released, the
// dismissals re-scoped, and each chosen candidate held unless dismissed or
// already represented. Finding keys are walked in the order of their tag
// text (then guard id), so held notices are appended reproducibly.
#include <algorithm>

#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/guard_host.h"
#include "core/guard-host/notice_matching.h"

namespace tarnu {
namespace {

bool hasAction(const GuardNotice& notice, GuardAction action) {
    return std::find(notice.actions.begin(), notice.actions.end(), action) != notice.actions.end();
}

bool isProjectNotice(const GuardNotice& notice) {
    return FindingKey{notice.guardID, notice.subject}.isRepoProject();
}

// One finding key with its tag; a key without a tag (a text that is not
// UTF-8) has the empty tag, under which nothing is ever stored.
struct TaggedKey {
    FindingKey key;
    std::string tag;
};

// The guard id settles equal tags, so that keys of different guards sharing one tag still have a
// fixed order.
bool byTag(const TaggedKey& a, const TaggedKey& b) {
    if (a.tag != b.tag) return a.tag < b.tag;
    return a.key.guardID.rawValue < b.key.guardID.rawValue;
}

}  // namespace

// Joins the external and community ids in the digest with the external ids already presented. The
// result is a new set, so later changes to the digest do not alter what the caller holds.
std::unordered_set<Uuid> GuardHost::foreignIDs() const {
    std::unordered_set<Uuid> ids = externalInDigest_;
    for (const auto& [id, pack] : communityInDigest_) ids.insert(id);
    for (const Uuid& presentedID : presentedExternal_) ids.insert(presentedID);
    return ids;
}

// The steps depend on their order. Adopted successors must be in the digest before candidates are
// ranked against it, outdated holds must go before new ones are made, and dismissals are re-scoped
// before the last check of each candidate. `guards` and `kept` limit which holds may be released,
// and `read` limits which projects may take a successor.
CheckupReconciliation GuardHost::reconcileCheckup(const std::vector<GuardNotice>& fresh,
                                                  const std::unordered_set<GuardID>& guards,
                                                  const std::unordered_set<NoticeSubject>& kept,
                                                  const std::optional<std::unordered_set<NoticeSubject>>& read) {
    requireIsolated("reconcileCheckup");
    const GuardID repo = GuardID::repo();
    const auto tagOf = [this](const GuardID& guardID, const NoticeSubject& subject) {
        return DismissalTag::make(guardID, subject, tagKey_).value_or(std::string{});
    };
    const auto releasedNow = [this](const Uuid& id) { return releasedThisRun_ && releasedThisRun_->contains(id); };
    // The hold and its epoch are written together; the epoch is the one the guard has at this
    // moment, kept under the notice id.
    const auto holdFor = [this](const FindingKey& key, const Uuid& id) {
        checkupHeld_.insert_or_assign(key, id);
        heldEpoch_.insert_or_assign(id, offEpochOf(key.guardID));
    };
    // Takes the notices of this id out of the digest, as host removals
    // when `record`.
    const auto removeID = [this](const Uuid& id, bool record) {
        // The matching notices are copied out first because the digest is changed below. With
        // `record` they go through removeFromDigest; without it they are just erased, as when the
        // same finding is about to be put back.
        std::vector<GuardNotice> gone;
        for (const GuardNotice& n : digest_)
            if (n.id == id) gone.push_back(n);
        if (record) {
            removeFromDigest(gone);
        } else if (!gone.empty()) {
            std::erase_if(digest_, [&id](const GuardNotice& n) { return n.id == id; });
            markChanged();
        }
    };

    // The repository refresh.
    const bool repoOn = guards.contains(repo) && !isCancelled() && !halted_ && settings_.isEnabled(repo) &&
                        guardIsOn(repo);
    // The refresh is resolved against copies of both states, so the digest changes made below do
    // not affect it while its result is being applied.
    const RepoNoticeRetirementState retirement = repoNoticeRetirement_;
    const RepoFullDisplayRefresh refresh = repoFullDisplayRefresh_;
    const RepoFullDisplayRefresh::Resolution resolution = refresh.resolve(fresh, repoOn, retirement, foreignIDs());
    CheckupReconciliation out{.refreshProjects = resolution.subjects};

    // The replacements.
    std::unordered_set<NoticeSubject> adopted;
    for (const RepoFullDisplayRefresh::Replacement& replacement : resolution.replacements) {
        const GuardNotice& s = replacement.successor;
        const FindingKey key{s.guardID, s.subject};
        // A successor the user released during this run, or whose finding is dismissed, must not
        // come back through the refresh.
        if (isCancelled() || releasedNow(s.id) || dismissed_.contains(tagOf(key.guardID, key.subject))) continue;
        // Without a reading of this project the predecessors stay where they are, and the
        // successor is at most reported by id.
        if (!read || !read->contains(key.subject)) {
            if (host_records::isListable(s)) out.refreshedIDs.insert(s.id);
            continue;
        }
        // The successor goes in before its predecessors are taken out, and their listing is passed
        // on to it if it can be listed.
        digest_.push_back(s);
        markChanged();
        for (const GuardNotice& p : replacement.predecessors) checkupListed_.erase(p.id);
        if (host_records::isListable(s)) checkupListed_.insert(s.id);
        // Predecessors are matched as whole notices and not by id alone, so a digest notice that
        // has changed under the same id is left in place.
        std::vector<GuardNotice> gone;
        for (const GuardNotice& n : digest_)
            if (after_checkup::containsEqual(replacement.predecessors, n)) gone.push_back(n);
        recordHostRemoved(gone);
        std::erase_if(digest_, [&](const GuardNotice& n) {
            return after_checkup::containsEqual(replacement.predecessors, n);
        });
        markChanged();
        for (const GuardNotice& p : replacement.predecessors) {
            // The key's hold is dropped only if it still points at this predecessor; a hold on
            // another notice is not touched.
            if (const auto held = checkupHeld_.find(key); held != checkupHeld_.end() && held->second == p.id)
                checkupHeld_.erase(held);
            heldEpoch_.erase(p.id);
        }
        // A successor of lower risk stays in the digest without a hold.
        if (s.risk == RiskLevel::high) holdFor(key, s.id);
        adopted.insert(key.subject);
    }

    // One high-risk candidate per key: undismissed before dismissed, and
    // (but for repository projects) unrepresented before represented; the
    // earlier on a tie.
    struct Candidate {
        TaggedKey tagged;
        GuardNotice notice;
        int preference = 0;
    };
    std::vector<Candidate> best;
    std::unordered_map<FindingKey, std::size_t> bestIndex;
    for (const GuardNotice& n : fresh) {
        if (n.risk != RiskLevel::high) continue;
        const FindingKey key{n.guardID, n.subject};
        const std::string tag = tagOf(key.guardID, key.subject);
        // A notice can carry a tag of its own that differs from the key's tag. If a dismissal is
        // stored under it and matches this version, the notice is no candidate at all, not even a
        // less preferred one.
        if (const auto tagA = dismissalTag(n); tagA && *tagA != tag) {
            if (const auto x = dismissed_.find(*tagA); x != dismissed_.end()) {
                const HostState::Dismissal copy = x->second;
                if (matchesVersion(copy, n)) continue;
            }
        }
        // The lowest number wins. Say a key first gets a notice that is already represented, 1,
        // and then one of another kind that is not, 0: the second replaces the first because 0 <
        // 1. A third with 0 changes nothing, as the comparison below is strict.
        const int preference = isDismissed(n, tag)        ? 2
                               : key.isRepoProject()      ? 0
                               : hasLiveEquivalent(n, key, tag) ? 1
                                                                : 0;
        // best.size() is the place the push_back below will fill, so the index is right as soon as
        // the candidate is added.
        const auto [it, added] = bestIndex.try_emplace(key, best.size());
        if (added)
            best.push_back(Candidate{TaggedKey{key, tag}, n, preference});
        else if (preference < best[it->second].preference)
            best[it->second] = Candidate{TaggedKey{key, tag}, n, preference};
    }
    std::sort(best.begin(), best.end(), [](const Candidate& a, const Candidate& b) { return byTag(a.tagged, b.tagged); });
    // Sorting has moved the candidates, so the indexes are written anew; the release step would
    // otherwise look at another key's candidate.
    for (std::size_t i = 0; i < best.size(); ++i) bestIndex[best[i].tagged.key] = i;

    // Releasing the holds the checkup no longer reports.
    std::vector<std::pair<TaggedKey, Uuid>> holds;
    // The holds are copied because the loop below erases from checkupHeld_, and sorted so that
    // removals happen in a fixed order.
    holds.reserve(checkupHeld_.size());
    for (const auto& [key, id] : checkupHeld_) holds.push_back({TaggedKey{key, tagOf(key.guardID, key.subject)}, id});
    std::sort(holds.begin(), holds.end(), [](const auto& a, const auto& b) { return byTag(a.first, b.first); });
    for (const auto& [tagged, heldID] : holds) {
        const FindingKey& key = tagged.key;
        // A guard that took no part in this checkup says nothing about its findings, so its holds
        // stay.
        if (!guards.contains(key.guardID) || kept.contains(key.subject)) continue;
        // An undismissed candidate keeps the hold for now; the last step decides whether the
        // notice behind it is exchanged. A dismissed candidate does not protect it.
        if (const auto e = bestIndex.find(key); e != bestIndex.end() && !isDismissed(best[e->second].notice, tagged.tag))
            continue;
        // A repository project's hold is released here only if no set of read projects was given,
        // the project was not refreshed, and the digest still has the host's own notice for it.
        if (key.isRepoProject() &&
            (read || out.refreshProjects.contains(key.subject) || !digestHasOwnProjectNotice(heldID)))
            continue;
        removeID(heldID, true);
        checkupHeld_.erase(key);
    }

    rescopeDismissals(fresh, guards, kept, read);

    // Holding the chosen candidates.
    for (const Candidate& c : best) {
        const FindingKey& key = c.tagged.key;
        const std::string& tag = c.tagged.tag;
        const GuardNotice& e = c.notice;
        // Asked again although the ranking already did, because the dismissals have been re-scoped
        // since then.
        if (isDismissed(e, tag)) continue;
        const auto hold = [&] {
            // A listed notice with this id is taken out first, or the digest would have it twice.
            // It also leaves checkupListed_, since hasLiveEquivalent passes over listed notices
            // and would not count it as live.
            if (checkupListed_.contains(e.id)) removeID(e.id, false);
            digest_.push_back(e);
            markChanged();
            checkupListed_.erase(e.id);
            holdFor(key, e.id);
        };
        // For a refreshed project the resolution decides: an adopted successor is already in
        // place, and any other candidate has to be among its high-risk notices.
        if (key.isRepoProject() && out.refreshProjects.contains(key.subject)) {
            if (adopted.contains(key.subject) || !resolution.highs.contains(e) || isCancelled() || releasedNow(e.id))
                continue;
            // The notice may be in the digest already; then only the hold is set.
            if (!after_checkup::containsEqual(digest_, e)) {
                digest_.push_back(e);
                markChanged();
            }
            holdFor(key, e.id);
            continue;
        }
        const auto held = checkupHeld_.find(key);
        if (held == checkupHeld_.end()) {
            if (!hasLiveEquivalent(e, key, tag)) hold();
            continue;
        }
        const Uuid old = held->second;
        const bool project = key.isRepoProject();
        // While the repository guard is not part of this checkup, a held notice that still offers
        // trust in the project is not exchanged for another one.
        if (project && old != e.id && digestHasTrustableProject(old) && !guards.contains(repo)) continue;
        // Another live notice already covers this finding, so the old hold is dropped and not
        // replaced. The held notice cannot be that equivalent, as hasLiveEquivalent leaves it out
        // for such keys.
        if (!project && old != e.id && hasLiveEquivalent(e, key, tag)) {
            removeID(old, true);
            checkupHeld_.erase(key);
            continue;
        }
        // Here the old notice gives way to the candidate without being recorded as removed, since
        // the finding goes on. With an equal id this refreshes the content and moves the notice to
        // the end of the digest. A project notice with another id is exchanged only if both
        // notices are trustable.
        if (!project || old == e.id ||
            (guards.contains(repo) && isTrustableProjectNotice(e) && digestHasTrustableProject(old))) {
            removeID(old, false);
            hold();
            continue;
        }
        // What remains is a project whose notices may not be exchanged: the candidate is added
        // beside the old notice and the hold moves to it.
        if (!after_checkup::containsEqual(digest_, e)) hold();
    }
    return out;
}

// Looks for a digest notice of the same guard and subject that already tells the user as much. For
// a project, an equal or higher risk is enough and the held notice counts too. For other keys the
// held notice is left out, and the match needs the same id, or the same kind with at least the
// same risk.
bool GuardHost::hasLiveEquivalent(const GuardNotice& notice, const FindingKey& key, const std::string& tag) const {
    const auto dismissal = dismissed_.find(tag);
    const auto held = checkupHeld_.find(key);
    for (const GuardNotice& d : digest_) {
        if (!(d.guardID == key.guardID) || !(d.subject == key.subject)) continue;
        // A notice that is only listed, covered by the key's dismissal or covered by a project
        // stop does not represent the finding.
        if (checkupListed_.contains(d.id) ||
            (dismissal != dismissed_.end() && after_checkup::covers(dismissal->second, d)) ||
            isCoveredByProjectStop(d))
            continue;
        if (key.isRepoProject()) {
            if (d.risk >= notice.risk) return true;
            continue;
        }
        if (held != checkupHeld_.end() && held->second == d.id) continue;
        if (d.id == notice.id || (d.kind == notice.kind && d.risk >= notice.risk)) return true;
    }
    return false;
}

// Trust can be offered only for the host's own notice about a whole project: one with a check
// scope, without a specified occurrence, or backed by an external source does not qualify.
bool GuardHost::isTrustableProjectNotice(const GuardNotice& notice) const {
    return isProjectNotice(notice) && !notice.checkScope && notice.occurrence.isSpecified() &&
           hasAction(notice, GuardAction::trustProject) && !isExternalBacked(notice.id) &&
           !repoNoticeRetirement_.isExternalCopy(notice.id);
}

bool GuardHost::digestHasTrustableProject(const Uuid& id) const {
    return std::any_of(digest_.begin(), digest_.end(),
                       [&](const GuardNotice& n) { return n.id == id && isTrustableProjectNotice(n); });
}

// Being in the digest under this id is not enough. The ownership record must be in the own lane
// and equal the digest's notice, occurrence included, so a notice changed since it was recorded
// gives false.
bool GuardHost::digestHasOwnProjectNotice(const Uuid& id) const {
    if (externalInDigest_.contains(id) || communityInDigest_.contains(id)) return false;
    const auto owned = noticeProvenance_.ownership.find(id);
    if (owned == noticeProvenance_.ownership.end() || !(owned->second.lane == NoticeLane::own())) return false;
    const GuardNotice& recorded = owned->second.notice;
    return std::any_of(digest_.begin(), digest_.end(), [&](const GuardNotice& d) {
        return d.id == id && offersProjectTrust(d) && recorded == d && recorded.occurrence.matches(d.occurrence);
    });
}

// Gives the reconcile's state as JSON. The digest keeps its own order, which carries meaning,
// while ids from sets and maps are sorted so that equal states give equal text.
nlohmann::json GuardHost::afterCheckup() const {
    requireIsolated("afterCheckup");
    using Json = nlohmann::json;
    const auto sorted = [](std::vector<std::string> texts) {
        std::sort(texts.begin(), texts.end());
        return Json(std::move(texts));
    };
    Json digest = Json::array();
    for (const GuardNotice& n : digest_) digest.push_back(n.id.text());
    Json held = Json::object();
    for (const auto& [key, id] : checkupHeld_)
        held[DismissalTag::make(key.guardID, key.subject, tagKey_).value_or(std::string{})] = id.text();
    std::vector<std::string> epochs, listed, removed;
    for (const auto& [id, epoch] : heldEpoch_) epochs.push_back(id.text());
    for (const Uuid& id : checkupListed_) listed.push_back(id.text());
    for (const auto& [id, n] : hostRemoved_) removed.push_back(id.text());
    Json dismissals = Json::object();
    for (const auto& [tag, d] : dismissed_) {
        // Null means that the dismissal has no set of kinds, which is not the same as an empty
        // array.
        Json kinds = nullptr;
        if (d.kinds) {
            kinds = Json::array();
            for (FindingKind k : *d.kinds) kinds.push_back(std::string(toString(k)));
        }
        // Only the presence of a stamp is written, not its value.
        dismissals[tag] = {{"guardID", d.guardID.rawValue}, {"kind", std::string(toString(d.kind))}, {"kinds", std::move(kinds)},
                           {"risk", std::string(toString(d.risk))}, {"stamped", d.stamp.has_value()}};
    }
    return Json{{"digest", std::move(digest)},     {"checkupHeld", std::move(held)},
                {"heldEpoch", sorted(epochs)},     {"checkupListed", sorted(listed)},
                {"hostRemoved", sorted(removed)}, {"dismissed", std::move(dismissals)}};
}

}  // namespace tarnu
