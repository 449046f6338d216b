/*
 * Recognises an image by its leading bytes and either reads its size and orientation or decodes it
 * to a four-channel bitmap, reduced by a factor of 1, 2, 4 or 8. `readImageHeader` and
 * `decodeImage` both ask `imageFormat` first and then hand the bytes to the reader of that format.
 * Each decoder compares its pixel count with `maxFramePixels` before it allocates the bitmap, and
 * answers absent on failure. JPEG, WebP and some TIFF layouts shrink while decoding or band by
 * band, whereas PNG and GIF are decoded whole and then resampled. The orientation is only reported
 * in the header; the pixels of a JPEG, PNG, TIFF or WebP are not turned.
 */
#include "pdftext/image_decoding.h"

// libjpeg reports errors through a callback that must not return; the
// decoder jumps back out of the library with longjmp, so the jumping
// function keeps everything it owns in a heap context made before setjmp.
#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <gif_lib.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <libheif/heif.h>
#include <libexif/exif-data.h>

namespace tarnu::pdftext {
namespace {

// `substr` clamps to the bytes there are, so input shorter than the prefix compares unequal
// instead of reading past its end.
bool startsWith(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// Rounds up so that a partial block at the edge still gets a pixel: 1001 by 8 is 1008 / 8 = 126.
// The lower bound of 1 keeps a thin image from vanishing.
std::int64_t divideUp(std::int64_t n, int factor) { return std::max<std::int64_t>(1, (n + factor - 1) / factor); }

// A bitmap decoded at full size, subsampled when asked.
OCRImage subsampled(OCRImage image, int factor) {
    if (factor > 1) {
        image.bitmap = resampled(image.bitmap, divideUp(image.bitmap.width, factor), divideUp(image.bitmap.height, factor));
    }
    return image;
}

// Box-averages `rows` source rows (8 bits a channel, 3 or 4 channels, alpha
// straight or premultiplied) into the rows of `out` from `outRow` on: each
// output pixel the average of a factor × factor block, cut at the edges.
// Lets a decoder subsample piece by piece without a full-size bitmap.
void boxInto(OCRBitmap& out, std::int64_t outRow, const unsigned char* source, std::ptrdiff_t stride, std::int64_t width,
             std::int64_t rows, int channels, bool straight, int factor) {
    // One sum per output channel. With a factor of at most 8 a sum reaches 8 * 8 * 255 = 16,320,
    // far from overflow. `out` must already have its rounded-up size, and a piece that is not the
    // last must have a multiple of `factor` rows, or a block would be split between two output
    // rows.
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(out.width * 4));
    for (std::int64_t top = 0; top < rows && outRow < out.height; top += factor, ++outRow) {
        std::fill(sums.begin(), sums.end(), 0);
        const std::int64_t bottom = std::min(rows, top + factor);
        for (std::int64_t y = top; y < bottom; ++y) {
            const unsigned char* row = source + static_cast<std::ptrdiff_t>(y) * stride;
            for (std::int64_t x = 0; x < width; ++x) {
                const unsigned char* p = row + x * channels;
                const unsigned a = channels == 4 ? p[3] : 255u;
                std::uint32_t* sum = sums.data() + (x / factor) * 4;
                // Straight colour is multiplied by its alpha before it is summed, so transparent
                // pixels do not tint their neighbours: 200 at alpha 128 adds (25,600 + 127) / 255
                // = 100. Premultiplied and opaque pixels are added as they are.
                for (int c = 0; c < 3; ++c) sum[c] += straight && a != 255 ? (p[c] * a + 127) / 255 : p[c];
                sum[3] += a;
            }
        }
        unsigned char* target = out.rgba.data() + static_cast<std::size_t>(outRow * out.width * 4);
        for (std::int64_t x = 0; x < out.width; ++x) {
            // Counts only the source pixels really inside the block. With a width of 10 and a
            // factor of 4, the third output pixel covers 10 - 8 = 2 columns, so four rows give n =
            // 8.
            const std::uint32_t n = static_cast<std::uint32_t>((bottom - top) * (std::min(width, (x + 1) * factor) - x * factor));
            // Adding half of `n` rounds to nearest: a sum of 1020 over 8 pixels gives 1024 / 8 =
            // 128.
            for (int c = 0; c < 4; ++c) target[x * 4 + c] = static_cast<unsigned char>((sums[static_cast<std::size_t>(x * 4 + c)] + n / 2) / n);
        }
    }
}

// The Exif orientations run from 1 to 8; any other value is treated as 1, which means upright.
std::uint32_t sanitized(std::uint32_t orientation) { return orientation >= 1 && orientation <= 8 ? orientation : 1; }

// ---- PNG

// The orientation of the file's eXIf chunk; the chunks are walked up to
// the first image data.
std::uint32_t pngOrientation(std::string_view bytes) {
    // Starts behind the 8-byte PNG signature.
    std::size_t at = 8;
    // 12 bytes are the fixed part of a chunk: length, type and checksum, 4 bytes each.
    while (at + 12 <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
        const std::string_view type = bytes.substr(at + 4, 4);
        // The length is compared with what remains, so no sum can overflow; the loop condition
        // keeps the subtraction from wrapping. A chunk that claims more than there is ends the
        // search as upright.
        if (length > bytes.size() - at - 12) return 1;
        if (type == "eXIf") return exifOrientation(bytes.substr(at + 8, length));
        if (type == "IDAT" || type == "IEND") return 1;
        // A header chunk of 13 data bytes at 8 leads to the next chunk at 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    return 1;
}

// ---- JPEG

constexpr int maxJPEGScans = 1000;

// Holds the library's state and the results of one JPEG. Its owner lives in the caller of
// `readJPEG`, so the destructor runs normally even after a jump.
struct JPEGRun {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    // Set only after the decompressor was created, so that an error during creation does not make
    // the destructor tear down a half-built one.
    bool created = false;
    ImageHeader header;
    OCRImage image;
    std::vector<unsigned char> row;
    ~JPEGRun() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

// The library's `error_exit` must not return. The jump lands in `readJPEG` and runs no destructors
// on the way, so the frames it crosses must own nothing.
[[noreturn]] void jpegFail(j_common_ptr info) { std::longjmp(static_cast<JPEGRun*>(info->client_data)->jump, 1); }

// Warnings (damaged or cut-short data) are not errors: what is missing is
// drawn grey, as the library does.
void jpegMessage(j_common_ptr, int) {}

// A progressive file may hold any number of scans, each a pass over the
// whole image: past a number no encoder writes, the file is refused.
void jpegProgress(j_common_ptr info) {
    // The cast is valid only for a decompressor, hence the first test. Scan 1000 is still accepted
    // and scan 1001 ends the decoding through the same jump as a library error.
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > maxJPEGScans) {
        jpegFail(info);
    }
}

// Reads the header (and with a factor, the image) into `run`; false on
// any error. Nothing in this frame needs destroying when the library jumps.
bool readJPEG(JPEGRun* run, std::string_view bytes, int factor) {
    // The error handlers, `client_data` and the jump target must be in place before the
    // decompressor is created, because creation itself can report an error.
    run->info.err = jpeg_std_error(&run->errors);
    run->errors.error_exit = jpegFail;
    run->errors.emit_message = jpegMessage;
    run->info.client_data = run;
    if (setjmp(run->jump) != 0) return false;
    jpeg_create_decompress(&run->info);
    run->created = true;
    // Set after creation, which clears the structure except for `err` and `client_data`.
    run->progress.progress_monitor = jpegProgress;
    run->info.progress = &run->progress;
    // The library reads straight from `bytes`, which must outlive the decoding.
    jpeg_mem_src(&run->info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Asked for before the header is read, or the APP1 segments would be skipped. 0xFFFF keeps
    // them at any length a segment can have.
    jpeg_save_markers(&run->info, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(&run->info, TRUE) != JPEG_HEADER_OK) return false;
    run->header.format = ImageFormat::jpeg;
    run->header.width = run->info.image_width;
    run->header.height = run->info.image_height;
    for (jpeg_saved_marker_ptr m = run->info.marker_list; m != nullptr; m = m->next) {
        const std::string_view data(reinterpret_cast<const char*>(m->data), m->data_length);
        // APP1 also carries other data such as XMP, so the segment is recognised by its prefix.
        // The first Exif segment decides.
        if (m->marker == JPEG_APP0 + 1 && startsWith(data, std::string_view("Exif\0\0", 6))) {
            run->header.orientation = exifOrientation(data);
            break;
        }
    }
    // A factor of 0 is how `jpegHeader` asks for the header alone.
    if (factor == 0) return true;

    // The library turns YCCK into CMYK but not into RGB, so both kinds are read as CMYK and
    // converted below. Other files come out as RGBA, with alpha filled in, directly in the bitmap.
    const bool cmyk = run->info.jpeg_color_space == JCS_CMYK || run->info.jpeg_color_space == JCS_YCCK;
    run->info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    run->info.scale_num = 1;
    // The library scales while it decodes. Its rounded output size is known only after the start,
    // so the bitmap is sized from `output_width` and `output_height`, not from the header.
    run->info.scale_denom = static_cast<unsigned>(factor);
    if (!jpeg_start_decompress(&run->info)) return false;
    const std::int64_t width = run->info.output_width;
    const std::int64_t height = run->info.output_height;
    // The limit applies to the scaled size: 8000 × 6000 at factor 4 counts as 2000 × 1500 pixels.
    if (width * height > maxFramePixels) return false;
    run->image.bitmap.width = width;
    run->image.bitmap.height = height;
    run->image.bitmap.rgba.assign(static_cast<std::size_t>(width * height * 4), 0);
    run->row.resize(static_cast<std::size_t>(width * 4));
    // Files with an Adobe marker store CMYK inverted, with 255 meaning no ink.
    const bool inverted = run->info.saw_Adobe_marker;
    while (run->info.output_scanline < run->info.output_height) {
        // Computed before the read, which advances `output_scanline`.
        unsigned char* out = run->image.bitmap.rgba.data() + static_cast<std::size_t>(run->info.output_scanline) * width * 4;
        JSAMPROW target = cmyk ? run->row.data() : out;
        if (jpeg_read_scanlines(&run->info, &target, 1) != 1) return false;
        if (!cmyk) continue;
        for (std::int64_t x = 0; x < width; ++x) {
            const unsigned char* p = run->row.data() + x * 4;
            // Both conventions are brought to "255 means no ink", after which a colour is its own
            // value times black. Without the marker, no cyan and a black of 55 give v = 255 and k
            // = 200, so red is (51,000 + 127) / 255 = 200.
            const unsigned k = inverted ? p[3] : 255u - p[3];
            for (int c = 0; c < 3; ++c) {
                const unsigned v = inverted ? p[c] : 255u - p[c];
                out[x * 4 + c] = static_cast<unsigned char>((v * k + 127) / 255);
            }
            out[x * 4 + 3] = 255;
        }
    }
    return true;
}

std::optional<ImageHeader> jpegHeader(std::string_view bytes) {
    auto run = std::make_unique<JPEGRun>();
    if (!readJPEG(run.get(), bytes, 0)) return std::nullopt;
    return run->header;
}

std::optional<OCRImage> decodeJPEG(std::string_view bytes, int factor) {
    auto run = std::make_unique<JPEGRun>();
    if (!readJPEG(run.get(), bytes, factor)) return std::nullopt;
    // Moved explicitly, because returning a member of `run` would otherwise copy the whole bitmap.
    return std::move(run->image);
}

// ---- GIF

struct GIFSource {
    std::string_view bytes;
    // Never passes the end of `bytes`: `gifRead` advances it only by what it copied.
    std::size_t at = 0;
};

int gifRead(GifFileType* gif, GifByteType* out, int wanted) {
    auto* source = static_cast<GIFSource*>(gif->UserData);
    // A negative request is raised to 0 before the cast, which would turn it into a huge count. At
    // the end of the input the short count tells the library that data is missing.
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(wanted, 0)), source->bytes.size() - source->at);
    std::memcpy(out, source->bytes.data() + source->at, n);
    source->at += n;
    return static_cast<int>(n);
}

struct GIFCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GIFFile = std::unique_ptr<GifFileType, GIFCloser>;

// The file keeps a pointer to `source`, which must outlive it; the callers declare `source` first
// so that it is destroyed last.
GIFFile openGIF(GIFSource& source) {
    int error = 0;
    return GIFFile(DGifOpen(&source, gifRead, &error));
}

std::optional<ImageHeader> gifHeader(std::string_view bytes) {
    GIFSource source{bytes};
    const GIFFile gif = openGIF(source);
    if (!gif) return std::nullopt;
    // Opening has already read the logical screen, so no record needs decoding. GIF has no
    // orientation, hence 1.
    return ImageHeader{ImageFormat::gif, gif->SWidth, gif->SHeight, 1};
}

// The first frame drawn on the transparent canvas of the logical screen.
std::optional<OCRImage> decodeGIF(std::string_view bytes, int factor) {
    GIFSource source{bytes};
    const GIFFile gif = openGIF(source);
    if (!gif) return std::nullopt;
    const std::int64_t width = gif->SWidth;
    const std::int64_t height = gif->SHeight;
    if (width <= 0 || height <= 0 || width * height > maxFramePixels) return std::nullopt;
    // The no-colour value is negative, so no pixel index can equal it until a control block names
    // one.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::nullopt;
        // The end of the file came before any image, so there is nothing to draw.
        if (type == TERMINATE_RECORD_TYPE) return std::nullopt;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return std::nullopt;
            // The first byte of a block is its length, and a graphics control block needs 4 bytes
            // after it. If several precede the image, the last one that parses decides.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                GraphicsControlBlock control{};
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
            }
            // The remaining blocks of an extension have to be read through before the next record
            // can be found.
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return std::nullopt;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::nullopt;
        const GifImageDesc& frame = gif->Image;
        // The frame's own palette goes before the global one; with neither, the frame cannot be
        // drawn.
        const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
        const std::int64_t fw = frame.Width;
        const std::int64_t fh = frame.Height;
        if (colours == nullptr || fw < 0 || fh < 0 || fw * fh > maxFramePixels) return std::nullopt;
        OCRImage image;
        image.bitmap.width = width;
        image.bitmap.height = height;
        image.bitmap.rgba.assign(static_cast<std::size_t>(width * height * 4), 0);
        const bool covers = frame.Left == 0 && frame.Top == 0 && fw >= width && fh >= height;
        // Alpha is claimed when a transparent index is declared, whether or not a pixel uses it,
        // or when the frame leaves part of the canvas bare.
        image.hasAlpha = transparent != NO_TRANSPARENT_COLOR || !covers;
        std::vector<GifPixelType> line(static_cast<std::size_t>(std::max<std::int64_t>(fw, 1)));
        // An interlaced frame sends its rows in four passes.
        std::vector<std::int64_t> order;
        order.reserve(static_cast<std::size_t>(fh));
        if (frame.Interlace) {
            // For 10 rows the passes give 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. `order`
            // maps each row as it arrives to its place in the frame.
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
                for (std::int64_t y = start; y < fh; y += step) order.push_back(y);
            }
        } else {
            for (std::int64_t y = 0; y < fh; ++y) order.push_back(y);
        }
        for (const std::int64_t fy : order) {
            // A row is read even if it lies below the canvas, because the compressed rows can only
            // be read in sequence.
            if (fw > 0 && DGifGetLine(gif.get(), line.data(), static_cast<int>(fw)) == GIF_ERROR) return std::nullopt;
            const std::int64_t y = frame.Top + fy;
            if (y >= height) continue;
            for (std::int64_t fx = 0; fx < fw; ++fx) {
                const std::int64_t x = frame.Left + fx;
                const int index = line[static_cast<std::size_t>(fx)];
                // Pixels right of the canvas, transparent ones and indices beyond the palette
                // leave the canvas untouched; the last test also keeps the palette lookup in
                // range.
                if (x >= width || index == transparent || index >= colours->ColorCount) continue;
                unsigned char* p = image.bitmap.rgba.data() + static_cast<std::size_t>((y * width + x) * 4);
                p[0] = colours->Colors[index].Red;
                p[1] = colours->Colors[index].Green;
                p[2] = colours->Colors[index].Blue;
                p[3] = 255;
            }
        }
        return subsampled(std::move(image), factor);
    }
}

