/*
 * Reads version texts of two grammars into structured values and orders two of them, giving no
 * answer when either cannot be read. Both readers first check length and bytes, then move a cursor
 * from left to right and refuse a text with anything left over. Numbers are kept as digit strings
 * without leading zeros, so a long one cannot overflow. Semantic versions compare by core and then
 * pre-release; Python versions compare through short key arrays that put development, pre-release,
 * final and post releases in sequence.
 */
#include "core/repo-state/package_version_order.h"

#include <algorithm>
#include <array>

namespace tarnu {

using PackageVersionOrder::Numeral;

std::string_view toString(PackageVersionGrammar grammar) {
    switch (grammar) {
        case PackageVersionGrammar::semver: return "semver";
        case PackageVersionGrammar::pep440: return "pep440";
    }
    // Reached only by a value that is none of the enumerators, which a cast can produce.
    return "semver";
}

// The inverse of toString(); the match is exact, so "SemVer" gives nothing.
std::optional<PackageVersionGrammar> parsePackageVersionGrammar(std::string_view text) {
    if (text == "semver") return PackageVersionGrammar::semver;
    if (text == "pep440") return PackageVersionGrammar::pep440;
    return std::nullopt;
}

namespace {

// Plain ASCII ranges, which do not depend on the locale and accept a negative char, unlike the
// standard character functions.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isLetter(char c) { return isLower(c) || (c >= 'A' && c <= 'Z'); }

// True for an empty text, so a caller that must not accept one has to check for it separately.
bool allOf(std::string_view s, bool (*test)(char)) { return std::all_of(s.begin(), s.end(), test); }

// 1 to maximumBytes bytes, each printable ASCII other than space. The length
// is checked first, so an oversized text costs nothing to refuse.
bool passesGate(std::string_view text) {
    if (text.empty() || text.size() > PackageVersionOrder::maximumBytes) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x21 && b <= 0x7E;
    });
}

// Splits at every byte for which `isSeparator` holds, keeping empty pieces.
template <typename IsSeparator>
std::vector<std::string_view> split(std::string_view s, IsSeparator isSeparator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        // The end counts as a separator, which emits the last piece; an empty text therefore gives
        // one empty piece, not none. The end test must come first, as it guards the index.
        if (i == s.size() || isSeparator(s[i])) {
            pieces.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

// A cursor over the bytes of one version text.
struct Cursor {
    std::string_view text;
    std::size_t at = 0;

    bool atEnd() const { return at >= text.size(); }
    // Past the end this gives a zero byte. The gate lets no such byte into a version text, so it
    // cannot be mistaken for content.
    char peek(std::size_t ahead = 0) const { return at + ahead < text.size() ? text[at + ahead] : '\0'; }
    // substr() throws when the cursor is beyond the end, so the cursor may only move over bytes
    // that were seen there.
    bool startsWith(std::string_view s) const { return text.substr(at).starts_with(s); }
    std::string_view rest() const { return text.substr(at); }

    // The maximal run of digits at the cursor, consumed.
    std::string_view digitRun() {
        const std::size_t start = at;
        while (!atEnd() && isDigit(text[at])) ++at;
        return text.substr(start, at - start);
    }
};

// The digits must be a non-empty run; anything else would dereference an empty optional.
Numeral numeralOf(std::string_view digits) { return *Numeral::read(digits); }

// Arrays of numerals: pairwise, then the shorter is lower.
std::strong_ordering compareNumerals(const std::vector<Numeral>& a, const std::vector<Numeral>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = a[i] <=> b[i]; c != 0) return c;
    }
    return a.size() <=> b.size();
}

