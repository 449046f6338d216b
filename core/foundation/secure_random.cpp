#include "core/foundation/secure_random.h"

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

}  // namespace tarnu::SecureRandom
