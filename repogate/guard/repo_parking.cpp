// Parked roots: how a judged root is parked when its watch chain ends, the
// cheap probe that tells whether a parked root moved, the parked record a
// current background entry of the cache gives, and the parking after a
// watch-owned background check.
#include <chrono>

#include "core/base/canonical_path.h"
#include "platform/log.h"
#include "repogate/guard/repo_guard.h"
#include "repogate/guard/repo_off_actor.h"

namespace tarnu {

namespace {

const log::Logger logger("repo");

}  // namespace

// These four values must all still hold for a parked root to count as unmoved. The fingerprint
// means something only together with its watched list, because probeParked computes it again over
// exactly those entries.
RepoGuard::Witness RepoGuard::witnessOf(const RepoVerdict& verdict) {
    return RepoGuard::Witness{
        .watched = verdict.watched,
        .fingerprint = verdict.fingerprint,
        .rulesVersion = verdict.rulesVersion,
        .knowledgeEpoch = verdict.knowledgeEpoch,
    };
}

// Only a verdict with a listing cut is parked. If it is unstable, its stamps no longer hold or it
// has a further membership gap, the root is parked without a witness, so there is nothing a later
// probe could compare.
RepoGuard::Parking RepoGuard::parking(const std::optional<RepoVerdict>& verdict, bool stampsHold) {
    if (!verdict || verdict->cancelled() || !verdict->hasListingCut())
        return Parking::none();
    if (!verdict->stable || !stampsHold || verdict->hasMembershipGapBeyondDiscoveryCut())
        return Parking::unwitnessed();
    return Parking::witnessed(witnessOf(*verdict));
}

void RepoGuard::parkRoot(const std::string& root, const Parking& parking) {
    // Without a running chain nothing changes, and a root that is already parked keeps its record.
    const auto chain = state_.chains.find(root);
    if (chain == state_.chains.end())
        return;
    // Copied before the erase, which invalidates the iterator.
    const Instant started = chain->second.started;
    state_.chains.erase(chain);
    const Duration length = clock_.now() - started;
    // The chain is over in this case too, and an older parked record must not outlive it.
    if (std::holds_alternative<Parking::None>(parking.value)) {
        state_.parked.erase(root);
        return;
    }
    const auto* witnessed = std::get_if<Parking::Witnessed>(&parking.value);
    ParkedRoot record{.chain = length};
    if (witnessed)
        record.witness = witnessed->witness;
    state_.parked.insert_or_assign(root, std::move(record));
    const auto ms = static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(length).count());
    logger.info("repo parked witness={} chain_ms={}", log::pub(witnessed != nullptr), log::pub(ms));
}

Task<bool> RepoGuard::probeParked(std::string root, Witness witness) {
    co_await enter();
    // The job runs on another executor, so it captures copies and touches no guard state.
    std::function<bool()> job = [scanning = check_.scanning, root, witness] {
        // True means moved. The two plain comparisons come first, so the fingerprint is computed
        // only when rules and knowledge are unchanged.
        if (witness.rulesVersion != scanning.rulesVersion)
            return true;
        const std::optional<std::string> epoch = scanning.knowledgeEpoch ? scanning.knowledgeEpoch() : std::nullopt;
        if (witness.knowledgeEpoch != epoch)
            return true;
        const auto url = FileURL::fromPath(root, true);
        // A root that no longer gives a URL counts as moved.
        return !url || scanning.fingerprint(*url, witness.watched) != witness.fingerprint;
    };
    const std::shared_ptr<Executor> base = concurrentBase(executor());
    const bool moved = co_await repo_guard::offActor(base, std::move(job));
    // The job's answer may arrive off the guard's executor, so the guard is entered again before
    // going on.
    co_await enter();
    logger.info("repo parked probe moved={}", log::pub(moved));
    co_return moved;
}

// Gives the cached entry only if it came from a background pass and its verdict could be parked
// today: listing cut, stable, not cancelled, and made under the present rules version and
// knowledge epoch.
std::optional<RepoVerdictCache::Entry> RepoGuard::currentBackgroundEntry(const std::string& root, const RepoCheck& check) {
    const auto real = CanonicalPath::real(root);
    if (!real)
        return std::nullopt;
    auto entry = check.cache.load(*real);
    if (!entry || entry->pass != RepoVerdictCache::Pass::background)
        return std::nullopt;
    const RepoVerdict& verdict = entry->verdict;
    if (!verdict.hasListingCut() || !verdict.stable || verdict.cancelled() ||
        verdict.rulesVersion != check.scanning.rulesVersion)
        return std::nullopt;
    const std::optional<std::string> epoch =
        check.scanning.knowledgeEpoch ? check.scanning.knowledgeEpoch() : std::nullopt;
    if (verdict.knowledgeEpoch != epoch)
        return std::nullopt;
    return entry;
}

std::optional<RepoGuard::ParkedRoot> RepoGuard::cachedParking(const std::string& root, const RepoCheck& check) {
    const auto entry = currentBackgroundEntry(root, check);
    if (!entry)
        return std::nullopt;
    const RepoVerdict& verdict = entry->verdict;
    // No watch chain ran for a record taken from the cache, so its length is zero.
    ParkedRoot parked{.chain = Duration(0)};
    const auto url = FileURL::fromPath(root, true);
    // Without a stamp check, or when it fails, the root is still parked but gets no witness.
    if (url && check.scanning.stampsHold && check.scanning.stampsHold(*url) &&
        !verdict.hasMembershipGapBeyondDiscoveryCut())
        parked.witness = witnessOf(verdict);
    parked.recoverNotice = warrantsNotice(verdict, entry);
    return parked;
}

void RepoGuard::parkAfterCheck(const std::string& root, const std::optional<RepoVerdict>& verdict, bool stampsHold,
                               bool watchOwned, std::int64_t generation) {
    // A check the watch does not own, or one begun under an earlier generation, must not end the
    // current chain.
    if (!watchOwned || generation != state_.generation)
        return;
    // The root may have left the approved scope or been skipped while the check ran; then its
    // chain ends and no parked record stays.
    if (!scopeAdmits(approvalScope(), root) || isSkipped(root)) {
        parkRoot(root, Parking::none());
        return;
    }
    parkRoot(root, parking(verdict, stampsHold));
}

}  // namespace tarnu
