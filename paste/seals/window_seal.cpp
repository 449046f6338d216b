/*
 * Mints and checks the tokens that approve a paste's (concept, host) pairs in one shell. `mint`
 * signs the message of each pair and writes the tag as hex; `covers` splits each token, recomputes
 * the tag from the same message and key, and collects the pairs that verify. Nothing is stored
 * between calls: the tokens carry all the state, and a malformed one is skipped rather than
 * reported.
 */
#include "paste/seals/window_seal.h"

#include <array>
#include <set>

#include "core/foundation/hex_text.h"
#include "ledger/key_labels.h"
#include "ledger/window_message.h"
#include "ledger/keyed_hash.h"

namespace tarnu::PasteWindowSeal {
namespace {

// Accepts both cases, so a tag in capitals still decodes, although `mint` writes lowercase.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<KeyedHash::Tag> decodeTag(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    KeyedHash::Tag tag{};
    for (std::size_t i = 0; i < tag.size(); ++i) {
        const int hi = hexValue(text[2 * i]);
        const int lo = hexValue(text[2 * i + 1]);
        // Checked before the digits are combined, because a -1 would corrupt the byte. "0a" gives
        // 0 << 4 | 10 = 10.
        if (hi < 0 || lo < 0) return std::nullopt;
        tag[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return tag;
}

// The three fields of a token split at every "@", or absent for any other count.
std::optional<std::array<std::string_view, 3>> fields(std::string_view token) {
    std::array<std::string_view, 3> out;
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = token.find('@', start);
        // Stops a fourth field before it is written past the array. "a@b@c@" has four fields, the
        // last one empty, and is refused; an empty token has one.
        if (count == 3) return std::nullopt;
        out[count++] = token.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    if (count != 3) return std::nullopt;
    return out;
}

}  // namespace

std::string_view purpose() { return KeyLabels::pasteWindowPurpose; }

std::string message(const Pair& pair, std::int32_t shell) {
    return KeyLabels::windowMessage(pair.concept_, pair.host, shell);
}

std::vector<std::string> mint(const std::optional<std::vector<Pair>>& pairs, std::int32_t shell,
                              const SymmetricKey& key) {
    std::vector<std::string> tokens;
    if (!pairs) return tokens;
    for (const auto& pair : *pairs) {
        const auto tag = KeyedHash::hmacSha256(key.bytes(), message(pair, shell));
        // Neither part may contain "@", or `fields` would count too many and `covers` would skip
        // the token.
        tokens.push_back(pair.concept_ + "@" + pair.host + "@" + HexText::lowercase(tag));
    }
    return tokens;
}

bool covers(const std::optional<std::vector<Pair>>& pairs, const std::vector<std::string>& tokens,
            std::int32_t shell, const SymmetricKey& key) {
    if (!pairs || pairs->empty()) return false;
    // Only pairs of this paste can matter, so only their concepts are looked
    // at: a token naming anything else (an unknown concept included) is
    // skipped without computing its tag.
    const std::set<Pair> wanted(pairs->begin(), pairs->end());
    std::set<Pair> approved;
    for (const auto& token : tokens) {
        const auto parts = fields(token);
        if (!parts) continue;
        const Pair pair{std::string((*parts)[0]), std::string((*parts)[1])};
        // A pair counts as approved only once its tag verifies, so a bad token does not block a
        // good one that comes later.
        if (!wanted.contains(pair) || approved.contains(pair)) continue;
        const auto tag = decodeTag((*parts)[2]);
        if (!tag) continue;
        const auto expected = KeyedHash::hmacSha256(key.bytes(), message(pair, shell));
        if (KeyedHash::constantTimeEqual(expected, *tag)) approved.insert(pair);
    }
    // `approved` holds only wanted pairs, so equality means that none is left out.
    return approved == wanted;
}

}  // namespace tarnu::PasteWindowSeal