std::strong_ordering compareBytes(const std::string& a, const std::string& b) {
    const int c = a.compare(b);  // byte order of char_traits<char> is unsigned
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

using Identifier = SemanticVersion::Identifier;

// Identifier lists: pairwise, then the shorter is lower. `numbersFirst` says
// which case ranks lower when a number meets a text.
std::strong_ordering compareIdentifiers(const std::vector<Identifier>& a, const std::vector<Identifier>& b,
                                        bool numbersFirst) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto* an = std::get_if<Identifier::Number>(&a[i].value);
        const auto* bn = std::get_if<Identifier::Number>(&b[i].value);
        std::strong_ordering c = std::strong_ordering::equal;
        if (an && bn) {
            c = an->value <=> bn->value;
        } else if (!an && !bn) {
            c = compareBytes(std::get<Identifier::Text>(a[i].value).bytes, std::get<Identifier::Text>(b[i].value).bytes);
        } else {
            // With numbersFirst a number ranks below a text, as in semver, where 1.0.0-1 comes
            // before 1.0.0-alpha. Without it the text is lower, so the Python 1.0+abc comes before
            // 1.0+5.
            const bool aLower = (an != nullptr) == numbersFirst;
            c = aLower ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        if (c != 0) return c;
    }
    return a.size() <=> b.size();
}

// An empty piece would pass the digit test and break numeralOf(), so callers deal with empty
// pieces first.
Identifier identifierOf(std::string_view piece) {
    if (allOf(piece, isDigit)) return Identifier{Identifier::Number{numeralOf(piece)}};
    return Identifier{Identifier::Text{std::string(piece)}};
}

bool isSemverIdentifierByte(char c) { return isLetter(c) || isDigit(c) || c == '-'; }

bool isPythonSeparator(char c) { return c == '-' || c == '.' || c == '_'; }

// One name of a pre-, post- or development part at the cursor, with its
// optional separators and number. Nothing is consumed when it does not match.
std::optional<Numeral> matchNamed(Cursor& cursor, std::string_view name) {
    // Works on a copy that is written back only on success, so the caller can try one name after
    // another from the same place.
    Cursor c = cursor;
    if (isPythonSeparator(c.peek())) ++c.at;
    if (!c.startsWith(name)) return std::nullopt;
    c.at += name.size();
    const std::size_t afterName = c.at;
    // A separator after the name is taken on trial: in "a-1" it leads to the number 1, while
    // before a letter it is handed back.
    const bool skipped = isPythonSeparator(c.peek());
    if (skipped) ++c.at;
    const std::string_view run = c.digitRun();
    Numeral number;
    if (run.empty()) {
        // "1.0a.dev1": the separator belongs to the part that follows.
        if (skipped && isLower(c.peek())) c.at = afterName;
    } else {
        number = numeralOf(run);
    }
    cursor = c;
    return number;
}

// Stages order the pre-releases: alpha 0, beta 1, and 2 for the rest, so 1.0c1 and 1.0rc1 rank the
// same.
struct StageName {
    std::string_view name;
    std::uint64_t stage;
};

// Longest first, so no name is taken for a shorter one that is its prefix.
constexpr std::array<StageName, 8> stageNames{{
    {"preview", 2}, {"alpha", 0}, {"beta", 1}, {"pre", 2}, {"rc", 2}, {"a", 0}, {"b", 1}, {"c", 2},
}};

}  // namespace

namespace PackageVersionOrder {

Numeral Numeral::from(std::uint64_t value) { return Numeral{std::to_string(value)}; }

// Strips leading zeros, so "007" is stored as "7", and a run of zeros as a single "0". Comparison
// relies on this form.
std::optional<Numeral> Numeral::read(std::string_view run) {
    if (run.empty() || !allOf(run, isDigit)) return std::nullopt;
    const std::size_t first = run.find_first_not_of('0');
    if (first == std::string_view::npos) return Numeral{"0"};
    return Numeral{std::string(run.substr(first))};
}

// Without leading zeros the longer number is the larger, so "10" beats "9" by length. Digits are
// compared only at equal length, where byte order is numeric order.
std::strong_ordering Numeral::operator<=>(const Numeral& other) const {
    if (auto c = digits.size() <=> other.digits.size(); c != 0) return c;
    return compareBytes(digits, other.digits);
}

}  // namespace PackageVersionOrder

