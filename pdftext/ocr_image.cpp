/*
 * Draws a test picture for text recognition, and encodes, decodes, scales and turns bitmaps.
 * Pixels are held as red, green, blue and alpha bytes in tightly packed rows, with colour
 * premultiplied by alpha. A PNG file holds straight alpha, so encoding divides the alpha out and
 * decoding multiplies it back in, with small rounding losses. Scaling and turning work on the
 * premultiplied form and return new bitmaps.
 */
#include "pdftext/ocr_image.h"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tarnu::pdftext {
namespace {

constexpr int probeWidth = 1600;
constexpr int probeHeight = 1000;
constexpr double probePoints = 96;

struct SurfaceCloser {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextCloser {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

}  // namespace

std::optional<OCRImage> probeImage() {
    std::unique_ptr<cairo_surface_t, SurfaceCloser> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, probeWidth, probeHeight));
    // Cairo reports failure through an error object, not a null pointer, so the status is what has
    // to be checked.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    std::unique_ptr<cairo_t, ContextCloser> cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr.get(), probePoints);
    const std::string first = std::string(probeWords[0]) + " " + std::string(probeWords[1]) + " " + std::string(probeWords[2]);
    const std::string second = std::string(probeWords[3]) + " " + std::string(probeWords[4]) + " " + std::string(probeWords[5]);
    // Positions are baselines measured from the bottom edge.
    cairo_move_to(cr.get(), 120, probeHeight - 640);
    cairo_show_text(cr.get(), first.c_str());
    // Cairo counts y downwards, so the two baselines lie at 360 and 600 pixels from the top.
    cairo_move_to(cr.get(), 120, probeHeight - 400);
    cairo_show_text(cr.get(), second.c_str());
    // An error sticks to the context, so this one check covers the drawing calls above.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cairo_surface_flush(surface.get());

    OCRImage image;
    image.bitmap.width = probeWidth;
    image.bitmap.height = probeHeight;
    image.bitmap.rgba.resize(static_cast<std::size_t>(probeWidth) * probeHeight * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (data == nullptr) return std::nullopt;
    for (int y = 0; y < probeHeight; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        unsigned char* out = image.bitmap.rgba.data() + static_cast<std::size_t>(y) * probeWidth * 4;
        for (int x = 0; x < probeWidth; ++x) {
            const std::uint32_t pixel = row[x];
            // A pixel is one native 32-bit number with red in bits 16 to 23, so 0x336699 gives
            // 0x33, 0x66, 0x99 on any byte order. The top byte is unused in this format, hence the
            // fixed alpha.
            out[x * 4 + 0] = static_cast<unsigned char>(pixel >> 16);
            out[x * 4 + 1] = static_cast<unsigned char>(pixel >> 8);
            out[x * 4 + 2] = static_cast<unsigned char>(pixel);
            out[x * 4 + 3] = 255;
        }
    }
    return image;
}

std::optional<std::string> encodePNG(const OCRImage& image) {
    const OCRBitmap& b = image.bitmap;
    // The loops below step four bytes at a time and rely on the size, so a buffer that does not
    // match exactly is refused.
    if (b.width <= 0 || b.height <= 0 || b.rgba.size() != static_cast<std::size_t>(b.width * b.height * 4)) {
        return std::nullopt;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(b.width);
    png.height = static_cast<png_uint_32>(b.height);
    // Our bitmaps are premultiplied; libpng's linear-alpha form is not what
    // a file holds, so straight alpha is written back.
    std::vector<unsigned char> straight = b.rgba;
    for (std::size_t i = 0; i < straight.size(); i += 4) {
        const unsigned a = straight[i + 3];
        // At 255 the two forms are equal, and at 0 there is no colour to recover and nothing to
        // divide by.
        if (a == 0 || a == 255) continue;
        // Half the divisor is added to round: colour 100 at alpha 128 gives (25500 + 64) / 128 =
        // 199. The cap matters when a colour exceeds its alpha, as 130 at 128 would give 259.
        for (int c = 0; c < 3; ++c) straight[i + c] = static_cast<unsigned char>(std::min(255u, (straight[i + c] * 255u + a / 2) / a));
    }
    std::vector<unsigned char> pixels;
    if (image.hasAlpha) {
        png.format = PNG_FORMAT_RGBA;
        pixels = std::move(straight);
    } else {
        png.format = PNG_FORMAT_RGB;
        pixels.reserve(static_cast<std::size_t>(b.width * b.height * 3));
        for (std::size_t i = 0; i < straight.size(); i += 4) pixels.insert(pixels.end(), straight.begin() + i, straight.begin() + i + 3);
    }
    png_alloc_size_t size = 0;
    // With no buffer this call just reports the size needed; the second call writes and sets the
    // size really used.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr)) return std::nullopt;
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr)) return std::nullopt;
    out.resize(size);
    return out;
}

