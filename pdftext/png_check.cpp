/*
 * Checks the structure of a PNG held in memory and returns its header or a single failure, without
 * decompressing the pixels. One pass goes from the signature to IEND; each chunk has its framing
 * and CRC checked before its contents, and a few flags remember what has been seen to enforce the
 * order of chunks. Broken structure is reported where it is met, while animation, bit depth and
 * picture dimensions are judged only at IEND. A file that is both broken and too wide therefore
 * counts as broken.
 */
#include "pdftext/png_check.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace tarnu::pdftext {
namespace {

constexpr std::array<unsigned char, 8> signature{137, 80, 78, 71, 13, 10, 26, 10};

// Reads four bytes, high byte first. It checks no bounds, so callers must have made sure that at +
// 4 lies within the bytes.
std::uint32_t wordAt(std::string_view bytes, std::size_t at) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(bytes[at + i]);
    return n;
}

bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// The bit depths a colour type allows; false for an invalid colour type.
bool depthAllowed(unsigned colourType, unsigned depth) {
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default: return false;
    }
}

std::uint32_t crcOf(const unsigned char* data, std::size_t size) {
    // zlib takes the length as a uInt; a chunk is below 2^31 bytes.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // The length is cut into pieces of at most 2^30 bytes so that the cast to uInt cannot lose
    // bits; the CRC carries over from piece to piece.
    while (size > 0) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = ::crc32(crc, data, piece);
        data += piece;
        size -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace

PNGCheck validatePNG(std::string_view bytes) {
    using F = PreviewPNGFailure;
    if (bytes.size() > static_cast<std::size_t>(PreviewPNGProtocol::maximumInputBytes)) return F::tooLarge;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < signature.size() || !std::equal(signature.begin(), signature.end(), data)) {
        if (bytes.empty()) return F::unsupported;
        // Fewer than eight bytes that match the start of the signature count as a PNG cut short,
        // not as another format: 89 50 4E gives decodeFailed, the start of a JPEG gives
        // unsupported.
        if (bytes.size() < signature.size() && std::equal(data, data + bytes.size(), signature.begin()))
            return F::decodeFailed;
        return F::unsupported;
    }

    bool expectingHeader = true;
    bool dataSeen = false;
    bool dataEnded = false;
    bool transparencySeen = false;
    bool paletteSeen = false;
    std::uint32_t paletteEntries = 0;
    bool animated = false;
    PNGHeader header;

    std::size_t c = signature.size();
    while (c < bytes.size()) {
        const std::size_t left = bytes.size() - c;
        // Twelve bytes are the least a chunk takes: length, type and CRC at four each, with no
        // data. This also keeps the subtraction in the length check below from wrapping.
        if (left < 12) return F::decodeFailed;
        const std::uint32_t length = wordAt(bytes, c);
        if (length >= (1u << 31) || length > left - 12) return F::decodeFailed;
        const unsigned char* type = data + c + 4;
        for (int i = 0; i < 4; ++i)
            if (!isLetter(type[i])) return F::decodeFailed;
        if (!isUpper(type[2])) return F::decodeFailed;
        // The CRC covers the type and the data but not the length field, so it starts at the type;
        // the stored value follows the data.
        if (crcOf(type, 4 + std::size_t{length}) != wordAt(bytes, c + 8 + length)) return F::decodeFailed;
        const std::string_view name(reinterpret_cast<const char*>(type), 4);
        const unsigned char* body = type + 4;
        if (expectingHeader && name != "IHDR") return F::decodeFailed;
        // Any other chunk closes the run of IDAT chunks, so IDAT, tEXt, IDAT fails at the second
        // IDAT.
        if (dataSeen && name != "IDAT") dataEnded = true;

        if (name == "IHDR") {
            if (!expectingHeader || c != signature.size() || length != 13) return F::decodeFailed;
            const std::uint32_t width = wordAt(bytes, c + 8);
            const std::uint32_t height = wordAt(bytes, c + 12);
            const unsigned depth = body[8];
            const unsigned colour = body[9];
            if (width < 1 || width >= (1u << 31) || height < 1 || height >= (1u << 31)) return F::decodeFailed;
            if (!depthAllowed(colour, depth)) return F::decodeFailed;
            if (body[10] != 0 || body[11] != 0 || body[12] > 1) return F::decodeFailed;
            header = {width, height, static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(depth),
                      body[12] == 1};
            expectingHeader = false;
        } else if (name == "PLTE") {
            if (dataSeen || transparencySeen || paletteSeen) return F::decodeFailed;
            if (header.colourType == 0 || header.colourType == 4) return F::decodeFailed;
            if (length < 3 || length > 768 || length % 3 != 0) return F::decodeFailed;
            paletteEntries = length / 3;
            paletteSeen = true;
            // A palette may not hold more entries than the bit depth can index: at depth 2 that is
            // four.
            if (header.colourType == 3 && paletteEntries > (1u << header.bitDepth)) return F::decodeFailed;
        } else if (name == "tRNS") {
            if (dataSeen || transparencySeen) return F::decodeFailed;
            switch (header.colourType) {
            case 3:
                // With a palette, tRNS holds one byte per entry and may be shorter than the
                // palette but not longer, so PLTE has to come first.
                if (!paletteSeen || length > paletteEntries) return F::decodeFailed;
                break;
            case 2:
                if (length != 6) return F::decodeFailed;
                break;
            case 0:
                if (length != 2) return F::decodeFailed;
                break;
            default: return F::decodeFailed;
            }
            transparencySeen = true;
        } else if (name == "IDAT") {
            if (dataEnded) return F::decodeFailed;
            if (header.colourType == 3 && !paletteSeen) return F::decodeFailed;
            dataSeen = true;
        } else if (name == "IEND") {
            // IEND must be empty and end exactly at the last byte; a single byte after it fails.
            if (!dataSeen || length != 0 || c + 12 != bytes.size()) return F::decodeFailed;
            if (animated || header.bitDepth != 8) return F::unsupported;
            // Each side is checked and then the product, widened to 64 bits so that it cannot
            // wrap.
            if (header.width > PreviewPNGProtocol::maximumInputSide ||
                header.height > PreviewPNGProtocol::maximumInputSide ||
                std::uint64_t{header.width} * header.height >
                    static_cast<std::uint64_t>(PreviewPNGProtocol::maximumInputPixels))
                return F::tooLarge;
            return header;
        } else if (name == "acTL" || name == "fcTL" || name == "fdAT") {
            // Only noted here, so that damage later in the file is still reported as decodeFailed.
            animated = true;
        } else if (isUpper(type[0])) {
            // A capital first letter marks a chunk that a reader must understand, so an unknown
            // one is refused; unknown chunks in lower case are passed over.
            return F::decodeFailed;
        }
        c += 12 + std::size_t{length};
    }
    return F::decodeFailed;
}

}  // namespace tarnu::pdftext