// ---- TIFF

struct TIFFSource {
    std::string_view bytes;
    // May lie past the end after a seek; `tiffRead` then returns 0.
    std::uint64_t at = 0;
};

tmsize_t tiffRead(thandle_t handle, void* out, tmsize_t wanted) {
    auto* source = static_cast<TIFFSource*>(handle);
    // Also makes the subtraction below valid, since the position is then inside the bytes.
    if (wanted <= 0 || source->at >= source->bytes.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(wanted), source->bytes.size() - source->at);
    std::memcpy(out, source->bytes.data() + source->at, n);
    source->at += n;
    return static_cast<tmsize_t>(n);
}
// The library requires a write procedure even for a file opened for reading; this one accepts
// nothing.
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TIFFSource*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = source->at;
    if (whence == SEEK_END) base = source->bytes.size();
    // Offsets are unsigned, so the overflow is tested before the sum is made. A position past the
    // end is allowed, as in an ordinary file.
    if (offset > std::numeric_limits<std::uint64_t>::max() - base) return static_cast<toff_t>(-1);
    source->at = base + offset;
    return source->at;
}
// The bytes belong to the caller, so there is nothing to release.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TIFFSource*>(handle)->bytes.size(); }
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}
// The answer 1 marks the message as handled, which keeps the library from passing it on to its
// global handler.
int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TIFFCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TIFFFile = std::unique_ptr<TIFF, TIFFCloser>;

