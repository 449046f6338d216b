#pragma once
// How far the system trusts a pack's origin. The order is the declaration
// order, so a greater tier is a less trusted one.
#include <cstddef>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/findings/pack_identity.h"
#include "core/foundation/ordered_document.h"

namespace tarnu {

enum class TrustTier { nativeBaseline, trusted, untrusted };

namespace Trust {
// "bundled" is the native baseline; user-added catalogs are never trusted;
// any other catalog is trusted only when the version is co-signed.
TrustTier of(const PackKey& key, bool coSigned);
TrustTier of(const CatalogID& catalog, bool coSigned);
bool mayClassify(TrustTier tier);
bool mayRunSealedRaw(TrustTier tier);
}  // namespace Trust

// The case name.
std::string_view toString(TrustTier tier);
// "nativeBaseline" and "trusted" name their tiers; every other text falls to
// the least trusted one.
TrustTier parseTrustTier(std::string_view raw);

// One string; a value that is not a string throws the decoder's type error.
OrderedJson toJson(TrustTier tier);
TrustTier trustTierFromJson(const OrderedJson& json);
TrustTier trustTierFromJson(const nlohmann::json& json);

}  // namespace tarnu
