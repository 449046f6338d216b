/*
 * Hashes byte strings with SipHash-1-3: of() fetches the process key and passes it to siphash13,
 * which mixes the input eight bytes at a time into four words of state and folds them into one
 * result.
 */
#include "packs/format/keyed_hash.h"

#include <bit>
#include <cstring>
#include <random>

namespace tarnu::PackHash {
namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

std::uint64_t load64(const char* p) {
    std::uint64_t value;
    std::memcpy(&value, p, 8);
    // Words are read as little-endian on either byte order, so a given key and input hash alike on
    // both.
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;
}

struct Key {
    std::uint64_t k0, k1;
};

const Key& processKey() {
    // Drawn on first use, with thread-safe initialization, then fixed. Hashes differ between
    // processes, so they must not be stored.
    static const Key key = [] {
        std::random_device device;
        auto draw = [&] { return (static_cast<std::uint64_t>(device()) << 32) | device(); };
        return Key{draw(), draw()};
    }();
    return key;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    const char* p = bytes.data();
    const std::size_t whole = bytes.size() & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8) {
        const std::uint64_t m = load64(p + i);
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
    // The last word joins the leftover bytes with the length modulo 256 on top. For 13 bytes,
    // `whole` is 8, five bytes fill the low 40 bits and 13 sits in the top byte.
    for (std::size_t i = whole; i < bytes.size(); ++i)
        last |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * (i - whole));
    s.v3 ^= last;
    s.round();
    s.v0 ^= last;
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t of(std::string_view bytes) {
    const Key& key = processKey();
    return siphash13(key.k0, key.k1, bytes);
}

}  // namespace tarnu::PackHash
