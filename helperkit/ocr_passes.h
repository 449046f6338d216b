#pragma once
// The recognizer-independent half of reading text out of an image: whether
// an image with transparency carries both dark and light ink, the order of
// recognition passes over each view of the image, and how the lines read
// are merged, deduplicated, deskewed and joined into rows.
//
// Rectangles are in normalized image coordinates: the image is 0 to 1 on
// both axes, the origin at the lower left, y growing upward.
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnu {

struct OCRRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const OCRRect&) const = default;

    // The rectangle that stands for "none" (the result of intersecting
    // rectangles that do not meet).
    static OCRRect null();
    bool isNull() const;
    double minX() const { return x; }
    double maxX() const { return x + width; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }

    // With a null rectangle, the other one.
    OCRRect united(const OCRRect& other) const;
    // Null when the two do not meet; rectangles that share only an edge meet
    // in a rectangle without area.
    OCRRect intersection(const OCRRect& other) const;
    bool intersects(const OCRRect& other) const { return !intersection(other).isNull(); }
    // Negative amounts grow the rectangle.
    OCRRect insetBy(double dx, double dy) const;
};

// A recognized line; its box is in whole-image coordinates.
struct OCRLine {
    std::string text;
    OCRRect box;
    bool operator==(const OCRLine&) const = default;
};

// A decoded bitmap: premultiplied red, green, blue, alpha, 8 bits each,
// rows from the top, width × 4 bytes a row.
struct OCRBitmap {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<unsigned char> rgba;
};

namespace OCRInk {
// True when the edges of the image's ink (at most 512 pixels on the longer
// side) are both dark and light: at least 16 of the rarer kind and at least
// a tenth of all. False when the bitmap cannot be drawn.
bool mixed(const OCRBitmap& image);
}  // namespace OCRInk

struct OCRViewError {
    std::string reason;
    bool operator==(const OCRViewError&) const = default;
};

namespace OCRPasses {

inline const OCRRect whole{0, 0, 1, 1};
inline constexpr std::int64_t upscaleSide = 2560;
inline constexpr std::int64_t photoSide = 4096;
inline constexpr std::int64_t photoMaxPixels = 64'000'000;
inline constexpr std::uint32_t largerFlag = 0x80000000u;
inline constexpr std::uint32_t photoFlag = 0x40000000u;
inline constexpr std::string_view readBreak = "\f";

enum class Level { fast, accurate, accurateAnyLanguage };

struct Result {
    struct Lines {
        std::vector<std::string> lines;
        bool operator==(const Lines&) const = default;
    };
    struct LocatedButUnread {
        bool operator==(const LocatedButUnread&) const = default;
    };
    std::variant<Lines, LocatedButUnread> value;

    static Result lines(std::vector<std::string> l) { return {Lines{std::move(l)}}; }
    static Result locatedButUnread() { return {LocatedButUnread{}}; }
    bool operator==(const Result&) const = default;
};

// One variant of the image: the lines that a recognition pass at `level`
// reads inside `region`, or why it failed.
using View = std::function<std::expected<std::vector<OCRLine>, OCRViewError>(Level, const OCRRect&)>;

// 1.5 when the longer side is at most 2560, else 1.0.
double scale(std::int64_t width, std::int64_t height);
// a, then `readBreak`, then b when both hold lines; else a followed by b.
std::vector<std::string> joined(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The whole plan over the views, in order of preference; `aspect` is the
// image's width over its height. A view's failure ends the plan.
std::expected<Result, OCRViewError> read(double aspect, std::span<const View> views);
std::expected<Result, OCRViewError> read(double aspect, const View& view);

// The steps of the plan, for tests and the helper program.
std::vector<OCRRect> textRegions(const std::vector<OCRRect>& boxes);
bool overlapsMoreThanHalf(const OCRRect& a, const OCRRect& b);
std::vector<OCRLine> droppingRepeats(const std::vector<OCRLine>& lines);
double skewDegrees(const std::vector<OCRLine>& lines, double aspect);
std::vector<std::string> rows(const std::vector<OCRLine>& lines, double aspect);

}  // namespace OCRPasses
}  // namespace tarnu
