#pragma once
// The pasted bytes of one check, read from a chunk source in bounded chunks
// up to a cap, and why reading stopped.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace tarnu {

struct PasteInput {
    enum class End { eof, cap, readError };

    // Most bytes asked of the source at once.
    static constexpr std::int64_t chunkBytes = 65536;

    // Given the number of bytes wanted, returns at most that many, none or
    // nothing at the end, or an error.
    using Chunk = std::function<std::expected<std::optional<std::string>, std::error_code>(std::int64_t wanted)>;

    std::string bytes;
    End end = End::eof;

    // Reads until the source ends (eof), `limit` bytes are held (cap, tested
    // before every read, so input of exactly `limit` bytes ends with cap) or
    // the source fails (readError, its error dropped). Never fails itself.
    static PasteInput read(std::int64_t limit, const Chunk& chunk);

    bool operator==(const PasteInput&) const = default;
};

}  // namespace tarnu