std::optional<SemanticVersion> SemanticVersion::read(std::string_view text) {
    if (!passesGate(text)) return std::nullopt;
    Cursor c{text};
    if (c.peek() == 'v') ++c.at;

    SemanticVersion v;
    std::string_view run = c.digitRun();
    if (run.empty()) return std::nullopt;
    v.core.push_back(numeralOf(run));
    while (v.core.size() < 3 && c.peek() == '.' && isDigit(c.peek(1))) {
        ++c.at;
        v.core.push_back(numeralOf(c.digitRun()));
    }
    // One or two given parts are filled up to three, so the core arrays that get compared are of
    // equal length.
    v.core.resize(3);

    if (c.peek() == '-') {
        ++c.at;
        const std::string_view rest = c.rest();
        // The pre-release ends at the first plus sign or, without one, at the end of the text.
        // "-rc.1+b5" gives the part "rc.1", read as the text "rc" and the number 1.
        const std::string_view part = rest.substr(0, rest.find('+'));
        c.at += part.size();
        std::vector<Identifier> pre;
        for (std::string_view piece : split(part, [](char ch) { return ch == '.'; })) {
            // An empty piece is kept as the text "-" instead of failing the read, so "1.0.0-a..b"
            // has three identifiers.
            if (piece.empty()) {
                pre.push_back(Identifier{Identifier::Text{"-"}});
            } else if (!allOf(piece, isSemverIdentifierByte)) {
                return std::nullopt;
            } else {
                pre.push_back(identifierOf(piece));
            }
        }
        v.pre = std::move(pre);
    }
    // Build metadata is checked but not stored, so 1.0.0+a and 1.0.0+b are ordered as equal.
    if (c.peek() == '+') {
        ++c.at;
        for (std::string_view piece : split(c.rest(), [](char ch) { return ch == '.'; })) {
            if (!allOf(piece, isSemverIdentifierByte)) return std::nullopt;
        }
        c.at = text.size();
    }
    if (!c.atEnd()) return std::nullopt;
    return v;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = compareNumerals(a.core, b.core); c != 0) return c;
    // With equal cores the version without a pre-release is the higher one: 1.0.0-rc.1 comes
    // before 1.0.0.
    if (!a.pre && !b.pre) return std::strong_ordering::equal;
    if (!b.pre) return std::strong_ordering::less;
    if (!a.pre) return std::strong_ordering::greater;
    return compareIdentifiers(*a.pre, *b.pre, /*numbersFirst=*/true);
}

std::optional<PythonVersion> PythonVersion::read(std::string_view original) {
    if (!passesGate(original)) return std::nullopt;
    // Names are matched in lower case. The cursor and its views point into this local copy, and
    // what goes into the result is copied out of it.
    std::string lowered(original);
    for (char& ch : lowered) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    Cursor c{lowered};
    if (c.peek() == 'v') ++c.at;

    PythonVersion v;
    {
        // An epoch shows only by the "!" after the digits, so a second cursor looks ahead. "1!2.0"
        // has epoch 1; for "2.0" the probe is dropped and the digits are read again as the
        // release.
        Cursor probe = c;
        const std::string_view run = probe.digitRun();
        if (probe.peek() == '!') {
            if (run.empty()) return std::nullopt;
            v.epoch = numeralOf(run);
            c.at = probe.at + 1;
        }
    }

    std::string_view run = c.digitRun();
    if (run.empty()) return std::nullopt;
    v.release.push_back(numeralOf(run));
    while (c.peek() == '.' && isDigit(c.peek(1))) {
        ++c.at;
        v.release.push_back(numeralOf(c.digitRun()));
    }

    for (const auto& [name, stage] : stageNames) {
        if (auto number = matchNamed(c, name)) {
            v.pre = Pre{Numeral::from(stage), std::move(*number)};
            break;
        }
    }

    // A bare hyphen and number is a post release: "1.0-1" reads like "1.0.post1". "1.0-post1" has
    // no digit after the hyphen and goes to the names.
    if (c.peek() == '-' && isDigit(c.peek(1))) {
        ++c.at;
        v.post = numeralOf(c.digitRun());
    } else {
        // "rev" has to be tried before "r", its own prefix, or "ev" would be left over and the
        // text refused.
        for (std::string_view name : {"post", "rev", "r"}) {
            if (auto number = matchNamed(c, name)) {
                v.post = std::move(*number);
                break;
            }
        }
    }

    if (auto number = matchNamed(c, "dev")) v.dev = std::move(*number);

    if (!c.atEnd()) {
        if (c.peek() != '+') return std::nullopt;
        ++c.at;
        std::vector<Identifier> local;
        for (std::string_view piece : split(c.rest(), isPythonSeparator)) {
            // An empty piece refuses the whole text here, so "1.0+" and "1.0+a..b" are unreadable;
            // that also keeps empty pieces away from identifierOf().
            if (piece.empty() || !allOf(piece, [](char ch) { return isLower(ch) || isDigit(ch); })) return std::nullopt;
            local.push_back(identifierOf(piece));
        }
        v.local = std::move(local);
    }

    // Trailing parts equal to the default numeral are dropped because compareNumerals() ranks a
    // shorter array lower, and such padding must not affect the order.
    const Numeral zero;
    while (!v.release.empty() && v.release.back() == zero) v.release.pop_back();
    return v;
}

