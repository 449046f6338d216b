/*
 * Serves image requests in a loop: a four-byte word with length and flags comes in, then the image
 * bytes, and a status byte, a length and the text go out. Each image is decoded within pixel
 * limits, checked for being blank, given an opaque background where transparency hides its
 * content, optionally enlarged and then read through the pass plan. The tests for blankness and
 * darkness work on a small averaged copy. Problems with an image become a reply status and the
 * loop goes on, while broken framing or failed output ends the worker with an exit status.
 */
#include "pdftext/ocr_worker.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "helperkit/ocr_passes.h"
#include "pdftext/image_decoding.h"
#include "pdftext/ocr_reader.h"

namespace tarnu::pdftext {
namespace {

constexpr std::int64_t screenshotMaxPixels = 40'000'000;
constexpr std::int64_t thumbnailSide = 5120;
constexpr std::int64_t sampleSide = 256;

// Bilinear copy for enlarging.
OCRBitmap enlarged(const OCRBitmap& from, std::int64_t width, std::int64_t height) {
    OCRBitmap to;
    to.width = width;
    to.height = height;
    to.rgba.resize(static_cast<std::size_t>(width * height * 4));
    const double sx = static_cast<double>(from.width) / static_cast<double>(width);
    const double sy = static_cast<double>(from.height) / static_cast<double>(height);
    for (std::int64_t y = 0; y < height; ++y) {
        // Maps pixel centres onto pixel centres, clamped at the borders. Going from 100 to 150
        // rows, row 0 falls at -0.17 and becomes 0, while row 1 falls at 0.5, halfway between
        // source rows 0 and 1.
        const double fy = std::clamp((static_cast<double>(y) + 0.5) * sy - 0.5, 0.0, static_cast<double>(from.height - 1));
        const auto y0 = static_cast<std::int64_t>(fy);
        // On the last row both neighbours are the same, which keeps the lookup inside the bitmap.
        const std::int64_t y1 = std::min(y0 + 1, from.height - 1);
        const double ty = fy - static_cast<double>(y0);
        for (std::int64_t x = 0; x < width; ++x) {
            const double fx = std::clamp((static_cast<double>(x) + 0.5) * sx - 0.5, 0.0, static_cast<double>(from.width - 1));
            const auto x0 = static_cast<std::int64_t>(fx);
            const std::int64_t x1 = std::min(x0 + 1, from.width - 1);
            const double tx = fx - static_cast<double>(x0);
            auto at = [&](std::int64_t px, std::int64_t py, int c) {
                return static_cast<double>(from.rgba[static_cast<std::size_t>((py * from.width + px) * 4 + c)]);
            };
            unsigned char* out = to.rgba.data() + static_cast<std::size_t>((y * width + x) * 4);
            // Alpha is blended like the colours, which is correct because the colours are
            // premultiplied.
            for (int c = 0; c < 4; ++c) {
                const double top = at(x0, y0, c) * (1 - tx) + at(x1, y0, c) * tx;
                const double bottom = at(x0, y1, c) * (1 - tx) + at(x1, y1, c) * tx;
                out[c] = static_cast<unsigned char>(std::lround(top * (1 - ty) + bottom * ty));
            }
        }
    }
    return to;
}

// The copy of at most 256 pixels on the longer side the uniformity and
// darkness tests look at.
OCRBitmap sample(const OCRBitmap& image) {
    // Callers rule out empty images first, since a longer side of 0 would divide by zero. 1600 ×
    // 1000 becomes 256 × 160; in 5000 × 10 the height would truncate to 0 and is held at 1.
    const std::int64_t longer = std::max(image.width, image.height);
    const double f = std::min(static_cast<double>(sampleSide) / static_cast<double>(longer), 1.0);
    const std::int64_t w = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(image.width) * f));
    const std::int64_t h = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(image.height) * f));
    if (w == image.width && h == image.height) return image;
    return resampled(image, w, h);
}

// The same rounding as the gray levels in `TextReader::read`; on premultiplied pixels it is the
// brightness as seen on black.
unsigned char luma(const unsigned char* p) {
    return static_cast<unsigned char>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
}

