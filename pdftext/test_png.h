/*
 * Builds a PNG as a plain concatenation: signature, ihdr, any further chunks, then iend. The chunk
 * function frames data of whatever type and content it is given, and the checksum always matches,
 * so a test can break one property and keep the rest well formed. The rgba function shows the full
 * sequence.
 */
#pragma once
// Test support: PNG files put together chunk by chunk, with zlib's CRC-32
// and deflate, so that any structure (valid or not) can be written.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnu::pdftext::testpng {

inline const std::string signature("\x89PNG\r\n\x1a\n", 8);

// Most significant byte first, as PNG stores its integers: 258 becomes 00 00 01 02.
inline std::string word(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// The length counts the data alone, while the CRC covers type and data. An empty chunk is thus 12
// bytes.
inline std::string chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return word(static_cast<std::uint32_t>(data.size())) + body + word(crc);
}

// Values are not checked. Colour 6 is RGBA and 2 is RGB; the two fixed zeros are the compression
// and filter methods.
inline std::string ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour, int interlace = 0) {
    return chunk("IHDR", word(width) + word(height) +
                             std::string{static_cast<char>(depth), static_cast<char>(colour), 0, 0,
                                         static_cast<char>(interlace)});
}

// The buffer starts at zlib's upper bound and is cut to the size that compress2 reports.
inline std::string deflate(const std::string& raw) {
    uLongf size = ::compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    ::compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6);
    out.resize(size);
    return out;
}

// The image data of an 8-bit RGBA image whose pixels are all `pixel`.
inline std::string rgbaData(std::uint32_t width, std::uint32_t height, std::uint32_t pixel = 0xff000080) {
    // The extra first byte is the row's filter type, 0 for none, so pixel x starts at 1 + 4x and a
    // row of width 2 has 9 bytes.
    std::string row(1 + std::size_t{width} * 4, '\0');
    for (std::size_t x = 0; x < width; ++x) {
        row[1 + x * 4] = static_cast<char>(pixel >> 24);
        row[2 + x * 4] = static_cast<char>(pixel >> 16);
        row[3 + x * 4] = static_cast<char>(pixel >> 8);
        row[4 + x * 4] = static_cast<char>(pixel);
    }
    std::string raw;
    raw.reserve(row.size() * height);
    for (std::uint32_t y = 0; y < height; ++y) raw += row;
    return deflate(raw);
}

inline std::string iend() { return chunk("IEND", ""); }

// A valid 8-bit RGBA PNG.
inline std::string rgba(std::uint32_t width, std::uint32_t height, std::uint32_t pixel = 0xff000080) {
    return signature + ihdr(width, height, 8, 6) + chunk("IDAT", rgbaData(width, height, pixel)) + iend();
}

}  // namespace tarnu::pdftext::testpng
