#pragma once
// Image files of the text-recognition worker in every format it reads (PNG,
// JPEG, GIF, TIFF, WebP, HEIF): the pixel size and orientation their
// headers announce, read before anything is decoded, and image 0 decoded as
// it is stored, at full size or subsampled.
#include <cstdint>
#include <optional>
#include <string_view>

#include "pdftext/ocr_image.h"

namespace tarnu::pdftext {

enum class ImageFormat { png, jpeg, gif, tiff, webp, heif };

// The format the file's first bytes name; nothing for any other file.
std::optional<ImageFormat> imageFormat(std::string_view bytes);

struct ImageHeader {
    ImageFormat format = ImageFormat::png;
    std::int64_t width = 0;
    std::int64_t height = 0;
    // The file's orientation tag, 1 to 8: 1 when there is none or it is out
    // of range. HEIF applies its own rotation and mirroring while decoding
    // (they are part of the image there), so it is always 1.
    std::uint32_t orientation = 1;
};

// Size and orientation of image 0; nothing when the file is no image of a
// known format or its header cannot be read.
std::optional<ImageHeader> readImageHeader(std::string_view bytes);

// Image 0 as stored (its orientation tag not applied), box-subsampled by
// `factor` (1, 2, 4 or 8) to ceil(width / factor) × ceil(height / factor);
// nothing when it cannot be decoded. Only the first frame of an animation
// is decoded. A frame of more than `maxFramePixels` is refused.
std::optional<OCRImage> decodeImage(std::string_view bytes, int factor);
inline constexpr std::int64_t maxFramePixels = 64'000'000;

// The orientation tag of EXIF data (the "Exif\0\0" header and a TIFF
// structure, or the TIFF structure alone): 1 to 8, else 1.
std::uint32_t exifOrientation(std::string_view exif);

}  // namespace tarnu::pdftext
