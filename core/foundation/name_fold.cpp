#include "core/foundation/name_fold.h"

#include <unordered_map>

#include "core/foundation/safe_text.h"
#include "core/foundation/string_fold.h"
#include "core/base/unicode.h"

namespace tarnu {

namespace APFSName {
std::string fold(std::string_view name) { return StringFold::fold(name, {.caseInsensitive = true}); }
}  // namespace APFSName

namespace NameFold {

namespace {

constexpr char32_t kZeroWidthJoiner = U'\u200D';
constexpr char32_t kRightToLeftOverride = U'\u202E';
constexpr char32_t kPopDirectional = U'\u202C';

// Look-alike characters and the ASCII letter each stands for.
const std::unordered_map<char32_t, char>& confusables() {
    static const std::unordered_map<char32_t, char> map = [] {
        const std::vector<std::pair<char, std::u32string>> rows = {
            {'a', U"\u0430\u03B1\u1D00" "4"},
            {'b', U"\u0432\u03B2\u0299"},
            {'c', U"\u0441\u1D04"},
            {'d', U"\u0501\u1D05"},
            {'e', U"\u0435\u0451\u03B5\u1D07" "3"},
            {'f', U"\uA730"},
            {'g', U"\u0261\u0262"},
            {'h', U"\u043D\u029C"},
            {'i', U"\u0456\u03B9\u026A\u0131"},
            {'j', U"\u0458\u1D0A"},
            {'k', U"\u043A\u03BA\u1D0B"},
            {'l', U"\u04CF\u029F\u2758\u01C0" "1"},
            {'m', U"\u043C\u03BC\u1D0D"},
            {'n', U"\u0274"},
            {'o', U"\u043E\u03BF\u1D0F" "0"},
            {'p', U"\u0440\u03C1\u1D18"},
            {'q', U"\u051B\u01EB"},
            {'r', U"\u0280\U00010342"},
            {'s', U"\u0455\uA731" "5"},
            {'t', U"\u0442\u03C4\u1D1B\u2020" "7"},
            {'u', U"\u03C5\u1D1C"},
            {'v', U"\u03BD\u1D20"},
            {'w', U"\u051D\u1D21"},
            {'x', U"\u0445\u03C7"},
            {'y', U"\u0443\u028F"},
            {'z', U"\u1D22"},
        };
        std::unordered_map<char32_t, char> m;
        for (const auto& [value, keys] : rows)
            for (const char32_t key : keys) m.emplace(key, value);
        return m;
    }();
    return map;
}

bool isAsciiLetterOrDigit(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Replaces every occurrence of `from` (two letters) with `to`, left to right.
std::string replaceAll(std::string_view text, std::string_view from, char to) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, from.size()) == from) {
            out += to;
            i += from.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The last scalar boundary at or before `end`.
std::size_t scalarBoundary(std::string_view text, std::size_t end) {
    while (end > 0 && end < text.size() && isContinuationByte(text[end])) --end;
    return end;
}

// The longest start of `name` of whole characters within `maxJudgedBytes`;
// when the first character alone is longer, its start up to a scalar
// boundary. Looks at a bounded window only.
std::string_view judgedStart(std::string_view name) {
    if (name.size() <= maxJudgedBytes) return name;
    const std::string_view window = name.substr(0, scalarBoundary(name, 2 * maxJudgedBytes));
    std::size_t end = 0;
    for (const std::string_view character : unicode::characters(window)) {
        const auto characterEnd = static_cast<std::size_t>(character.data() - window.data()) + character.size();
        if (characterEnd > maxJudgedBytes) break;
        end = characterEnd;
    }
    if (end == 0) end = scalarBoundary(name, maxJudgedBytes);
    return name.substr(0, end);
}

// A scalar that shows nothing of its own: it neither adds to a word nor
// splits it. Joiners, variation selectors and the other default-ignorable
// scalars, enclosing marks (a circle or keycap drawn around the letter
// before), and the unsafe format scalars. Tabs and line breaks are not
// invisible here: they separate like a space.
bool isInvisible(char32_t c) {
    if (c == kZeroWidthJoiner || unicode::isDefaultIgnorable(c)) return true;
    if (unicode::generalCategory(c) == unicode::GeneralCategory::Me) return true;
    return SafeText::isUnsafe(c) && !unicode::isWhitespaceOrNewline(c);
}

}  // namespace

std::vector<std::string> tokens(std::string_view name) {
    const std::string folded = StringFold::fold(
        unicode::nfkc(name), {.caseInsensitive = true, .diacriticInsensitive = true, .widthInsensitive = true});
    const auto& map = confusables();
    std::vector<std::string> out;
    std::string current;
    for (const std::string_view character : unicode::characters(folded)) {
        // The character without its invisible scalars. A joiner, selector or
        // enclosing mark clusters with the letter before it, so judging the
        // whole cluster would split the word there and lose that letter.
        std::u32string visible;
        for (std::size_t i = 0; i < character.size();) {
            const unicode::DecodedScalar d = unicode::decodeAt(character, i);
            i += d.length;
            if (!isInvisible(d.scalar)) visible.push_back(d.scalar);
        }
        if (visible.empty()) continue;
        if (visible.size() == 1) {
            char32_t e = visible.front();
            if (const auto it = map.find(e); it != map.end()) e = static_cast<char32_t>(it->second);
            if (isAsciiLetterOrDigit(e)) {
                current += static_cast<char>(e);
                continue;
            }
        }
        if (!current.empty()) out.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::string fold(std::string_view name) {
    std::string out;
    for (const std::string& t : tokens(name)) out += t;
    return out;
}

const std::vector<std::string>& fillers() {
    static const std::vector<std::string> words = [] {
        const std::vector<std::string_view> raw = {
            "wallet", "extension", "ext",   "official", "crypto", "web3", "app",  "plugin",  "addon",
            "browser", "chrome",   "for",   "the",      "secure", "login", "signin", "connect", "defi",
            "beta",   "new",       "pro",   "lite",     "free",   "download", "update", "v2", "v3"};
        std::vector<std::string> folded;
        folded.reserve(raw.size());
        for (const auto w : raw) folded.push_back(fold(w));
        return folded;
    }();
    return words;
}

Candidates candidates(std::string_view name) {
    const std::string_view judged = judgedStart(name);
    const std::string j = fold(judged);
    const std::string j2 = replaceAll(replaceAll(j, "rn", 'm'), "vv", 'w');
    Candidates out{.skeletons = {}, .cut = judged.size() < name.size()};
    std::set<std::string>& result = out.skeletons;
    for (std::string h : {j, j2}) {
        while (true) {
            result.insert(h);
            bool stripped = false;
            for (const std::string& filler : fillers()) {
                if (filler.size() >= h.size()) continue;
                if (h.starts_with(filler)) {
                    h.erase(0, filler.size());
                    stripped = true;
                    break;
                }
                if (h.ends_with(filler)) {
                    h.erase(h.size() - filler.size());
                    stripped = true;
                    break;
                }
            }
            if (!stripped) break;
        }
    }
    return out;
}

std::optional<std::string> visual(std::string_view name) {
    const std::u32string scalars = unicode::scalars(name);
    if (scalars.find(kRightToLeftOverride) == std::u32string::npos) return std::nullopt;
    std::u32string out;
    std::u32string pending;
    bool inside = false;
    const auto flush = [&] {
        out.append(pending.rbegin(), pending.rend());
        pending.clear();
    };
    for (const char32_t c : scalars) {
        if (c == kRightToLeftOverride) {
            inside = true;
        } else if (c == kPopDirectional && inside) {
            flush();
            inside = false;
        } else if (inside) {
            pending.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    flush();
    return unicode::utf8(out);
}

}  // namespace NameFold

}  // namespace tarnu
