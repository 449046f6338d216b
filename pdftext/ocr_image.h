#pragma once
// The images of the text-recognition worker: premultiplied RGBA bitmaps
// that remember whether their source had transparency, the fixed probe
// image whose words are known, PNG in and out, resampling and turning
// photos upright.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "helperkit/ocr_passes.h"

namespace tarnu::pdftext {

struct OCRImage {
    OCRBitmap bitmap;
    // False for an image without an alpha channel (every pixel opaque).
    bool hasAlpha = false;
};

// The words the probe image shows, in reading order.
inline constexpr std::string_view probeWords[] = {"QUIET", "RIVER", "STONE", "LANTERN", "MORNING", "GARDEN"};

// 1600 × 1000 opaque white with the probe words in black sans at 96 points,
// the first three at (120, 640) and the last three at (120, 400), measured
// from the lower left; nothing when the bitmap cannot be made.
std::optional<OCRImage> probeImage();

// The image as a PNG file (RGB without alpha, RGBA with); nothing on failure.
std::optional<std::string> encodePNG(const OCRImage& image);

// The pixel size a PNG file announces; nothing when it is no PNG.
struct ImageSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};
std::optional<ImageSize> pngSize(std::string_view bytes);

// A PNG file decoded at full size; nothing when it cannot be decoded.
std::optional<OCRImage> decodePNG(std::string_view bytes);

// Box-averaged copy of `from` at `width` × `height` (both at least 1).
OCRBitmap resampled(const OCRBitmap& from, std::int64_t width, std::int64_t height);

// The image turned upright for its orientation tag (1 to 8, as in EXIF:
// 2 mirrored, 3 turned half round, 4 flipped, 5 transposed, 6 turned a
// quarter clockwise, 7 transversed, 8 turned a quarter anticlockwise); 5 to
// 8 swap width and height. Any other value gives the image itself.
OCRImage uprightPhoto(const OCRImage& image, std::uint32_t orientation);

}  // namespace tarnu::pdftext