// No single allocation of the library may be larger than the biggest
// bitmap the worker ever makes.
constexpr tmsize_t maxTIFFAllocation = maxFramePixels * 4;
// The raster of one band.
constexpr std::int64_t tiffBandBytes = 16 << 20;
static_assert(std::endian::native == std::endian::little, "TIFF rasters are read as bytes R, G, B, A");

// The limits and handlers go in through options because opening already reads the first directory,
// where a damaged file can fail. `source` must outlive the returned file, which reads through it.
TIFFFile openTIFF(TIFFSource& source) {
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
    if (!options) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), maxTIFFAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiffQuiet, nullptr);
    // "m": read through the procedures, never from a mapping of the input.
    return TIFFFile(TIFFClientOpenExt("image", "rm", &source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                                      tiffUnmap, options.get()));
}

std::optional<ImageHeader> tiffHeader(std::string_view bytes) {
    TIFFSource source{bytes};
    const TIFFFile tiff = openTIFF(source);
    if (!tiff) return std::nullopt;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1) {
        return std::nullopt;
    }
    std::uint16_t orientation = 1;
    // The tag is optional; without it the rows are taken as upright.
    if (TIFFGetField(tiff.get(), TIFFTAG_ORIENTATION, &orientation) != 1) orientation = 1;
    return ImageHeader{ImageFormat::tiff, width, height, sanitized(orientation)};
}

