/*
 * A test builds a Picture with filled, changes single pixels through at, and passes it to one
 * encoder function, which returns the finished file as bytes in a std::string. The encoders drive
 * their libraries through memory buffers or write callbacks, so no file is opened on disk, and
 * they release the library's objects before returning. Orientation is recorded as a tag and the
 * pixels stay as given; 0 means no tag. PNG, JPEG and WebP take the tag from exif, while TIFF sets
 * its own field. Lossy JPEG and HEIF return close colours rather than equal ones.
 */
#pragma once
// Test support: small image files in every format the recognition worker
// reads, written with each format's own library from a straight (not
// premultiplied) RGBA picture, with an orientation tag where the format
// carries one.
#include <cstdint>
#include <cstdio>  // before the JPEG library's header, which needs FILE
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "pdftext/test_png.h"

namespace tarnu::pdftext::testimages {

// Straight RGBA, rows from the top.
struct Picture {
    int width = 0;
    int height = 0;
    // The encoders read width * height * 4 bytes from here without checking, so a change of size
    // must resize this too.
    std::vector<unsigned char> rgba;

    // Points at the red byte of a pixel, with green, blue and alpha after it. In a picture 3 wide,
    // (1, 2) is at (2 * 3 + 1) * 4 = 28. The coordinates are not checked, and resizing rgba
    // invalidates the pointer.
    unsigned char* at(int x, int y) { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

// The pixel is written as 0xRRGGBBAA, so 0xff000080 is red with alpha 128.
inline Picture filled(int width, int height, std::uint32_t pixel) {
    Picture p{width, height, {}};
    p.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
        p.rgba[i] = static_cast<unsigned char>(pixel >> 24);
        p.rgba[i + 1] = static_cast<unsigned char>(pixel >> 16);
        p.rgba[i + 2] = static_cast<unsigned char>(pixel >> 8);
        p.rgba[i + 3] = static_cast<unsigned char>(pixel);
    }
    return p;
}

// The EXIF data of one orientation tag, in either byte order, with the
// "Exif\0\0" header or without it.
inline std::string exif(std::uint16_t orientation, bool bigEndian = false, bool header = true) {
    // Gives 0x0112 as the bytes 01 12 in big-endian order and 12 01 in little-endian order.
    auto u16 = [&](std::uint16_t v) {
        return bigEndian ? std::string{static_cast<char>(v >> 8), static_cast<char>(v)}
                         : std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
    };
    // The two halves have to change places as well as the bytes within them: 8 becomes 00 00 00 08
    // or 08 00 00 00.
    auto u32 = [&](std::uint32_t v) { return bigEndian ? u16(static_cast<std::uint16_t>(v >> 16)) + u16(static_cast<std::uint16_t>(v))
                                                       : u16(static_cast<std::uint16_t>(v)) + u16(static_cast<std::uint16_t>(v >> 16)); };
    std::string tiff = bigEndian ? std::string("MM") : std::string("II");
    // 42 marks TIFF data, and 8 is the offset of the first directory, which follows this 8-byte
    // header directly. Offsets count from the byte-order mark, so the optional "Exif" prefix does
    // not shift them.
    tiff += u16(42) + u32(8);
    tiff += u16(1);                                                         // one entry
    // An entry is 12 bytes: tag, type, count and a 4-byte value field. A SHORT sits at the start
    // of that field in both byte orders, so the zero padding comes after it.
    tiff += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0);      // Orientation, SHORT
    tiff += u32(0);                                                         // no next directory
    // The length 6 is given because the literal holds null bytes; without it the string would end
    // after "Exif". The result is 26 bytes, or 32 with the header.
    return header ? std::string("Exif\0\0", 6) + tiff : tiff;
}

inline std::string png(const Picture& p, bool alpha, int orientation = 0) {
    std::string raw;
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < p.height; ++y) {
        // Each PNG row starts with a filter byte, and 0 means the row is stored unfiltered. A row
        // of two RGB pixels is therefore 7 bytes.
        raw += '\0';
        for (int x = 0; x < p.width; ++x) {
            // With three channels this copies the first three of the pixel's four bytes, which
            // drops alpha without blending it.
            raw.append(reinterpret_cast<const char*>(p.rgba.data() + (static_cast<std::size_t>(y) * p.width + x) * 4),
                       static_cast<std::size_t>(channels));
        }
    }
    std::string out = testpng::signature + testpng::ihdr(static_cast<std::uint32_t>(p.width),
                                                         static_cast<std::uint32_t>(p.height), 8, alpha ? 6 : 2);
    // The eXIf chunk holds the TIFF data itself, so the "Exif" header is left off. It goes between
    // IHDR and IDAT.
    if (orientation != 0) out += testpng::chunk("eXIf", exif(static_cast<std::uint16_t>(orientation), true, false));
    return out + testpng::chunk("IDAT", testpng::deflate(raw)) + testpng::iend();
}

