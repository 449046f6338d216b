/*
 * Passes the UTF-8 test to the shared Unicode code and the rule-name test to the pack identity
 * code, so each rule has one definition.
 */
#include "packs/format/pack_text.h"

#include "core/findings/pack_identity.h"
#include "core/base/unicode.h"

namespace tarnu {

bool PackText::isValidUTF8(std::string_view bytes) { return unicode::isValidUtf8(bytes); }

bool PackText::isValidUTF8(std::span<const std::uint8_t> bytes) {
    return isValidUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool PackNames::isRule(std::string_view text) { return PackIdentity::isRuleName(text); }

}  // namespace tarnu
