#pragma once
// Two small tests shared by the readers of pack text files: whether bytes
// are well-formed UTF-8, and whether a text is a pack rule name.
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnu {

namespace PackText {
// True when decoding the bytes as UTF-8 (ill-formed sequences replaced)
// gives the very same bytes back: no overlong forms, no surrogates, nothing
// cut short.
bool isValidUTF8(std::string_view bytes);
bool isValidUTF8(std::span<const std::uint8_t> bytes);
}  // namespace PackText

namespace PackNames {
// 1 to 40 bytes of "a"-"z", "0"-"9" and "-", not beginning or ending with
// "-" (the rule-name test of pack identities).
bool isRule(std::string_view text);
}  // namespace PackNames

}  // namespace tarnu
