/*
 * Turns a flat JSON object into a map of display texts and throws a PackError at the first rule
 * broken. `table` parses the bytes, bounds the member count and sends each text through
 * `checkValue`, which tests length, characters, placeholders and links in that order. The link
 * test folds the text, undoes defanged dots and cuts it into tokens, and `judgeToken` then looks
 * for a scheme, an IPv6 address or a host. The function-local statics are built once and only read
 * afterwards.
 */
#include "packs/format/pack_strings.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"
#include "packs/format/pack_error.h"
#include "packs/format/pack_fields.h"
#include "packs/format/pack_text.h"
#include "packs/format/strict_json.h"

namespace tarnu::PackStrings {
namespace {

using Code = PackError::Code;
using unicode::GeneralCategory;

constexpr std::int64_t kMaxMembers = 512;
constexpr std::string_view kPackName = "pack.name";

bool isMark(GeneralCategory g) {
    return g == GeneralCategory::Mn || g == GeneralCategory::Mc || g == GeneralCategory::Me;
}

// `labelDots` lists the same four scalars, so change both together.
bool isLabelDot(char32_t c) { return c == U'.' || c == U'\u3002' || c == U'\uFF0E' || c == U'\uFF61'; }

bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isAsciiHex(char32_t c) { return isAsciiDigit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F'); }
char32_t asciiLower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

bool isLetter(char32_t c) {
    const GeneralCategory g = unicode::generalCategory(c);
    return g == GeneralCategory::Lu || g == GeneralCategory::Ll || g == GeneralCategory::Lt ||
           g == GeneralCategory::Lm || g == GeneralCategory::Lo;
}
bool isNumber(char32_t c) {
    const GeneralCategory g = unicode::generalCategory(c);
    return g == GeneralCategory::Nd || g == GeneralCategory::Nl || g == GeneralCategory::No;
}

// A text as its characters, each by its first scalar and its scalar count;
// the link tests judge characters by their first scalar.
struct Character {
    char32_t first;
    std::size_t scalars;
};
using Characters = std::vector<Character>;

Characters charactersOf(std::string_view text) {
    Characters out;
    for (const std::string_view cluster : unicode::characters(text)) {
        const auto d = unicode::decodeAt(cluster, 0);
        out.push_back({d.scalar, static_cast<std::size_t>(unicode::scalarCount(cluster).value)});
    }
    return out;
}

// Splits at every character for which `at` holds, keeping empty pieces.
template <typename At>
std::vector<std::span<const Character>> split(std::span<const Character> text, At at) {
    // The pieces are views into `text` and must not outlive it.
    std::vector<std::span<const Character>> pieces;
    std::size_t start = 0;
    // Runs one step past the end to close the last piece, so an empty text gives one empty piece.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || at(text[i].first)) {
            pieces.push_back(text.subspan(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

bool isDecimalLabel(std::span<const Character> label) {
    return !label.empty() && std::ranges::all_of(label, [](const Character& c) { return isAsciiDigit(c.first) && c.scalars == 1; });
}
bool isHexLabel(std::span<const Character> label) {
    if (label.size() <= 2 || label[0].first != U'0' || asciiLower(label[1].first) != U'x') return false;
    return std::ranges::all_of(label.subspan(2), [](const Character& c) { return isAsciiHex(c.first) && c.scalars == 1; });
}

// A last label of two or more characters that begins with a letter makes a name, as in "node.js".
// Otherwise every label must be a decimal or hex number and the label count decides, since IPv4
// also has short forms whose last number fills the remaining bytes.
bool hostOf(std::span<const Character> piece) {
    auto labels = split(piece, isLabelDot);
    while (!labels.empty() && labels.back().empty()) labels.pop_back();
    if (labels.size() < 2) return false;
    // Empty labels at the end are gone by now, so "example.com." goes on while "example..com"
    // stops here.
    if (std::ranges::any_of(labels, [](auto label) { return label.empty(); })) return false;
    const auto last = labels.back();
    if (last.size() >= 2 && isLetter(last[0].first)) return true;
    bool anyHex = false;
    for (const auto label : labels) {
        if (isDecimalLabel(label)) continue;
        if (!isHexLabel(label)) return false;
        anyHex = true;
    }
    if (labels.size() == 4) return true;
    // One hex label is enough for the short forms: "0x7f.1" is a host, while "1.2" goes on to the
    // tests below.
    if (anyHex) return labels.size() < 5;
    if (labels.size() > 4) return false;
    // The length test comes first, so the value stays below 1000 and cannot overflow.
    const auto smallOctet = [](std::span<const Character> label) {
        if (label.size() > 3) return false;
        int value = 0;
        for (const auto& c : label) value = value * 10 + static_cast<int>(c.first - U'0');
        return value < 256;
    };
    if (!smallOctet(labels[0])) return false;
    if (labels.size() == 3 && !smallOctet(labels[1])) return false;
    // Short decimal forms look like version numbers unless the last label has more than three
    // digits: "10.65536" is a host, "1.2.3" is not.
    return last.size() > 3;
}

// Hex digits and colons alone are not enough, or clock times would match. The token also needs a
// "::", or three or more groups with a letter among them, or exactly eight groups: "ab:cd:ef" is
// an address, "12:34:56" is not.
bool ipv6Of(std::span<const Character> token) {
    bool colon = false;
    bool letter = false;
    for (const auto& c : token) {
        if (c.first == U':' && c.scalars == 1) {
            colon = true;
            continue;
        }
        if (c.scalars != 1 || !isAsciiHex(c.first)) return false;
        if (!isAsciiDigit(c.first)) letter = true;
    }
    if (!colon) return false;
    std::size_t groups = 0;
    for (const auto group : split(token, [](char32_t c) { return c == U':'; })) {
        if (group.empty()) continue;
        if (group.size() > 4) return false;
        ++groups;
    }
    bool doubleColon = false;
    for (std::size_t i = 0; i + 1 < token.size(); ++i)
        if (token[i].first == U':' && token[i + 1].first == U':') doubleColon = true;
    return doubleColon || (groups >= 3 && letter) || groups == 8;
}

bool startsWith(std::span<const Character> token, std::u32string_view prefix) {
    if (token.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (token[i].scalars != 1 || asciiLower(token[i].first) != prefix[i]) return false;
    return true;
}

// A scheme counts by its colon alone, so "hxxps:x" is a link. The whole token is tried as IPv6
// before it is split at colons; the split then parts a host from its port, as in "example.com:80".
bool judgeToken(std::span<const Character> token) {
    for (std::u32string_view scheme : {U"http:", U"https:", U"hxxp:", U"hxxps:", U"ftp:"})
        if (startsWith(token, scheme)) return true;
    if (ipv6Of(token)) return true;
    for (const auto piece : split(token, [](char32_t c) { return c == U':'; }))
        if (!piece.empty() && hostOf(piece)) return true;
    return false;
}

struct Undefang {
    std::unique_ptr<icu::RegexPattern> brackets;
    std::unique_ptr<icu::RegexPattern> spelled;
};

std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    std::unique_ptr<icu::RegexPattern> out(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, parse, status));
    if (U_FAILURE(status)) std::abort();  // a built-in pattern must compile
    return out;
}

const Undefang& undefang() {
    // The bracket kinds need not match, so "[.)" becomes a dot too. The spelled form needs white
    // space before "dot" and a listed ending with no letter after it: "example dot com" is
    // rewritten, "a dot company" is not.
    static const Undefang rewrites{
        compile(R"(\s*[\[({]\s*(?:\.|dot)\s*[\])}]\s*)"),
        compile(R"(\s+dot\s+(?=(?:com|net|org|io|xyz|app|zip|top|info|biz|me|co|dev|ru|cn)(?![a-z])))"),
    };
    return rewrites;
}

// The matcher holds the match state, so the shared pattern stays unchanged. It refers to `text`
// and is gone before the caller assigns the result back over that string.
icu::UnicodeString replaceAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status)) std::abort();
    icu::UnicodeString out = matcher->replaceAll(icu::UnicodeString(u"."), status);
    if (U_FAILURE(status)) std::abort();
    return out;
}

[[noreturn]] void refuse(Code code, std::string_view where, std::string detail) {
    throw PackError(code, std::string(where), std::move(detail));
}

}  // namespace

const std::unordered_set<std::string>& placeholders() {
    static const std::unordered_set<std::string> set{"{count}"};
    return set;
}

const std::u32string& labelDots() {
    static const std::u32string dots = U".\u3002\uFF0E\uFF61";
    return dots;
}

// Splits at the first colon only. A second one stays in the right half, where the rule-name test
// refuses it: "a:b:c" gives "a" and "b:c".
bool isKey(std::string_view key) {
    const std::size_t colon = key.find(':');
    if (colon == std::string_view::npos) return PackNames::isRule(key);
    return PackNames::isRule(key.substr(0, colon)) && PackNames::isRule(key.substr(colon + 1));
}

bool isSafeCharacter(std::string_view character) {
    const std::u32string scalars = unicode::scalars(character);
    if (scalars.empty()) return true;
    // ASCII digits, "#" and "*" have the Emoji property too. Without the lower bound, "1" followed
    // by a variation selector would pass.
    const bool emojiLed = scalars[0] > 0x7F && u_hasBinaryProperty(static_cast<UChar32>(scalars[0]), UCHAR_EMOJI);
    int marks = 0;
    for (const char32_t c : scalars) {
        const GeneralCategory g = unicode::generalCategory(c);
        if (isMark(g)) ++marks;
        if ((g == GeneralCategory::Zs && c != U' ') || g == GeneralCategory::Zl || g == GeneralCategory::Zp)
            return false;
        // An invisible scalar is accepted only as a joiner or variation selector in a cluster led
        // by an emoji, such as a heart with U+FE0F.
        if (unicode::isDefaultIgnorable(c)) {
            const bool joinerOrSelector =
                c == U'\u200D' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_VARIATION_SELECTOR);
            if (!emojiLed || !joinerOrSelector) return false;
        }
        if (c == U'\u2800' || c == U'\uFFFC') return false;
    }
    // Variation selectors are marks as well, which is why emoji get the higher limit. An "e" with
    // two accents passes, with three it fails.
    return marks <= (emojiLed ? 4 : 2);
}

