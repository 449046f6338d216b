#include "core/foundation/safe_text.h"

#include "core/base/unicode.h"

namespace tarnu::SafeText {

namespace {

constexpr char32_t kZeroWidthJoiner = U'\u200D';
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kFirstStrongIsolate = "\u2068";
constexpr std::string_view kLeftToRightIsolate = "\u2066";
constexpr std::string_view kPopDirectionalIsolate = "\u2069";

// Embeddings and overrides, isolates, and the two directional marks.
constexpr bool isDirectional(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

// The scalars that fold a text to one line. Each of them is a grapheme
// cluster of its own (line breaks, tab and the other controls always break
// on both sides), except CR LF, which is one cluster; splitting at each
// scalar and dropping the empty piece between CR and LF gives the same
// pieces as splitting at clusters, without a cluster pass.
constexpr bool isSeparator(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Whitespace inside a piece, after separators and unsafe scalars are gone.
bool isTrimmed(char32_t c) {
    if (c < 0x80) return c == ' ';
    return unicode::isWhitespaceOrNewline(c);
}

// The cleaned text (steps: split, remove unsafe, trim, drop empty, join)
// and its scalar count, which bounds its character count from above.
struct Folded {
    std::string text;
    std::int64_t scalars = 0;
};

Folded fold(std::string_view text) {
    Folded out;
    out.text.reserve(text.size());
    bool inPiece = false;           // a kept, non-whitespace scalar of this piece is out
    std::size_t keepBytes = 0;      // out.text up to the last non-whitespace scalar
    std::int64_t keepScalars = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unicode::DecodedScalar d = unicode::decodeAt(text, i);
        const std::size_t at = i;
        i += d.length;
        const char32_t c = d.scalar;
        if (isSeparator(c)) {
            if (inPiece) {
                out.text.resize(keepBytes);
                out.scalars = keepScalars;
                inPiece = false;
            }
            continue;
        }
        if (isUnsafe(c)) continue;
        const bool blank = isTrimmed(c);
        if (!inPiece) {
            if (blank) continue;
            if (!out.text.empty()) {
                out.text.push_back(' ');
                ++out.scalars;
            }
            inPiece = true;
        }
        if (c == unicode::kReplacement) {
            // Also stands for an ill-formed sequence, which has no bytes to copy.
            unicode::appendUtf8(out.text, c);
        } else {
            out.text.append(text.substr(at, d.length));
        }
        ++out.scalars;
        if (!blank) {
            keepBytes = out.text.size();
            keepScalars = out.scalars;
        }
    }
    if (inPiece) {
        out.text.resize(keepBytes);
        out.scalars = keepScalars;
    }
    return out;
}

std::string wrap(std::string_view open, std::string cleaned) {
    if (cleaned.empty()) return cleaned;
    std::string out;
    out.reserve(open.size() + cleaned.size() + kPopDirectionalIsolate.size());
    out.append(open).append(cleaned).append(kPopDirectionalIsolate);
    return out;
}

}  // namespace

std::string clean(std::string_view text, std::int64_t maxLength) {
    Folded folded = fold(text);
    // A character holds at least one scalar: no cut is possible, and no
    // cluster pass is needed, while the scalars fit.
    if (folded.scalars <= maxLength) return std::move(folded.text);
    if (maxLength < 1) return {};
    // Both lookups stop after at most maxLength clusters.
    if (unicode::prefixBytes(folded.text, Characters(maxLength)) == folded.text.size()) return std::move(folded.text);
    folded.text.resize(unicode::prefixBytes(folded.text, Characters(maxLength - 1)));
    folded.text.append(kEllipsis);
    return std::move(folded.text);
}

std::string isolated(std::string_view text, std::int64_t maxLength) {
    return wrap(kFirstStrongIsolate, clean(text, maxLength));
}

std::string isolatedPath(std::string_view text, std::int64_t maxLength) {
    return wrap(kLeftToRightIsolate, clean(text, maxLength));
}

bool isUnsafe(char32_t c) {
    if (c < 0x80) return c < 0x20 || c == 0x7F;
    if (c == kZeroWidthJoiner) return false;
    if (isDirectional(c)) return true;
    if (c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0) return true;
    const unicode::GeneralCategory g = unicode::generalCategory(c);
    return g == unicode::GeneralCategory::Cc || g == unicode::GeneralCategory::Cf;
}

bool isInvisible(std::string_view character) {
    for (std::size_t i = 0; i < character.size();) {
        const unicode::DecodedScalar d = unicode::decodeAt(character, i);
        if (d.scalar != kZeroWidthJoiner && !isUnsafe(d.scalar)) return false;
        i += d.length;
    }
    return true;
}

bool isDeceptive(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const unicode::DecodedScalar d = unicode::decodeAt(text, i);
        if (isDirectional(d.scalar)) return true;
        i += d.length;
    }
    return false;
}

}  // namespace tarnu::SafeText