// Four bytes, highest first: 300 is written as 00 00 01 2c.
void putLength(std::string& out, std::size_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
}

}  // namespace

// Takes the first factor that brings the longer side down to 4096 when dividing without remainder:
// 4096 gives 1, 4097 to 8193 give 2, 8194 gives 4. From 16388 on it is 8, whatever size that
// leaves.
int photoSubsampling(std::int64_t longerSide) {
    for (const int factor : {1, 2, 4}) {
        if (longerSide < 4097LL * factor) return factor;
    }
    return 8;
}

std::optional<OCRImage> decodeForRecognition(std::string_view bytes, bool photo) {
    const std::optional<ImageHeader> header = readImageHeader(bytes);
    if (!header || header->width <= 0 || header->height <= 0) return std::nullopt;
    // Dividing first keeps the product in the next test from overflowing.
    if (header->width > std::numeric_limits<std::int64_t>::max() / header->height) return std::nullopt;
    if (header->width * header->height > (photo ? OCRPasses::photoMaxPixels : screenshotMaxPixels)) return std::nullopt;
    const std::int64_t longer = std::max(header->width, header->height);
    if (photo) {
        std::optional<OCRImage> image = decodeImage(bytes, photoSubsampling(longer));
        if (!image) return std::nullopt;
        return uprightPhoto(*image, header->orientation);
    }
    // A screenshot at full size keeps the pixels as stored.
    if (longer <= thumbnailSide) return decodeImage(bytes, 1);
    // A larger one is read from an upright copy of at most 5120 pixels on
    // its longer side, decoded at the largest subsampling that still leaves
    // that many.
    int factor = 1;
    while (factor < 8 && (longer + 2 * factor - 1) / (2 * factor) >= thumbnailSide) factor *= 2;
    // For 12000 × 3000 the loop stops at factor 2: that leaves 6000 pixels, and factor 4 would
    // leave 3000, fewer than 5120.
    std::optional<OCRImage> image = decodeImage(bytes, factor);
    if (!image) return std::nullopt;
    // The target size comes from the header and not from the subsampled bitmap, so rounding in the
    // decoder does not alter the proportions: 12000 × 3000 ends at 5120 × 1280.
    const double f = static_cast<double>(thumbnailSide) / static_cast<double>(longer);
    image->bitmap = resampled(image->bitmap, std::max<std::int64_t>(1, std::llround(static_cast<double>(header->width) * f)),
                              std::max<std::int64_t>(1, std::llround(static_cast<double>(header->height) * f)));
    // Turning comes last because the target size above is in the stored orientation, and tags 5 to
    // 8 swap the sides.
    return uprightPhoto(*image, header->orientation);
}

// Compares brightness alone, without alpha. Black text on a transparent ground therefore counts as
// uniform, which is why `recognizeImage` flattens such an image before calling it blank. An empty
// image is uniform as well.
bool isUniform(const OCRImage& image) {
    if (image.bitmap.width <= 0 || image.bitmap.height <= 0) return true;
    const OCRBitmap s = sample(image.bitmap);
    const unsigned char first = luma(s.rgba.data());
    for (std::size_t i = 0; i < s.rgba.size(); i += 4) {
        if (luma(s.rgba.data() + i) != first) return false;
    }
    return true;
}

// Divides summed brightness by summed alpha, which undoes the premultiplication and weights pixels
// by their coverage. A half-covered white pixel (128, 128, 128, 128) gives 1 and counts as light;
// opaque black gives 0 and counts as dark. Transparent pixels add to neither sum.
std::optional<bool> contentIsDark(const OCRImage& image) {
    if (image.bitmap.width <= 0 || image.bitmap.height <= 0) return std::nullopt;
    const OCRBitmap s = sample(image.bitmap);
    double lumaSum = 0;
    double alphaSum = 0;
    for (std::size_t i = 0; i < s.rgba.size(); i += 4) {
        const unsigned char* p = s.rgba.data() + i;
        lumaSum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        alphaSum += p[3];
    }
    // Without any coverage there is nothing to judge, and the division below would be by zero.
    if (alphaSum == 0) return std::nullopt;
    return lumaSum / alphaSum < 0.5;
}