bool looksLikeIPv6(std::string_view token) { return ipv6Of(charactersOf(token)); }

bool looksLikeHost(std::string_view piece) { return hostOf(charactersOf(piece)); }

bool looksLikeLink(std::string_view text) {
    std::string kept;
    // NFKC turns full-width and similar forms into plain ones. Dropping marks, skin tones and
    // invisible scalars then rejoins a name that they would break up.
    for (const char32_t c : unicode::scalars(unicode::nfkc(text))) {
        if (isMark(unicode::generalCategory(c)) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_MODIFIER) ||
            unicode::isDefaultIgnorable(c))
            continue;
        unicode::appendUtf8(kept, c);
    }
    icu::UnicodeString rewritten = icu::UnicodeString::fromUTF8(kept);
    rewritten = replaceAll(*undefang().brackets, rewritten);
    rewritten = replaceAll(*undefang().spelled, rewritten);
    // The loop judges a token only on meeting a character outside it, so without this space a link
    // at the very end would be missed.
    rewritten.append(u' ');
    std::string utf8;
    rewritten.toUTF8String(utf8);

    const Characters characters = charactersOf(utf8);
    const std::span<const Character> all(characters);
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const char32_t c = all[i].first;
        const bool tokenCharacter = isLetter(c) || isNumber(c) || c == U'-' || c == U'_' || c == U':' || isLabelDot(c);
        if (tokenCharacter) continue;
        if (i > start && judgeToken(all.subspan(start, i - start))) return true;
        start = i + 1;
    }
    return false;
}

