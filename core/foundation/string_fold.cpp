/*
 * Folds UTF-8 text through optional passes in a fixed order: repair, width, diacritics, case and
 * then composition. Each pass hands UTF-8 to the next and works on decoded scalars where it
 * replaces or drops characters. Width goes before the others so that letters and marks it yields
 * are still seen by them.
 */
#include "core/foundation/string_fold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/base/unicode.h"

namespace tarnu::StringFold {

namespace {

const icu::Normalizer2& nfkc() {
    static const icu::Normalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
        if (U_FAILURE(status) || n == nullptr) std::abort();
        return n;
    }();
    return *instance;
}

// Replaces every scalar whose compatibility decomposition is of the wide or
// narrow type with that decomposition.
std::u32string foldWidth(std::u32string_view scalars) {
    std::u32string out;
    out.reserve(scalars.size());
    for (const char32_t c : scalars) {
        // Only the wide and narrow types count: U+FF21 becomes U+0041, while U+2460, a circle
        // type, passes through unchanged.
        const auto type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_DECOMPOSITION_TYPE);
        icu::UnicodeString mapping;
        if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkc().getDecomposition(static_cast<UChar32>(c), mapping)) {
            for (int32_t i = 0; i < mapping.length();) {
                const UChar32 m = mapping.char32At(i);
                out.push_back(static_cast<char32_t>(m));
                // The mapping is UTF-16, so a scalar above U+FFFF takes two units and the index
                // must step over both.
                i += U16_LENGTH(m);
            }
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

bool isFoldedDiacritic(char32_t c) {
    // Both tests are needed. The blocks also hold enclosing marks such as U+20DD, which stay, and
    // the kana voicing mark U+3099 is nonspacing but outside them, so it stays too.
    const bool inBlock = (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
                         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
                         (c >= 0xFE20 && c <= 0xFE2F);
    return inBlock && unicode::generalCategory(c) == unicode::GeneralCategory::Mn;
}

std::string fold(std::string_view text, Options options) {
    std::string current = unicode::repairUtf8(text);
    if (options.widthInsensitive) current = unicode::utf8(foldWidth(unicode::scalars(current)));
    if (options.diacriticInsensitive) {
        const std::u32string decomposed = unicode::scalars(unicode::nfd(current));
        std::u32string kept;
        kept.reserve(decomposed.size());
        for (const char32_t c : decomposed)
            if (!isFoldedDiacritic(c)) kept.push_back(c);
        current = unicode::utf8(kept);
    }
    if (options.caseInsensitive) current = unicode::caseFold(current);
    // Puts together what the decomposition split but the filter kept: U+30AB U+3099 becomes
    // U+30AC.
    if (options.diacriticInsensitive) current = unicode::nfc(current);
    return current;
}

}  // namespace tarnu::StringFold
