/*
 * Turns the bytes of one PNG into a reply of premultiplied pixels or a failure. The structural
 * check runs first, and its header is later held against what libpng reports. libpng then expands
 * the image to straight RGBA in one buffer, which is scaled and premultiplied in a single pass to
 * the size worked out from the header. Nothing is kept between calls.
 */
#include "pdftext/preview_decoder.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pdftext/png_check.h"

namespace tarnu::pdftext {

// Integer division rounds down, so 3000 x 2 would get a height of 2 * 1024 / 3000 = 0; the floor
// of 1 keeps the output from being empty. Smaller images are never enlarged.
PreviewSize previewSize(std::int64_t width, std::int64_t height) {
    const std::int64_t longer = std::max(width, height);
    const std::int64_t side = PreviewPNGProtocol::maximumOutputSide;
    if (longer <= side) return {width, height};
    return {std::max<std::int64_t>(1, width * side / longer), std::max<std::int64_t>(1, height * side / longer)};
}

std::string scalePremultiplied(const unsigned char* rgba, std::int64_t width, std::int64_t height, PreviewSize out) {
    std::string result(static_cast<std::size_t>(out.width * 4 * out.height), '\0');
    auto* dst = reinterpret_cast<unsigned char*>(result.data());
    // Column spans of the source for each output column, worked out once.
    std::vector<std::int64_t> columnStart(static_cast<std::size_t>(out.width) + 1);
    // The extra last entry equals the source width, so neighbouring spans meet and cover the whole
    // row. A width of 5 brought to 2 gives 0, 2, 5: spans of two and three pixels.
    for (std::int64_t x = 0; x <= out.width; ++x) columnStart[static_cast<std::size_t>(x)] = x * width / out.width;
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(out.width) * 4);
    for (std::int64_t oy = 0; oy < out.height; ++oy) {
        const std::int64_t y0 = oy * height / out.height;
        const std::int64_t y1 = std::max(y0 + 1, (oy + 1) * height / out.height);
        std::fill(sums.begin(), sums.end(), 0);
        for (std::int64_t y = y0; y < y1; ++y) {
            const unsigned char* row = rgba + static_cast<std::size_t>(y * width * 4);
            for (std::int64_t ox = 0; ox < out.width; ++ox) {
                const std::int64_t x0 = columnStart[static_cast<std::size_t>(ox)];
                // When the output is wider than the source, neighbouring starts can be equal;
                // taking at least one pixel keeps the area from being zero in the division below.
                const std::int64_t x1 = std::max(x0 + 1, columnStart[static_cast<std::size_t>(ox) + 1]);
                std::uint64_t* sum = &sums[static_cast<std::size_t>(ox) * 4];
                for (std::int64_t x = x0; x < x1; ++x) {
                    const unsigned char* p = row + x * 4;
                    const unsigned a = p[3];
                    // Colour is weighted by alpha before it is summed, so a transparent pixel's
                    // hidden colour cannot tint the average. Adding 127 rounds to nearest: 255 at
                    // alpha 128 gives 32767 / 255 = 128. The result never exceeds a.
                    sum[0] += (p[0] * a + 127) / 255;
                    sum[1] += (p[1] * a + 127) / 255;
                    sum[2] += (p[2] * a + 127) / 255;
                    sum[3] += a;
                }
            }
        }
        unsigned char* outRow = dst + static_cast<std::size_t>(oy * out.width * 4);
        for (std::int64_t ox = 0; ox < out.width; ++ox) {
            const std::int64_t x0 = columnStart[static_cast<std::size_t>(ox)];
            const std::int64_t x1 = std::max(x0 + 1, columnStart[static_cast<std::size_t>(ox) + 1]);
            const auto area = static_cast<std::uint64_t>((x1 - x0) * (y1 - y0));
            const std::uint64_t* sum = &sums[static_cast<std::size_t>(ox) * 4];
            // Half the area is added to round to nearest: 255 and 0 over two pixels give (255 + 1)
            // / 2 = 128. Colour and alpha round alike, so colour stays at or below alpha.
            for (int k = 0; k < 4; ++k) outRow[ox * 4 + k] = static_cast<unsigned char>((sum[k] + area / 2) / area);
        }
    }
    return result;
}

PreviewResult decodePreview(std::string_view bytes) {
    const PNGCheck check = validatePNG(bytes);
    if (const auto* failure = std::get_if<PreviewPNGFailure>(&check)) return *failure;
    const PNGHeader& header = std::get<PNGHeader>(check);

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        png_image_free(&image);
        return PreviewPNGFailure::decodeFailed;
    }
    // The buffer is sized from libpng's dimensions but the scaler walks it by the header's, so the
    // two must agree or it would read out of bounds.
    if (image.width != header.width || image.height != header.height) {
        png_image_free(&image);
        return PreviewPNGFailure::decodeFailed;
    }
    // The format must be set before PNG_IMAGE_SIZE, which depends on it. Four bytes a pixel and
    // the stride of 0 below give the unpadded rows the scaler expects.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return PreviewPNGFailure::decodeFailed;
    }
    png_image_free(&image);

    const PreviewSize size = previewSize(header.width, header.height);
    auto reply = PreviewPNGReply::make(size.width, size.height,
                                       scalePremultiplied(pixels.data(), header.width, header.height, size));
    if (!reply) return PreviewPNGFailure::decodeFailed;
    return reply;
}

}  // namespace tarnu::pdftext
