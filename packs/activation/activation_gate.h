#pragma once
// Which exact contents of a pack may run right now. For each pack the gate
// holds at most one current lease: a random id bound to one manifest digest
// and, optionally, to a trust tier. An activation is honoured only while it
// names its pack's current lease with the same digest and that digest has not
// been denied; runtimes tell the gate which leases they have put into
// service, so withdrawing a lease ends every use of it at once.
//
// Everything lives in memory. Every operation takes the one lock for its
// whole (short) duration, never calls out while holding it, and never fails.
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/findings/pack_identity.h"
#include "core/base/uuid.h"
#include "packs/trust/loaded_pack.h"
#include "packs/trust/trust_tier.h"

namespace tarnu {

class ActivationGate {
public:
    // What `current` reports of a pack's lease.
    struct Lease {
        Uuid id;
        std::string digest;
        std::optional<TrustTier> tier;
        bool operator==(const Lease&) const = default;
    };

    ActivationGate() = default;
    ActivationGate(const ActivationGate&) = delete;
    ActivationGate& operator=(const ActivationGate&) = delete;

    // Adds the digests to the pack's denial set; leases are left alone (a
    // lease of a denied digest goes stale: no activation of it matches).
    template <typename Digests>
    void deny(const PackKey& pack, const Digests& digests) {
        std::lock_guard lock(mutex_);
        auto& set = denied_[pack];
        for (const auto& digest : digests) set.emplace(std::string(digest));
    }
    void deny(const PackKey& pack, std::initializer_list<std::string_view> digests) {
        deny<std::initializer_list<std::string_view>>(pack, digests);
    }

    // The pack's lease id for the digest and tier; absent when the digest is
    // denied. Idempotent for the same digest and tier; a tier given to a
    // tierless lease that no runtime admitted yet is set in place.
    std::optional<Uuid> mint(const PackKey& pack, std::string_view digest, std::optional<TrustTier> tier = std::nullopt);
    // Always a new lease (no tier) for an undenied digest; a denied digest
    // removes the pack's lease and answers absent.
    std::optional<Uuid> renew(const PackKey& pack, std::string_view digest);
    void clear(const PackKey& pack);
    // Denies the digest and removes the pack's lease when it is for exactly
    // that digest.
    void revoke(const PackKey& pack, std::string_view digest);
    bool isDenied(const PackKey& pack, std::string_view digest) const;
    // The pack's current lease, also when its digest has since been denied.
    std::optional<Lease> current(const PackKey& pack) const;

    // A matching activation is put into service; false changes nothing.
    bool admit(const PackActivation& activation);
    // Takes the activation's id out of service, whatever else it names.
    void uninstall(const PackActivation& activation);
    // Matches and is in service.
    bool isLive(const PackActivation& activation) const;

    // The loaded pack under a lease minted for its key, digest and tier, with
    // the consent generation its activation carried; absent when denied.
    std::optional<LoadedPack> leased(const LoadedPack& loaded);

private:
    struct Entry {
        Uuid id;
        std::string digest;
        std::optional<TrustTier> tier;
        bool admitted = false;
    };

    // Sets (or, with nothing, removes) the pack's entry, first taking the
    // old entry's id out of service.
    void replace(const PackKey& pack, std::optional<Entry> entry);
    bool deniedLocked(const PackKey& pack, std::string_view digest) const;
    bool matchesLocked(const PackActivation& activation) const;
    std::optional<Uuid> mintLocked(const PackKey& pack, std::string_view digest, std::optional<TrustTier> tier);

    mutable std::mutex mutex_;
    std::unordered_map<PackKey, Entry> current_;
    std::unordered_set<Uuid> installed_;
    std::unordered_map<PackKey, std::unordered_set<std::string>> denied_;
};

}  // namespace tarnu
