#pragma once
// SHA-256 (FIPS 180-4), HMAC-SHA256 (RFC 2104) and HKDF-SHA256 (RFC 5869)
// on the crypto library's own SHA-256 block function, called directly.
//
// The library's algorithm interface finds every digest, MAC and key
// derivation by name in a provider: the first use in a process builds the
// provider's whole table of algorithms and its name map, a few tenths of a
// millisecond of CPU, more than everything else a cached repository check
// does after start-up. These need none of that: the same block function,
// the same answers, and HMAC and HKDF are the standards' few lines over it.
// Values compare equal to the library's interface in the tests.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnu {

class Sha256 {
public:
    static constexpr std::size_t digestSize = 32;
    static constexpr std::size_t blockSize = 64;
    using Digest = std::array<std::uint8_t, digestSize>;

    Sha256();
    // The state is wiped: it may have taken key material (HMAC).
    ~Sha256();
    Sha256(const Sha256&) = default;
    Sha256& operator=(const Sha256&) = default;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest of everything fed; the hasher starts again, empty.
    Digest finish();

    static Digest of(std::span<const std::uint8_t> bytes);
    static Digest of(std::string_view bytes);

private:
    // The library's context, kept in place (its size is checked where it
    // is known).
    alignas(8) std::array<std::byte, 112> state_;
};

// HMAC-SHA256 of a message fed in pieces, under a key of any length (the
// empty key included).
class HmacSha256 {
public:
    explicit HmacSha256(std::span<const std::uint8_t> key);
    ~HmacSha256();
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The tag of everything fed; the object takes nothing more.
    Sha256::Digest finish();

    static Sha256::Digest of(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

private:
    Sha256 inner_;
    Sha256 outer_;
};

// HKDF-SHA256 (extract, then expand) of `inputKey` with `salt` (empty: the
// standard's HashLen zero bytes) and `info`, filling `out`; false, with
// nothing written, when `out` is longer than the 255 blocks the standard
// allows.
bool hkdfSha256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
                std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

}  // namespace tarnu
