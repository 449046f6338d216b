/*
 * Loops over getrandom until a span is full, and stamps version and variant bits on such bytes to
 * form a UUID.
 */
#include "core/base/secure_random.h"

#include <sys/random.h>

#include <cerrno>

namespace tarnu::SecureRandom {

bool fill(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        // Blocks only until the generator is first seeded, early at boot.
        const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Uuid> uuid() {
    Uuid id;
    if (!fill(id.bytes)) return std::nullopt;
    // Only the marker bits are overwritten: 0xAB in byte 6 becomes 0x4B, 0xFF in byte 8 becomes
    // 0xBF.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

}  // namespace tarnu::SecureRandom
