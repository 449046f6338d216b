#pragma once
// Whether a pack runs now as a trusted pack, answerable from any thread
// without waiting on an actor. The pack orchestrator is the only writer: it
// records a pack's tier just before it installs the pack's guard and removes
// the pack first thing of every stop.
#include <mutex>
#include <unordered_map>

#include "core/findings/pack_identity.h"
#include "packs/trust/trust_tier.h"

namespace tarnu {

class PackOrchestrator;

class PackTrust {
public:
    PackTrust() = default;
    PackTrust(const PackTrust&) = delete;
    PackTrust& operator=(const PackTrust&) = delete;

    // True only for a running pack of the tier `trusted`. Has the shape of
    // the guard host's `communityTrusted` callable.
    bool isTrusted(const PackKey& key) const;

private:
    friend class PackOrchestrator;
    friend struct PackTrustWriter;

    void record(const PackKey& key, TrustTier tier);
    void remove(const PackKey& key);

    mutable std::mutex mutex_;
    std::unordered_map<PackKey, TrustTier> tiers_;
};

}  // namespace tarnu
