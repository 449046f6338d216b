#pragma once
// The device key of the sealed ledger and what is derived from it.
//
// The device key is 32 random bytes in `ledger.key`. Everything else is
// derived from it with HKDF-SHA256 (labels in key_labels.h): three sub-keys of
// the ledger itself and one key per purpose name.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "ledger/symmetric_key.h"

namespace tarnu {

// The keyed identity of a snapshot's bytes: HMAC-SHA256 under the
// `snapshots` sub-key.
struct SnapshotKey {
    std::array<std::uint8_t, 32> hmac{};
    bool operator==(const SnapshotKey&) const = default;
};

class DeviceKey {
public:
    // The only way to make one: from the 32 key bytes, deriving the sub-keys.
    static DeviceKey derive(const SymmetricKey& key);

    const SymmetricKey& key() const { return key_; }                // as stored in ledger.key
    const SymmetricKey& snapshots() const { return snapshots_; }    // snapshot identities
    const SymmetricKey& publishers() const { return publishers_; }  // publisher tags of reservations
    const SymmetricKey& file() const { return file_; }              // seal of the state file ledger.v1

    // The key of a purpose name, from the UTF-8 bytes exactly as given.
    SymmetricKey purposeKey(std::string_view purpose) const;

    SnapshotKey snapshotKey(std::span<const std::uint8_t> bytes) const;
    SnapshotKey snapshotKey(std::string_view bytes) const;

    // Equal when the device keys are equal (constant time); sub-keys are
    // derived from it and not compared.
    bool operator==(const DeviceKey& other) const { return key_ == other.key_; }

private:
    DeviceKey(const SymmetricKey& k, const SymmetricKey& s, const SymmetricKey& p, const SymmetricKey& f)
        : key_(k), snapshots_(s), publishers_(p), file_(f) {}

    SymmetricKey key_;
    SymmetricKey snapshots_;
    SymmetricKey publishers_;
    SymmetricKey file_;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::SnapshotKey> {
    std::size_t operator()(const tarnu::SnapshotKey& k) const noexcept {
        std::size_t h = 0;
        for (std::size_t i = 0; i < sizeof(std::size_t); ++i) h = (h << 8) | k.hmac[i];
        return h;
    }
};