// Baseline JPEG of the colour channels (alpha dropped), quality 95.
inline std::string jpeg(const Picture& p, int orientation = 0, bool bigEndianExif = false, bool gray = false,
                        bool progressive = false) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler must be in place before the compressor is created, because creation can
    // already report errors. The standard handler ends the process on a fatal error.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The library allocates the buffer and may replace it as the output grows, so buffer and size
    // are final only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(p.width);
    info.image_height = static_cast<JDIMENSION>(p.height);
    info.input_components = gray ? 1 : 3;
    info.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. Quality and progression come
    // afterwards because this call would overwrite them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // An APP1 marker has to be written after compression starts and before the first scanline.
    if (orientation != 0) {
        const std::string data = exif(static_cast<std::uint16_t>(orientation), bigEndianExif);
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(data.data()),
                          static_cast<unsigned>(data.size()));
    }
    // Sized for three channels; a gray row uses just the first width bytes.
    std::vector<unsigned char> row(static_cast<std::size_t>(p.width) * 3);
    // jpeg_write_scanlines advances next_scanline, which both selects the source row and ends the
    // loop.
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < p.width; ++x) {
            const unsigned char* s = p.rgba.data() + (static_cast<std::size_t>(y) * p.width + x) * 4;
            if (gray) {
                // Gray is the red channel alone, not a weighted mix: (200, 10, 10) becomes 200.
                row[static_cast<std::size_t>(x)] = s[0];
            } else {
                std::memcpy(row.data() + x * 3, s, 3);
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    // Destroying the compressor leaves the memory destination's buffer to the caller, so it is
    // copied into the string and then freed here.
    std::free(buffer);
    return out;
}

// A GIF whose palette is the picture's distinct colours (at most 255);
// pixels with alpha 0 use a transparent index. `left`/`top` place a first
// frame of the picture's size on a screen of `screenWidth` × `screenHeight`
// (0: the picture's size). `frames` − 1 more frames of palette colour 254
// follow the first.
inline std::string gif(const Picture& p, bool interlace = false, int screenWidth = 0, int screenHeight = 0, int left = 0,
                       int top = 0, int frames = 1) {
    std::vector<std::uint32_t> colours;
    std::vector<GifPixelType> indices;
    bool transparent = false;
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
        // Only alpha 0 counts as transparent; a pixel with alpha 1 to 254 is stored as an opaque
        // colour. Index 255 is kept for transparency, hence the limit of 255 colours.
        if (p.rgba[i + 3] == 0) {
            transparent = true;
            indices.push_back(255);
            continue;
        }
        const std::uint32_t c = (std::uint32_t{p.rgba[i]} << 16) | (std::uint32_t{p.rgba[i + 1]} << 8) | p.rgba[i + 2];
        // Colours are numbered in order of first appearance, so red, blue, red gives the indices
        // 0, 1, 0.
        std::size_t k = 0;
        while (k < colours.size() && colours[k] != c) ++k;
        if (k == colours.size()) colours.push_back(c);
        indices.push_back(static_cast<GifPixelType>(k));
    }
    // Unused entries stay black. Entry 254, which later frames use, is therefore black unless the
    // picture has 255 distinct colours.
    std::vector<GifColorType> palette(256);
    for (std::size_t k = 0; k < colours.size(); ++k) {
        palette[k] = {static_cast<GifByteType>(colours[k] >> 16), static_cast<GifByteType>(colours[k] >> 8),
                      static_cast<GifByteType>(colours[k])};
    }
    std::string out;
    int error = 0;
    // The library hands each piece of output to this callback, which finds the string through
    // UserData. Returning n reports the whole piece as written.
    GifFileType* file = EGifOpen(&out, [](GifFileType* g, const GifByteType* data, int n) {
        static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        return n;
    }, &error);
    ColorMapObject* map = GifMakeMapObject(256, palette.data());
    // Extensions such as the transparency block need GIF89, and the version must be chosen before
    // the screen descriptor writes the file header.
    EGifSetGifVersion(file, true);
    EGifPutScreenDesc(file, screenWidth ? screenWidth : p.width, screenHeight ? screenHeight : p.height, 8, 0, map);
    // A graphics control block applies to the image that follows it, so it precedes the first
    // descriptor and the later frames have no transparent index.
    if (transparent) {
        GraphicsControlBlock control{};
        control.TransparentColor = 255;
        GifByteType block[4];
        EGifGCBToExtension(&control, block);
        EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, block);
    }
    auto row = [&](int y) { return indices.data() + static_cast<std::size_t>(y) * p.width; };
    EGifPutImageDesc(file, left, top, p.width, p.height, interlace, nullptr);
    if (interlace) {
        // The library writes lines in the order they arrive, so the four interlace passes are made
        // here. For 8 rows the order is 0, 4, 2, 6, 1, 3, 5, 7.
        for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
            for (int y = start; y < p.height; y += step) EGifPutLine(file, row(y), p.width);
        }
    } else {
        for (int y = 0; y < p.height; ++y) EGifPutLine(file, row(y), p.width);
    }
    // Later frames: the last colour of the palette everywhere.
    std::vector<GifPixelType> last(static_cast<std::size_t>(p.width), 254);
    // Later frames share the first one's position and size but are not interlaced, whatever the
    // flag says.
    for (int f = 1; f < frames; ++f) {
        EGifPutImageDesc(file, left, top, p.width, p.height, false, nullptr);
        for (int y = 0; y < p.height; ++y) EGifPutLine(file, last.data(), p.width);
    }
    EGifCloseFile(file, &error);
    GifFreeMapObject(map);
    return out;
}

