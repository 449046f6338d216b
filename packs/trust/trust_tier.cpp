/*
 * Derives a pack's trust tier from its catalog and co-signature, and turns tiers into text or JSON
 * and back. The two permission checks read only the tier, so unknown text, which decodes as
 * untrusted, is denied both.
 */
#include "packs/trust/trust_tier.h"

#include <string>

namespace tarnu {

TrustTier Trust::of(const CatalogID& catalog, bool coSigned) {
    // Order matters: bundled wins even without a co-signature, and the user-added test runs before
    // coSigned is read, so co-signing cannot lift such a catalog.
    if (catalog == CatalogID::bundled()) return TrustTier::nativeBaseline;
    if (catalog.isUserAdded()) return TrustTier::untrusted;
    return coSigned ? TrustTier::trusted : TrustTier::untrusted;
}

TrustTier Trust::of(const PackKey& key, bool coSigned) { return of(key.catalog(), coSigned); }

bool Trust::mayClassify(TrustTier tier) { return tier != TrustTier::untrusted; }
bool Trust::mayRunSealedRaw(TrustTier tier) { return tier != TrustTier::untrusted; }

std::string_view toString(TrustTier tier) {
    switch (tier) {
        case TrustTier::nativeBaseline: return "nativeBaseline";
        case TrustTier::trusted: return "trusted";
        case TrustTier::untrusted: return "untrusted";
    }
    // Reached only by a value outside the enumerators.
    return "untrusted";
}

TrustTier parseTrustTier(std::string_view raw) {
    if (raw == "nativeBaseline") return TrustTier::nativeBaseline;
    if (raw == "trusted") return TrustTier::trusted;
    return TrustTier::untrusted;
}

OrderedJson toJson(TrustTier tier) { return std::string(toString(tier)); }

TrustTier trustTierFromJson(const OrderedJson& json) { return parseTrustTier(json.get<std::string>()); }
TrustTier trustTierFromJson(const nlohmann::json& json) { return parseTrustTier(json.get<std::string>()); }

}  // namespace tarnu