OCRImage flatten(const OCRImage& image, bool onWhite) {
    OCRImage out;
    out.bitmap = image.bitmap;
    const unsigned background = onWhite ? 255 : 0;
    for (std::size_t i = 0; i < out.bitmap.rgba.size(); i += 4) {
        unsigned char* p = out.bitmap.rgba.data() + i;
        const unsigned rest = 255u - p[3];
        // Premultiplied colour needs just the background's share added, rounded to nearest. Black
        // at alpha 128 on white becomes (255 * 127 + 127) / 255 = 127; on black the colours stay
        // as they are.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(std::min(255u, p[c] + (background * rest + 127) / 255));
        p[3] = 255;
    }
    out.hasAlpha = false;
    return out;
}

std::optional<OCRImage> flattenReadable(const OCRImage& image) {
    const std::optional<bool> dark = contentIsDark(image);
    if (!dark) return std::nullopt;
    // Tries the contrasting background first, white for dark content and black for light, then the
    // other one. When both come out uniform the image holds nothing to read.
    for (const bool onWhite : {*dark, !*dark}) {
        OCRImage flat = flatten(image, onWhite);
        if (!isUniform(flat)) return flat;
    }
    return std::nullopt;
}

// Gives two opaque views for mixed ink, the contrasting background first, because `readViews`
// takes its aspect from the front one. Otherwise the image is the single view, as it is after
// `flattenReadable`, which clears `hasAlpha`.
std::vector<OCRImage> inkViews(const OCRImage& image) {
    if (image.hasAlpha && OCRInk::mixed(image.bitmap)) {
        if (const std::optional<bool> dark = contentIsDark(image)) {
            std::vector<OCRImage> views;
            views.push_back(flatten(image, *dark));
            views.push_back(flatten(image, !*dark));
            return views;
        }
    }
    return {image};
}

OCRImage enlargedView(const OCRImage& view) {
    const std::int64_t longer = std::max(view.bitmap.width, view.bitmap.height);
    // Images above the limit, and empty ones, come back unchanged.
    if (longer > OCRPasses::upscaleSide || longer <= 0) return view;
    OCRImage out;
    out.hasAlpha = view.hasAlpha;
    // Sides grow by half and round to nearest, so 101 pixels become 152.
    out.bitmap = enlarged(view.bitmap, std::llround(1.5 * static_cast<double>(view.bitmap.width)),
                          std::llround(1.5 * static_cast<double>(view.bitmap.height)));
    return out;
}

OCROutcome recognizeImage(std::string_view bytes, bool larger, bool photo, bool languageCorrection) {
    std::optional<OCRImage> image = decodeForRecognition(bytes, photo);
    if (!image) return {OCROutcome::Kind::refused, {}, false};
    // A uniform image without alpha is blank at once. With alpha its content may lie in the
    // transparency alone, so it gets a second chance on an opaque background.
    if (isUniform(*image)) {
        if (!image->hasAlpha) return {OCROutcome::Kind::blank, {}, false};
        image = flattenReadable(*image);
        if (!image) return {OCROutcome::Kind::blank, {}, false};
    }
    // Measured before any enlarging, because the result's `mayEnlarge` refers to the original
    // size.
    const std::int64_t longer = std::max(image->bitmap.width, image->bitmap.height);
    std::vector<OCRImage> views = inkViews(*image);
    if (larger) {
        for (OCRImage& view : views) view = enlargedView(view);
    }
    std::optional<std::vector<std::string>> lines = readViews(views, languageCorrection);
    if (!lines) return {OCROutcome::Kind::unread, {}, false};
    // Offers a larger reading when this one was not enlarged and the image is within the limit
    // that `enlargedView` applies, so asking again with the flag really changes the input.
    return {OCROutcome::Kind::lines, std::move(*lines), !larger && longer <= OCRPasses::upscaleSide};
}

