#pragma once
// UTF-8 text on ICU: scalar, character (grapheme cluster) and UTF-16 views of
// a UTF-8 string, offset maps between them, normalisation, case folding and
// general categories. Every function here is pure and thread-safe.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text_units.h"

namespace tarnu::unicode {

inline constexpr char32_t kReplacement = U'\uFFFD';

// Unicode general categories, in the usual two-letter names.
enum class GeneralCategory : std::uint8_t {
    Lu, Ll, Lt, Lm, Lo,
    Mn, Mc, Me,
    Nd, Nl, No,
    Pc, Pd, Ps, Pe, Pi, Pf, Po,
    Sm, Sc, Sk, So,
    Zs, Zl, Zp,
    Cc, Cf, Cs, Co, Cn,
};

GeneralCategory generalCategory(char32_t scalar);
// True for the scalars that render as nothing unless a font knows them
// (Default_Ignorable_Code_Point): joiners, variation selectors, fillers.
bool isDefaultIgnorable(char32_t scalar);

// True when every byte of `text` is below 0x80.
bool isAscii(std::string_view text);
// True when `text` is well-formed UTF-8 (no surrogates, no overlongs).
bool isValidUtf8(std::string_view text);

// Replaces every ill-formed sequence with U+FFFD (one per maximal subpart),
// the way a lossy UTF-8 decoder does. Well-formed input comes back unchanged.
std::string repairUtf8(std::string_view bytes);
// The same in place: well-formed text is left as it is, with no copy.
void repairUtf8InPlace(std::string& text);

// Decodes UTF-8 to scalars, ill-formed sequences as U+FFFD.
std::u32string scalars(std::string_view utf8);
void appendUtf8(std::string& out, char32_t scalar);
std::string utf8(std::u32string_view scalars);

// UTF-16 form, ill-formed input as U+FFFD.
std::u16string utf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);

// Decodes the scalar that starts at byte `offset` of well-formed UTF-8 and
// returns it with its encoded length; ill-formed bytes give U+FFFD, length 1.
struct DecodedScalar {
    char32_t scalar;
    std::size_t length;
};
DecodedScalar decodeAt(std::string_view utf8, std::size_t offset);

// The extended grapheme clusters of a text, as views into it.
std::vector<std::string_view> characters(std::string_view utf8);
Characters characterCount(std::string_view utf8);
// The byte length of the first `count` characters (the whole text when shorter).
std::size_t prefixBytes(std::string_view utf8, Characters count);

Scalars scalarCount(std::string_view utf8);
Utf16Units utf16Length(std::string_view utf8);

// Canonical composition, compatibility composition, and locale-free case folding.
std::string nfc(std::string_view utf8);
std::string nfd(std::string_view utf8);
std::string nfkc(std::string_view utf8);
std::string caseFold(std::string_view utf8);
bool isNfc(std::string_view utf8);

// True for general category Z (Zs, Zl, Zp), U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar);
// The text without the white space and line breaks at both ends.
std::string_view trimWhitespace(std::string_view utf8);
// True when the text holds nothing but white space and line breaks.
bool isBlank(std::string_view utf8);

// Maps positions between UTF-8 bytes and UTF-16 units of one text. Built once
// per text (linear), then each lookup is a binary search.
class OffsetMap {
public:
    explicit OffsetMap(std::string_view utf8);

    Utf16Units utf16Length() const { return Utf16Units(static_cast<std::int64_t>(utf16Total_)); }
    Bytes byteLength() const { return Bytes(static_cast<std::int64_t>(byteTotal_)); }

    // A UTF-16 position inside a surrogate pair maps to the start of its scalar.
    Bytes toBytes(Utf16Units position) const;
    // A byte position inside a scalar maps to the start of that scalar.
    Utf16Units toUtf16(Bytes position) const;
    // The scalar index at a byte position.
    Scalars toScalars(Bytes position) const;

private:
    // For scalar i: starting byte offset and starting UTF-16 offset.
    std::vector<std::uint32_t> byteStarts_;
    std::vector<std::uint32_t> utf16Starts_;
    std::size_t byteTotal_ = 0;
    std::size_t utf16Total_ = 0;
};

}  // namespace tarnu::unicode
