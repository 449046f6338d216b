#pragma once
// Random bytes from the kernel's cryptographically secure generator
// (getrandom(2)), the source the crypto library's own generator is seeded
// from. Programs that start often (the checker) take their random bytes here,
// so that they link none of the library's provider machinery.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/base/uuid.h"

namespace tarnu::SecureRandom {

// Fills `out` completely; false (with `out` in an unspecified state) only
// when the kernel refuses, which no caller may paper over.
bool fill(std::span<std::uint8_t> out);

// A random version-4 UUID; none only when the kernel refuses its bytes.
std::optional<Uuid> uuid();

}  // namespace tarnu::SecureRandom
