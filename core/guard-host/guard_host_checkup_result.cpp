// What the run does with one guard's checkup result: a guard removed or
// switched off while it ran contributes nothing; otherwise the result is
// trimmed to the guard, its notices pass the action policy, and the host's
// notice bookkeeping follows what the checkup found and settled.
#include <algorithm>

#include "core/guard-host/action_policy.h"
#include "core/guard-host/guard_host.h"

namespace tarnu {
namespace {

// Folds one guard's checkup result into the host's records and into the result of the run. A guard
// that was removed, or lost its checking mark, leaves early; otherwise the result is trimmed,
// passed through the action policy, reconciled with what the host holds, and filtered before the
// digest is refreshed. The order matters: reconciliation needs the settled, kept and read data
// before they are cleared, and dismissed notices still take part in it before they are filtered
// out. Each way out releases held findings and sends a Finished event.
template <typename Map>
void keepOnly(Map& map, const GuardID& id) {
    std::erase_if(map, [&](const auto& entry) { return !(entry.first == id); });
}

// The unlisted rows a complete checkup of the guard settles.
bool settlesUnlistedRow(const HostState::Unlisted& row, const GuardID& id, const CheckupResult::Subjects& kept) {
    using Reason = HostState::Unlisted::Reason;
    if (!(row.guardID == id)) return false;
    // With nothing kept, each unlisted row of the guard is settled, and so is a row not marked
    // high, where a missing mark counts as not high. A high row next to kept subjects settles only
    // for the reasons below; one with the reason age, for instance, stays.
    if (kept.empty() || !row.high.value_or(false)) return true;
    return row.reason == Reason::guardOff || row.reason == Reason::stateLost || row.reason == Reason::unreadable;
}

}  // namespace

// Maps a digest position to the fresh notice that may replace it. Both must share id, guard and
// subject but differ in occurrence, and there must be a single distinct candidate.
std::map<std::size_t, GuardNotice> pairDigestNotices(const std::vector<GuardNotice>& digest,
                                                     const std::vector<GuardNotice>& fresh,
                                                     const std::unordered_set<Uuid>& excluded) {
    std::map<std::size_t, GuardNotice> pairs;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const GuardNotice& old = digest[i];
        // An entry without a specified occurrence cannot be told apart from a newer one, so it is
        // never paired.
        if (excluded.contains(old.id) || !old.occurrence.isSpecified()) continue;
        const GuardNotice* only = nullptr;
        bool several = false;
        for (const GuardNotice& n : fresh) {
            if (!(n.id == old.id) || !(n.guardID == old.guardID) || !(n.subject == old.subject)) continue;
            // The same occurrence means the digest already holds this notice, so there is nothing
            // to replace.
            if (n.occurrence.value == old.occurrence.value) continue;
            // Later candidates are compared with the first one found. Two equal copies still give
            // a pair, but two that differ leave the digest entry as it is.
            if (only && !(*only == n)) several = true;
            only = only ? only : &n;
        }
        if (only && !several) pairs.emplace(i, *only);
    }
    return pairs;
}

