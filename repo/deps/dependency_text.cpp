/*
 * Cuts dependency files into lines and trims the pieces, working on UTF-8 bytes. The cursor finds
 * a possible break by its first byte, confirms it by its full sequence and hands out views without
 * the break. Trimming of blanks decodes a character only when its byte is not ASCII, so ordinary
 * text stays cheap. The views point into the caller's text, which has to outlive them.
 */
#include "repo/deps/dependency_text.h"

#include "core/base/identity.h"

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "core/base/unicode.h"

namespace tarnu::DependencyRules {

namespace {

// The length of the line break that starts at `at`, or 0.
std::size_t breakLength(std::string_view text, std::size_t at) {
    // `at` must lie inside the text. The multi-byte breaks are C2 85 (NEL), E2 80 A8 (LS) and E2
    // 80 A9 (PS); a sequence cut off by the end of the text is no break.
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '\n' || c == '\v' || c == '\f') return 1;
    if (c == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return 2;
    if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
        const unsigned char d = static_cast<unsigned char>(text[at + 2]);
        if (d == 0xA8 || d == 0xA9) return 3;
    }
    return 0;
}

// A cheap filter before `breakLength`, so it must hold the first byte of each break known there.
// C2 and E2 also begin other characters, for which `breakLength` gives 0 and the scan goes on.
bool isBreakLead(unsigned char c) { return c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0xC2 || c == 0xE2; }

// The byte length of a blank (tab or space separator) at `at`, or 0.
std::size_t blankAt(std::string_view text, std::size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // The tab needs its own test, since it is a control character and not in category Zs.
    if (c == ' ' || c == '\t') return 1;
    if (c < 0x80) return 0;
    const unicode::DecodedScalar d = unicode::decodeAt(text, at);
    return unicode::generalCategory(d.scalar) == unicode::GeneralCategory::Zs ? d.length : 0;
}

std::size_t blankEndingAt(std::string_view text, std::size_t end) {
    // `end` is one past the last byte; find the start of the scalar before it.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    const std::size_t length = blankAt(text, start);
    // The scalar must end exactly at `end`, so stray continuation bytes are not cut off with a
    // blank. For "x" and U+3000, `end` is 4, the start goes back to 1 and the length 3 fits.
    return length == end - start ? length : 0;
}

}  // namespace

std::optional<std::string_view> LineCursor::next() {
    for (;;) {
        if (at_ >= text_.size()) {
            // A text that ends with a break has one more, empty, physical line
            // only in the sense of editors; it holds nothing, so it is not given.
            return std::nullopt;
        }
        const std::size_t start = at_;
        std::size_t end = start;
        std::size_t length = 0;
        while (end < text_.size()) {
            if (isBreakLead(static_cast<unsigned char>(text_[end])) && (length = breakLength(text_, end)) > 0) break;
            ++end;
        }
        at_ = end + length;
        // Counts skipped empty lines too: "a", an empty line and "b" give "b" the number 3 in
        // either mode.
        ++number_;
        const std::string_view line = text_.substr(start, end - start);
        if (line.empty() && !keepEmpty_) continue;
        return line;
    }
}

std::string_view trimBlanks(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t n = blankAt(text, start);
        if (n == 0) break;
        start += n;
    }
    std::size_t end = text.size();
    while (end > start) {
        const std::size_t n = blankEndingAt(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(start, end - start);
}

std::string_view trimSpaceTab(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

std::string_view trimWhitespace(std::string_view text) { return unicode::trimWhitespace(text); }

// Works byte by byte, so a non-ASCII character in `set` could cut another character in half.
std::string_view trimChars(std::string_view text, std::string_view set) {
    const std::size_t start = text.find_first_not_of(set);
    if (start == std::string_view::npos) return {};
    const std::size_t end = text.find_last_not_of(set);
    return text.substr(start, end - start + 1);
}

// The qualifier is needed: without it the call would find this function and recurse forever.
std::string lowercased(std::string_view text) { return tarnu::lowercased(text); }

// Plain range tests do not depend on the locale and accept negative `char` values, unlike the
// <cctype> functions.
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace tarnu::DependencyRules
