/*
 * Writes bytes as hexadecimal text; both public overloads pass through one template.
 */
#include "core/foundation/hex_text.h"

namespace tarnu::HexText {

namespace {

template <typename Byte>
std::string encode(const Byte* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(size * 2, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Where char is signed, a byte such as 0xF0 would otherwise be negative and index outside
        // the digit table.
        const auto b = static_cast<unsigned char>(data[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 0x0F];
    }
    return out;
}

}  // namespace

std::string lowercase(std::span<const std::uint8_t> bytes) { return encode(bytes.data(), bytes.size()); }

std::string lowercase(std::string_view bytes) { return encode(bytes.data(), bytes.size()); }

}  // namespace tarnu::HexText