// The common layouts (8-bit grey or RGB, with or without alpha, in strips,
// interleaved) are read a row at a time: a strip of any height never needs
// its decoded whole. Nothing when the file has another layout.
std::optional<std::optional<OCRImage>> decodeTIFFRows(TIFF* tiff, int factor) {
    // The result has three cases. An absent outer value means another layout, which `decodeTIFF`
    // then tries with the general reader; a present outer value around an absent image means
    // failure, with no second attempt; otherwise it holds the image.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 0;
    std::uint16_t samples = 0;
    std::uint16_t planar = 0;
    std::uint16_t photometric = 0;
    if (TIFFIsTiled(tiff) || TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1 || TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
        return std::nullopt;
    }
    // These tags may be left out of a file, so their standard defaults are used.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    // Every sample beyond the colour must be declared as extra: RGB with alpha has 4 samples and 1
    // extra.
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && samples == 1 + extraCount;
    const bool rgb = photometric == PHOTOMETRIC_RGB && samples == 3 + extraCount;
    if (bits != 8 || planar != PLANARCONFIG_CONTIG || extraCount > 1 || (!grey && !rgb)) return std::nullopt;
    const bool alpha = extraCount == 1 && extra != nullptr &&
                       (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    // An extra sample that is not declared as alpha is left to the general reader.
    if (extraCount == 1 && !alpha) return std::nullopt;
    const std::int64_t w = width;
    const std::int64_t h = height;
    // The library writes a full scanline into `line`, so its size must be exactly `w * samples`; a
    // file whose size differs is refused rather than read into a buffer that does not fit.
    if (w <= 0 || h <= 0 || w * h > maxFramePixels || TIFFScanlineSize64(tiff) != static_cast<std::uint64_t>(w * samples)) {
        return std::optional<OCRImage>();
    }
    OCRImage image;
    image.hasAlpha = alpha;
    image.bitmap.width = divideUp(w, factor);
    image.bitmap.height = divideUp(h, factor);
    image.bitmap.rgba.resize(static_cast<std::size_t>(image.bitmap.width * image.bitmap.height * 4));
    std::vector<unsigned char> line(static_cast<std::size_t>(w * samples));
    std::vector<unsigned char> band(static_cast<std::size_t>(w * 4 * factor));
    const bool straight = alpha && extra[0] == EXTRASAMPLE_UNASSALPHA;
    // Each turn gathers up to `factor` source rows and makes one output row. With 10 rows and a
    // factor of 4 the bands have 4, 4 and 2 rows and fill the rows 0, 1 and 2, which matches
    // `divideUp`.
    for (std::int64_t top = 0; top < h; top += factor) {
        const std::int64_t rows = std::min<std::int64_t>(factor, h - top);
        for (std::int64_t r = 0; r < rows; ++r) {
            // Rows are requested strictly from top to bottom, so a compressed strip is decoded
            // once and never restarted.
            if (TIFFReadScanline(tiff, line.data(), static_cast<std::uint32_t>(top + r), 0) != 1) {
                return std::optional<OCRImage>();
            }
            unsigned char* out = band.data() + static_cast<std::size_t>(r * w * 4);
            for (std::int64_t x = 0; x < w; ++x) {
                const unsigned char* p = line.data() + x * samples;
                out[x * 4 + 0] = p[0];
                out[x * 4 + 1] = grey ? p[0] : p[1];
                out[x * 4 + 2] = grey ? p[0] : p[2];
                // Grey with alpha has its alpha in sample 1 and RGB with alpha in sample 3, the
                // last one in both cases.
                out[x * 4 + 3] = alpha ? p[samples - 1] : 255;
            }
        }
        boxInto(image.bitmap, top / factor, band.data(), static_cast<std::ptrdiff_t>(w * 4), w, rows, 4, straight, factor);
    }
    return std::optional<OCRImage>(std::move(image));
}

std::optional<OCRImage> decodeTIFF(std::string_view bytes, int factor) {
    TIFFSource source{bytes};
    const TIFFFile tiff = openTIFF(source);
    if (!tiff) return std::nullopt;
    // Any outer value is final, even one that holds no image.
    if (std::optional<std::optional<OCRImage>> rows = decodeTIFFRows(tiff.get(), factor)) return std::move(*rows);
    // Every other layout through the library's RGBA reader.
    char message[1024] = {};
    if (TIFFRGBAImageOK(tiff.get(), message) != 1) return std::nullopt;
    TIFFRGBAImage reader{};
    if (TIFFRGBAImageBegin(&reader, tiff.get(), 0, message) != 1) return std::nullopt;
    // Made only once the reader has begun, and declared after `tiff` so that the reader is ended
    // before the file is closed.
    const std::unique_ptr<TIFFRGBAImage, decltype(&TIFFRGBAImageEnd)> ending(&reader, &TIFFRGBAImageEnd);
    const std::int64_t width = reader.width;
    const std::int64_t height = reader.height;
    if (width <= 0 || height <= 0 || width * height > maxFramePixels) return std::nullopt;
    // Rows as the file stores them, the first row on top: the orientation
    // tag is the caller's to apply.
    reader.req_orientation = reader.orientation;
    OCRImage image;
    image.hasAlpha = reader.alpha != 0;
    image.bitmap.width = divideUp(width, factor);
    image.bitmap.height = divideUp(height, factor);
    image.bitmap.rgba.resize(static_cast<std::size_t>(image.bitmap.width * image.bitmap.height * 4));
    // The image is read in bands of whole output rows, each box-averaged
    // into the result, so that no full-size raster is ever held.
    const std::int64_t bandRows = std::max<std::int64_t>(1, tiffBandBytes / (width * 4) / factor) * factor;
    std::vector<std::uint32_t> band(static_cast<std::size_t>(width * std::min(bandRows, height)));
    for (std::int64_t top = 0; top < height; top += bandRows) {
        const std::int64_t rows = std::min(bandRows, height - top);
        // The reader starts each band at this source row; without it every band would repeat the
        // top of the image.
        reader.row_offset = static_cast<int>(top);
        reader.col_offset = 0;
        if (TIFFRGBAImageGet(&reader, band.data(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows)) != 1) {
            return std::nullopt;
        }
        // One word a pixel, red in the low byte and alpha (premultiplied)
        // in the high one: in memory R, G, B, A.
        boxInto(image.bitmap, top / factor, reinterpret_cast<const unsigned char*>(band.data()),
                static_cast<std::ptrdiff_t>(width * 4), width, rows, 4, false, factor);
    }
    return image;
}

// ---- WebP

struct DemuxCloser {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct AnimationCloser {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// Only a view: the input must outlive the demuxer or decoder that gets it.
WebPData webpData(std::string_view bytes) { return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}; }

std::optional<ImageHeader> webpHeader(std::string_view bytes) {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &features) != VP8_STATUS_OK) {
        return std::nullopt;
    }
    ImageHeader header{ImageFormat::webp, features.width, features.height, 1};
    const WebPData data = webpData(bytes);
    // Needed only for the Exif chunk. If the container cannot be parsed, the header is still
    // returned, with orientation 1.
    const std::unique_ptr<WebPDemuxer, DemuxCloser> demux(WebPDemux(&data));
    WebPChunkIterator chunk{};
    if (demux && WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) {
        // The chunk is read before its iterator is released on the next line.
        header.orientation = exifOrientation({reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size});
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    return header;
}

std::optional<OCRImage> decodeWebP(std::string_view bytes, int factor) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::nullopt;
    if (WebPGetFeatures(data, bytes.size(), &config.input) != VP8_STATUS_OK) return std::nullopt;
    const std::int64_t width = config.input.width;
    const std::int64_t height = config.input.height;
    if (width <= 0 || height <= 0 || width * height > maxFramePixels) return std::nullopt;
    OCRImage image;
    image.hasAlpha = config.input.has_alpha != 0;
    // The plain decoder refuses animated files, so these go through the animation decoder, which
    // has no scaling; the canvas is resampled afterwards.
    if (config.input.has_animation) {
        // The first frame on its canvas.
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
        // Premultiplied colour, as in the still path below.
        options.color_mode = MODE_rgbA;
        options.use_threads = 0;
        const WebPData whole = webpData(bytes);
        const std::unique_ptr<WebPAnimDecoder, AnimationCloser> decoder(WebPAnimDecoderNew(&whole, &options));
        WebPAnimInfo info{};
        if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) return std::nullopt;
        if (std::int64_t{info.canvas_width} * info.canvas_height > maxFramePixels) return std::nullopt;
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) return std::nullopt;
        image.bitmap.width = info.canvas_width;
        image.bitmap.height = info.canvas_height;
        // Copied because the canvas belongs to the decoder and goes away with it.
        image.bitmap.rgba.assign(canvas, canvas + static_cast<std::size_t>(image.bitmap.width * image.bitmap.height * 4));
        return subsampled(std::move(image), factor);
    }
    image.bitmap.width = factor > 1 ? divideUp(width, factor) : width;
    image.bitmap.height = factor > 1 ? divideUp(height, factor) : height;
    image.bitmap.rgba.resize(static_cast<std::size_t>(image.bitmap.width * image.bitmap.height * 4));
    // The library scales a still image while decoding, so only the reduced bitmap is ever
    // allocated here.
    if (factor > 1) {
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(image.bitmap.width);
        config.options.scaled_height = static_cast<int>(image.bitmap.height);
    }
    config.output.colorspace = MODE_rgbA;
    // The library writes directly into `image.bitmap.rgba`, which must not be resized between here
    // and the decoding. Freeing the output buffer afterwards leaves this memory alone, since it is
    // marked as external.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.bitmap.rgba.data();
    config.output.u.RGBA.stride = static_cast<int>(image.bitmap.width * 4);
    config.output.u.RGBA.size = image.bitmap.rgba.size();
    const VP8StatusCode status = WebPDecode(data, bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return std::nullopt;
    return image;
}

