// What a completed background check shows the user: a new "Risky project"
// notice, high-risk rows for a notice already on screen, trust actions kept
// valid, the withdrawal of a project with nothing left to raise, or
// nothing; and the record of what was raised and shown.
#include <unistd.h>

#include "core/base/canonical_path.h"
#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

using Pass = RepoGuard::Raised::Pass;

bool ownLane(const NoticeLane& lane) {
    return lane == NoticeLane::own();
}

// Equal content digests when both carry one; else equal fingerprints.
// The user allowed exactly this fingerprint.
bool allowedFor(const std::optional<RepoVerdictCache::Entry>& entry, const RepoVerdict& verdict) {
    return entry && entry->allowedFingerprint && *entry->allowedFingerprint == verdict.fingerprint;
}

// The pointer aims into `raised.versions`, so it holds only while that record and its entry live.
// Null means the pass has no version on record.
const RepoGuard::Raised::Version* versionOf(const RepoGuard::Raised& raised, Pass pass) {
    const auto found = raised.versions.find(pass);
    return found == raised.versions.end() ? nullptr : &found->second;
}

}  // namespace

// Takes the fingerprint anew over the paths an earlier version watched. A root that makes no URL,
// or a check without a fingerprint function, counts as changed.
bool RepoGuard::fingerprintStillCurrent(const RepoCheck& check, const std::string& root,
                                        const std::vector<std::string>& watched, const std::string& fingerprint) {
    const auto url = FileURL::fromPath(root, true);
    return url && check.scanning.fingerprint && check.scanning.fingerprint(*url, watched) == fingerprint;
}

// The wait for the gate runs on a copy of the cache and touches no `state_`; the closing enter()
// comes before the caller reads guard state again.
Task<void> RepoGuard::recordShownUnderGate(const RepoCheck& check, const RepoVerdict& verdict,
                                           std::optional<RepoVerdictCache::Entry> entry, bool parked,
                                           std::optional<std::string> worktree) {
    co_await enter();
    // The cache takes its gate's exclusive lock for at most `gateWait`, and
    // records nothing unless its copy is admitted in the current state.
    const RepoVerdictCache cache = check.cache;
    co_await cache.recordShown(verdict, std::move(entry), timing_.gateWait, parked, std::move(worktree), clock_);
    co_await enter();
}