void checkValue(std::string_view text, std::string_view where, const PackLimits& limits) {
    const std::int64_t scalars = unicode::scalarCount(text).value;
    if (text.empty() || scalars > limits.stringLength)
        refuse(Code::invalidValue, where, "1..." + std::to_string(limits.stringLength) + " code points");
    const std::string unsafe = "control, format, bidi or invisible character, or edge whitespace";
    // `clean` serves as a test here: a text it would change is refused, not repaired.
    if (SafeText::clean(text, limits.stringLength) != text || SafeText::isDeceptive(text))
        refuse(Code::invalidValue, where, unsafe);
    for (const std::string_view character : unicode::characters(text))
        if (SafeText::isInvisible(character) || !isSafeCharacter(character)) refuse(Code::invalidValue, where, unsafe);

    // Every "{" must open a listed placeholder, while a lone "}" is plain text. The search goes on
    // after the closing brace, so "{count} {" fails at its second "{".
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open)) {
        const std::size_t close = text.find('}', open);
        if (close == std::string_view::npos || !placeholders().contains(std::string(text.substr(open, close - open + 1))))
            refuse(Code::invalidValue, where, "only {count} may be substituted");
        open = close + 1;
    }

    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (text.find("://") != std::string_view::npos || lower.find("www.") != std::string::npos || looksLikeLink(text))
        refuse(Code::invalidValue, where, "no URLs; links are host-owned documentation keys");
}

std::unordered_map<std::string, std::string> table(std::string_view bytes, std::string_view where,
                                                   const PackLimits& limits) {
    // Depth 1 admits the outer object and nothing nested inside it.
    const auto parsed = StrictJSON::parse(bytes, 1);
    if (!parsed) refuse(Code::malformedJSON, where, parsed.error().description());
    const auto members = PackFields::members(*parsed, where, kMaxMembers);
    std::unordered_map<std::string, std::string> out;
    for (const auto& member : members) {
        const std::string path = PackFields::join(where, member.key());
        if (member.key() != kPackName && !isKey(member.key()))
            refuse(Code::invalidValue, path, "key is [a-z0-9-] with one optional ':'");
        const auto text = member.value().asString();
        if (!text) refuse(Code::wrongType, path, "expected a string");
        checkValue(*text, path, limits);
        // `emplace` would keep the first of two equal keys, but the parser has already refused
        // duplicates.
        out.emplace(std::string(member.key()), std::string(*text));
    }
    return out;
}

std::unordered_map<std::string, std::string> table(std::span<const std::uint8_t> bytes, std::string_view where,
                                                   const PackLimits& limits) {
    return table(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), where, limits);
}

}  // namespace tarnu::PackStrings