int runRecognitionWorker(const PDFTextLimits& limits, const WorkerIO& io) {
    const char ready = static_cast<char>(readyByte);
    // The ready byte goes out before the first request is read.
    if (!io.write(std::string_view(&ready, 1))) return exitStatus::output;
    for (std::int64_t answered = 0; answered < limits.maxRequests; ++answered) {
        unsigned char header[4];
        std::size_t got = 0;
        // One read may deliver fewer than four bytes, so the loop collects them.
        while (got < 4) {
            const ssize_t n = io.read(reinterpret_cast<char*>(header) + got, 4 - got);
            if (n < 0 && errno == EINTR) continue;
            // A failed read counts as the end of input.
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // Input that ends between two requests is the normal way to stop; ending inside a header
        // is an error.
        if (got == 0) return exitStatus::ok;
        if (got < 4) return exitStatus::usage;
        const std::uint32_t word = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                   (std::uint32_t{header[2]} << 8) | header[3];
        // The low 30 bits are the length; the flags are tested on the same word further down.
        const std::int64_t length = word & payloadMask;
        // Tested before the payload is read. The worker ends here instead of replying, because the
        // unread payload would otherwise be taken for the next header.
        if (length > limits.maxInputBytes) return exitStatus::refused;
        std::string payload;
        if (length > 0) {
            std::optional<std::string> read = readInput(length, io.read);
            if (!read || static_cast<std::int64_t>(read->size()) < length) return exitStatus::usage;
            payload = std::move(*read);
        }
        const bool larger = (word & OCRPasses::largerFlag) != 0;
        const bool photo = (word & OCRPasses::photoFlag) != 0;
        // Armed once the payload is complete, so waiting for input does not count against the
        // deadline. It is cleared after the reply has been written, so writing does count.
        io.arm();
        const OCROutcome outcome = recognizeImage(payload, larger, photo, limits.languageCorrection != 0);
        std::uint8_t status = 0;
        std::string text;
        switch (outcome.kind) {
            // This status and the next two leave the text empty, so their replies carry length 0.
            case OCROutcome::Kind::refused: status = static_cast<std::uint8_t>(OCRReplyStatus::refused); break;
            case OCROutcome::Kind::unread: status = static_cast<std::uint8_t>(OCRReplyStatus::unread); break;
            case OCROutcome::Kind::blank: status = static_cast<std::uint8_t>(OCRReplyStatus::blank); break;
            case OCROutcome::Kind::lines:
                for (std::size_t i = 0; i < outcome.lines.size(); ++i) {
                    if (i > 0) text += '\n';
                    text += outcome.lines[i];
                }
                // The size includes the line breaks. Text that is too long is dropped whole, not
                // cut short.
                if (static_cast<std::int64_t>(text.size()) > limits.maxOutputBytes) {
                    status = static_cast<std::uint8_t>(OCRReplyStatus::refused);
                    text.clear();
                } else {
                    status = static_cast<std::uint8_t>(outcome.mayEnlarge ? OCRReplyStatus::readMayEnlarge
                                                                         : OCRReplyStatus::read);
                }
                break;
        }
        bool overBudget = false;
        if (photo) {
            // A budget below 1 MiB is raised to 1 before conversion to bytes. An unknown footprint
            // counts as within budget.
            const std::uint64_t budget = static_cast<std::uint64_t>(std::max<std::int64_t>(limits.memoryBudgetMiB, 1)) * 1'048'576u;
            const std::optional<std::uint64_t> footprint = io.footprint();
            overBudget = footprint && *footprint > budget;
        }
        std::string reply;
        // The highest status is 65, so bit 0x80 is free for the flag: 2 with the flag becomes
        // 0x82.
        reply += static_cast<char>(status | (overBudget ? overBudgetFlag : 0));
        putLength(reply, text.size());
        reply += text;
        if (!io.write(reply)) return exitStatus::output;
        // The reply still goes out before the worker stops, and its flag tells the other side that
        // no further request will be served.
        if (overBudget) return exitStatus::ok;
        io.clear();
    }
    return exitStatus::ok;
}

}  // namespace tarnu::pdftext
