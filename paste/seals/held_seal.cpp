#include "paste/seals/held_seal.h"

#include <span>

#include "core/foundation/hex_text.h"
#include "ledger/key_labels.h"
#include "ledger/keyed_hash.h"

namespace tarnu::PasteHeldSeal {
namespace {

std::string_view trimmed(std::string_view paste) {
    // The last character goes while its last scalar is CR or LF; CR and LF
    // are characters of their own except the pair CR LF, so this is the same
    // as dropping every trailing CR and LF byte.
    while (!paste.empty() && (paste.back() == '\r' || paste.back() == '\n')) paste.remove_suffix(1);
    return paste;
}

std::string keyed(std::span<const std::uint8_t> key, std::string_view label, std::string_view data) {
    std::string message(label);
    message.push_back('\0');
    message.append(data);
    const auto tag = KeyedHash::hmacSha256(key, message);
    return HexText::lowercase(std::span<const std::uint8_t>(tag.data(), 16));
}

}  // namespace

std::string_view purpose() { return KeyLabels::pasteHeldPurpose; }

std::string ref(std::string_view paste, const SymmetricKey& key) {
    return keyed(key.bytes(), KeyLabels::heldRefLabel, trimmed(paste));
}

std::string digest(std::string_view paste, const SymmetricKey& key) {
    return keyed(key.bytes(), KeyLabels::heldDigestLabel, trimmed(paste));
}

std::string proof(std::string_view digest, std::int64_t at) {
    return keyed(KeyedHash::asBytes(digest), KeyLabels::heldRanLabel, std::to_string(at));
}

std::string clearedProof(std::string_view digest, std::int64_t at) {
    return keyed(KeyedHash::asBytes(digest), KeyLabels::heldClearedLabel, std::to_string(at));
}

bool isKeyedHex(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace tarnu::PasteHeldSeal
