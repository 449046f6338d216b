/*
 * Decodes, repairs, measures and converts UTF-8 text, with ICU supplying character breaks,
 * normalisation, case folding and categories. Work on scalars rests on probe, which judges one
 * sequence; decodeAt turns its verdict into a scalar and a step of at least one byte, and the
 * counting, UTF-16, trimming and offset-map loops advance by that step. Work on clusters goes
 * through forEachBoundary, which hands byte ranges to a callback. The scalar loops cut ill-formed
 * bytes into the same pieces as repairUtf8, so scalar and UTF-16 counts agree before and after a
 * repair.
 */
#include "core/base/unicode.h"
#include "core/base/character_ends.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tarnu::unicode {

namespace {

// Length of the longest well-formed prefix of the sequence starting at `i`
// (0 when the lead byte is not valid), following the table of well-formed
// byte sequences; `complete` tells whether it is a whole scalar.
struct Probe {
    std::size_t length;
    bool complete;
    char32_t scalar;
};

// The lead byte fixes how many continuation bytes follow and may narrow the range of the first
// one: the floors for E0 and F0 shut out overlong forms, the ceiling for ED shuts out surrogates,
// and the one for F4 keeps the value within U+10FFFF. The caller must pass an `i` below s.size(),
// since the lead byte is read unchecked.
Probe probe(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {1, true, b0};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    // C0 and C1 could only begin overlong forms of ASCII, so they end in the last branch with
    // stray continuation bytes and F5 to FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0, false, kReplacement};
    }
    std::size_t taken = 1;
    // Each continuation byte adds six bits. For E2 82 AC, cp starts as 2, becomes 0x82 and then
    // 0x20AC.
    for (std::size_t k = 0; k < need; ++k) {
        if (i + taken >= s.size()) return {taken, false, kReplacement};
        const auto b = static_cast<unsigned char>(s[i + taken]);
        const unsigned char l = k == 0 ? lo : 0x80;
        const unsigned char h = k == 0 ? hi : 0xBF;
        // The byte that does not fit is left out of `taken`, so the caller resumes on it and it
        // can begin a sequence of its own: E2 82 41 gives a length of 2, then a plain A.
        if (b < l || b > h) return {taken, false, kReplacement};
        cp = (cp << 6) | (b & 0x3F);
        ++taken;
    }
    return {taken, true, cp};
}

// ICU owns the instance and shares it, so callers hold a reference and must not delete it. A
// failed load ends the process, which spares the callers a check.
const icu::Normalizer2& normalizer(UNormalization2Mode mode, const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getInstance(nullptr, name, mode, status);
    if (U_FAILURE(status) || n == nullptr) std::abort();
    return *n;
}

// fromUTF8 already turns ill-formed bytes into U+FFFD, so text that gets normalised needs no
// repair. The two early returns hand back the original bytes instead, and so have to repair them.
std::string normalize(std::string_view utf8, const icu::Normalizer2& n) {
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    if (n.isNormalized(source, status) && U_SUCCESS(status)) return repairUtf8(utf8);
    // ICU calls do nothing when handed a failed status, so an error from the check above must be
    // cleared first.
    status = U_ZERO_ERROR;
    const icu::UnicodeString result = n.normalize(source, status);
    std::string out;
    if (U_FAILURE(status)) return repairUtf8(utf8);
    result.toUTF8String(out);
    return out;
}

// A character break iterator per thread: creating one loads rule data.
icu::BreakIterator& characterIterator() {
    // An iterator carries its current text and position, so threads sharing one would disturb each
    // other's walks. The root locale keeps the breaks independent of the user's settings.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !b) std::abort();
        return b;
    }();
    return *it;
}