// Picks the step and changes no guard state, so completionOutcome can act on the plan afterwards.
// The order of the tests is the rule: the first one that fits decides. `stillCurrent` takes a
// fingerprint anew, so it stands last in its conditions, behind the comparisons that need only the
// records.
RepoGuard::CompletionPlan RepoGuard::planCompletion(
    const NoticeLane& lane, const CompletionResult& result, const std::optional<Raised>& priorRecord,
    const std::optional<RepoVerdictCache::Entry>& entry, bool hasSink, const std::optional<std::string>& key,
    const std::function<bool(const Raised::Version&)>& stillCurrent) {
    using Step = CompletionPlan::Step;
    const bool own = ownLane(lane);
    // The own lane is measured against the background version alone; for another lane no pass is
    // named.
    const std::optional<Pass> lanePass = own ? std::optional(Pass::background) : std::nullopt;

    if (result.cached) {
        // The cached way: nothing new was scanned, so no new notice.
        const RepoVerdict& v = *result.cached;
        const bool allowed = allowedFor(entry, v);
        if (!priorRecord)
            return {Step::offer};
        const Raised& prior = *priorRecord;
        if (prior.alreadyCovers(v, lanePass, own, allowed))
            return {Step::trustThenOffer};
        const Raised::Version* bg = versionOf(prior, Pass::background);
        bool toStandard = true;
        // A background version with other content settles it for a foreign lane. The own lane goes
        // on, but compares with the standard version only if the read was the same; otherwise it
        // falls through to the fingerprints of the recorded versions.
        if (bg && !bg->sameContent(v)) {
            if (!own)
                return {Step::offer};
            toStandard = bg->sameRead(v);
        }
        if (toStandard) {
            const Raised::Version* st = versionOf(prior, Pass::standard);
            if (st && nothingNewAbove(RepoRiskSummary::storedVerdict(v), st->summary, allowed) && stillCurrent(*st))
                return {Step::trustThenOffer};
            if (!own)
                return {Step::offer};
        }
        // An empty record must leave here: the loop below would find nothing stale in it and carry
        // trust on no evidence.
        if (prior.versions.empty())
            return {Step::offer};
        // One stale version is enough to refuse the trust step; the high rows are still offered.
        for (const auto& [pass, version] : prior.versions) {
            if (!stillCurrent(version))
                return {Step::offer};
        }
        return {Step::trustThenOffer};
    }

    // The scanned way.
    if (!result.verdict)
        return {Step::nothing};
    const RepoVerdict& v = *result.verdict;
    const bool warrants = warrantsNotice(v, entry);
    // Withdrawal needs a finished, stable scan. A cancelled or unstable one without a warrant ends
    // as `nothing` below, since finding little in a partial read proves little. This stands before
    // the sink test, so a project can be withdrawn with no sink attached.
    if (!v.cancelled() && v.stable && !warrants)
        return {Step::withdraw};
    if (!hasSink || !warrants)
        return {Step::nothing};
    const bool allowed = allowedFor(entry, v);
    // `allowed` is true only when `entry` is set, so the dereference holds.
    if (allowed && entry->escalationShown(RepoRiskSummary::storedVerdict(v), key))
        return {Step::offer};
    std::optional<Raised> prior;
    // A record made for another worktree doesn't count: with key B and a record for A, `prior`
    // stays empty and the plan is `raise`. Without a key the record is taken as it is.
    if (priorRecord && (!key || priorRecord->worktree == key))
        prior = priorRecord;
    if (!prior)
        return {Step::raise};
    if (prior->alreadyCovers(v, lanePass, own, allowed)) {
        CompletionPlan plan{Step::covered};
        // For a cut listing, coverage is asked again with the undelivered versions taken out of a
        // copy. Only what reached the sink may lead to a shown record; the stored record itself is
        // untouched.
        if (own && v.hasListingCut()) {
            Raised delivered = *prior;
            std::erase_if(delivered.versions, [](const auto& pair) { return !pair.second.delivered; });
            plan.shownRecord = delivered.alreadyCovers(v, Pass::background, true, allowed);
        }
        return plan;
    }
    const Raised::Version* bg = versionOf(*prior, Pass::background);
    // Changed content raises anew, except in the own lane after the same read, where the standard
    // version may still cover it.
    if (bg && !bg->sameContent(v) && (!own || !bg->sameRead(v)))
        return {Step::raise};
    const Raised::Version* st = versionOf(*prior, Pass::standard);
    if (st && nothingNewAbove(RepoRiskSummary::storedVerdict(v), st->summary, allowed) && stillCurrent(*st))
        return {.step = Step::aboveStandard, .delivered = own && st->delivered && v.hasListingCut()};
    return {Step::raise};
}

