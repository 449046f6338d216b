#pragma once
// The consent fingerprint: the lower-case hexadecimal SHA-256 of a canonical
// summary of everything the user was shown of a pack when consenting. A
// version whose fingerprint equals the stored one is covered by the old
// consent; any other needs a new one. The summary's bytes are fixed for good:
// fingerprints in state files written earlier must keep matching.
#include <string>

#include "core/findings/pack_identity.h"
#include "packs/validator/validated_pack.h"

namespace tarnu {

// 64 lower-case hexadecimal characters. Pure: reads nothing else, never fails.
std::string consentFingerprint(const ValidatedPack& pack, const CatalogID& catalog);

// The summary text that the fingerprint hashes. Only tests look at it: it is
// never logged or stored.
std::string consentSummary(const ValidatedPack& pack, const CatalogID& catalog);

}  // namespace tarnu
