/*
 * Collects bytes from a read function into one string, growing it for each piece and trimming it
 * to what the read delivered.
 */
#include "pdftext/input_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tarnu::pdftext {

ReadFunction standardInput() {
    return [](char* into, std::size_t count) { return ::read(0, into, count); };
}

std::optional<std::string> readInput(std::int64_t upTo, const ReadFunction& read) {
    constexpr std::int64_t piece = 65536;
    std::string out;
    while (static_cast<std::int64_t>(out.size()) < upTo) {
        const std::int64_t want = std::min(piece, upTo - static_cast<std::int64_t>(out.size()));
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(want));
        const ssize_t n = read(out.data() + at, static_cast<std::size_t>(want));
        if (n < 0) {
            // Drops the bytes added for this piece, so a retry appends at the same offset.
            out.resize(at);
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        out.resize(at + static_cast<std::size_t>(n));
        // A short read does not stop the loop; 0 does.
        if (n == 0) break;
    }
    return out;
}

}  // namespace tarnu::pdftext
