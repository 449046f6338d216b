#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding), strict when reading: the
// length is a multiple of four, padding only at the very end (at most two),
// no other character, no white space.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::Base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

std::optional<std::vector<std::uint8_t>> decode(std::string_view text);
// The same, with the bytes as a string.
std::optional<std::string> decodeToString(std::string_view text);

}  // namespace tarnu::Base64