namespace {

// The first number sets the class: 1.0.dev1 gives 0, 1.0a1 gives 1, 0, 1 and plain 1.0 gives 2, so
// they rise in that order. A development release of a post release counts as 2, since it follows
// the final release.
std::vector<Numeral> preKey(const PythonVersion& v) {
    if (v.pre) return {Numeral::from(1), v.pre->stage, v.pre->number};
    if (v.dev && !v.post) return {Numeral::from(0)};
    return {Numeral::from(2)};
}

// No post release ranks below any post release, even number 0.
std::vector<Numeral> postKey(const PythonVersion& v) {
    if (v.post) return {Numeral::from(1), *v.post};
    return {Numeral::from(0)};
}

// The reverse of postKey(): a development release comes before the same version without one, so
// 1.0a1.dev1 is below 1.0a1.
std::vector<Numeral> devKey(const PythonVersion& v) {
    if (v.dev) return {Numeral::from(0), *v.dev};
    return {Numeral::from(1)};
}

}  // namespace

// The first difference decides, so a later key matters only when all earlier ones are equal. A
// local part counts last, and having one ranks higher: 1.0 is below 1.0+1.
std::strong_ordering operator<=>(const PythonVersion& a, const PythonVersion& b) {
    if (auto c = a.epoch <=> b.epoch; c != 0) return c;
    if (auto c = compareNumerals(a.release, b.release); c != 0) return c;
    if (auto c = compareNumerals(preKey(a), preKey(b)); c != 0) return c;
    if (auto c = compareNumerals(postKey(a), postKey(b)); c != 0) return c;
    if (auto c = compareNumerals(devKey(a), devKey(b)); c != 0) return c;
    if (!a.local && !b.local) return std::strong_ordering::equal;
    if (!a.local) return std::strong_ordering::less;
    if (!b.local) return std::strong_ordering::greater;
    return compareIdentifiers(*a.local, *b.local, /*numbersFirst=*/false);
}

namespace PackageVersionOrder {

namespace {
template <typename Version>
std::optional<std::strong_ordering> orderAs(std::string_view first, std::string_view second) {
    // Having no order is distinct from being equal: one unreadable text makes the result empty,
    // even when both texts are the same.
    const auto a = Version::read(first);
    if (!a) return std::nullopt;
    const auto b = Version::read(second);
    if (!b) return std::nullopt;
    return *a <=> *b;
}
}  // namespace

std::optional<std::strong_ordering> order(std::string_view first, std::string_view second,
                                          PackageVersionGrammar grammar) {
    switch (grammar) {
        case PackageVersionGrammar::semver: return orderAs<SemanticVersion>(first, second);
        case PackageVersionGrammar::pep440: return orderAs<PythonVersion>(first, second);
    }
    return std::nullopt;
}

bool reads(std::string_view text, PackageVersionGrammar grammar) {
    switch (grammar) {
        case PackageVersionGrammar::semver: return SemanticVersion::read(text).has_value();
        case PackageVersionGrammar::pep440: return PythonVersion::read(text).has_value();
    }
    return false;
}

}  // namespace PackageVersionOrder

}  // namespace tarnu