// Calls `visit` with the start and end byte of each cluster, in order, until it returns false;
// empty text gives no call. Non-ASCII walks on a thread use the same iterator, so `visit` must not
// start another one: that would point the iterator at a different text in the middle of this loop.
template <typename Visit>
void forEachBoundary(std::string_view utf8, Visit&& visit) {
    if (utf8.empty()) return;
    if (isAscii(utf8)) {
        // Every ASCII character is a cluster of its own, except CR LF.
        for (std::size_t i = 0; i < utf8.size();) {
            // For "a\r\nb" the ranges are 0-1, 1-3 and 3-4. A CR in the last byte stands alone,
            // and the size test keeps the look-ahead inside the text.
            const std::size_t end = (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ? i + 2 : i + 1;
            if (!visit(i, end)) return;
            i = end;
        }
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    // Over a UTF-8 UText the iterator reports byte offsets, so its positions can cut the
    // string_view with no conversion.
    utext_openUTF8(&ut, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    if (U_FAILURE(status)) std::abort();
    icu::BreakIterator& it = characterIterator();
    it.setText(&ut, status);
    if (U_FAILURE(status)) std::abort();
    int32_t start = it.first();
    for (int32_t end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next()) {
        // Leaves the loop rather than the function, so that an early stop still detaches the
        // iterator and closes the UText below.
        if (!visit(static_cast<std::size_t>(start), static_cast<std::size_t>(end))) break;
    }
    // Detach the iterator from the UText before it goes away.
    UText empty = UTEXT_INITIALIZER;
    status = U_ZERO_ERROR;
    utext_openUTF8(&empty, "", 0, &status);
    it.setText(&empty, status);
    utext_close(&empty);
    utext_close(&ut);
}

}  // namespace

// Maps by name because the enum's order differs from ICU's numbering. Unassigned code points have
// no case of their own and reach the default as Cn.
GeneralCategory generalCategory(char32_t scalar) {
    switch (u_charType(static_cast<UChar32>(scalar))) {
        case U_UPPERCASE_LETTER: return GeneralCategory::Lu;
        case U_LOWERCASE_LETTER: return GeneralCategory::Ll;
        case U_TITLECASE_LETTER: return GeneralCategory::Lt;
        case U_MODIFIER_LETTER: return GeneralCategory::Lm;
        case U_OTHER_LETTER: return GeneralCategory::Lo;
        case U_NON_SPACING_MARK: return GeneralCategory::Mn;
        case U_COMBINING_SPACING_MARK: return GeneralCategory::Mc;
        case U_ENCLOSING_MARK: return GeneralCategory::Me;
        case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::Nd;
        case U_LETTER_NUMBER: return GeneralCategory::Nl;
        case U_OTHER_NUMBER: return GeneralCategory::No;
        case U_CONNECTOR_PUNCTUATION: return GeneralCategory::Pc;
        case U_DASH_PUNCTUATION: return GeneralCategory::Pd;
        case U_START_PUNCTUATION: return GeneralCategory::Ps;
        case U_END_PUNCTUATION: return GeneralCategory::Pe;
        case U_INITIAL_PUNCTUATION: return GeneralCategory::Pi;
        case U_FINAL_PUNCTUATION: return GeneralCategory::Pf;
        case U_OTHER_PUNCTUATION: return GeneralCategory::Po;
        case U_MATH_SYMBOL: return GeneralCategory::Sm;
        case U_CURRENCY_SYMBOL: return GeneralCategory::Sc;
        case U_MODIFIER_SYMBOL: return GeneralCategory::Sk;
        case U_OTHER_SYMBOL: return GeneralCategory::So;
        case U_SPACE_SEPARATOR: return GeneralCategory::Zs;
        case U_LINE_SEPARATOR: return GeneralCategory::Zl;
        case U_PARAGRAPH_SEPARATOR: return GeneralCategory::Zp;
        case U_CONTROL_CHAR: return GeneralCategory::Cc;
        case U_FORMAT_CHAR: return GeneralCategory::Cf;
        case U_SURROGATE: return GeneralCategory::Cs;
        case U_PRIVATE_USE_CHAR: return GeneralCategory::Co;
        default: return GeneralCategory::Cn;
    }
}

// Gathers the bits of all bytes and tests the top ones once at the end, so the loop has no early
// exit. Empty text counts as ASCII.
bool isAscii(std::string_view text) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        // memcpy may read from an address that is not aligned for a 64-bit word, where a pointer
        // cast would be undefined behaviour.
        std::memcpy(&word, text.data() + i, sizeof word);
        any |= word;
    }
    // The last bytes, seven at most, land in the low byte of `any`, which the same mask covers.
    for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
    return (any & 0x8080808080808080ULL) == 0;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Runs of ASCII, the bulk of source files, are passed over eight
        // bytes at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            // Up to seven ASCII bytes may precede the high one in this word. They are stepped over
            // singly below, and the outer loop tries a word again from each new position.
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i == text.size()) break;
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Probe p = probe(text, i);
        if (!p.complete) return false;
        i += p.length;
    }
    return true;
}

