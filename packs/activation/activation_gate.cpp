/*
 * Hands out and withdraws the leases that decide which contents of a pack may run. Public methods
 * take the mutex and then work through replace and the Locked helpers, which expect it to be held;
 * it is not recursive, so a helper must not call a public method. A lease goes from mint or renew
 * to admit, which puts its id among the installed ones that isLive consults, and replacing or
 * removing the entry takes the id out again. Denials are only ever added.
 */
#include "packs/activation/activation_gate.h"

#include <cstdlib>

#include "core/base/secure_random.h"

namespace tarnu {
namespace {

// A random version-4 UUID. Lease ids must never repeat, so a random source
// that fails leaves nothing sound to hand out.
Uuid freshLeaseID() {
    const auto id = SecureRandom::uuid();
    if (!id) std::abort();
    return *id;
}

}  // namespace

void ActivationGate::replace(const PackKey& pack, std::optional<Entry> entry) {
    auto it = current_.find(pack);
    if (it != current_.end()) {
        // Comes before the entry is overwritten or erased, because the old id is read from it;
        // otherwise ids of dead leases would pile up in the set.
        installed_.erase(it->second.id);
        if (entry) it->second = std::move(*entry);
        else current_.erase(it);
    } else if (entry) {
        current_.emplace(pack, std::move(*entry));
    }
}

bool ActivationGate::deniedLocked(const PackKey& pack, std::string_view digest) const {
    auto it = denied_.find(pack);
    return it != denied_.end() && it->second.contains(std::string(digest));
}

bool ActivationGate::matchesLocked(const PackActivation& activation) const {
    auto it = current_.find(activation.pack);
    // The denial has to be asked here as well, since deny leaves the entry in current_ with its id
    // and digest unchanged.
    return it != current_.end() && it->second.id == activation.id && it->second.digest == activation.digest &&
           !deniedLocked(activation.pack, activation.digest);
}

std::optional<Uuid> ActivationGate::mintLocked(const PackKey& pack, std::string_view digest,
                                               std::optional<TrustTier> tier) {
    if (deniedLocked(pack, digest)) return std::nullopt;
    auto it = current_.find(pack);
    if (it != current_.end() && it->second.digest == digest) {
        Entry& entry = it->second;
        if (!tier) return entry.id;
        // Setting the tier in place keeps the id, so an activation already built on it still
        // matches. Once admitted, a tierless lease is not altered under the runtime using it but
        // falls through to a fresh id.
        if (!entry.tier && !entry.admitted) {
            entry.tier = tier;
            return entry.id;
        }
        // An admitted tierless lease does not return here, as an empty tier is unequal to a given
        // one.
        if (entry.tier == tier) return entry.id;
    }
    Entry fresh{.id = freshLeaseID(), .digest = std::string(digest), .tier = tier, .admitted = false};
    const Uuid id = fresh.id;
    replace(pack, std::move(fresh));
    return id;
}

std::optional<Uuid> ActivationGate::mint(const PackKey& pack, std::string_view digest, std::optional<TrustTier> tier) {
    std::lock_guard lock(mutex_);
    return mintLocked(pack, digest, tier);
}

std::optional<Uuid> ActivationGate::renew(const PackKey& pack, std::string_view digest) {
    std::lock_guard lock(mutex_);
    if (deniedLocked(pack, digest)) {
        replace(pack, std::nullopt);
        return std::nullopt;
    }
    Entry fresh{.id = freshLeaseID(), .digest = std::string(digest), .tier = std::nullopt, .admitted = false};
    const Uuid id = fresh.id;
    replace(pack, std::move(fresh));
    return id;
}

void ActivationGate::clear(const PackKey& pack) {
    std::lock_guard lock(mutex_);
    replace(pack, std::nullopt);
}

void ActivationGate::revoke(const PackKey& pack, std::string_view digest) {
    std::lock_guard lock(mutex_);
    // Recorded even when the pack has no lease or one for another digest, so that a later mint of
    // this digest is refused.
    denied_[pack].emplace(digest);
    auto it = current_.find(pack);
    if (it != current_.end() && it->second.digest == digest) replace(pack, std::nullopt);
}

bool ActivationGate::isDenied(const PackKey& pack, std::string_view digest) const {
    std::lock_guard lock(mutex_);
    return deniedLocked(pack, digest);
}

std::optional<ActivationGate::Lease> ActivationGate::current(const PackKey& pack) const {
    std::lock_guard lock(mutex_);
    auto it = current_.find(pack);
    if (it == current_.end()) return std::nullopt;
    return Lease{.id = it->second.id, .digest = it->second.digest, .tier = it->second.tier};
}

bool ActivationGate::admit(const PackActivation& activation) {
    std::lock_guard lock(mutex_);
    if (!matchesLocked(activation)) return false;
    installed_.insert(activation.id);
    // The lookup cannot miss: matchesLocked has just found the entry under the same lock. The flag
    // stays set after uninstall, so a lease once admitted can no longer gain a tier in place.
    current_.find(activation.pack)->second.admitted = true;
    return true;
}

void ActivationGate::uninstall(const PackActivation& activation) {
    std::lock_guard lock(mutex_);
    installed_.erase(activation.id);
}

bool ActivationGate::isLive(const PackActivation& activation) const {
    std::lock_guard lock(mutex_);
    return matchesLocked(activation) && installed_.contains(activation.id);
}

std::optional<LoadedPack> ActivationGate::leased(const LoadedPack& loaded) {
    std::optional<Uuid> id;
    {
        // Only the minting needs the lock; the copy of the whole pack below is made after it is
        // released.
        std::lock_guard lock(mutex_);
        id = mintLocked(loaded.key, loaded.pack.digest, loaded.tier);
    }
    if (!id) return std::nullopt;
    LoadedPack out = loaded;
    // The incoming activation's id is dropped for the minted one.
    out.activation = PackActivation{.pack = loaded.key,
                                    .digest = loaded.pack.digest,
                                    .consentGeneration = loaded.activation.consentGeneration,
                                    .id = *id};
    return out;
}

}  // namespace tarnu
