#pragma once
// What every fuzz target shares: the input as text, and a first byte that
// picks a variant (a file name, a mode) with the rest as the input proper.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnu::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The first byte and the rest; 0 and the whole input when it is empty.
struct Split {
    std::uint8_t pick = 0;
    std::string_view rest;
};
inline Split split(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    return {data[0], text(data + 1, size - 1)};
}

}  // namespace tarnu::fuzz
