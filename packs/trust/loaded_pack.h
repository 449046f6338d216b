#pragma once
// The values a pack carries once the pack store has validated its folder:
// the consented activation of one version, the candidate that waits for
// consent, and the loaded pack the runtimes run.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/findings/pack_identity.h"
#include "core/base/uuid.h"
#include "core/guard/guard_id.h"
#include "packs/trust/trust_tier.h"
#include "packs/validator/validated_pack.h"

namespace tarnu {

// The guard of a pack: "plugin." + catalog + "." + pack.
GuardID pluginGuardID(const PackKey& key);

struct PackActivation {
    PackKey pack;
    std::string digest;
    std::uint64_t consentGeneration = 0;
    Uuid id;
    bool operator==(const PackActivation& other) const {
        return pack == other.pack && digest == other.digest && consentGeneration == other.consentGeneration &&
               id.bytes == other.id.bytes;
    }
};

struct ConsentCandidate {
    PackKey key;
    TrustTier tier = TrustTier::untrusted;
    std::filesystem::path directory;
    ValidatedPack pack;

    const std::string& digest() const { return pack.digest; }
    const PackManifest& manifest() const { return pack.manifest; }
};

struct LoadedPack {
    PackKey key;
    TrustTier tier = TrustTier::untrusted;
    std::filesystem::path directory;
    ValidatedPack pack;
    PackActivation activation;

    const std::string& digest() const { return pack.digest; }
    const PackManifest& manifest() const { return pack.manifest; }
    GuardID guardID() const { return pluginGuardID(key); }
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::PackActivation> {
    std::size_t operator()(const tarnu::PackActivation& a) const noexcept;
};
