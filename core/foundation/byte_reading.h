#pragma once
// Bounds-checked reads of fixed-width integers from a byte buffer, a prefix
// test, and the UTF-8 byte-order mark. File-header parsers read through these
// so that a short buffer answers "absent" instead of reading past its end.
//
// Offsets count from the first byte of the buffer passed in, also when that
// buffer is a slice of a larger one. Every function is pure.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace tarnu {

enum class IntegerByteOrder { little, big };

namespace UTF8BOM {
inline constexpr std::array<std::uint8_t, 3> bytes = {0xEF, 0xBB, 0xBF};
inline constexpr std::size_t count = 3;
}  // namespace UTF8BOM

using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, as a byte buffer (no copy).
inline ByteView asBytes(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The N = sizeof(T) bytes at `offset`, combined in `order`; absent when the
// offset is negative or fewer than N bytes follow it. A signed T is the
// two's-complement reading of the same bits.
template <std::integral T>
constexpr std::optional<T> readInteger(ByteView buffer, std::ptrdiff_t offset, IntegerByteOrder order) {
    constexpr std::size_t width = sizeof(T);
    if (offset < 0) return std::nullopt;
    const auto start = static_cast<std::size_t>(offset);
    if (start > buffer.size() || buffer.size() - start < width) return std::nullopt;
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t at = order == IntegerByteOrder::big ? start + i : start + width - 1 - i;
        // Shifting by 8 in a one-byte type is fine: U promotes to int first.
        value = static_cast<U>((static_cast<std::uint64_t>(value) << 8) | buffer[at]);
    }
    return static_cast<T>(value);
}

constexpr std::optional<std::uint16_t> readUInt16LE(ByteView b, std::ptrdiff_t at) {
    return readInteger<std::uint16_t>(b, at, IntegerByteOrder::little);
}
constexpr std::optional<std::uint32_t> readUInt32LE(ByteView b, std::ptrdiff_t at) {
    return readInteger<std::uint32_t>(b, at, IntegerByteOrder::little);
}
constexpr std::optional<std::uint64_t> readUInt64LE(ByteView b, std::ptrdiff_t at) {
    return readInteger<std::uint64_t>(b, at, IntegerByteOrder::little);
}
constexpr std::optional<std::uint16_t> readUInt16BE(ByteView b, std::ptrdiff_t at) {
    return readInteger<std::uint16_t>(b, at, IntegerByteOrder::big);
}
constexpr std::optional<std::uint32_t> readUInt32BE(ByteView b, std::ptrdiff_t at) {
    return readInteger<std::uint32_t>(b, at, IntegerByteOrder::big);
}
constexpr std::optional<std::uint64_t> readUInt64BE(ByteView b, std::ptrdiff_t at) {
    return readInteger<std::uint64_t>(b, at, IntegerByteOrder::big);
}

// True when `buffer` begins with exactly `prefix`; an empty prefix always does.
constexpr bool starts(ByteView buffer, ByteView prefix) {
    if (buffer.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (buffer[i] != prefix[i]) return false;
    return true;
}
inline bool starts(ByteView buffer, std::initializer_list<std::uint8_t> prefix) {
    return starts(buffer, ByteView(prefix.begin(), prefix.size()));
}

constexpr bool hasUTF8BOM(ByteView bytes) { return starts(bytes, ByteView(UTF8BOM::bytes)); }
inline bool hasUTF8BOM(std::string_view text) { return hasUTF8BOM(asBytes(text)); }

constexpr ByteView droppingUTF8BOM(ByteView bytes) {
    return hasUTF8BOM(bytes) ? bytes.subspan(UTF8BOM::count) : bytes;
}
inline std::string_view droppingUTF8BOM(std::string_view text) {
    return hasUTF8BOM(text) ? text.substr(UTF8BOM::count) : text;
}

// The scalars without their first one when it is U+FEFF; only one is dropped.
constexpr std::u32string_view droppingLeadingBOM(std::u32string_view scalars) {
    return !scalars.empty() && scalars.front() == U'\uFEFF' ? scalars.substr(1) : scalars;
}

}  // namespace tarnu