// Takes the guard's result by value and edits it in place, then adds it to the run's result, which
// belongs to the caller and must outlive this task.
Task<void> GuardHost::afterGuardCheckup(GuardCheckupCall call, CheckupResult result, const CheckupRunArguments& run,
                                        CheckupResult& runResult) {
    co_await enter();
    const GuardID& id = call.id;
    // Must be read before the reset below. A mismatch means the mark set before the call was
    // cleared or replaced while the guard ran, and that is handled as a switch-off.
    const bool sameCall = checking_ && checking_->call == call.call;
    checking_.reset();
    const std::int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(call.returned - call.started).count();
    const auto registered = guards_.find(id);
    const std::string name = checkupLogName(id);

    if (registered == guards_.end() || registered->second != call.guard) {
        // No keys are passed because nothing from this guard is kept. The full path further down
        // passes the keys of the notices that remain.
        releaseFoundHeld({});
        checkupLogger().info("checkup {} took {} ms, removed while it ran", log::pub(name), log::pub(elapsed));
        // The listener gets an empty result and the run's result is left untouched, so a removed
        // guard leaves nothing behind in it.
        auto told = sendCheckupEvent(run.events, CheckupEvent{CheckupEvent::Finished{id, CheckupResult{}}});
        co_await std::move(told);
        co_return;
    }
    if (!sameCall) {
        releaseFoundHeld({});
        checkupLogger().info("checkup {} took {} ms, switched off while it ran", log::pub(name), log::pub(elapsed));
        // Unlike a removed guard, one that was switched off adds a refused result to the run.
        const CheckupResult off = refusedCheckupResult(id);
        runResult = runResult + off;
        auto told = sendCheckupEvent(run.events, CheckupEvent{CheckupEvent::Finished{id, off}});
        co_await std::move(told);
        co_return;
    }

    // D. The result of this guard, trimmed to it.
    const bool folders = run.folders.has_value();
    keepOnly(result.readSummaries, id);
    // A guard may return normally although the run was cancelled. Marking the result incomplete
    // keeps it from counting as a full checkup below.
    if (isCancelled()) result.incomplete = true;
    // The set is rebuilt to hold this guard or nothing. An incomplete result also marks the guard
    // as partly checked, and entries about other guards are dropped.
    const bool partly = result.incomplete || result.partly.contains(id);
    result.partly.clear();
    if (partly) result.partly.insert(id);
    if (isCancelled()) {
        result.cut.clear();
    } else {
        keepOnly(result.cut, id);
    }
    // Stalled stays a subset of cut, so after a cancellation, where cut is emptied, it is empty
    // too.
    std::erase_if(result.stalled, [&](const GuardID& g) { return !result.cut.contains(g); });

    const std::optional<PackKey> pack = id.packKey();
    // Built in here means just that the id has no pack key. Steps that must also leave out plugins
    // test isPlugin separately.
    const bool builtIn = !pack;
    const NoticeLane lane = pack ? NoticeLane::community(*pack) : NoticeLane::own();
    std::vector<GuardNotice> admitted;
    // The notice handed back by the policy is used, not the one the guard sent, and a notice the
    // policy does not admit is dropped.
    for (const GuardNotice& n : result.notices)
        if (auto kept = ActionPolicy::admit(n, lane)) admitted.push_back(std::move(*kept));
    if (builtIn && !id.isPlugin()) {
        // Facts about another guard go, and so do those whose id was released recently.
        std::erase_if(result.facts, [&](const GuardNotice& n) {
            return !(n.guardID == id) || host_records::holdsRecent(released_, n.id);
        });
    } else {
        result.facts.clear();
    }
    forgetHostRemoved(admitted);
    checkupLogger().info("checkup {} took {} ms \u00b7 read {} \u00b7 skipped {} \u00b7 found {} \u00b7 partly {}",
                         log::pub(name), log::pub(elapsed), log::pub(result.checked), log::pub(result.skipped),
                         log::pub(static_cast<std::int64_t>(admitted.size())), log::pub(!result.partly.empty()));

    if (pack) {
        // Community notices are filed on their own and the result's list is emptied, so the later
        // steps for this guard work on no notices.
        for (const GuardNotice& n : admitted) fileCommunity(n, *pack);
        result.notices.clear();
    } else {
        result.notices = std::move(admitted);
        // Only a full checkup can tell whether content is unique. One limited to folders could
        // miss the second copy.
        if (!id.isPlugin() && !folders) {
            std::unordered_map<std::string, int> counts;
            for (const GuardNotice& n : result.notices)
                if (const auto key = contentTag(n)) ++counts[*key];
            std::unordered_set<std::string> unique;
            for (const auto& [key, count] : counts)
                if (count == 1) unique.insert(key);
            uniqueContent_.insert_or_assign(id, std::move(unique));
            for (auto& [tag, dismissal] : dismissed_) {
                if (!(dismissal.guardID == id) || !dismissal.content) continue;
                // A dismissal bound to content loses that binding once two or more notices carry
                // the same content, since it no longer points to one of them. A count of one, or
                // content not seen this time, leaves it in place.
                const auto seen = counts.find(*dismissal.content);
                if (seen != counts.end() && seen->second > 1) dismissal.content.reset();
            }
        }
    }
    std::vector<GuardNotice>& notices = result.notices;
    // The ids are collected now but applied only in the filter further down, so dismissed notices
    // still count in the reconciliation.
    const std::unordered_set<Uuid> dismissedIDs =
        builtIn ? confirmVersionDismissals(notices) : std::unordered_set<Uuid>{};
    std::vector<RepoNoticeRetirementState::Binding> bindings;
    // Taken only from a full repo checkup that was not cancelled. They are stored at the end, and
    // only for notices that survive the filtering in between.
    if (id == GuardID::repo() && !folders && !isCancelled() && !halted_)
        bindings = retirementBindings(notices, call.guard.get(), call.call);
    // A repo notice with a check scope shows that the checkup covered only part of the work, so
    // the guard is not counted as complete.
    const bool scopedRepo = id == GuardID::repo() && std::any_of(notices.begin(), notices.end(), [](const auto& n) {
                                return n.guardID == GuardID::repo() && n.checkScope.has_value();
                            });
    std::unordered_set<GuardID> complete;
    if (!folders && !result.incomplete && !result.partly.contains(id) && !scopedRepo) complete.insert(id);
    CheckupResult::Subjects kept = result.kept;
    // Subjects settled below high count as kept for the reconciliation, and further down they join
    // the settled ones for the digest.
    kept.insert(result.settledBelowHigh.begin(), result.settledBelowHigh.end());
    const CheckupReconciliation reconciled = reconcileCheckup(notices, complete, kept, result.read);

    if (builtIn) {
        if (id == GuardID::repo()) {
            reconcileCheckupRepoNotices(notices, result.settled, call.digestBefore);
        } else {
            retireSuperseded(notices, result.settled, id, call.digestBefore);
        }
    }
    if (id == GuardID::repo() && retireLongLineRepoRows() > 0) saveState();
    if (builtIn) {
        for (const GuardNotice& n : notices) {
            // A notice that a live checkup has reported again is no longer tracked as restored
            // from the saved state.
            restoredCheckupIDs_.erase(n.id);
            restoredActionIDs_.erase(n.id);
        }
        if (!folders && !result.incomplete && result.partly.empty()) {
            // The reconcile leaves no rows unlisted.
            if (!result.read)
                std::erase_if(unlistedCheckup_,
                              [&](const auto& row) { return settlesUnlistedRow(row, id, result.kept); });
            using Reason = HostState::Unlisted::Reason;
            // Rows that remain for these reasons are not removed, only stamped with the time of
            // this complete checkup.
            for (auto& row : unlistedCheckup_)
                if (row.guardID == id &&
                    (row.reason == Reason::guardOff || row.reason == Reason::age || row.reason == Reason::capacity))
                    row.recheckedAt = now_();
        }
    }
    // Copied before the fields are cleared below, because the digest update still needs the
    // settled subjects. Those of the facts are added to them.
    CheckupResult::Subjects settled = result.settled;
    settled.insert(result.settledBelowHigh.begin(), result.settledBelowHigh.end());
    for (const GuardNotice& f : result.facts) settled.insert(f.subject);
    // These fields serve the host's bookkeeping. Clearing them keeps them out of the run's result
    // and the Finished event.
    result.settled.clear();
    result.settledBelowHigh.clear();
    result.read.reset();
    std::erase_if(notices, [&](const GuardNotice& n) {
        return dismissedIDs.contains(n.id) || (releasedThisRun_ && releasedThisRun_->contains(n.id));
    });

    if (builtIn) {
        // External and community entries share the digest with the host's own, and a built-in
        // guard's notice must not take their place.
        std::unordered_set<Uuid> excluded = externalInDigest_;
        for (const auto& [noticeID, key] : communityInDigest_) excluded.insert(noticeID);
        for (const auto& [position, fresh] : pairDigestNotices(digest_, notices, excluded)) {
            if (fresh.guardID == GuardID::repo() && reconciled.refreshProjects.contains(fresh.subject)) continue;
            // Replaced in place, so the positions computed by the pairing stay valid through the
            // loop.
            digest_[position] = fresh;
            markChanged();
        }
        listCheckupFindings(notices, id, settled, call.digestBefore, reconciled.refreshedIDs);
        noticeProvenance_.recordCheckup(notices, id);
        refreshRepoCopies();
        for (const GuardNotice& n : notices)
            repoNoticeRetirement_.recordCopy(n, RepoNoticePendingCopy::Source::checkup());
        std::unordered_set<Uuid> inDigest;
        for (const GuardNotice& n : digest_) inDigest.insert(n.id);
        // Forgets this guard's entries whose notice has left the digest. Entries of other guards
        // are not touched.
        std::erase_if(listedEpoch_, [&](const auto& entry) {
            return entry.second.guardID == id && !inDigest.contains(entry.first);
        });
        // The count rises when a guard is switched off, so storing it with a notice ties that
        // notice to the current period of being on.
        const std::int64_t epoch = offEpochOf(id);
        for (const GuardNotice& n : notices) listedEpoch_.insert_or_assign(n.id, ListedEpoch{id, epoch, now_()});
    }
    rearmAging();
    schedulePublication();
    std::unordered_set<FindingKey> keys;
    for (const GuardNotice& n : notices) keys.insert(FindingKey{n.guardID, n.subject});
    releaseFoundHeld(keys);
    for (const auto& binding : bindings) {
        const GuardNotice& full = binding.full;
        // Compares the whole notice, so a binding is dropped when its notice was filtered out or
        // no longer equals the one that was bound.
        if (std::find(notices.begin(), notices.end(), full) == notices.end()) continue;
        const auto* project = std::get_if<NoticeSubject::Project>(&full.subject.value);
        if (!(full.guardID == GuardID::repo()) || !project) continue;
        repoNoticeRetirement_.revision(project->root);
        repoNoticeRetirement_.bindings.insert_or_assign(full.id, binding);
    }
    // Saved before the Finished event is awaited, so a listener hears of the result after the save
    // was requested.
    if (builtIn) saveState();
    runResult = runResult + result;
    auto told = sendCheckupEvent(run.events, CheckupEvent{CheckupEvent::Finished{id, result}});
    co_await std::move(told);
}

}  // namespace tarnu
