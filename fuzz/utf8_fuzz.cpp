// The UTF-8 test and repair that every read of project files goes through,
// against a plain byte-by-byte reading of the encoding: well-formed text is
// what the reference accepts, repair gives well-formed text and leaves
// well-formed text as it is, and the repair in place gives the same.
#include <cstdlib>
#include <string>

#include "core/base/unicode.h"
#include "fuzz/fuzz_input.h"

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool reference(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t scalar = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            scalar = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            scalar = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            scalar = b & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            scalar = (scalar << 6) | (c & 0x3F);
        }
        if ((length == 3 && scalar < 0x800) || (length == 4 && (scalar < 0x10000 || scalar > 0x10FFFF)) ||
            (scalar >= 0xD800 && scalar <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    const bool valid = unicode::isValidUtf8(t);
    if (valid != reference(t)) std::abort();
    const std::string repaired = unicode::repairUtf8(t);
    if (!reference(repaired) || (valid && repaired != t)) std::abort();
    std::string inPlace(t);
    unicode::repairUtf8InPlace(inPlace);
    if (inPlace != repaired) std::abort();
    return 0;
}
