#pragma once
// Lowercase hexadecimal text of bytes: two digits a byte, high nibble first.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnu::HexText {

std::string lowercase(std::span<const std::uint8_t> bytes);
std::string lowercase(std::string_view bytes);

}  // namespace tarnu::HexText
