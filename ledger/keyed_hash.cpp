/*
 * Adapts the base hash, the random source and the constant-time comparison to 32-byte tags and
 * optional results, so a failed call reaches the caller as an absent value and not as partly
 * filled bytes.
 */
#include "ledger/keyed_hash.h"

#include <openssl/crypto.h>

#include "core/base/secure_random.h"
#include "core/base/sha256.h"

namespace tarnu::KeyedHash {

Tag hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    return HmacSha256::of(key, message);
}

Tag hmacSha256(std::span<const std::uint8_t> key, std::string_view message) {
    return hmacSha256(key, asBytes(message));
}

std::optional<Tag> hkdfSha256(std::span<const std::uint8_t> inputKey, std::string_view info) {
    Tag out{};
    if (!tarnu::hkdfSha256(inputKey, {}, asBytes(info), out)) return std::nullopt;
    return out;
}

std::optional<std::string> randomBytes(std::size_t count) {
    std::string out(count, '\0');
    // A count of zero gives an empty string without asking the random source.
    if (count > 0 && !SecureRandom::fill({reinterpret_cast<std::uint8_t*>(out.data()), count})) {
        return std::nullopt;
    }
    return out;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // CRYPTO_memcmp takes one length for both sides, so unequal sizes must be turned away first.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> randomUuid() {
    auto raw = randomBytes(16);
    if (!raw) return std::nullopt;
    auto& b = *raw;
    // The high half of byte 6 becomes the version: 0xAB turns into 0x4B.
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
    // The top two bits of byte 8 become the variant 10, so 0xFF turns into 0xBF.
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10: 32 digits and 4 hyphens make 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        const auto v = static_cast<unsigned char>(b[i]);
        text.push_back(digits[v >> 4]);
        text.push_back(digits[v & 0x0F]);
    }
    return text;
}

}  // namespace tarnu::KeyedHash
