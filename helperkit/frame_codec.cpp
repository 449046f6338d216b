/*
 * Builds and reads length-prefixed frames. The two reads differ in how they gather the header and
 * then share afterHeader, which decodes the length, holds it against the cap and only then asks
 * for the payload. Writing goes through encode, so a refused payload never reaches the helper. No
 * state is kept between calls: the position in the stream belongs to the source or the helper.
 */
#include "helperkit/frame_codec.h"

#include <algorithm>

#include "helperkit/helper_process.h"

namespace tarnu::FrameCodec {
namespace {

std::uint32_t saturated(std::uint64_t n) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, maxLength)); }

std::int64_t decodeLength(std::string_view bytes) {
    std::uint32_t n = 0;
    // The unsigned char matters: a signed 0xFF would widen to a negative number and spoil the
    // upper bits. Bytes 00 00 01 00 give 256.
    for (unsigned char c : bytes.substr(0, 4)) n = (n << 8) | c;
    return n;
}

std::expected<std::optional<std::string>, FrameError> afterHeader(std::string_view head, std::int64_t cap,
                                                                  const ByteSource& payloadSource) {
    // No header byte at all is a clean end; one to three bytes are a frame cut short.
    if (head.empty()) return std::optional<std::string>();
    if (head.size() != headerSize) return std::unexpected(FrameError::truncated());
    const std::int64_t n = decodeLength(head);
    if (cap < n) return std::unexpected(FrameError::oversize(static_cast<std::uint32_t>(n)));
    std::string payload = payloadSource(n);
    if (static_cast<std::int64_t>(payload.size()) != n) return std::unexpected(FrameError::truncated());
    return std::optional<std::string>(std::move(payload));
}

}  // namespace

std::array<unsigned char, 4> header(std::int64_t length) {
    const auto n = static_cast<std::uint32_t>(length);
    return {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
            static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
}

std::expected<std::string, FrameError> encode(std::string_view payload, std::int64_t cap) {
    const std::uint64_t n = payload.size();
    // The sign is tested before the cast, since -1 as an unsigned number would let every length
    // through.
    if (n > maxLength || (cap < 0 || n > static_cast<std::uint64_t>(cap))) {
        return std::unexpected(FrameError::oversize(saturated(n)));
    }
    const auto head = header(static_cast<std::int64_t>(n));
    std::string frame;
    frame.reserve(headerSize + n);
    frame.append(reinterpret_cast<const char*>(head.data()), head.size());
    frame.append(payload);
    return frame;
}

std::expected<std::optional<std::string>, FrameError> read(std::int64_t cap, const ByteSource& source) {
    const std::string head = source(headerSize);
    // A source that gives more than asked is as broken as one that gives
    // less.
    return afterHeader(head, cap, source);
}

std::expected<std::optional<std::string>, FrameError> read(HelperProcess& helper, std::int64_t cap) {
    std::string head;
    while (static_cast<std::int64_t>(head.size()) < headerSize) {
        // Asks for the missing header bytes only, so that no payload byte is taken along with
        // them.
        const std::string piece = helper.readSome(headerSize - static_cast<std::int64_t>(head.size()));
        if (piece.empty()) break;
        head += piece;
    }
    return afterHeader(head, cap, [&](std::int64_t n) { return helper.readUpTo(n); });
}

bool write(std::string_view payload, HelperProcess& helper, std::int64_t cap) {
    const auto frame = encode(payload, cap);
    return frame && helper.write(*frame);
}

}  // namespace tarnu::FrameCodec
