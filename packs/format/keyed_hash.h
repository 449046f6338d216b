#pragma once
// A keyed 64-bit hash of bytes (SipHash-1-3) under a key drawn at random once
// per process, for hash tables fed by outside input: without the key nobody
// can build a set of colliding keys that turns a table's lookups quadratic.
#include <cstdint>
#include <string_view>

namespace tarnu::PackHash {

std::uint64_t of(std::string_view bytes);

// The same function under a given key, for tests.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace tarnu::PackHash
