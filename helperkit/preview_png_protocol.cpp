/*
 * Builds and checks the reply header that travels from the decoding child, and the decoded picture
 * made from it. Encoding and parsing share the same size limits, so a header that imageHeader
 * produces is one that parseHeader accepts. PreviewPNGReply::make applies those limits again
 * before it takes the pixels.
 */
#include "helperkit/preview_png_protocol.h"

namespace tarnu {
namespace {

// Each cast keeps the low 8 bits, so 4096 (0x1000) becomes the bytes 0, 0, 16, 0.
void putWord(std::string& out, std::uint32_t n) {
    out += static_cast<char>(n >> 24);
    out += static_cast<char>(n >> 16);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
}

// The caller guarantees four bytes from `at`. The cast to unsigned char keeps bytes of 0x80 and
// above from being sign-extended over the higher bits.
std::uint32_t wordAt(std::string_view bytes, std::size_t at) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(bytes[at + i]);
    return n;
}

bool sideFits(std::int64_t side) { return side >= 1 && side <= PreviewPNGProtocol::maximumOutputSide; }

}  // namespace

std::string_view toString(PreviewPNGFailure failure) {
    // Indexed by the enumerator's position, so the names must keep the order of the enum.
    static constexpr std::string_view names[] = {"unsupported", "tooLarge",  "decodeFailed",
                                                 "unavailable", "cancelled", "timedOut"};
    return names[static_cast<std::size_t>(failure)];
}

namespace PreviewPNGProtocol {

std::optional<std::string> imageHeader(std::int64_t width, std::int64_t height) {
    // The range check comes first because the casts below would silently cut a negative or
    // oversized value.
    if (!sideFits(width) || !sideFits(height)) return std::nullopt;
    std::string out;
    putWord(out, static_cast<std::uint32_t>(width));
    putWord(out, static_cast<std::uint32_t>(height));
    putWord(out, static_cast<std::uint32_t>(width * 4));
    return out;
}

std::optional<std::string> refusalHeader(PreviewPNGFailure failure) {
    std::uint32_t code = 0;
    switch (failure) {
    case PreviewPNGFailure::unsupported: code = 1; break;
    case PreviewPNGFailure::tooLarge: code = 2; break;
    case PreviewPNGFailure::decodeFailed: code = 3; break;
    // These failures are decided by the parent, so they have no code on the wire.
    default: return std::nullopt;
    }
    std::string out;
    putWord(out, 0);
    putWord(out, code);
    putWord(out, 0);
    return out;
}

std::optional<Header> parseHeader(std::string_view bytes) {
    if (bytes.size() != headerBytes) return std::nullopt;
    const std::uint32_t w0 = wordAt(bytes, 0);
    const std::uint32_t w1 = wordAt(bytes, 4);
    const std::uint32_t w2 = wordAt(bytes, 8);
    if (w0 != 0) {
        // The width is bounded before it is multiplied: 0x40000001 × 4 wraps to 4 in 32 bits and
        // would otherwise match a stride of 4.
        if (w0 <= maximumOutputSide && w1 >= 1 && w1 <= maximumOutputSide && w2 == w0 * 4) {
            return Header{Header::Image{w0, w1, w2}};
        }
        return std::nullopt;
    }
    if (w2 != 0) return std::nullopt;
    switch (w1) {
    case 1: return Header{Header::Refused{PreviewPNGFailure::unsupported}};
    case 2: return Header{Header::Refused{PreviewPNGFailure::tooLarge}};
    case 3: return Header{Header::Refused{PreviewPNGFailure::decodeFailed}};
    default: return std::nullopt;
    }
}

}  // namespace PreviewPNGProtocol

std::shared_ptr<const PreviewPNGReply> PreviewPNGReply::make(std::int64_t width, std::int64_t height,
                                                             std::string rgba) {
    // Used purely as the size check; it also keeps the product below small, at most 1024 × 4 ×
    // 1024.
    if (!PreviewPNGProtocol::imageHeader(width, height)) return nullptr;
    if (static_cast<std::int64_t>(rgba.size()) != width * 4 * height) return nullptr;
    return std::make_shared<const PreviewPNGReply>(Private{}, width, height, std::move(rgba));
}

std::ostream& operator<<(std::ostream& os, const PreviewPNGReply&) { return os << PreviewPNGReply::description; }

}  // namespace tarnu