// A TIFF in memory: straight RGBA (unassociated alpha) or RGB, 8 or 16
// bits a sample, one strip, deflate-compressed, with the orientation tag
// when given.
struct MemoryFile {
    std::string bytes;
    // One position serves reads, writes and seeks.
    std::uint64_t at = 0;
};

inline std::string tiff(const Picture& p, bool alpha, int orientation = 0, int bits = 8) {
    // The callbacks receive the address of this local, so it must live until TIFFClose.
    MemoryFile file;
    TIFF* t = TIFFClientOpen(
        "test", "w", &file,
        [](thandle_t h, void* buf, tmsize_t n) -> tmsize_t {
            auto* f = static_cast<MemoryFile*>(h);
            // Limits a read to what is left: with 100 bytes and position 90, a request for 20
            // gives 10, and at the end it gives 0.
            const std::size_t take = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f->bytes.size() - std::min<std::uint64_t>(f->at, f->bytes.size()));
            std::memcpy(buf, f->bytes.data() + f->at, take);
            f->at += take;
            return static_cast<tmsize_t>(take);
        },
        [](thandle_t h, void* buf, tmsize_t n) -> tmsize_t {
            auto* f = static_cast<MemoryFile*>(h);
            // Grows the file only when the write passes its end, so the library can seek back and
            // patch earlier bytes without cutting off what follows.
            if (f->bytes.size() < f->at + static_cast<std::uint64_t>(n)) f->bytes.resize(f->at + static_cast<std::uint64_t>(n));
            std::memcpy(f->bytes.data() + f->at, buf, static_cast<std::size_t>(n));
            f->at += static_cast<std::uint64_t>(n);
            return n;
        },
        [](thandle_t h, toff_t off, int whence) -> toff_t {
            auto* f = static_cast<MemoryFile*>(h);
            // The offset is unsigned, but a negative one wraps round in the sum: SEEK_CUR with -4
            // still lands four bytes back.
            f->at = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->at : f->bytes.size()) + off;
            return f->at;
        },
        [](thandle_t) { return 0; }, [](thandle_t h) -> toff_t { return static_cast<MemoryFile*>(h)->bytes.size(); },
        [](thandle_t, void**, toff_t*) { return 0; }, [](thandle_t, void*, toff_t) {});
    const int channels = alpha ? 4 : 3;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(p.height));
    if (alpha) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (orientation != 0) TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(orientation));
    const int bytes = bits / 8;
    std::vector<unsigned char> row(static_cast<std::size_t>(p.width) * channels * bytes);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // At 16 bits 0x80 becomes 0x8080 and 0xff becomes 0xffff, so full scale stays full
                // scale.
                const unsigned char v = p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4 + c];
                // 16 bits: the byte repeated, in the machine's order as the library writes it.
                for (int b = 0; b < bytes; ++b) row[(static_cast<std::size_t>(x) * channels + c) * bytes + b] = v;
            }
        }
        TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    // Closing flushes the pending data and the directory through the callbacks, so the bytes are
    // complete only after this call.
    TIFFClose(t);
    return file.bytes;
}

