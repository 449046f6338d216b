#pragma once
// Three small checks of the strings a known-bad package delta file holds:
// lower-case hexadecimal text, invisible or unassigned characters, and the
// scalar values of a text. Pure; each scans its string once.
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnu {

// Some byte is neither 0-9 nor a-f (upper-case A-F count as non-hex).
bool containsNonHexDigit(std::string_view text);
// Some scalar is a line or paragraph separator, a control, format,
// surrogate or private-use character, or unassigned.
bool containsHiddenScalar(std::string_view text);
// The Unicode scalar values of the text, in order.
std::vector<std::uint32_t> scalarValues(std::string_view text);

}  // namespace tarnu