std::optional<ImageSize> pngSize(std::string_view bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // Reads the header, not the pixels, so the size is known without decoding the image.
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
    ImageSize size{png.width, png.height};
    png_image_free(&png);
    return size;
}

std::optional<OCRImage> decodePNG(std::string_view bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
    // Noted before the format is replaced, as the request for RGBA would make an opaque file look
    // as if it had alpha.
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = PNG_FORMAT_RGBA;
    OCRImage image;
    image.bitmap.width = png.width;
    image.bitmap.height = png.height;
    image.bitmap.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.bitmap.rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    auto& p = image.bitmap.rgba;
    for (std::size_t i = 0; i < p.size(); i += 4) {
        const unsigned a = p[i + 3];
        if (a == 255) continue;
        // Rounded product: 200 at alpha 128 gives (25600 + 127) / 255 = 100, and alpha 0 gives 0.
        for (int c = 0; c < 3; ++c) p[i + c] = static_cast<unsigned char>((p[i + c] * a + 127) / 255);
    }
    image.hasAlpha = alpha;
    return image;
}

OCRBitmap resampled(const OCRBitmap& from, std::int64_t width, std::int64_t height) {
    OCRBitmap to;
    to.width = width;
    to.height = height;
    to.rgba.assign(static_cast<std::size_t>(width * height * 4), 0);
    for (std::int64_t y = 0; y < height; ++y) {
        // Output row y averages the source rows from y0 up to but not including y1. From 5 rows to
        // 2 the bands are 0-1 and 2-4; from 2 rows to 3 the max keeps one row in each band, giving
        // 0, 0, 1. Columns work the same way.
        const std::int64_t y0 = y * from.height / height;
        const std::int64_t y1 = std::max(y0 + 1, (y + 1) * from.height / height);
        for (std::int64_t x = 0; x < width; ++x) {
            const std::int64_t x0 = x * from.width / width;
            const std::int64_t x1 = std::max(x0 + 1, (x + 1) * from.width / width);
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (std::int64_t sy = y0; sy < y1; ++sy) {
                const unsigned char* p = from.rgba.data() + static_cast<std::size_t>((sy * from.width + x0) * 4);
                for (std::int64_t sx = x0; sx < x1; ++sx, p += 4) {
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
                }
            }
            const std::uint64_t n = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
            unsigned char* out = to.rgba.data() + static_cast<std::size_t>((y * width + x) * 4);
            for (int c = 0; c < 4; ++c) out[c] = static_cast<unsigned char>((sum[c] + n / 2) / n);
        }
    }
    return to;
}

OCRImage uprightPhoto(const OCRImage& image, std::uint32_t orientation) {
    // Values outside 2 to 8, 1 included, leave the picture as it is.
    if (orientation < 2 || orientation > 8) return image;
    const OCRBitmap& from = image.bitmap;
    const std::int64_t w = from.width;
    const std::int64_t h = from.height;
    const bool swaps = orientation >= 5;
    OCRImage out;
    out.hasAlpha = image.hasAlpha;
    out.bitmap.width = swaps ? h : w;
    out.bitmap.height = swaps ? w : h;
    out.bitmap.rgba.resize(from.rgba.size());
    for (std::int64_t sy = 0; sy < h; ++sy) {
        for (std::int64_t sx = 0; sx < w; ++sx) {
            std::int64_t dx = sx;
            std::int64_t dy = sy;
            // Maps a source pixel to its place in the upright picture. For 6 and a picture 3 wide
            // and 2 high, pixel (0, 0) goes to (1, 0), the top right of the new picture 2 wide and
            // 3 high: a quarter turn clockwise. 8 turns the other way.
            switch (orientation) {
                case 2: dx = w - 1 - sx; break;
                case 3: dx = w - 1 - sx; dy = h - 1 - sy; break;
                case 4: dy = h - 1 - sy; break;
                case 5: dx = sy; dy = sx; break;
                case 6: dx = h - 1 - sy; dy = sx; break;
                case 7: dx = h - 1 - sy; dy = w - 1 - sx; break;
                case 8: dx = sy; dy = w - 1 - sx; break;
                default: break;
            }
            std::memcpy(out.bitmap.rgba.data() + static_cast<std::size_t>((dy * out.bitmap.width + dx) * 4),
                        from.rgba.data() + static_cast<std::size_t>((sy * w + sx) * 4), 4);
        }
    }
    return out;
}

}  // namespace tarnu::pdftext
