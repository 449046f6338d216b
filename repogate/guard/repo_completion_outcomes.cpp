// What a completed background check shows the user: a new "Risky project"
// notice, high-risk rows for a notice already on screen, trust actions kept
// valid, the withdrawal of a project with nothing left to raise, or
// nothing; and the record of what was raised and shown.
#include <unistd.h>

#include "core/foundation/canonical_path.h"
#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

using Pass = RepoGuard::Raised::Pass;

bool ownLane(const NoticeLane& lane) {
    return lane == NoticeLane::own();
}

// Equal content digests when both carry one; else equal fingerprints.
bool sameContent(const RepoVerdict& verdict, const RepoGuard::Raised::Version& version) {
    if (verdict.contentDigest && version.contentDigest)
        return *verdict.contentDigest == *version.contentDigest;
    return verdict.fingerprint == version.fingerprint;
}

bool sameRead(const RepoVerdict& verdict, const RepoGuard::Raised::Version& version) {
    const auto read = verdict.presentationRead();
    return version.read && read && *version.read == *read;
}

// The user allowed exactly this fingerprint.
bool allowedFor(const std::optional<RepoVerdictCache::Entry>& entry, const RepoVerdict& verdict) {
    return entry && entry->allowedFingerprint && *entry->allowedFingerprint == verdict.fingerprint;
}

const RepoGuard::Raised::Version* versionOf(const RepoGuard::Raised& raised, Pass pass) {
    const auto found = raised.versions.find(pass);
    return found == raised.versions.end() ? nullptr : &found->second;
}

}  // namespace

bool RepoGuard::fingerprintStillCurrent(const RepoCheck& check, const std::string& root,
                                        const std::vector<std::string>& watched, const std::string& fingerprint) {
    const auto url = FileURL::fromPath(root, true);
    return url && check.scanning.fingerprint && check.scanning.fingerprint(*url, watched) == fingerprint;
}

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

