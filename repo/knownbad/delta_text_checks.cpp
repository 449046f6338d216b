/*
 * Tests and decodes the strings of a delta: the hex test goes byte by byte, the other two step
 * through the text with unicode::decodeAt.
 */
#include "repo/knownbad/delta_text_checks.h"

#include "core/base/unicode.h"

namespace tarnu {

// An empty text gives false, so a caller that needs digits must check the length itself.
bool containsNonHexDigit(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return true;
    return false;
}

bool containsHiddenScalar(std::string_view text) {
    using G = unicode::GeneralCategory;
    for (std::size_t at = 0; at < text.size();) {
        const unicode::DecodedScalar decoded = unicode::decodeAt(text, at);
        // The step is the decoded length, so a scalar of several bytes is classified once.
        at += decoded.length;
        switch (unicode::generalCategory(decoded.scalar)) {
            case G::Zl: case G::Zp: case G::Cc: case G::Cf: case G::Cs: case G::Co: case G::Cn:
                return true;
            default:
                break;
        }
    }
    return false;
}

std::vector<std::uint32_t> scalarValues(std::string_view text) {
    std::vector<std::uint32_t> values;
    for (std::size_t at = 0; at < text.size();) {
        const unicode::DecodedScalar decoded = unicode::decodeAt(text, at);
        at += decoded.length;
        values.push_back(static_cast<std::uint32_t>(decoded.scalar));
    }
    return values;
}

}  // namespace tarnu
