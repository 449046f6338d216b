#pragma once
// The preview-image exchange with a decoding child: the limits, the 12-byte
// reply header, the outcomes and the decoded preview.
//
// The child writes the ready frame, reads the image bytes until its input
// ends, and answers with a header (three unsigned 32-bit words, most
// significant byte first) and, for an image, height × stride bytes of
// premultiplied sRGB pixels in the order red, green, blue, alpha, top row
// first. Image header: width (1 to 1024), height (1 to 1024), width × 4.
// Refusal header: 0, the failure's code (1 to 3), 0. Nothing follows.
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarnu {

// Why no preview was produced. The order is fixed: as an error, a failure's
// code is its position.
enum class PreviewPNGFailure { unsupported, tooLarge, decodeFailed, unavailable, cancelled, timedOut };

std::string_view toString(PreviewPNGFailure failure);

namespace PreviewPNGProtocol {

inline constexpr std::int64_t maximumInputBytes = 8'388'608;
inline constexpr std::int64_t maximumInputSide = 8192;
inline constexpr std::int64_t maximumInputPixels = 16'000'000;
inline constexpr std::int64_t maximumOutputSide = 1024;
inline constexpr int cpuSeconds = 2;
inline constexpr int wallSeconds = 5;
inline constexpr std::size_t headerBytes = 12;

struct Header {
    struct Image {
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t stride;
        bool operator==(const Image&) const = default;
    };
    struct Refused {
        PreviewPNGFailure failure;
        bool operator==(const Refused&) const = default;
    };
    std::variant<Image, Refused> value;
    bool operator==(const Header&) const = default;
};

// The image header, or nothing unless both sizes are 1 to 1024.
std::optional<std::string> imageHeader(std::int64_t width, std::int64_t height);
// The refusal header; nothing for the failures that never travel.
std::optional<std::string> refusalHeader(PreviewPNGFailure failure);
// Exactly 12 bytes of a valid image or refusal header, else nothing.
std::optional<Header> parseHeader(std::string_view bytes);

}  // namespace PreviewPNGProtocol

// A decoded preview. Its pixels are reachable only through `withRGBA`; its
// description never shows pixels or sizes.
class PreviewPNGReply {
    struct Private {};

public:
    // Nothing unless an image header exists for the sizes and `rgba` holds
    // exactly width × 4 × height bytes.
    static std::shared_ptr<const PreviewPNGReply> make(std::int64_t width, std::int64_t height, std::string rgba);

    PreviewPNGReply(Private, std::int64_t width, std::int64_t height, std::string rgba)
        : width_(width), height_(height), bytes_(std::move(rgba)) {}

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

    template <typename F>
    auto withRGBA(F&& f) const -> decltype(f(std::span<const unsigned char>())) {
        return f(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes_.data()), bytes_.size()));
    }

    static constexpr std::string_view description = "\xe2\x80\xb9" "confidential preview" "\xe2\x80\xba";

private:
    std::int64_t width_;
    std::int64_t height_;
    std::string bytes_;
};

std::ostream& operator<<(std::ostream& os, const PreviewPNGReply& reply);

}  // namespace tarnu
