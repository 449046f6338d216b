// The user's dismissal of a notice: checked against what the user saw, its
// reach decided, its records built on working copies, written first, and
// only then applied to the host.
#include <algorithm>

#include "core/guard-host/action_policy.h"
#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/guard_host.h"
#include "core/guard-notices/retention.h"

namespace tarnu {
namespace {

using Outcome = GuardDismissalOutcome;
using DismissalMap = std::unordered_map<std::string, HostState::Dismissal>;

// Stores under the record's tag; above the cap the oldest other entry
// leaves. Answers the record when the map keeps it.
std::optional<HostState::Dismissal> storeCapped(DismissalMap& map, HostState::Dismissal record) {
    // The tag is copied out first because it is the map key, the entry trim is told to spare, and
    // the lookup key afterwards.
    const std::string tag = record.tag;
    map.insert_or_assign(tag, record);
    DismissalCap::trim(map, tag);
    const auto it = map.find(tag);
    // The lookup compares the whole record, not just the tag, so an answer means exactly this
    // record is in the map. An empty answer later leads to the narrower occurrence reach.
    if (it != map.end() && it->second == record) return record;
    return std::nullopt;
}

}  // namespace

GuardDismissalOutcome GuardHost::dismissAcknowledged(const GuardNotice& notice) {
    return dismissAcknowledged(notice, GuardAction::dismiss, DismissalBinding::standard);
}

// Same route as a plain dismissal, but the repoProject binding makes the project record
// compulsory: without an identical held copy, or when projectStopDismissal yields nothing, the
// call answers notApplicable and changes nothing.
GuardDismissalOutcome GuardHost::stopShowingRepoProject(const GuardNotice& notice) {
    return dismissAcknowledged(notice, GuardAction::dismiss, DismissalBinding::repoProject);
}

// Runs without a suspension point, so the checks, the write and the changes to the host follow one
// another in a single pass. Refusals return before any member is touched. After that there are two
// ways out: the release-only branch, which updates the host directly, and the full path, which
// builds copies, writes them and then moves them in.
GuardDismissalOutcome GuardHost::dismissAcknowledged(const GuardNotice& notice, GuardAction action,
                                                     DismissalBinding binding) {
    requireIsolated("dismissAcknowledged");
    const Uuid& id = notice.id;
    // A copy rather than an iterator, because digest_ is replaced further down and
    // forgetOmittedHolds still needs the old card after that.
    std::optional<GuardNotice> digestCopy;
    if (const auto it = std::find_if(digest_.begin(), digest_.end(), [&](const GuardNotice& n) { return n.id == id; });
        it != digest_.end())
        digestCopy = *it;
    const std::optional<GuardNotice> shownCopy = shownUnhandled_.notice(id);
    const bool specified = notice.occurrence.isSpecified();
    const NoticeLane lane = notice.guardID.packKey() ? NoticeLane::community(*notice.guardID.packKey()) : NoticeLane::own();
    const bool ownVouched = noticeProvenance_.shows(notice, NoticeLane::own(), std::nullopt);
    // False in one case: the digest holds the notice, its id is among the restored actions, and
    // provenance does not show it as an own notice.
    const bool confirmed = !digestCopy || !restoredActionIDs_.contains(id) || ownVouched;
    std::optional<FindingKey> checkupKey;
    // The map is keyed by finding, so the notice id has to be searched for among the values. The
    // first match is taken.
    for (const auto& [key, held] : checkupHeld_)
        if (held == id) {
            checkupKey = key;
            break;
        }
    // A guard without an entry counts as epoch 0, the same default the admission side uses when it
    // lists a notice.
    const std::int64_t offEpoch = [&] {
        const auto it = offEpoch_.find(notice.guardID);
        return it == offEpoch_.end() ? std::int64_t{0} : it->second;
    }();
    // A notice held by a checkup is judged by heldEpoch_, any other by listedEpoch_, which must
    // also name the same guard. A notice listed at epoch 2 while its guard now stands at 3 is out
    // of epoch: it can still be released, but gets neither a stamp nor a checkup record.
    const bool inEpoch = [&] {
        if (checkupKey) {
            const auto it = heldEpoch_.find(id);
            return it != heldEpoch_.end() && it->second == offEpoch;
        }
        const auto it = listedEpoch_.find(id);
        return it != listedEpoch_.end() && it->second.guardID == notice.guardID && it->second.epoch == offEpoch;
    }();
    const bool isDismiss = action == GuardAction::dismiss;
    const bool presentedExternal = host_records::holdsRecent(presentedExternal_, id);

    // Currency: nothing has changed until every check has passed.
    if (!isDismiss && action != GuardAction::dismissEntry) return Outcome::notApplicable();
    // The shown copy is compared only when the digest has none; with both present, the digest copy
    // decides.
    if (!digestCopy && shownCopy && !(*shownCopy == notice)) return Outcome::failed(GuardActionFailure::changed);
    if (digestCopy) {
        // An occurrence is compared only when the notice specifies one. A card that differs still
        // passes if isSameHoldCard accepts the pair.
        const bool same = *digestCopy == notice && (!specified || notice.occurrence.matches(digestCopy->occurrence));
        if (!same && !isSameHoldCard(*digestCopy, notice)) return Outcome::failed(GuardActionFailure::changed);
    }
    if (action == GuardAction::dismissEntry) {
        // For dismissEntry the age is tested ahead of the reach rules, so an old notice answers
        // expired even where a later test would answer notApplicable.
        if (!SevenDays::within(notice.createdAt, now_())) return Outcome::failed(GuardActionFailure::expired);
        // A specified and confirmed occurrence needs the own lane's provenance. Otherwise a digest
        // copy is enough, so an unspecified notice that is in the digest passes and one that is
        // not is refused.
        if (specified && confirmed) {
            if (!ownVouched) return Outcome::notApplicable();
        } else if (!digestCopy) {
            return Outcome::notApplicable();
        }
        if (externalInDigest_.contains(id) || communityInDigest_.contains(id) || presentedExternal)
            return Outcome::notApplicable();
    }
    if (!guards_.contains(notice.guardID)) return Outcome::notApplicable();
    if (!ActionPolicy::isHostDismissal(action, notice, lane)) return Outcome::notApplicable();
    const Date now = now_();
    // A repeated dismissal ends here: the first one put the id in released_ and no copy is left.
    // An id that was raised again and is held once more passes.
    if (!digestCopy && !shownCopy && host_records::holdsRecent(released_, id)) return Outcome::notApplicable();
    if (!SevenDays::within(notice.createdAt, now)) return Outcome::failed(GuardActionFailure::expired);
    std::optional<HostState::Dismissal> projectStop;
    if (binding == DismissalBinding::repoProject) {
        const std::optional<GuardNotice>& seen = digestCopy ? digestCopy : shownCopy;
        // Stricter than the currency check above: a card accepted merely as the same hold does not
        // qualify, the seen copy must equal the notice.
        if (!isDismiss || !seen || !(*seen == notice)) return Outcome::notApplicable();
        projectStop = projectStopDismissal(notice, now);
        if (!projectStop) return Outcome::notApplicable();
    }

    // The reach.
    const bool approval = !checkupKey && binding == DismissalBinding::standard && notice.risk < RiskLevel::high &&
                          !(notice.guardID == GuardID::downloads());
    std::optional<std::string> stamp;
    if (inEpoch && (confirmed || isDismiss) && (approval || binding == DismissalBinding::fileVersion)) {
        // A version stamp is for own, non-plugin notices with a subject that can be remembered and
        // no external origin, backed by a digest copy or by provenance.
        const bool stampable = lane == NoticeLane::own() && !notice.guardID.isPlugin() &&
                               canBeRemembered(notice.subject) && !externalInDigest_.contains(id) &&
                               !presentedExternal && (digestCopy || ownVouched);
        if (stampable) {
            if (approval || host_records::bindsToVersion(notice)) stamp = versionStamp(notice, false);
            // Reached for high risk only under the fileVersion binding, since approval excludes
            // it. A digest file with a content identity but no stamp is answered as changed rather
            // than dismissed with a lesser reach.
            if (!stamp && digestCopy && notice.risk == RiskLevel::high &&
                std::holds_alternative<NoticeSubject::File>(notice.subject.value) && notice.subjectID &&
                notice.subjectID->content)
                return Outcome::failed(GuardActionFailure::changed);
        }
    }

    // The user's choice.
    std::vector<HandledChoice> choices;
    // A notice that may concern a key leaves no entry in the list of choices; the rest of the
    // dismissal goes on as usual.
    if (!notice.facts.isPossibleKey())
        choices.emplace_back(HandledChoice::Choice::dismissed, notice.kind, HandledChoice::place(notice.subject, home_),
                             now);
    std::optional<std::string> externalTag;
    const auto repoEpoch = [&] {
        const auto it = offEpoch_.find(GuardID::repo());
        return it == offEpoch_.end() ? std::int64_t{0} : it->second;
    }();
    // The external verdict needs the repository guard to be on and provenance to show this notice
    // in the external lane under that guard's current epoch. An id released recently gets no
    // second verdict.
    if ((externalInDigest_.contains(id) || presentedExternal) && isDismiss &&
        noticeProvenance_.shows(notice, NoticeLane::external(), repoEpoch) && settings_.isEnabled(GuardID::repo()) &&
        !host_records::holdsRecent(released_, id))
        externalTag = externalVerdictTag(notice);

    const auto appendChoices = [&](const std::vector<HandledChoice>& base) {
        std::vector<HandledChoice> list = base;
        list.insert(list.end(), choices.begin(), choices.end());
        return HandledChoice::lately(list, now);
    };

    // Release only: nothing of it is held, so nothing is written.
    if (!digestCopy && !shownCopy && !stamp && !externalTag) {
        host_records::appendRecent(id, released_);
        if (releasedThisRun_) releasedThisRun_->insert(id);
        if (!choices.empty()) {
            handled_ = appendChoices(handled_);
            // The choice must survive a quit: the next save writes it.
            handledChanged_ = true;
            saveState();
        }
        publishHandled();
        return Outcome::dismissed(GuardDismissalScope::occurrence());
    }

    // The finding that holds the notice must still have the same guard and subject, or a record
    // would be filed for something the user did not see.
    if (checkupKey && (!(checkupKey->guardID == notice.guardID) || !(checkupKey->subject == notice.subject)))
        return Outcome::failed(GuardActionFailure::changed);

    // Expired records are dropped from the copies alone; the host's own lists keep them until the
    // write has gone through.
    DismissalMap working = dismissed_;
    std::erase_if(working, [&](const auto& e) { return !e.second.isUnexpired(now); });
    std::vector<HostState::Dismissal> carried = carriedDismissals_;
    std::erase_if(carried, [&](const HostState::Dismissal& d) { return !d.isUnexpired(now); });

    // The base tag is kept beside the approval tag because the checkup branch compares its key's
    // tag with the unmodified one.
    const std::optional<std::string> baseTag = dismissalTag(notice);
    std::optional<std::string> tag = baseTag;
    if (tag && approval) tag = approvalTag(*tag, notice.kind);
    // Read before any record is stored, since the checkup branch may replace the entry under the
    // same tag or trim may remove it.
    std::optional<HostState::Dismissal> prior;
    if (stamp && tag)
        if (const auto it = working.find(*tag); it != working.end()) prior = it->second;
    // Holds the record that decides the reach reported at the end; a later branch overrides an
    // earlier one.
    std::optional<HostState::Dismissal> stored;
    const auto newRecord = [&](std::string t, std::optional<std::string> content) {
        return HostState::Dismissal{.tag = std::move(t),
                                    .guardID = notice.guardID,
                                    .kind = notice.kind,
                                    .risk = notice.risk,
                                    .facts = rememberable(notice.facts),
                                    .place = RememberedItem::placeOf(notice.subject, home_),
                                    .since = now,
                                    .content = std::move(content)};
    };

    if (checkupKey && inEpoch && (isDismiss || confirmed) && binding != DismissalBinding::repoProject &&
        canBeRemembered(checkupKey->subject) && !notice.guardID.isPlugin()) {
        const auto keyTag = DismissalTag::make(checkupKey->guardID, checkupKey->subject, tagKey_);
        // Two ways to earn a checkup record: a specified occurrence without a stamp, or a stamp
        // whose base tag is the very tag of the held finding.
        const bool made = (specified && !stamp) || (stamp && keyTag && keyTag == baseTag);
        const auto subjectTag = DismissalTag::make(notice.guardID, notice.subject, tagKey_);
        if (made && subjectTag) {
            std::optional<std::string> content;
            if (action == GuardAction::dismissEntry || notice.contentKey) content = contentTag(notice);
            // Without a content key of its own, the notice keeps the content tag only if
            // uniqueContent_ lists it for this guard; otherwise the record is stored without
            // content.
            if (content && !notice.contentKey) {
                const auto unique = uniqueContent_.find(notice.guardID);
                if (unique == uniqueContent_.end() || !unique->second.contains(*content)) content.reset();
            }
            std::optional<HostState::Dismissal> old;
            // Kinds are merged only from an unstamped record of equal risk. A stamped one is tied
            // to a version and must not widen this record.
            if (const auto it = working.find(*subjectTag);
                it != working.end() && !it->second.stamp && it->second.risk == notice.risk)
                old = it->second;
            stored = storeCapped(working, newRecord(*subjectTag, content).mergingKinds(old));
        }
    }
    if (stamp && tag) {
        // Builds on the checkup record if one was just stored, so a single entry carries both its
        // content and the stamp. Otherwise a new record goes under the tag.
        HostState::Dismissal record = stored ? *stored : newRecord(*tag, std::nullopt);
        record.stamp = stamp;
        // A new dismissal of the same version must not narrow the earlier one. If the prior record
        // was high and this notice is lower, the result keeps the high risk and its kind.
        if (prior && prior->stamp == stamp) {
            record = record.mergingKinds(prior);
            if (record.risk < prior->risk) {
                record.risk = prior->risk;
                record.kind = prior->kind;
            }
        }
        stored = storeCapped(working, std::move(record));
    }
    if (externalTag) {
        HostState::Dismissal record = newRecord(*externalTag, externalProjectTag(notice.subject));
        // The record is filed under the repository guard whichever guard raised the notice,
        // matching the epoch and setting checked for the verdict.
        record.guardID = GuardID::repo();
        storeCapped(working, record);
        stored = record;
    }
    if (projectStop) stored = storeCapped(working, *projectStop);

    // Write first; the host changes only after a write that did not fail.
    std::vector<GuardNotice> digest = digest_;
    std::erase_if(digest, [&](const GuardNotice& n) { return n.id == id; });
    std::unordered_set<Uuid> external = externalInDigest_;
    external.erase(id);
    std::unordered_map<Uuid, PackKey> community = communityInDigest_;
    community.erase(id);
    std::unordered_map<FindingKey, Uuid> held = checkupHeld_;
    if (checkupKey) held.erase(*checkupKey);
    std::vector<HostState::Dismissal> dismissals;
    // When tags are not saved, the carried records are written and the new one stays in memory, so
    // the answer below can be no wider than the session.
    if (tagsSaved_) {
        for (const auto& [t, d] : working) dismissals.push_back(d);
    } else {
        dismissals = carried;
    }
    std::vector<HandledChoice> handled = appendChoices(handled_);
    std::unordered_set<Uuid> heldIDs;
    for (const auto& [key, value] : held) heldIDs.insert(value);
    HostState written = snapshot(digest, external, community, heldIDs, dismissals, handled, notice);
    // Without a store the outcome is sessionOnly, which is not a failure: the dismissal still
    // takes effect in memory.
    const HostStateWriteOutcome outcome =
        stateStore_ ? stateStore_->saveAcknowledged(written) : HostStateWriteOutcome::sessionOnly;
    if (outcome == HostStateWriteOutcome::failed) return Outcome::failed(GuardActionFailure::storageUnavailable);

    shownUnhandled_.drop(notice);
    digest_ = std::move(digest);
    markChanged();
    setExternalInDigest(std::move(external));
    setCommunityInDigest(std::move(community));
    forgetOmittedHolds(digestCopy);
    checkupListed_.erase(id);
    checkupHeld_ = std::move(held);
    heldEpoch_.erase(id);
    dismissed_ = std::move(working);
    carriedDismissals_ = std::move(carried);
    // This entry is what makes a second dismissal of the same id answer notApplicable.
    host_records::appendRecent(id, released_);
    if (releasedThisRun_) releasedThisRun_->insert(id);
    if (stateStore_) savedState_ = written;
    // The written state holds the choice; a later save must not lose it.
    if (handled != handled_) handledChanged_ = !stateStore_ || outcome != HostStateWriteOutcome::persisted;
    handled_ = std::move(handled);
    publishHandled();

    if (!stored) return Outcome::dismissed(GuardDismissalScope::occurrence());
    // A record made on the 3rd at noon runs until the 10th at noon, with seven days counted from
    // since.
    const Date until = stored->since + SevenDays::length;
    const bool inWritten = std::any_of(written.dismissed.begin(), written.dismissed.end(),
                                       [&](const HostState::Dismissal& d) { return d == *stored; });
    // A lasting reach is promised only if the write persisted, tags are saved and this exact
    // record was in the written state. A stamped record then holds until the version changes, an
    // unstamped one until the date; if any condition fails, the session reach is answered.
    if (outcome == HostStateWriteOutcome::persisted && tagsSaved_ && inWritten)
        return Outcome::dismissed(stored->stamp ? GuardDismissalScope::untilChanged() : GuardDismissalScope::saved(until));
    return Outcome::dismissed(GuardDismissalScope::session(until));
}

}  // namespace tarnu
