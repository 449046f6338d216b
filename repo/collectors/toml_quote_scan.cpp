#include "repo/collectors/toml_quote_scan.h"

#include <memory>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include "core/base/unicode.h"

namespace tarnu::TriggerMap::TomlQuoteScan {
namespace {

// The characters "." does not match.
bool isLineTerminator(char32_t c) {
    return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The pattern engine's word characters, for "\b".
bool isWordCharacter(char32_t c) {
    static const std::unique_ptr<icu::UnicodeSet> set = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto s = std::make_unique<icu::UnicodeSet>(
            icu::UnicodeString(u"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d]"), status);
        if (U_FAILURE(status)) std::abort();
        s->freeze();
        return s;
    }();
    return set->contains(static_cast<UChar32>(c));
}

bool isSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool isExtendOrFormat(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) ||
           u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

// The start of the scalar that ends just before `at`.
std::size_t previousStart(std::string_view text, std::size_t at) {
    std::size_t p = at - 1;
    while (p > 0 && at - p < 4 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
    return p;
}

// "\b" before a word character at `at`: the scalar before it, passing over
// marks that extend a character and format characters, is no word
// character.
bool wordStartsAt(std::string_view text, std::size_t at) {
    while (at > 0) {
        const std::size_t p = previousStart(text, at);
        const char32_t c = unicode::decodeAt(text, p).scalar;
        if (!isExtendOrFormat(c)) return !isWordCharacter(c);
        at = p;
    }
    return true;
}

// Quoted literals from increasing positions. A double-quoted literal that
// finds no closing quote fails for every quote up to where it stopped (those
// quotes were escaped), and a single-quoted one without a closing quote means
// no later one closes either; both answers are remembered.
struct Quotes {
    std::size_t doubleFailsBefore = 0;
    bool singleNeverCloses = false;

    // The end (just past the closing quote) of the literal opening at `q`.
    std::optional<std::size_t> at(std::string_view t, std::size_t q) {
        if (t[q] == '\'') {
            if (singleNeverCloses) return std::nullopt;
            const std::size_t close = t.find('\'', q + 1);
            if (close == std::string_view::npos) {
                singleNeverCloses = true;
                return std::nullopt;
            }
            return close + 1;
        }
        if (q < doubleFailsBefore) return std::nullopt;
        std::size_t i = q + 1;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '"') return i + 1;
            if (c == '\\') {
                if (i + 1 >= t.size()) break;
                const auto next = unicode::decodeAt(t, i + 1);
                if (isLineTerminator(next.scalar)) break;
                i += 1 + next.length;
                continue;
            }
            ++i;
        }
        doubleFailsBefore = i;
        return std::nullopt;
    }
};

}  // namespace

std::vector<std::string_view> strings(std::string_view text) {
    std::vector<std::string_view> out;
    Quotes quotes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"' || text[i] == '\'') {
            if (const auto end = quotes.at(text, i)) {
                out.push_back(text.substr(i + 1, *end - i - 2));
                i = *end;
                continue;
            }
        }
        ++i;
    }
    return out;
}

std::vector<std::string_view> commandLiterals(std::string_view line) {
    static constexpr std::string_view word = "command";
    std::vector<std::string_view> out;
    Quotes quotes;
    std::size_t from = 0;
    for (std::size_t k = line.find(word); k != std::string_view::npos; k = line.find(word, from)) {
        from = k + 1;
        if (!wordStartsAt(line, k)) continue;
        std::size_t m = k + word.size();
        const auto skipSpaces = [&] {
            while (m < line.size()) {
                const auto d = unicode::decodeAt(line, m);
                if (!isSpace(d.scalar)) break;
                m += d.length;
            }
        };
        skipSpaces();
        if (m >= line.size() || line[m] != '=') continue;
        ++m;
        skipSpaces();
        if (m >= line.size() || (line[m] != '"' && line[m] != '\'')) continue;
        if (const auto end = quotes.at(line, m)) {
            out.push_back(line.substr(m, *end - m));
            from = *end;
        }
    }
    return out;
}

}  // namespace tarnu::TriggerMap::TomlQuoteScan
