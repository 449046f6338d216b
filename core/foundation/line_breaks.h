#pragma once
// The line breaks of settings and hook texts, in UTF-8: LF, VT, FF, CR (CR LF
// as one), NEL, LS and PS.
#include <cstddef>
#include <string_view>

namespace tarnu {

// The length in bytes of the line break at `at` (which must lie in `text`),
// or 0 when none starts there.
inline std::size_t lineBreakLength(std::string_view text, std::size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '\n' || c == '\v' || c == '\f') return 1;
    if (c == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return 2;
    if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9))
        return 3;
    return 0;
}

}  // namespace tarnu