// A truncated sequence is consumed as one piece: E2 82 at the end of the text gives U+FFFD with
// length 2. For an invalid lead byte probe reports 0, which is raised to 1 so that loops move on.
// `offset` must be below the size of the text.
DecodedScalar decodeAt(std::string_view utf8, std::size_t offset) {
    const Probe p = probe(utf8, offset);
    if (!p.complete) return {kReplacement, std::max<std::size_t>(p.length, 1)};
    return {p.scalar, p.length};
}

void repairUtf8InPlace(std::string& text) {
    // The view points into `text` itself; this works because repairUtf8 finishes a separate string
    // before the assignment replaces the old bytes.
    if (!isValidUtf8(text)) text = repairUtf8(std::string_view(text));
}

std::string repairUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    // A replacement takes three bytes and may stand for a single one, so the output can outgrow
    // the input. The spare eight bytes cover a few of these before the string must grow.
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const Probe p = probe(bytes, i);
        if (p.complete) {
            out.append(bytes.substr(i, p.length));
            i += p.length;
        } else {
            appendUtf8(out, kReplacement);
            i += std::max<std::size_t>(p.length, 1);
        }
    }
    return out;
}

std::u32string scalars(std::string_view utf8) {
    std::u32string out;
    // A scalar takes at least one byte, so the byte count is an upper bound and the string does
    // not reallocate.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const DecodedScalar d = decodeAt(utf8, i);
        out.push_back(d.scalar);
        i += d.length;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t c) {
    // Surrogates and values above U+10FFFF have no UTF-8 form. Replacing them here lets utf8() and
    // fromUtf16() give well-formed output for any input.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 splits into 3 and 0x29, giving C3 A9. The longer forms below cut off six bits at
        // a time in the same way.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) appendUtf8(out, c);
    return out;
}

std::u16string utf16(std::string_view utf8text) {
    std::u16string out;
    out.reserve(utf8text.size());
    for (std::size_t i = 0; i < utf8text.size();) {
        const DecodedScalar d = decodeAt(utf8text, i);
        if (d.scalar >= 0x10000) {
            // For U+1F600, v is 0xF600: its upper ten bits are 0x3D and its lower ten 0x200, which
            // gives the pair D83D DE00.
            const char32_t v = d.scalar - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(d.scalar));
        }
        i += d.length;
    }
    return out;
}

std::string fromUtf16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // Only a high surrogate directly followed by a low one forms a pair, and the extra
        // increment then skips the second unit. Otherwise the surrogate alone becomes U+FFFD and
        // the unit after it is read by itself.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

// The views show the caller's bytes as they are, so an ill-formed byte comes back unchanged, not
// as U+FFFD. They are valid only while that buffer lives.
std::vector<std::string_view> characters(std::string_view utf8text) {
    std::vector<std::string_view> out;
    // At most one a byte: reserved once, a long text's list grows no copies
    // (the room it does not use is never touched).
    out.reserve(utf8text.size());
    forEachBoundary(utf8text, [&](std::size_t a, std::size_t b) {
        out.push_back(utf8text.substr(a, b - a));
        return true;
    });
    return out;
}

