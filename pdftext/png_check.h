#pragma once
// The structural check of an untrusted PNG file, run before any image
// library sees it: signature, chunk lengths, chunk names, checksums, chunk
// order and the header's values. Only a file that passes is decoded.
#include <cstdint>
#include <string_view>
#include <variant>

#include "helperkit/preview_png_protocol.h"

namespace tarnu::pdftext {

struct PNGHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t colourType = 0;
    std::uint8_t bitDepth = 0;
    bool interlaced = false;
    bool operator==(const PNGHeader&) const = default;
};

// Valid (with the header of an 8-bit image) or the refusal.
using PNGCheck = std::variant<PNGHeader, PreviewPNGFailure>;

PNGCheck validatePNG(std::string_view bytes);

}  // namespace tarnu::pdftext