// ---- HEIF

struct HEIFContextCloser {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HEIFHandleCloser {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HEIFImageCloser {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
using HEIFContext = std::unique_ptr<heif_context, HEIFContextCloser>;
using HEIFHandle = std::unique_ptr<heif_image_handle, HEIFHandleCloser>;

// The largest side the library accepts; larger images are refused while
// the file is read, before any decoding.
constexpr int maxHEIFSide = 65'535;

// The handle is declared after its context so that it is released first. The context reads the
// input without a copy, so the bytes must outlive this pair.
struct HEIFPrimary {
    HEIFContext context;
    HEIFHandle handle;
};

std::optional<HEIFPrimary> openHEIF(std::string_view bytes) {
    HEIFPrimary heif{HEIFContext(heif_context_alloc()), nullptr};
    if (!heif.context) return std::nullopt;
    // Set before the file is read, so that it already applies during parsing.
    heif_context_set_maximum_image_size_limit(heif.context.get(), maxHEIFSide);
    // Tiles decode on the calling thread.
    heif_context_set_max_decoding_threads(heif.context.get(), 0);
    if (heif_context_read_from_memory_without_copy(heif.context.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok) {
        return std::nullopt;
    }
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(heif.context.get(), &handle).code != heif_error_Ok) return std::nullopt;
    heif.handle.reset(handle);
    return heif;
}

std::optional<ImageHeader> heifHeader(std::string_view bytes) {
    const std::optional<HEIFPrimary> heif = openHEIF(bytes);
    if (!heif) return std::nullopt;
    // The library applies rotation and mirroring itself and reports the size after them, so the
    // orientation is 1; passing on another value would turn the image twice.
    return ImageHeader{ImageFormat::heif, heif_image_handle_get_width(heif->handle.get()),
                       heif_image_handle_get_height(heif->handle.get()), 1};
}

std::optional<OCRImage> decodeHEIF(std::string_view bytes, int factor) {
    const std::optional<HEIFPrimary> heif = openHEIF(bytes);
    if (!heif) return std::nullopt;
    heif_image_handle* handle = heif->handle.get();
    // Multiplied in 64 bits and checked before decoding, so that an oversized image costs no
    // decoding. The decoded size is checked again below, as it need not match the declared one.
    const std::int64_t declared = std::int64_t{heif_image_handle_get_width(handle)} * heif_image_handle_get_height(handle);
    if (declared <= 0 || declared > maxFramePixels) return std::nullopt;
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr).code != heif_error_Ok) {
        return std::nullopt;
    }
    const std::unique_ptr<heif_image, HEIFImageCloser> owned(decoded);
    const std::int64_t width = heif_image_get_width(decoded, heif_channel_interleaved);
    const std::int64_t height = heif_image_get_height(decoded, heif_channel_interleaved);
    const int channels = alpha ? 4 : 3;
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    // The stride may include padding after each row but must at least hold the pixels that
    // `boxInto` reads.
    if (plane == nullptr || width <= 0 || height <= 0 || width * height > maxFramePixels || stride < width * channels) {
        return std::nullopt;
    }
    // Straight from the library's plane into the result: no second
    // full-size copy.
    OCRImage image;
    image.hasAlpha = alpha;
    image.bitmap.width = divideUp(width, factor);
    image.bitmap.height = divideUp(height, factor);
    image.bitmap.rgba.resize(static_cast<std::size_t>(image.bitmap.width * image.bitmap.height * 4));
    // The whole image is one piece here. Straight alpha becomes premultiplied, RGB gets alpha 255,
    // and at factor 1 each block is a single pixel.
    boxInto(image.bitmap, 0, plane, stride, width, height, channels,
            alpha && heif_image_handle_is_premultiplied_alpha(handle) == 0, factor);
    return image;
}

}  // namespace