// Stores a leading 0 and then the end of each cluster, so two neighbouring entries bound one
// cluster: "a\r\nb" gives 0, 1, 3, 4. Offsets take 32 bits each unless the text is too long for
// that, in which case only wide_ is filled.
CharacterEnds::CharacterEnds(std::string_view utf8) : text_(utf8) {
    if (utf8.size() > UINT32_MAX) {
        wide_.push_back(0);
        forEachBoundary(utf8, [&](std::size_t, std::size_t b) {
            wide_.push_back(b);
            return true;
        });
        return;
    }
    // A cluster is at least a byte: reserved for one a byte, the list grows
    // no copies.
    ends_.reserve(utf8.size() + 1);
    ends_.push_back(0);
    forEachBoundary(utf8, [&](std::size_t, std::size_t b) {
        ends_.push_back(static_cast<std::uint32_t>(b));
        return true;
    });
}

Characters characterCount(std::string_view utf8text) {
    std::int64_t n = 0;
    forEachBoundary(utf8text, [&](std::size_t, std::size_t) {
        ++n;
        return true;
    });
    return Characters(n);
}

std::size_t prefixBytes(std::string_view utf8text, Characters count) {
    // Without this test a count of zero or less would never equal n, which is 1 when first
    // compared, and the whole text would be returned.
    if (count.value <= 0) return 0;
    std::int64_t n = 0;
    std::size_t endByte = utf8text.size();
    forEachBoundary(utf8text, [&](std::size_t, std::size_t b) {
        // For "a\r\nb" and a count of 2, the second cluster ends at byte 3 and the walk stops
        // there. If the count is never reached, endByte keeps the full size.
        if (++n == count.value) {
            endByte = b;
            return false;
        }
        return true;
    });
    return endByte;
}

Scalars scalarCount(std::string_view utf8text) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < utf8text.size(); ++n) i += decodeAt(utf8text, i).length;
    return Scalars(n);
}

Utf16Units utf16Length(std::string_view utf8text) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < utf8text.size();) {
        const DecodedScalar d = decodeAt(utf8text, i);
        // The same rule as in utf16(), so the result equals the length of that string without
        // building it.
        n += d.scalar >= 0x10000 ? 2 : 1;
        i += d.length;
    }
    return Utf16Units(n);
}

std::string nfc(std::string_view s) { return normalize(s, normalizer(UNORM2_COMPOSE, "nfc")); }
// ICU's "nfc" data serves both directions, and the mode chooses between composing and decomposing.
std::string nfd(std::string_view s) { return normalize(s, normalizer(UNORM2_DECOMPOSE, "nfc")); }
std::string nfkc(std::string_view s) { return normalize(s, normalizer(UNORM2_COMPOSE, "nfkc")); }

// Judges the text after ill-formed bytes have become U+FFFD, so a true result does not mean that
// `s` is valid UTF-8. An ICU error gives false.
bool isNfc(std::string_view s) {
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    UErrorCode status = U_ZERO_ERROR;
    const bool yes = normalizer(UNORM2_COMPOSE, "nfc").isNormalized(source, status);
    return U_SUCCESS(status) && yes;
}

