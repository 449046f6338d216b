// The public operations: versions in and out (install, stage, promote, roll
// back, remove), consent and running (load, consent, enable, revoke), and
// the packs added by link or folder.
#include <limits>

#include "packs/consent/consent_fingerprint.h"
#include "packs/format/packs_log.h"
#include "packs/store/pack_store.h"

namespace tarnu {
namespace {


PackError refusal(PackError::Code code, const PackKey& key, std::string detail) {
    return PackError(code, key.description(), std::move(detail));
}

std::string generationDetail(std::uint64_t generation) {
    return "consent needed for generation " + std::to_string(generation);
}

// A consent counts only while its generation equals the required one, so raising the requirement
// voids a consent without deleting it: given at 3 and required at 4, it is not current. A record
// with no consent is not current either.
bool consentCurrent(const PackState::Record& record) {
    return record.consent && record.consent->generation == record.requiredGeneration;
}

}  // namespace

// The files are checked and placed first, while other operations may run. From admitVersion to the
// commit nothing suspends, so the record that is copied, changed and saved is the latest one.
Task<ConsentCandidate> PackStore::install(std::filesystem::path folder, PackKey key, SemVer coreVersion, bool coSigned,
                                          PackLimits limits) {
    co_await enter();
    Checked checked = co_await checkAndPlace(folder, key, coreVersion, coSigned, limits);
    const std::string digest = checked.pack.digest;
    // Must stand before admitVersion: from here on a refusal or a failed commit throws with the
    // new folder already in place, and the guard's destructor cleans up. On a normal return it
    // does nothing.
    const DiscardOnRefusal guard(*this, key, digest);
    admitVersion(key, std::nullopt, digest, std::nullopt);
    // Looked up only after the check, because an operation that ran meanwhile may have replaced
    // the records.
    const auto it = records_.find(key);
    Record record = it != records_.end() ? it->second : Record::fresh(key);
    const std::string former = record.digest;
    record.digest = digest;
    record.version = checked.pack.manifest.version.description();
    record.names = packNames(checked.pack);
    // The new running version is no longer also the update or the way back.
    if (record.staged == digest) record.staged.reset();
    if (record.previous == digest) record.previous.reset();
    carryConsent(record, checked.pack, checked.tier);
    // revoke marks the gate before it enters the actor, so a revocation can arrive while this
    // method runs and not yet show in the record. Hence the gate is asked once more right before
    // the commit.
    if (gate_->isDenied(key, digest)) throw refusal(PackError::Code::reservedID, key, "revoked");
    commitRecord(record, true);
    // Only after the commit: if that throws, the former version is still the running one and needs
    // its folder.
    if (former != digest) dropIfUnused(key, former);
    packsLogger().info("installed {} {}", log::pub(key.description()), log::pub(digest));
    co_return ConsentCandidate{.key = key, .tier = checked.tier, .directory = checked.directory, .pack = checked.pack};
}

// Works like install but leaves the running version, its consent and its names alone; only the
// staged digest changes, which is why the commit does not ask for a gate refresh.
Task<ConsentCandidate> PackStore::stage(std::filesystem::path folder, PackKey key, SemVer coreVersion, bool coSigned,
                                        PackLimits limits) {
    co_await enter();
    // Asked before the costly check and again after it, since the pack can be removed in between.
    // A record with an empty digest, which holds no running version, counts as not installed.
    const auto installed = [&] {
        const auto it = records_.find(key);
        return it != records_.end() && !it->second.digest.empty();
    };
    if (!installed()) throw refusal(PackError::Code::fileMissing, key, "not installed");
    Checked checked = co_await checkAndPlace(folder, key, coreVersion, coSigned, limits);
    const std::string digest = checked.pack.digest;
    const DiscardOnRefusal guard(*this, key, digest);
    admitVersion(key, std::nullopt, digest, std::nullopt);
    if (!installed()) throw refusal(PackError::Code::fileMissing, key, "not installed");
    Record record = records_.at(key);
    const auto former = record.staged;
    // Staging the version that already runs cancels a waiting update. With A running and B staged,
    // staging A leaves nothing staged, and B is then dropped as the former one.
    if (digest == record.digest) record.staged.reset();
    else record.staged = digest;
    if (gate_->isDenied(key, digest)) throw refusal(PackError::Code::reservedID, key, "revoked");
    commitRecord(record, false);
    if (former && *former != digest) dropIfUnused(key, *former);
    packsLogger().info("staged {} {}", log::pub(key.description()), log::pub(digest));
    co_return ConsentCandidate{.key = key, .tier = checked.tier, .directory = checked.directory, .pack = checked.pack};
}

// Promotes whatever is staged at the time of the call, without asking whether the consent covers
// it; the overload below does ask.
Task<void> PackStore::promote(PackKey key, SemVer coreVersion, bool coSigned, PackLimits limits) {
    co_await enter();
    const auto it = records_.find(key);
    if (it == records_.end() || !it->second.staged) throw refusal(PackError::Code::fileMissing, key, "nothing staged");
    // A copy, not a reference: recheck suspends, and a commit by another operation may replace the
    // map that the iterator points into.
    const Record copy = it->second;
    Rechecked checked = co_await recheck(key, *copy.staged, copy, coreVersion, coSigned, limits);
    commitPromotion(records_.at(key), *copy.staged, checked.pack, checked.tier);
}

// The caller names both versions its decision was based on. If either has changed, the call is
// refused, so that it never promotes a different pair; having nothing staged also counts as
// changed.
Task<bool> PackStore::promote(PackKey key, std::string staged, std::string running, SemVer coreVersion, bool coSigned,
                              PackLimits limits) {
    co_await enter();
    const auto it = records_.find(key);
    if (it == records_.end() || it->second.staged != staged)
        throw refusal(PackError::Code::fileMissing, key, "staged changed");
    if (it->second.digest != running) throw refusal(PackError::Code::fileMissing, key, "running changed");
    const Record copy = it->second;
    Rechecked checked = co_await recheck(key, staged, copy, coreVersion, coSigned, limits);
    // Coverage is judged on the record as it is after the recheck, because a consent may have been
    // given or replaced meanwhile. On false nothing is committed and the update stays staged.
    Record current = records_.at(key);
    if (!covers(current, checked.pack, checked.tier)) co_return false;
    commitPromotion(std::move(current), staged, checked.pack, checked.tier);
    co_return true;
}

// Answers the question the second promote asks, without committing. The answer can be outdated by
// the time the caller acts on it, so that promote decides again for itself.
Task<bool> PackStore::stagedIsCovered(PackKey key, SemVer coreVersion, bool coSigned, PackLimits limits) {
    co_await enter();
    const auto it = records_.find(key);
    if (it == records_.end() || !it->second.staged) throw refusal(PackError::Code::fileMissing, key, "nothing staged");
    const Record copy = it->second;
    Rechecked checked = co_await recheck(key, *copy.staged, copy, coreVersion, coSigned, limits);
    co_return covers(records_.at(key), checked.pack, checked.tier);
}

Task<void> PackStore::dropStaged(PackKey key, std::string digest) {
    co_await enter();
    const auto it = records_.find(key);
    // A digest that is not the staged one is ignored without an error, so a late or repeated call
    // cannot drop a newer update.
    if (it == records_.end() || it->second.staged != digest) co_return;
    Record record = it->second;
    record.staged.reset();
    // A PackError from the commit is swallowed: the caller is not told when the change could not
    // be recorded.
    try {
        commitRecord(record, true);
    } catch (const PackError&) {
    }
    dropIfUnused(key, digest);
}

// Goes back one step only. With B running and A as previous, A becomes the running version,
// previous is cleared and B is dropped if unused, so a second rollback is refused until another
// previous version is recorded. The target is rechecked first, and carryConsent settles what the
// existing consent means for it.
Task<void> PackStore::rollback(PackKey key, SemVer coreVersion, bool coSigned, PackLimits limits) {
    co_await enter();
    const auto it = records_.find(key);
    if (it == records_.end() || !it->second.previous)
        throw refusal(PackError::Code::fileMissing, key, "nothing to go back to");
    const Record copy = it->second;
    const std::string target = *copy.previous;
    Rechecked checked = co_await recheck(key, target, copy, coreVersion, coSigned, limits);
    Record record = records_.at(key);
    const std::string former = record.digest;
    record.digest = target;
    record.version = checked.pack.manifest.version.description();
    record.previous.reset();
    if (record.staged == target) record.staged.reset();
    record.names = packNames(checked.pack);
    carryConsent(record, checked.pack, checked.tier);
    if (gate_->isDenied(key, target)) throw refusal(PackError::Code::reservedID, key, "revoked");
    commitRecord(record, true);
    dropIfUnused(key, former);
    packsLogger().info("rolled back {} to {}", log::pub(key.description()), log::pub(target));
}

Task<void> PackStore::remove(PackKey key) {
    co_await enter();
    const auto it = records_.find(key);
    if (it == records_.end()) co_return;
    Records next = records_;
    // A pack with revoked versions keeps a bare record, so that after a later install
    // activationWith, consent and setEnabled still know those digests, and the required generation
    // does not fall back to an earlier number. Without revocations the whole record goes.
    if (!it->second.revoked.empty()) {
        Record kept = Record::fresh(key);
        kept.requiredGeneration = it->second.requiredGeneration;
        kept.revoked = it->second.revoked;
        next.insert_or_assign(key, std::move(kept));
    } else {
        next.erase(key);
    }
    gate_->clear(key);
    // The write comes before the records in memory change and before the folder is deleted; if it
    // throws, both are left as they were.
    PackState::writeState(next, root_);
    records_ = std::move(next);
    // The write carried the whole map, so earlier changes that were still waiting to be saved are
    // now on disk as well.
    unsaved_ = false;
    std::error_code ignored;
    std::filesystem::remove_all(packFolder(key), ignored);
}

// Gives an activation only for an enabled, installed, unrevoked version with a current consent,
// and only if the gate grants a lease. Every other case is absent rather than an error; load turns
// that into a refusal. The consent can be read below because consentCurrent has proved it is
// there.
std::optional<PackActivation> PackStore::activationWith(const PackKey& key, std::optional<TrustTier> tier) {
    const auto it = records_.find(key);
    if (it == records_.end()) return std::nullopt;
    const Record& record = it->second;
    if (!record.enabled || record.digest.empty() || record.isRevoked(record.digest) || !consentCurrent(record))
        return std::nullopt;
    const auto lease = gate_->mint(key, record.digest, tier);
    if (!lease) return std::nullopt;
    return PackActivation{.pack = key,
                          .digest = record.digest,
                          .consentGeneration = record.consent->generation,
                          .id = *lease};
}

// Decides from the records and the gate alone; unlike load, it does not recheck the files.
Task<std::optional<PackActivation>> PackStore::activation(PackKey key) {
    co_await enter();
    co_return activationWith(key, std::nullopt);
}

// Rechecks the running version's files, then tests trust tier, enabled state, consent generation
// and consent fingerprint in that order, and mints the returned lease last, so a refused load
// hands none out.
Task<LoadedPack> PackStore::load(PackKey key, SemVer coreVersion, bool coSigned, PackLimits limits) {
    co_await enter();
    auto it = records_.find(key);
    if (it != records_.end()) {
        const Record& r = it->second;
        // The result is ignored on purpose: the lease that is returned comes from activationWith
        // at the end, after the recheck.
        if (r.enabled && !r.digest.empty() && !r.isRevoked(r.digest) && consentCurrent(r))
            (void)gate_->mint(key, r.digest, Trust::of(key, coSigned));
    }
    if (it == records_.end() || it->second.digest.empty())
        throw refusal(PackError::Code::fileMissing, key, "not installed");
    const Record copy = it->second;
    Rechecked checked = co_await recheck(key, copy.digest, copy, coreVersion, coSigned, limits);
    const TrustTier tier = checked.tier;
    const auto directory = versionFolder(key, copy.digest);
    {
        Record record = records_.at(key);
        // The pack now has a lower tier than the one consented to. The old consent is voided by
        // requiring the next generation, and the pack is disabled; both are committed before the
        // refusal, so they outlast this call.
        if (record.consent && tier < record.consent->tier) {
            const std::uint64_t generation = record.consent->generation;
            // At the largest value, generation + 1 would wrap to 0, so the load is refused without
            // changing the record.
            if (generation == std::numeric_limits<std::uint64_t>::max())
                throw refusal(PackError::Code::consentNeeded, key, "consent needed: no further consent generation");
            const std::string approved(toString(record.consent->tier));
            // With consent at 4 and 4 required, 5 is required from now on. A requirement already
            // ahead, say 7, stays at 7.
            record.requiredGeneration = std::max(record.requiredGeneration, generation + 1);
            record.enabled = false;
            commitRecord(record, true);
            throw refusal(PackError::Code::consentNeeded, key,
                          "consent needed: now " + std::string(toString(tier)) + ", approved as " + approved);
        }
    }
    // Looked up again, as the iterator from before the recheck may point into a replaced map.
    it = records_.find(key);
    if (it == records_.end() || !it->second.enabled) throw refusal(PackError::Code::disabled, key, "not enabled");
    if (!consentCurrent(it->second))
        throw refusal(PackError::Code::consentNeeded, key, generationDetail(it->second.requiredGeneration));
    // A consent recorded for the staged version is current for the record,
    // yet the running version was never shown: it must be the one consented.
    if (consentFingerprint(checked.pack, key.catalog()) != it->second.consent->fingerprint)
        throw refusal(PackError::Code::consentNeeded, key, "consent needed: the consent covers another version");
    // The running version has passed the checks above, so the way back is given up and its folder
    // dropped if unused; rollback then refuses. A version that fails one of those checks keeps its
    // previous version to return to.
    if (it->second.previous) {
        Record record = it->second;
        const std::string former = *record.previous;
        record.previous.reset();
        commitRecord(record, false);
        dropIfUnused(key, former);
    }
    if (gate_->isDenied(key, checked.pack.digest)) throw refusal(PackError::Code::reservedID, key, "revoked");
    const auto activation = activationWith(key, tier);
    if (!activation) throw refusal(PackError::Code::disabled, key, "not running");
    co_return LoadedPack{.key = key, .tier = tier, .directory = directory, .pack = checked.pack, .activation = *activation};
}

// Builds the candidate from rechecked files and requires neither consent nor an enabled pack. The
// digest is fixed before the recheck, so the result describes that version even if the record
// moves on; consent later tests that it is still running or staged.
Task<ConsentCandidate> PackStore::loadForConsent(PackKey key, bool staged, SemVer coreVersion, bool coSigned,
                                                 PackLimits limits) {
    co_await enter();
    const auto it = records_.find(key);
    std::string digest;
    if (staged) {
        if (it == records_.end() || !it->second.staged)
            throw refusal(PackError::Code::fileMissing, key, "nothing staged");
        digest = *it->second.staged;
    } else {
        if (it == records_.end() || it->second.digest.empty())
            throw refusal(PackError::Code::fileMissing, key, "not installed");
        digest = it->second.digest;
    }
    const Record copy = it->second;
    Rechecked checked = co_await recheck(key, digest, copy, coreVersion, coSigned, limits);
    co_return ConsentCandidate{
        .key = key, .tier = checked.tier, .directory = versionFolder(key, digest), .pack = checked.pack};
}

Task<void> PackStore::consent(ConsentCandidate candidate) {
    co_await enter();
    const PackKey& key = candidate.key;
    const auto it = records_.find(key);
    if (it == records_.end()) throw refusal(PackError::Code::fileMissing, key, "");
    const std::string& digest = candidate.digest();
    // A candidate shown earlier may since have been replaced; consent is taken only for the
    // version now running or staged.
    if (it->second.digest != digest && it->second.staged != digest)
        throw refusal(PackError::Code::fileMissing, key, "");
    if (it->second.isRevoked(digest) || gate_->isDenied(key, digest))
        throw refusal(PackError::Code::reservedID, key, "revoked");
    Record record = it->second;
    // Taking the required generation makes the consent current, and the fingerprint ties it to
    // this version's content. A record holds one consent, so consenting to a staged version
    // replaces the running version's, and load refuses the running one if the fingerprints differ.
    // Enabling stays a separate step.
    Consent given{.generation = record.requiredGeneration,
                  .fingerprint = consentFingerprint(candidate.pack, key.catalog()),
                  .sensors = {},
                  .tier = candidate.tier};
    for (const SensorGrant& grant : candidate.manifest().sensors) given.sensors.emplace(grant.id, grant.columns);
    record.consent = std::move(given);
    commitRecord(record, true);
}

Task<void> PackStore::setEnabled(PackKey key, bool enabled) {
    co_await enter();
    const auto it = records_.find(key);
    if (it == records_.end() || it->second.digest.empty()) throw refusal(PackError::Code::fileMissing, key, "");
    Record record = it->second;
    // Only switching on needs an unrevoked version and a current consent; an installed pack can be
    // switched off without either.
    if (enabled) {
        if (record.isRevoked(record.digest) || gate_->isDenied(key, record.digest))
            throw refusal(PackError::Code::reservedID, key, "revoked");
        if (!consentCurrent(record))
            throw refusal(PackError::Code::consentNeeded, key, generationDetail(record.requiredGeneration));
    }
    record.enabled = enabled;
    commitRecord(record, true);
}

Task<void> PackStore::revoke(PackKey key, std::string digest) {
    // Only a digest is remembered: the state file keeps no other text.
    if (!PackState::isDigest(digest)) throw notADigest(key);
    // The gate first, from wherever the caller runs: the version stops being
    // admitted at once.
    gate_->revoke(key, digest);
    // The lasting part has to wait its turn on the actor. Operations ahead of it, such as install,
    // stage or rollback, ask the gate before committing and so can already see the revocation.
    co_await enter();
    noteRevoked(key, digest);
}

// Follows install, with two differences: the caller passes the digest that was shown, and the
// pack's origin is recorded. The check runs with coSigned false, so an added pack is never treated
// as co-signed.
Task<ConsentCandidate> PackStore::installAdded(std::filesystem::path folder, PackKey key, PackOrigin origin,
                                               std::string digest, SemVer coreVersion, PackLimits limits) {
    co_await enter();
    if (!PackState::isDigest(digest)) throw notADigest(key);
    // Refuses by the caller's digest before a file is read or placed.
    refuseIfDenied(key, origin, digest);
    Checked checked = co_await checkAndPlace(folder, key, coreVersion, false, limits);
    const std::string placed = checked.pack.digest;
    const DiscardOnRefusal guard(*this, key, placed);
    // Passes both the digest found in the files and the one the caller expects, so that the two
    // can be compared.
    admitVersion(key, origin, placed, digest);
    const auto it = records_.find(key);
    Record record = it != records_.end() ? it->second : Record::fresh(key);
    const std::string former = record.digest;
    record.digest = placed;
    record.version = checked.pack.manifest.version.description();
    record.names = packNames(checked.pack);
    // Origins are kept per digest: this adds or replaces the entry for the new version and leaves
    // those of other versions as they are.
    auto origins = record.origins();
    origins.insert_or_assign(placed, origin);
    record.setOrigins(std::move(origins));
    if (record.staged == placed) record.staged.reset();
    if (record.previous == placed) record.previous.reset();
    carryConsent(record, checked.pack, checked.tier);
    if (gate_->isDenied(key, placed)) throw refusal(PackError::Code::reservedID, key, "revoked");
    commitRecord(record, true);
    // On a first install there is no former version to drop.
    if (!former.empty() && former != placed) dropIfUnused(key, former);
    packsLogger().info("installed {} {}", log::pub(key.description()), log::pub(placed));
    co_return ConsentCandidate{.key = key, .tier = checked.tier, .directory = checked.directory, .pack = checked.pack};
}

Task<ConsentCandidate> PackStore::stageAdded(std::filesystem::path folder, PackKey key, PackOrigin origin,
                                             std::string digest, SemVer coreVersion, PackLimits limits) {
    co_await enter();
    const auto installed = [&] {
        const auto it = records_.find(key);
        return it != records_.end() && !it->second.digest.empty();
    };
    if (!installed()) throw refusal(PackError::Code::fileMissing, key, "not installed");
    if (!PackState::isDigest(digest)) throw notADigest(key);
    refuseIfDenied(key, origin, digest);
    Checked checked = co_await checkAndPlace(folder, key, coreVersion, false, limits);
    const std::string placed = checked.pack.digest;
    const DiscardOnRefusal guard(*this, key, placed);
    admitVersion(key, origin, placed, digest);
    // The pack may have been removed during the check; without this test, at() below would throw
    // std::out_of_range instead of a PackError.
    if (!installed()) throw refusal(PackError::Code::fileMissing, key, "not installed");
    Record record = records_.at(key);
    const auto former = record.staged;
    if (placed == record.digest) record.staged.reset();
    else record.staged = placed;
    // The origin is written only when an update was really staged. If the version is the one
    // already running, its recorded origin stays untouched.
    if (record.staged) {
        auto origins = record.origins();
        origins.insert_or_assign(placed, origin);
        record.setOrigins(std::move(origins));
    }
    if (gate_->isDenied(key, placed)) throw refusal(PackError::Code::reservedID, key, "revoked");
    commitRecord(record, false);
    if (former && *former != placed) dropIfUnused(key, *former);
    packsLogger().info("staged {} {}", log::pub(key.description()), log::pub(placed));
    co_return ConsentCandidate{.key = key, .tier = checked.tier, .directory = checked.directory, .pack = checked.pack};
}

}  // namespace tarnu