// A lossless WebP, with an EXIF chunk when an orientation is given.
inline std::string webp(const Picture& p, bool alpha, int orientation = 0) {
    std::uint8_t* encoded = nullptr;
    std::size_t size = 0;
    if (alpha) {
        size = WebPEncodeLosslessRGBA(p.rgba.data(), p.width, p.height, p.width * 4, &encoded);
    } else {
        std::vector<unsigned char> rgb;
        // Packs the pixels to three bytes each, which is why the stride below is width * 3.
        for (std::size_t i = 0; i < p.rgba.size(); i += 4) rgb.insert(rgb.end(), p.rgba.begin() + static_cast<std::ptrdiff_t>(i), p.rgba.begin() + static_cast<std::ptrdiff_t>(i) + 3);
        size = WebPEncodeLosslessRGB(rgb.data(), p.width, p.height, p.width * 3, &encoded);
    }
    std::string out(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
    if (orientation == 0) return out;
    const WebPData image{reinterpret_cast<const std::uint8_t*>(out.data()), out.size()};
    WebPMux* mux = WebPMuxCreate(&image, 1);
    // The WebP chunk gets little-endian data without the "Exif" header, unlike the JPEG marker,
    // which has the header.
    const std::string data = exif(static_cast<std::uint16_t>(orientation), false, false);
    const WebPData chunk{reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
    // The last argument makes the mux keep its own copy of the chunk data.
    WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
    WebPData assembled{};
    WebPMuxAssemble(mux, &assembled);
    std::string withExif(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return withExif;
}

// A lossless animated WebP of the pictures (all of one size), 100 ms each.
inline std::string animatedWebP(const std::vector<Picture>& frames) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    // The first picture sets the canvas size, so the list must not be empty.
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(frames[0].width, frames[0].height, &options);
    int timestamp = 0;
    for (const Picture& p : frames) {
        WebPConfig config;
        WebPConfigInit(&config);
        config.lossless = 1;
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = p.width;
        picture.height = p.height;
        // The import allocates pixel storage from the width and height set above; WebPPictureFree
        // releases it in each round.
        WebPPictureImportRGBA(&picture, p.rgba.data(), p.width * 4);
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    // A frame's length is the gap to the next timestamp, so a closing null frame is needed to time
    // the last one. Three pictures start at 0, 100 and 200, and this call ends them at 300.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData assembled{};
    WebPAnimEncoderAssemble(encoder, &assembled);
    std::string out(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    WebPAnimEncoderDelete(encoder);
    return out;
}

// A HEIF (HEVC) image at high quality; empty when this machine has no
// encoder.
inline std::string heif(const Picture& p, bool alpha) {
    // Callers must treat an empty string as "cannot be tested here", not as an image.
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return {};
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_image* image = nullptr;
    heif_image_create(p.width, p.height, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                      &image);
    heif_image_add_plane(image, heif_channel_interleaved, p.width, p.height, 8);
    // The library chooses the stride, which may exceed width * channels, so rows are placed by it.
    // With a stride of 16, RGB pixel (1, 2) starts at 2 * 16 + 3 = 35.
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride + x * channels,
                        p.rgba.data() + (static_cast<std::size_t>(y) * p.width + x) * 4, static_cast<std::size_t>(channels));
        }
    }
    heif_context_encode_image(context, image, encoder, nullptr, nullptr);
    std::string out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // Appends each piece to the string passed as the last argument of heif_context_write.
    writer.write = [](heif_context*, const void* data, size_t size, void* user) {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    heif_context_write(context, &writer, &out);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

}  // namespace tarnu::pdftext::testimages