std::string caseFold(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // Full folding can change the length, as when ß becomes ss, so offsets into `s` do not carry
    // over to the result. The default option leaves out the special Turkic mappings for i.
    u.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool isDefaultIgnorable(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

bool isWhitespaceOrNewline(char32_t c) {
    // Tab, the line breaks in this range and U+0085 are control characters (Cc), so the test for
    // the Z categories below would miss them.
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c == 0x85) return true;
    const GeneralCategory g = generalCategory(c);
    return g == GeneralCategory::Zs || g == GeneralCategory::Zl || g == GeneralCategory::Zp;
}

// Returns a view into `text`. When everything is white space, begin reaches the end, the second
// loop does not run and the result is empty.
std::string_view trimWhitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const DecodedScalar d = decodeAt(text, begin);
        if (!isWhitespaceOrNewline(d.scalar)) break;
        begin += d.length;
    }
    std::size_t end = text.size();
    // Continuation bytes have the form 10xxxxxx, so the walk from the last byte of U+3000 (E3 80
    // 80) goes back to E3 and the scalar is dropped whole.
    while (end > begin) {
        // Step back to the start of the last scalar.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!isWhitespaceOrNewline(decodeAt(text, start).scalar)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool isBlank(std::string_view text) { return trimWhitespace(text).empty(); }

// The two lists run in step, one entry a scalar plus a closing entry with the totals. For "aé😀z"
// the byte starts are 0, 1, 3, 7, 8 and the UTF-16 starts 0, 1, 2, 4, 5. Entries are 32 bits wide,
// so the text's offsets must fit in that.
OffsetMap::OffsetMap(std::string_view utf8text) {
    byteStarts_.reserve(utf8text.size() + 1);
    utf16Starts_.reserve(utf8text.size() + 1);
    std::size_t u16 = 0;
    for (std::size_t i = 0; i < utf8text.size();) {
        const DecodedScalar d = decodeAt(utf8text, i);
        byteStarts_.push_back(static_cast<std::uint32_t>(i));
        utf16Starts_.push_back(static_cast<std::uint32_t>(u16));
        u16 += d.scalar >= 0x10000 ? 2 : 1;
        i += d.length;
    }
    byteTotal_ = utf8text.size();
    utf16Total_ = u16;
    byteStarts_.push_back(static_cast<std::uint32_t>(byteTotal_));
    utf16Starts_.push_back(static_cast<std::uint32_t>(utf16Total_));
}

Bytes OffsetMap::toBytes(Utf16Units position) const {
    if (position.value <= 0) return Bytes(0);
    // Positions at or past the end are clamped before the narrowing cast below, which could
    // otherwise wrap a large value round to a small one.
    if (static_cast<std::size_t>(position.value) >= utf16Total_) return Bytes(static_cast<std::int64_t>(byteTotal_));
    // Finds the first start beyond the position; the entry before it is the scalar that holds it.
    // With starts 0, 1, 2, 4, 5, position 3 finds the 4 and steps back to index 2, which is byte
    // 3. The first start is 0 and the position is above 0, so the index cannot fall below zero.
    auto it = std::upper_bound(utf16Starts_.begin(), utf16Starts_.end(), static_cast<std::uint32_t>(position.value));
    const auto index = static_cast<std::size_t>(it - utf16Starts_.begin()) - 1;
    return Bytes(byteStarts_[index]);
}

Utf16Units OffsetMap::toUtf16(Bytes position) const {
    if (position.value <= 0) return Utf16Units(0);
    if (static_cast<std::size_t>(position.value) >= byteTotal_) return Utf16Units(static_cast<std::int64_t>(utf16Total_));
    // The search of toBytes with the lists swapped: in "aé😀z", bytes 3 to 6 all lead to UTF-16
    // position 2.
    auto it = std::upper_bound(byteStarts_.begin(), byteStarts_.end(), static_cast<std::uint32_t>(position.value));
    const auto index = static_cast<std::size_t>(it - byteStarts_.begin()) - 1;
    return Utf16Units(utf16Starts_[index]);
}

Scalars OffsetMap::toScalars(Bytes position) const {
    if (position.value <= 0) return Scalars(0);
    if (static_cast<std::size_t>(position.value) >= byteTotal_)
        return Scalars(static_cast<std::int64_t>(byteStarts_.size() - 1));
    auto it = std::upper_bound(byteStarts_.begin(), byteStarts_.end(), static_cast<std::uint32_t>(position.value));
    // The index in the list is itself the scalar count: in "aé😀z", byte 5 finds the start 7 at
    // index 3, and one less gives scalar 2.
    return Scalars(static_cast<std::int64_t>(it - byteStarts_.begin()) - 1);
}

}  // namespace tarnu::unicode