// Carries out the plan for one finished check. The result tells the caller whether its watch is
// still the current one: after the awaited steps the generation is compared again, and false means
// a newer watch owns the state, so nothing further may be written. A plan of `nothing` returns
// true at once.
Task<bool> RepoGuard::completionOutcome(CompletionItem item, std::int64_t generation) {
    co_await enter();
    using Step = CompletionPlan::Step;
    const bool own = ownLane(item.lane);
    const auto current = [&] { return generation == state_.generation; };
    const RepoCheck& check = item.check;
    const std::string root = item.root;
    // Holds copies of the check and root, because it is handed on to the awaited trust step.
    // `stillCurrent` below borrows them, which is enough for the direct call to planCompletion.
    const StillMatches stillMatches = [check, root](const std::vector<std::string>& watched,
                                                    const std::string& fingerprint) {
        return fingerprintStillCurrent(check, root, watched, fingerprint);
    };
    const std::function<bool(const Raised::Version&)> stillCurrent = [&](const Raised::Version& version) {
        return fingerprintStillCurrent(check, root, version.watched, version.fingerprint);
    };
    const auto url = FileURL::fromPath(root, true);

    std::optional<RepoVerdictCache::Entry> entry;
    std::optional<std::string> key;
    if (item.result.cached) {
        entry = url ? check.cache.entry(*url) : std::nullopt;
    } else {
        // Read again after the scan, the old cache file deleted first.
        if (url) entry = check.cache.entry(*url);
        // The key is worked out only where a new notice could be recorded: own lane, a scanned
        // verdict, a known root ID and a sink. Elsewhere it stays empty, and planCompletion then
        // accepts a record from any worktree.
        if (own && item.rootID && item.result.verdict && state_.sink) {
            if (const auto membership = worktreeMembership(root, item.rootID))
                key = membership->identity().presentationKey();
        }
    }
    // A copy, since the map entry is replaced further down while `prior` is still needed to build
    // the new one.
    std::optional<Raised> prior;
    if (const auto found = state_.raised.find(root); found != state_.raised.end())
        prior = found->second;
    const std::shared_ptr<GuardSink> sink = state_.sink;
    const CompletionPlan plan = planCompletion(item.lane, item.result, prior, entry, sink != nullptr, key, stillCurrent);
    // Same rule as in planCompletion, so that a record from another worktree isn't carried into
    // the new one.
    if (!item.result.cached && prior && key && prior->worktree != key)
        prior.reset();
    if (plan.step == Step::nothing)
        co_return true;
    // One of the two is set here: with neither, the plan was `nothing` and the method has already
    // returned.
    const RepoVerdict v = item.result.cached ? *item.result.cached : *item.result.verdict;

    // This helper and the two after it end alike: await, enter again, compare the generation.
    // Other work may have run during the await, so a caller must stop on false.
    const auto offer = [&]() -> Task<bool> {
        co_await offerHighRows(v, item.lane, item.rootID, check);
        co_await enter();
        co_return current();
    };
    const auto trust = [&]() -> Task<bool> {
        co_await carryTrustContexts(v, stillMatches);
        co_await enter();
        co_return current();
    };
    const auto shown = [&](bool parked) -> Task<bool> {
        co_await recordShownUnderGate(check, v, std::nullopt, parked, key);
        co_await enter();
        co_return current();
    };

    switch (plan.step) {
        case Step::nothing:
            co_return true;
        case Step::withdraw:
            co_await clearIfComplete(v);
            co_await enter();
            co_return current();
        case Step::offer:
            co_return co_await offer();
        case Step::trustThenOffer:
            if (!co_await trust())
                co_return false;
            co_return co_await offer();
        case Step::covered:
            if (!co_await trust())
                co_return false;
            if (plan.shownRecord && !co_await shown(true))
                co_return false;
            co_return co_await offer();
        case Step::aboveStandard: {
            // The record goes in before the first await, so work that runs meanwhile already finds
            // this verdict raised.
            state_.raised.insert_or_assign(root, Raised::recording(v, Pass::background, key, prior, own));
            if (plan.delivered)
                state_.raised.at(root).markDelivered(v, Pass::background);
            if (!co_await trust())
                co_return false;
            if (!co_await shown(plan.delivered))
                co_return false;
            co_return co_await offer();
        }
        case Step::raise: {
            // Recorded before delivery but not yet marked delivered; the mark follows once
            // deliver() has returned and the generation still holds.
            state_.raised.insert_or_assign(root, Raised::recording(v, Pass::background, key, prior, own));
            const std::optional<GuardNotice> notice =
                makeNotice(v, item.rootID, item.targetID, check, false, std::nullopt, own, nullptr, false);
            co_await deliver(notice, v, item.lane, sink);
            co_await enter();
            if (!current())
                co_return false;
            if (own && notice) {
                // Looked up afresh, as the map may have changed during delivery. The mark is set
                // only if the record still belongs to the same worktree; two empty keys count as
                // equal.
                const auto found = state_.raised.find(root);
                const std::optional<std::string> worktree =
                    found == state_.raised.end() ? std::nullopt : found->second.worktree;
                if (found != state_.raised.end() && worktree == key)
                    found->second.markDelivered(v, Pass::background);
            }
            co_return co_await shown(own && notice.has_value());
        }
    }
    co_return true;
}

}  // namespace tarnu
