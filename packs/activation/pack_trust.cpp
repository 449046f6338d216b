/*
 * Keeps the last recorded tier of each pack behind one mutex. A pack with no record and a pack of
 * another tier both read as not trusted.
 */
#include "packs/activation/pack_trust.h"

namespace tarnu {

bool PackTrust::isTrusted(const PackKey& key) const {
    std::lock_guard lock(mutex_);
    auto it = tiers_.find(key);
    return it != tiers_.end() && it->second == TrustTier::trusted;
}

void PackTrust::record(const PackKey& key, TrustTier tier) {
    std::lock_guard lock(mutex_);
    tiers_.insert_or_assign(key, tier);
}

void PackTrust::remove(const PackKey& key) {
    std::lock_guard lock(mutex_);
    tiers_.erase(key);
}

}  // namespace tarnu
