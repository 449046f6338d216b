/*
 * Turns the 32-byte device key into three sub-keys once, when the object is made, and into purpose
 * keys anew on each request. Both go through the same HKDF step, and only the prefix in the info
 * bytes keeps the two families apart. Snapshot identities are HMACs under the stored snapshots
 * sub-key, so they need no further derivation.
 */
#include "ledger/device_key.h"

#include <cstdlib>
#include <string>

#include "ledger/key_labels.h"
#include "ledger/keyed_hash.h"

namespace tarnu {
namespace {

SymmetricKey hkdf(const SymmetricKey& key, std::string_view info) {
    auto out = KeyedHash::hkdfSha256(key.bytes(), info);
    // HKDF over a fixed-size key fails only when the crypto library is
    // broken; no key may be made up then.
    if (!out) std::abort();
    SymmetricKey derived(*out);
    return derived;
}

SymmetricKey subKey(const SymmetricKey& key, std::string_view label) {
    // Prefix and label are joined with no separator or length: `file` gives the 20 bytes
    // `tarnu.ledger.subfile`.
    std::string info(KeyLabels::subKeyPrefix);
    info.append(label);
    return hkdf(key, info);
}

}  // namespace

DeviceKey DeviceKey::derive(const SymmetricKey& key) {
    return DeviceKey(key, subKey(key, KeyLabels::snapshotsLabel), subKey(key, KeyLabels::publishersLabel),
                     subKey(key, KeyLabels::fileLabel));
}

SymmetricKey DeviceKey::purposeKey(std::string_view purpose) const {
    std::string info(KeyLabels::purposePrefix);
    info.append(purpose);
    return hkdf(key_, info);
}

SnapshotKey DeviceKey::snapshotKey(std::span<const std::uint8_t> bytes) const {
    return SnapshotKey{KeyedHash::hmacSha256(snapshots_.bytes(), bytes)};
}

SnapshotKey DeviceKey::snapshotKey(std::string_view bytes) const { return snapshotKey(KeyedHash::asBytes(bytes)); }

}  // namespace tarnu