Task<bool> RepoGuard::completionOutcome(CompletionItem item, std::int64_t generation) {
    co_await enter();
    const bool own = ownLane(item.lane);
    const std::optional<Pass> lanePass = own ? std::optional(Pass::background) : std::nullopt;
    const auto current = [&] { return generation == state_.generation; };
    const RepoCheck& check = item.check;
    const std::string root = item.root;
    std::function<bool(const std::vector<std::string>&, const std::string&)> stillMatches =
        [check, root](const std::vector<std::string>& watched, const std::string& fingerprint) {
            return fingerprintStillCurrent(check, root, watched, fingerprint);
        };
    const auto stillCurrent = [&](const Raised::Version& version) {
        return fingerprintStillCurrent(check, root, version.watched, version.fingerprint);
    };
    const auto offer = [&](const RepoVerdict& verdict) -> Task<void> {
        return offerHighRows(verdict, item.lane, item.rootID, check);
    };
    const auto url = FileURL::fromPath(root, true);

    if (item.result.cached) {
        // ---- the cached way: nothing new was scanned ----
        const RepoVerdict& v = *item.result.cached;
        const auto found = state_.raised.find(root);
        const std::optional<Raised> prior =
            found == state_.raised.end() ? std::nullopt : std::optional<Raised>(found->second);
        const auto entry = url ? check.cache.entry(*url) : std::nullopt;
        const bool allowed = allowedFor(entry, v);
        enum class Then { offer, trustThenOffer } then = Then::offer;
        if (!prior) {
            then = Then::offer;
        } else if (prior->alreadyCovers(v, lanePass, own, allowed)) {
            then = Then::trustThenOffer;
        } else {
            const Raised::Version* bg = versionOf(*prior, Pass::background);
            bool toStandard = true;  // step 5; false: step 6
            bool decided = false;
            if (bg && !sameContent(v, *bg)) {
                if (!own) {
                    then = Then::offer;
                    decided = true;
                } else {
                    toStandard = sameRead(v, *bg);
                }
            }
            if (!decided && toStandard) {
                const Raised::Version* st = versionOf(*prior, Pass::standard);
                if (st && nothingNewAbove(RepoRiskSummary::storedVerdict(v), st->summary, allowed) &&
                    stillCurrent(*st)) {
                    then = Then::trustThenOffer;
                    decided = true;
                } else if (!own) {
                    then = Then::offer;
                    decided = true;
                }
            }
            if (!decided) {
                bool everyCurrent = !prior->versions.empty();
                for (const auto& [pass, version] : prior->versions) {
                    if (!stillCurrent(version)) {
                        everyCurrent = false;
                        break;
                    }
                }
                then = everyCurrent ? Then::trustThenOffer : Then::offer;
            }
        }
        if (then == Then::trustThenOffer) {
            co_await carryTrustContexts(v, stillMatches);
            co_await enter();
            if (!current())
                co_return false;
        }
        co_await offer(v);
        co_await enter();
        co_return current();
    }

    // ---- the scanned way ----
    std::optional<RepoVerdictCache::Entry> entry;
    if (url && CanonicalPath::real(root)) {
        (void)::unlink(check.cache.legacyFileURL(*url).c_str());
        entry = check.cache.load(*CanonicalPath::real(root));
    }
    if (!item.result.verdict)
        co_return true;
    const RepoVerdict v = *item.result.verdict;
    const bool warrants = warrantsNotice(v, entry);
    if (!v.cancelled() && v.stable && !warrants) {
        co_await clearIfComplete(v);
        co_await enter();
        co_return current();
    }
    const std::shared_ptr<GuardSink> sink = state_.sink;
    if (!sink || !warrants)
        co_return true;

    std::optional<std::string> key;
    if (own && item.rootID) {
        if (const auto membership = worktreeMembership(root, item.rootID))
            key = membership->identity().presentationKey();
    }
    const bool allowed = allowedFor(entry, v);
    if (allowed && entry->escalationShown(RepoRiskSummary::storedVerdict(v), key)) {
        co_await offer(v);
        co_await enter();
        co_return current();
    }
    std::optional<Raised> prior;
    if (const auto found = state_.raised.find(root); found != state_.raised.end()) {
        if (!key || (found->second.worktree && *found->second.worktree == *key))
            prior = found->second;
    }

    const auto raise = [&]() -> Task<bool> {
        co_await enter();
        state_.raised.insert_or_assign(root, Raised::recording(v, Pass::background, key, prior, own));
        const std::optional<GuardNotice> notice =
            makeNotice(v, item.rootID, item.targetID, check, false, std::nullopt, own, nullptr, false);
        co_await deliver(notice, v, item.lane, sink);
        co_await enter();
        if (!current())
            co_return false;
        if (own && notice) {
            const auto found = state_.raised.find(root);
            const std::optional<std::string> worktree =
                found == state_.raised.end() ? std::nullopt : found->second.worktree;
            if (worktree == key && found != state_.raised.end())
                found->second.markDelivered(v, Pass::background);
        }
        co_await recordShownUnderGate(check, v, std::nullopt, own && notice.has_value(), key);
        co_await enter();
        co_return current();
    };

    if (!prior)
        co_return co_await raise();

    if (prior->alreadyCovers(v, lanePass, own, allowed)) {
        co_await carryTrustContexts(v, stillMatches);
        co_await enter();
        if (!current())
            co_return false;
        if (own && v.hasListingCut()) {
            Raised delivered = *prior;
            std::erase_if(delivered.versions, [](const auto& pair) { return !pair.second.delivered; });
            if (delivered.alreadyCovers(v, Pass::background, true, allowed)) {
                co_await recordShownUnderGate(check, v, std::nullopt, true, key);
                co_await enter();
                if (!current())
                    co_return false;
            }
        }
        co_await offer(v);
        co_await enter();
        co_return current();
    }

    const Raised::Version* bg = versionOf(*prior, Pass::background);
    if (bg && !sameContent(v, *bg) && (!own || !sameRead(v, *bg)))
        co_return co_await raise();

    const Raised::Version* st = versionOf(*prior, Pass::standard);
    if (st && nothingNewAbove(RepoRiskSummary::storedVerdict(v), st->summary, allowed) && stillCurrent(*st)) {
        const bool delivered = own && st->delivered && v.hasListingCut();
        state_.raised.insert_or_assign(root, Raised::recording(v, Pass::background, key, prior, own));
        if (delivered)
            state_.raised.at(root).markDelivered(v, Pass::background);
        co_await carryTrustContexts(v, stillMatches);
        co_await enter();
        if (!current())
            co_return false;
        co_await recordShownUnderGate(check, v, std::nullopt, delivered, key);
        co_await enter();
        if (!current())
            co_return false;
        co_await offer(v);
        co_await enter();
        co_return current();
    }
    co_return co_await raise();
}

}  // namespace tarnu
