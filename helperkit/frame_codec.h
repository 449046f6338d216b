#pragma once
// The helper frame: a 4-byte payload length, unsigned, most significant byte
// first, then that many payload bytes. Nothing else: no type, version,
// checksum or terminator; frames follow each other back to back.
//
// Every build and read takes a cap on the payload length (the header not
// counted), chosen per call: a payload of exactly cap bytes passes, a
// negative cap refuses every frame. A read checks the announced length
// against the cap before it reads (or allocates for) the payload. After an
// error the stream is not resynchronised: read no further frames from it.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarnu {

class HelperProcess;

struct FrameError {
    // The announced (or, when building, the actual) payload length is over
    // the cap or over 4,294,967,295; the length, saturated there.
    struct Oversize {
        std::uint32_t length;
        bool operator==(const Oversize&) const = default;
    };
    // The input ended, or the source gave fewer bytes than asked, inside a
    // frame.
    struct Truncated {
        bool operator==(const Truncated&) const = default;
    };
    std::variant<Oversize, Truncated> value;

    static FrameError oversize(std::uint32_t length) { return {Oversize{length}}; }
    static FrameError truncated() { return {Truncated{}}; }
    bool operator==(const FrameError&) const = default;
};

namespace FrameCodec {

inline constexpr std::int64_t headerSize = 4;
inline constexpr std::int64_t maxLength = 4'294'967'295;

// Given a count n, up to n bytes: exactly n, or fewer only where the input
// ends. Asked at most twice per frame, never again after a short answer.
using ByteSource = std::function<std::string(std::int64_t)>;

// The header of `length`, which must lie in 0 ... 4,294,967,295.
std::array<unsigned char, 4> header(std::int64_t length);

// The frame of `payload`, or `oversize`.
std::expected<std::string, FrameError> encode(std::string_view payload, std::int64_t cap);

// The next frame's payload; absent at a clean end of the input between
// frames.
std::expected<std::optional<std::string>, FrameError> read(std::int64_t cap, const ByteSource& source);

// The same on a helper's standard output: the header is gathered by as many
// reads as it takes, the payload read with `readUpTo`. A failed read counts
// as the end of the output.
std::expected<std::optional<std::string>, FrameError> read(HelperProcess& helper, std::int64_t cap);

// True when the whole frame was written to the helper's standard input.
bool write(std::string_view payload, HelperProcess& helper, std::int64_t cap);

}  // namespace FrameCodec
}  // namespace tarnu
