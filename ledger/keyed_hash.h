#pragma once
// The keyed primitives of the ledger and the seals: HMAC-SHA256 (RFC 2104)
// and HKDF-SHA256 (RFC 5869) of core/base/sha256.h, the kernel's
// secure random source and the crypto library's constant-time comparison.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnu::KeyedHash {

using Tag = std::array<std::uint8_t, 32>;

Tag hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
Tag hmacSha256(std::span<const std::uint8_t> key, std::string_view message);

// HKDF-SHA256 with no salt (the standard's default of zero bytes), giving
// 32 bytes. Always present (kept optional for its callers).
std::optional<Tag> hkdfSha256(std::span<const std::uint8_t> inputKey, std::string_view info);

// `count` bytes from the cryptographically secure source; absent on failure.
std::optional<std::string> randomBytes(std::size_t count);

// Equal length and equal bytes, in time that depends only on the length.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// A fresh random (version 4) UUID in canonical upper-case text; absent when
// the random source fails.
std::optional<std::string> randomUuid();

inline std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tarnu::KeyedHash
