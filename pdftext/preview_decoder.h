#pragma once
// One untrusted PNG file into a small premultiplied sRGB RGBA preview: the
// structural check first, then the decode, then our own area-averaging
// scaler down to at most 1024 pixels a side.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "helperkit/preview_png_protocol.h"

namespace tarnu::pdftext {

using PreviewResult = std::variant<std::shared_ptr<const PreviewPNGReply>, PreviewPNGFailure>;

// The output size for a validated image: the longer side brought down to
// 1024 when above it, each side at least 1.
struct PreviewSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const PreviewSize&) const = default;
};
PreviewSize previewSize(std::int64_t width, std::int64_t height);

// Straight (not premultiplied) RGBA pixels of `width` × `height`, scaled to
// `out` by averaging the premultiplied colour of each source area.
std::string scalePremultiplied(const unsigned char* rgba, std::int64_t width, std::int64_t height, PreviewSize out);

PreviewResult decodePreview(std::string_view bytes);

}  // namespace tarnu::pdftext