std::uint32_t exifOrientation(std::string_view exif) {
    const std::string_view marker("Exif\0\0", 6);
    std::string data;
    // The parser expects the marker that a JPEG segment has, while the chunks of PNG and WebP
    // usually start right at the TIFF header; it is added where it is absent.
    if (!startsWith(exif, marker)) data.assign(marker);
    data.append(exif);
    // The parser takes the size as an unsigned int, so larger data is refused before the cast
    // could cut it.
    if (data.size() > std::numeric_limits<unsigned int>::max()) return 1;
    const std::unique_ptr<ExifData, decltype(&exif_data_unref)> parsed(exif_data_new(), &exif_data_unref);
    if (!parsed) return 1;
    // Read the entries as written: no repairs, no maker notes.
    exif_data_unset_option(parsed.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_option(parsed.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_set_option(parsed.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    exif_data_load_data(parsed.get(), reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<unsigned int>(data.size()));
    // The entry belongs to `parsed` and is only valid while that lives.
    ExifEntry* entry = exif_content_get_entry(parsed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry == nullptr || entry->data == nullptr || entry->components < 1) return 1;
    const ExifByteOrder order = exif_data_get_byte_order(parsed.get());
    // The standard type is a 16-bit value, but a 32-bit one is accepted too. The size is checked
    // against the type, so that a truncated entry is not read past its end.
    if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2) return sanitized(exif_get_short(entry->data, order));
    if (entry->format == EXIF_FORMAT_LONG && entry->size >= 4) return sanitized(exif_get_long(entry->data, order));
    return 1;
}

std::optional<ImageFormat> imageFormat(std::string_view bytes) {
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n")) return ImageFormat::png;
    if (startsWith(bytes, "\xff\xd8\xff")) return ImageFormat::jpeg;
    if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a")) return ImageFormat::gif;
    // The lengths are spelled out because these signatures contain a NUL, where a plain literal
    // would end. "+" in place of "*" marks BigTIFF.
    if (startsWith(bytes, std::string_view("II*\0", 4)) || startsWith(bytes, std::string_view("MM\0*", 4)) ||
        startsWith(bytes, std::string_view("II+\0", 4)) || startsWith(bytes, std::string_view("MM\0+", 4))) {
        return ImageFormat::tiff;
    }
    // RIFF is shared with other formats such as WAV, so the type at byte 8 decides. The size test
    // comes first because `substr` throws when it starts past the end.
    if (bytes.size() >= 12 && startsWith(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return ImageFormat::webp;
    // Other media files begin with "ftyp" too, so the library judges the brands and only a type it
    // can decode counts. The cap of 4096 also keeps the length within an int.
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp" &&
        heif_check_filetype(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            static_cast<int>(std::min<std::size_t>(bytes.size(), 4096))) == heif_filetype_yes_supported) {
        return ImageFormat::heif;
    }
    return std::nullopt;
}

std::optional<ImageHeader> readImageHeader(std::string_view bytes) {
    const std::optional<ImageFormat> format = imageFormat(bytes);
    if (!format) return std::nullopt;
    switch (*format) {
        case ImageFormat::png: {
            const std::optional<ImageSize> size = pngSize(bytes);
            if (!size) return std::nullopt;
            // The size and the orientation come from separate walks over the chunks; no pixel data
            // is decoded.
            return ImageHeader{ImageFormat::png, size->width, size->height, pngOrientation(bytes)};
        }
        case ImageFormat::jpeg: return jpegHeader(bytes);
        case ImageFormat::gif: return gifHeader(bytes);
        case ImageFormat::tiff: return tiffHeader(bytes);
        case ImageFormat::webp: return webpHeader(bytes);
        case ImageFormat::heif: return heifHeader(bytes);
    }
    return std::nullopt;
}

std::optional<OCRImage> decodeImage(std::string_view bytes, int factor) {
    // Keeps out 0, which would mean header only to `readJPEG` and a division by zero elsewhere.
    // The four values left are reductions that the JPEG library can do itself.
    if (factor != 1 && factor != 2 && factor != 4 && factor != 8) return std::nullopt;
    const std::optional<ImageFormat> format = imageFormat(bytes);
    if (!format) return std::nullopt;
    switch (*format) {
        case ImageFormat::png: {
            const std::optional<ImageSize> size = pngSize(bytes);
            // The full size has to fit the limit whatever the factor, because a PNG is decoded
            // whole before it is reduced.
            if (!size || size->width * size->height > maxFramePixels) return std::nullopt;
            std::optional<OCRImage> image = decodePNG(bytes);
            if (!image) return std::nullopt;
            return subsampled(std::move(*image), factor);
        }
        case ImageFormat::jpeg: return decodeJPEG(bytes, factor);
        case ImageFormat::gif: return decodeGIF(bytes, factor);
        case ImageFormat::tiff: return decodeTIFF(bytes, factor);
        case ImageFormat::webp: return decodeWebP(bytes, factor);
        case ImageFormat::heif: return decodeHEIF(bytes, factor);
    }
    return std::nullopt;
}

}  // namespace tarnu::pdftext
