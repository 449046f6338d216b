/*
 * Walks the decoded scalars once for tag characters and zero-width runs, and leaves a text that
 * passes both checks to SafeText::isDeceptive.
 */
#include "rules/text/hidden_text.h"

#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"

namespace tarnu::HiddenText {
namespace {

bool isZeroWidth(char32_t c) {
    return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF;
}

}  // namespace

bool detects(std::string_view text) {
    int run = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto [scalar, length] = unicode::decodeAt(text, at);
        at += length;
        if (scalar >= 0xE0000 && scalar <= 0xE007F) return true;
        if (isZeroWidth(scalar)) {
            if (++run > 2) return true;
        } else {
            // Any other scalar ends the run, so two joiners, a letter and two more joiners pass.
            run = 0;
        }
    }
    return SafeText::isDeceptive(text);
}

}  // namespace tarnu::HiddenText
