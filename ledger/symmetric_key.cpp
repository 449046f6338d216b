/*
 * Builds keys from raw bytes of the exact length and wipes the bytes when they are done with. Both
 * factories end in the span one, so the length is checked in one place.
 */
#include "ledger/symmetric_key.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace tarnu {

std::optional<SymmetricKey> SymmetricKey::make(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != size) return std::nullopt;
    std::array<std::uint8_t, size> raw{};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    SymmetricKey key(raw);
    // The key holds its own copy by now; without this the raw bytes would linger on the stack.
    OPENSSL_cleanse(raw.data(), raw.size());
    return key;
}

std::optional<SymmetricKey> SymmetricKey::make(std::string_view bytes) {
    return make(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

SymmetricKey::~SymmetricKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

bool SymmetricKey::operator==(const SymmetricKey& other) const {
    return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), size) == 0;
}

}  // namespace tarnu
