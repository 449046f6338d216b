#include "rules/shell/command_word.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/base/character_ends.h"
#include "core/base/unicode.h"

namespace tarnu::CommandWord {
namespace {

using Chars = std::vector<std::string_view>;

char32_t firstScalar(std::string_view character) {
    return character.empty() ? U'\0' : unicode::decodeAt(character, 0).scalar;
}

// Character classes judged by the first scalar of a grapheme cluster, so a
// carriage return + line feed pair is white space.
bool isWhite(std::string_view character) {
    return !character.empty() && u_isUWhiteSpace(static_cast<UChar32>(firstScalar(character)));
}
bool isLetter(std::string_view character) {
    return !character.empty() && u_isalpha(static_cast<UChar32>(firstScalar(character)));
}
bool isDigit(std::string_view character) {
    return !character.empty() &&
           u_getIntPropertyValue(static_cast<UChar32>(firstScalar(character)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// True when the text needs the character walk: it holds white space, a
// quote, "<", ">" or a backslash.
bool needsWalk(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = unicode::decodeAt(text, at);
        const char32_t c = decoded.scalar;
        if (c == U'"' || c == U'\'' || c == U'<' || c == U'>' || c == U'\\' ||
            u_isUWhiteSpace(static_cast<UChar32>(c)))
            return true;
        at += decoded.length;
    }
    return false;
}

// Whether the cluster `c` is the one ASCII character `a`: what the walks
// below compare each character with, tested without a call to memcmp.
constexpr bool is(std::string_view c, char a) { return c.size() == 1 && c[0] == a; }

// Algorithm 2b: the index just after the command substitution that starts at
// `i` (a backtick, or "$" followed by "("), or none. `Characters` is a list
// of grapheme clusters by index: views, or end offsets for a long text.
template <class Characters>
std::optional<std::size_t> substitutionEnd(const Characters& cs, std::size_t i) {
    const std::size_t n = cs.size();
    if (is(cs[i], '`')) {
        for (std::size_t j = i + 1; j < n;) {
            if (is(cs[j], '\\')) {
                j += 2;
                continue;
            }
            if (is(cs[j], '`')) return j + 1;
            ++j;
        }
        return std::nullopt;
    }
    if (!is(cs[i], '$') || i + 1 >= n || !is(cs[i + 1], '(')) return std::nullopt;
    int depth = 0;
    std::string_view quote;
    for (std::size_t j = i + 1; j < n;) {
        const std::string_view c = cs[j];
        if (!quote.empty()) {
            if (is(c, '\\') && is(quote, '"')) {
                j += 2;
                continue;
            }
            if (is(c, quote[0])) quote = {};
            ++j;
            continue;
        }
        if (is(c, '\\')) {
            j += 2;
            continue;
        }
        if (is(c, '\'') || is(c, '"')) {
            quote = c;
        } else if (is(c, '(')) {
            ++depth;
        } else if (is(c, ')')) {
            if (depth == 1) return j + 1;
            --depth;
        }
        ++j;
    }
    return std::nullopt;
}

bool allDigits(std::string_view word) {
    for (auto c : unicode::characters(word))
        if (!isDigit(c)) return false;
    return true;
}

bool isOperatorPart(std::string_view c) { return isDigit(c) || c == "<" || c == ">" || c == "&" || c == "|"; }

// Whether the current word holds a character that cannot belong to a
// descriptor or an operator run. The word only grows until it is emitted,
// and the class of a character is that of its first scalar, which appending
// never changes; so each test looks only at what was appended since the last
// one (a run of thousands of ">" stays linear).
class OperatorRun {
public:
    bool holdsNonOperator(const std::string& word) {
        if (nonOperator_) return true;
        if (verified_ == word.size()) return false;
        // Plain ASCII other than a carriage return: every byte is a character.
        bool plain = true;
        for (std::size_t at = lastStart_; at < word.size() && plain; ++at) {
            const auto byte = static_cast<unsigned char>(word[at]);
            plain = byte < 0x80 && byte != '\r';
        }
        if (plain) {
            for (std::size_t at = verified_; at < word.size(); ++at) {
                if (!isOperatorPart(std::string_view(&word[at], 1))) {
                    nonOperator_ = true;
                    return true;
                }
            }
            verified_ = word.size();
            lastStart_ = verified_ - 1;
            return false;
        }
        const std::size_t from = lastStart_;
        std::size_t offset = from;
        const auto cs = unicode::characters(std::string_view(word).substr(from));
        for (std::size_t k = 0; k < cs.size(); ++k) {
            const bool alreadySeen = k == 0 && from < verified_;
            if (!alreadySeen && !isOperatorPart(cs[k])) {
                nonOperator_ = true;
                return true;
            }
            lastStart_ = offset;
            offset += cs[k].size();
        }
        verified_ = word.size();
        return false;
    }
    void reset() { *this = OperatorRun(); }

private:
    std::size_t verified_ = 0;   // bytes known to hold only operator parts
    std::size_t lastStart_ = 0;  // start of the last character among them
    bool nonOperator_ = false;
};

int hexValue(std::string_view c, int radix) {
    if (c.size() != 1) return -1;
    const char ch = c[0];
    int v = -1;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    return v >= 0 && v < radix ? v : -1;
}

std::string scalarText(std::uint64_t value) {
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
    std::string out;
    if (value == 0) {
        out.push_back('\0');
        return out;
    }
    unicode::appendUtf8(out, static_cast<char32_t>(value));
    return out;
}

WordSet makeSet(std::initializer_list<std::string_view> words) {
    WordSet set;
    set.reserve(words.size());
    for (auto w : words) set.emplace(w);
    return set;
}

struct WrapperOptions {
    std::string_view valueLetters;
    std::string_view flagLetters;
    std::vector<std::string_view> valueLongOptions;
    std::vector<std::string_view> flagLongOptions;
    int positionals = 0;
};

const std::unordered_map<std::string_view, WrapperOptions>& wrapperTable() {
    static const std::unordered_map<std::string_view, WrapperOptions> table = {
        {"sudo",
         {"CDgpRTuU",
          "ABbEeHiKklNnPSsVv",
          {"--user", "--group", "--prompt", "--close-from", "--chdir", "--role", "--type", "--other-user", "--host"},
          {"--askpass", "--bell", "--background", "--preserve-env", "--edit", "--set-home", "--login",
           "--remove-timestamp", "--reset-timestamp", "--list", "--no-update", "--non-interactive",
           "--preserve-groups", "--stdin", "--shell", "--validate"},
          0}},
        {"doas", {"Cu", "", {}, {}, 0}},
        {"env", {"uCP", "0iv", {"--chdir", "--unset"}, {}, 0}},
        {"nice", {"n", "", {"--adjustment"}, {}, 0}},
        {"timeout", {"sk", "fpv", {"--signal", "--kill-after"}, {"--foreground", "--preserve-status", "--verbose"}, 1}},
        {"script", {"tT", "adeFkpqr", {}, {}, 1}},
        {"caffeinate", {"tw", "disu", {}, {}, 0}},
        {"time", {"o", "alhp", {}, {}, 0}},
        {"xargs", {"EIJLnPRSs", "0oprtx", {}, {}, 0}},
        {"stdbuf", {"ioe", "", {}, {}, 0}},
        {"taskpolicy", {"dgctlSmjp", "abBs", {}, {}, 0}},
        {"sandbox-exec", {"fnpD", "", {}, {}, 0}},
        {"exec", {"a", "cl", {}, {}, 0}},
        {"command", {"", "pvV", {}, {}, 0}},
        {"arch", {"", "", {"-arch", "-d", "-e"}, {}, 0}},
    };
    return table;
}

const WrapperOptions& optionsOf(std::string_view wrapper) {
    static const WrapperOptions none;
    const auto& table = wrapperTable();
    auto it = table.find(wrapper);
    return it == table.end() ? none : it->second;
}

bool listed(const std::vector<std::string_view>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The number of words an option of wrapper `n` occupies (1 or 2).
std::size_t optionSpan(std::string_view n, std::string_view o) {
    const WrapperOptions& options = optionsOf(n);
    if (startsWith(o, "--")) {
        if (contains(o, "=")) return 1;
        if (listed(options.valueLongOptions, o) || o == "--user" || o == "--group") return 2;
        return 1;
    }
    if (listed(options.valueLongOptions, o)) return 2;
    for (std::size_t at = 1; at < o.size(); ++at) {
        if (contains(options.valueLetters, std::string_view(&o[at], 1))) return at + 1 == o.size() ? 2 : 1;
    }
    return 1;
}

// Whether an option is one the tables know, so the word after it cannot be
// its value.
bool isKnownOption(std::string_view n, std::string_view o) {
    if (o == "--" || optionSpan(n, o) == 2) return true;
    const WrapperOptions& options = optionsOf(n);
    if (startsWith(o, "--")) {
        if (contains(o, "=")) return true;
        return listed(options.flagLongOptions, o);
    }
    if (n == "arch") return true;
    for (std::size_t at = 1; at < o.size(); ++at) {
        const std::string_view letter(&o[at], 1);
        if (contains(options.valueLetters, letter)) return true;
        if (!contains(options.flagLetters, letter)) return false;
    }
    return true;
}

struct SplitString {
    std::string text;
    std::size_t count;
};

// The split-string option of env at index k.
std::optional<SplitString> envSplitString(const std::vector<std::string>& w, std::size_t k) {
    const std::string& word = w[k];
    constexpr std::string_view kLong = "--split-string";
    if (startsWith(word, "--split-string=")) return SplitString{word.substr(kLong.size() + 1), 1};
    if (word == kLong) {
        if (k + 1 < w.size()) return SplitString{w[k + 1], 2};
        return std::nullopt;
    }
    if (startsWith(word, "-") && !startsWith(word, "--")) {
        std::size_t at = 1;
        while (at < word.size() && (word[at] == '0' || word[at] == 'i' || word[at] == 'v')) ++at;
        if (at >= word.size() || word[at] != 'S') return std::nullopt;
        if (at + 1 < word.size()) return SplitString{word.substr(at + 1), 1};
        if (k + 1 < w.size()) return SplitString{w[k + 1], 2};
        return std::nullopt;
    }
    return std::nullopt;
}

bool isKnownOrWrapper(std::string_view word) {
    const std::string name = programName(word);
    return knownPrograms().contains(name) || wrappers().contains(name);
}

// The window search after a wrapper whose simple option skip did not land
// on a known program or wrapper. Looks at no more than six words.
std::optional<std::size_t> windowFind(const std::vector<std::string>& w, std::string_view n, std::size_t limit,
                                      std::size_t index, bool pending, int remaining, bool optionsAllowed) {
    if (index >= limit) return std::nullopt;
    const std::string& word = w[index];
    if (optionsAllowed && startsWith(word, "-")) {
        if (optionSpan(n, word) == 2) return windowFind(w, n, limit, index + 2, false, remaining, optionsAllowed);
        return windowFind(w, n, limit, index + 1, !isKnownOption(n, word), remaining, optionsAllowed);
    }
    if (remaining <= 0) {
        if (isKnownOrWrapper(word)) return index;
        if (pending) return windowFind(w, n, limit, index + 1, false, remaining, true);
        return std::nullopt;
    }
    if (auto found = windowFind(w, n, limit, index + 1, false, remaining - 1, false)) return found;
    if (pending) return windowFind(w, n, limit, index + 1, false, remaining, true);
    return std::nullopt;
}

// zsh's precommand modifiers that change how the next word is read
// ("noglob", "nocorrect", and "-", which runs it as a login command).
bool isPrecommandModifier(std::string_view name) { return name == "noglob" || name == "nocorrect" || name == "-"; }

bool isAssignment(std::string_view w) {
    const std::size_t eq = w.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    const auto name = unicode::characters(w.substr(0, eq));
    if (name.empty() || !(name[0] == "_" || isLetter(name[0]))) return false;
    for (auto c : name)
        if (!(c == "_" || isLetter(c) || isDigit(c))) return false;
    return true;
}

// A word that closes a case pattern: ends with ")", has more than one
// character and holds no command substitution.
bool closesCasePattern(std::string_view w) {
    return endsWith(w, ")") && unicode::characterCount(w).value >= 2 && !contains(w, "$(") && !contains(w, "`");
}

bool isIdentifier(std::string_view w) {
    if (w.empty()) return false;
    auto head = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!head(w[0])) return false;
    for (char c : w.substr(1))
        if (!head(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

bool shellOptionTakesValue(std::string_view o, std::string_view shell) {
    if (startsWith(o, "--") || o.size() < 2) return false;
    const std::string_view valueLetters = shell == "zsh" ? "o" : "oO";
    for (std::size_t at = 1; at < o.size(); ++at)
        if (contains(valueLetters, std::string_view(&o[at], 1))) return at + 1 == o.size();
    return false;
}

// zsh's literal parameter forms. A form opens with "${" at `at`; nesting is
// bounded, and no part of a form reaches past a line end, so reading every
// form of a text stays linear in the text.
constexpr int kLiteralDepth = 8;

struct LiteralForm {
    std::string value;
    std::size_t end;  // just after the closing "}"
};

std::optional<LiteralForm> literalFormAt(std::string_view s, std::size_t at, int depth);

// The word of a default or a trim, up to the "}" that closes the form.
std::optional<LiteralForm> literalOperand(std::string_view s, std::size_t from, int depth) {
    std::string out;
    for (std::size_t k = from; k < s.size();) {
        const char c = s[k];
        if (c == '}') return LiteralForm{std::move(out), k + 1};
        if (c == '$') {
            if (k + 1 >= s.size() || s[k + 1] != '{') return std::nullopt;
            auto inner = literalFormAt(s, k, depth + 1);
            if (!inner) return std::nullopt;
            out += inner->value;
            k = inner->end;
            continue;
        }
        if (c == '`' || c == '\\' || c == '{' || c == '\n' || c == '"' || c == '\'') return std::nullopt;
        out += c;
        ++k;
    }
    return std::nullopt;
}

void applyCaseFlags(std::string& value, std::string_view flags) {
    for (char f : flags) {
        bool first = true;
        for (char& c : value) {
            const bool upper = f == 'U' || (f == 'C' && first);
            if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            first = !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        }
    }
}

std::optional<LiteralForm> literalFormAt(std::string_view s, std::size_t at, int depth) {
    if (depth > kLiteralDepth || at + 1 >= s.size() || s[at] != '$' || s[at + 1] != '{') return std::nullopt;
    std::size_t i = at + 2;
    std::string_view flags;
    if (i < s.size() && s[i] == '(') {
        std::size_t close = i + 1;
        while (close < s.size() && close <= i + 8 && (s[close] == 'L' || s[close] == 'U' || s[close] == 'C')) ++close;
        if (close >= s.size() || s[close] != ')') return std::nullopt;
        flags = s.substr(i + 1, close - i - 1);
        i = close + 1;
    }
    // zsh's "~", "=" and "^" before the name change how the value is
    // split or globbed, not its text.
    while (i < s.size() && (s[i] == '~' || s[i] == '=' || s[i] == '^')) ++i;
    std::string value;
    bool inner = false;
    if (i + 1 < s.size() && s[i] == '$' && s[i + 1] == '{') {
        auto nested = literalFormAt(s, i, depth + 1);
        if (!nested) return std::nullopt;
        value = std::move(nested->value);
        i = nested->end;
        inner = true;
    }
    if (i >= s.size()) return std::nullopt;
    const char op = s[i];
    if (op == '}' && inner) {
        ++i;
    } else if (op == ':' && i + 1 < s.size() && s[i + 1] == '-') {
        auto operand = literalOperand(s, i + 2, depth);
        if (!operand) return std::nullopt;
        if (value.empty()) value = std::move(operand->value);
        i = operand->end;
    } else if ((op == '#' || op == '%') && inner) {
        const bool longest = i + 1 < s.size() && s[i + 1] == op;
        auto operand = literalOperand(s, i + (longest ? 2 : 1), depth);
        if (!operand) return std::nullopt;
        const std::string& pattern = operand->value;
        // A pattern with glob characters is not a literal trim.
        if (pattern.find_first_of("*?[]()<>|^~#") != std::string::npos) return std::nullopt;
        if (op == '#' && value.starts_with(pattern)) value.erase(0, pattern.size());
        if (op == '%' && value.ends_with(pattern)) value.erase(value.size() - pattern.size());
        i = operand->end;
    } else {
        return std::nullopt;
    }
    applyCaseFlags(value, flags);
    return LiteralForm{std::move(value), i};
}

// A set operand of tr as the letters it lists: "A-Z", "[:upper:]" and their
// lower-case twins, one range each, folded to lower case and marked with
// their case; absent for anything else.
struct LetterRange {
    char first;
    char last;
    bool upper;
};
std::optional<std::vector<LetterRange>> letterRanges(std::string_view set) {
    std::vector<LetterRange> out;
    auto isLetterByte = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < set.size();) {
        if (set.substr(i).starts_with("[:upper:]")) {
            out.push_back({'a', 'z', true});
            i += 9;
        } else if (set.substr(i).starts_with("[:lower:]")) {
            out.push_back({'a', 'z', false});
            i += 9;
        } else if (i + 2 < set.size() && isLetterByte(set[i]) && set[i + 1] == '-' && isLetterByte(set[i + 2])) {
            const bool upper = set[i] <= 'Z';
            if ((set[i + 2] <= 'Z') != upper || lower(set[i]) > lower(set[i + 2])) return std::nullopt;
            out.push_back({lower(set[i]), lower(set[i + 2]), upper});
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Whether tr's arguments map each letter onto itself in some case.
bool trChangesOnlyCase(const std::vector<std::string>& args) {
    if (args.size() != 2) return false;
    const auto from = letterRanges(args[0]);
    const auto to = letterRanges(args[1]);
    if (!from || !to || from->size() != to->size()) return false;
    for (std::size_t k = 0; k < from->size(); ++k) {
        if ((*from)[k].first != (*to)[k].first || (*from)[k].last != (*to)[k].last) return false;
    }
    return true;
}

// Past this many bytes a text is walked by cluster ends.
constexpr std::size_t longText = 256 * 1024;

// At least as many as the words `splitWords` makes of `text`: a word ends
// at a blank, at a redirection character or at the text's end, and every
// blank cluster starts with a byte below "!" or outside ASCII.
std::size_t wordBound(std::string_view text) {
    std::size_t bound = 1;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        bound += byte <= ' ' || byte >= 0x80 || c == '<' || c == '>' || c == '&';
    }
    return bound;
}

template <class Characters>
AnsiCEscape ansiCEscapeIn(const Characters& cs, std::size_t index) {
    if (index >= cs.size()) return {"", 0};
    const std::string_view c = cs[index];
    auto digits = [&](std::size_t from, int radix, std::size_t maxCount, std::size_t& count) {
        std::uint64_t value = 0;
        count = 0;
        while (count < maxCount && from + count < cs.size()) {
            const int v = hexValue(cs[from + count], radix);
            if (v < 0) break;
            value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(v);
            ++count;
        }
        return value;
    };
    std::size_t count = 0;
    if (c == "x" || c == "u" || c == "U") {
        const std::size_t maxCount = c == "x" ? 2 : c == "u" ? 4 : 8;
        const std::uint64_t value = digits(index + 1, 16, maxCount, count);
        return {count == 0 ? std::string() : scalarText(value), 1 + count};
    }
    if (c.size() == 1 && c[0] >= '0' && c[0] <= '7') {
        const std::uint64_t value = digits(index, 8, 3, count);
        return {scalarText(value), count};
    }
    if (c == "n") return {"\n", 1};
    if (c == "t") return {"\t", 1};
    if (c == "r") return {"\r", 1};
    if (c == "e" || c == "E") return {"\x1b", 1};
    return {std::string(c), 1};
}

// The words of a text that needs the walk, over its grapheme clusters as
// `Characters` holds them. The list is a const object of the walk's own,
// which lets the compiler keep its storage in registers across the appends.
template <class Characters>
std::vector<std::string> splitWords(std::string_view text, std::size_t expected) {
    const Characters cs = [text] {
        if constexpr (std::is_same_v<Characters, Chars>) return unicode::characters(text);
        else return Characters(text);
    }();
    const std::size_t n = cs.size();
    std::vector<std::string> out;
    if (expected > 0) out.reserve(expected);
    std::string current;
    bool inWord = false;
    std::string_view quote;  // empty, "'" or "\""
    bool escaped = false;
    bool ansiC = false;
    bool noMoreSubstitutions = false;
    OperatorRun run;
    auto emit = [&] {
        out.push_back(std::move(current));
        current.clear();
        run.reset();
        inWord = false;
    };

    for (std::size_t i = 0; i < n;) {
        const std::string_view c = cs[i];
        if (escaped) {
            // A backslash-newline joins lines.
            escaped = false;
            if (!is(c, '\n') && c != "\r\n") current += c;
            ++i;
            continue;
        }
        if (ansiC) {
            if (is(c, '\'')) {
                ansiC = false;
                ++i;
                continue;
            }
            if (is(c, '\\') && i + 1 < n) {
                const AnsiCEscape decoded = ansiCEscapeIn(cs, i + 1);
                current += decoded.text;
                i += 1 + decoded.consumed;
                continue;
            }
            current += c;
            ++i;
            continue;
        }
        if (is(c, '\\') && !is(quote, '\'')) {
            escaped = true;
            inWord = true;
            ++i;
            continue;
        }
        if (!is(quote, '\'') && !noMoreSubstitutions && (is(c, '$') || is(c, '`'))) {
            if (auto end = substitutionEnd(cs, i)) {
                for (std::size_t k = i; k < *end; ++k) current += cs[k];
                inWord = true;
                i = *end;
                continue;
            }
            // An unclosed substitution: from here on none is recognised.
            if (is(c, '`') || (i + 1 < n && is(cs[i + 1], '('))) noMoreSubstitutions = true;
        }
        if (quote.empty()) {
            if (is(c, '$') && i + 1 < n && is(cs[i + 1], '\'')) {
                ansiC = true;
                inWord = true;
                i += 2;
                continue;
            }
            if (is(c, '\'') || is(c, '"')) {
                quote = c;
                inWord = true;
                ++i;
                continue;
            }
            if (isWhite(c)) {
                if (inWord || !current.empty()) emit();
                ++i;
                continue;
            }
            if (is(c, '<') && i + 2 < n && is(cs[i + 1], '<') && is(cs[i + 2], '<')) {
                if (inWord) {
                    emit();
                    out.emplace_back("<<<");
                } else if (current.empty()) {
                    out.emplace_back("<<<");
                } else if (allDigits(current)) {
                    out.push_back(current + "<<<");
                } else {
                    out.push_back(current);
                    out.emplace_back("<<<");
                }
                current.clear();
                run.reset();
                inWord = false;
                i += 3;
                continue;
            }
            if (is(c, '>') || is(c, '<') || (is(c, '&') && i + 1 < n && is(cs[i + 1], '>'))) {
                if (inWord) {
                    emit();
                } else if (run.holdsNonOperator(current)) {
                    emit();
                }
                current += c;
                ++i;
                continue;
            }
            current += c;
            ++i;
            continue;
        }
        if (is(c, quote[0])) {
            quote = {};
        } else {
            current += c;
        }
        ++i;
    }
    if (inWord || !current.empty()) out.push_back(std::move(current));
    return out;
}

// The words of a long text: its clusters as four-byte ends rather than
// sixteen-byte views, and its list reserved once for as many words as it
// can hold. Kept out of `words`, which would otherwise grow past what the
// compiler inlines into it, and the short texts' walk would slow down.
[[gnu::noinline]] std::vector<std::string> longWords(std::string_view text) {
    return splitWords<unicode::CharacterEnds>(text, wordBound(text));
}

}  // namespace

std::vector<std::string> words(std::string_view text) {
    if (text.empty()) return {};
    if (!needsWalk(text)) return {std::string(text)};
    if (text.size() > longText) return longWords(text);
    return splitWords<Chars>(text, 0);
}

AnsiCEscape ansiCEscape(const std::vector<std::string_view>& cs, std::size_t index) {
    return ansiCEscapeIn(cs, index);
}

namespace {

// Where `command` finds the program of a word list.
struct Found {
    std::string word;
    std::string typed;
    std::size_t argsAt = 0;  // the arguments are the list's words from here
};

// Reads `w` for its program, rewriting it in place where the finder reads a
// word otherwise (a function form's body, a closing brace's "always" list,
// an env split string). When `original` is given, it gets a copy of the
// list as it was before the first rewrite.
std::optional<Found> findProgram(std::vector<std::string>& w, std::optional<std::vector<std::string>>* original) {
    const auto rewriting = [&] {
        if (original && !*original) *original = w;
    };
    std::size_t i = 0;
    while (i < w.size()) {
        const std::string word = w[i];
        if (word.empty() || isAssignment(word) || leadingKeywords().contains(word)) {
            ++i;
            continue;
        }
        if (auto span = redirectionSpan(word)) {
            i += static_cast<std::size_t>(*span);
            continue;
        }
        if (word == "case" && i + 2 < w.size() && w[i + 2] == "in") {
            i += 3;
            continue;
        }
        if (closesCasePattern(word)) {
            ++i;
            continue;
        }
        // zsh's function forms: "function NAME [()] { body", "function {
        // body" and "NAME() {body" or "() {body" (after "()" the "{" needs
        // no blank, so the body may begin in the same word). The body's
        // commands are read as the text's own.
        if (word == "function") {
            ++i;
            if (i < w.size() && !startsWith(w[i], "{") && w[i].find("(){") == std::string::npos) ++i;
            continue;
        }
        if (const std::size_t paren = word.find("(){"); paren != std::string::npos) {
            rewriting();
            w[i] = word.substr(paren + 3);
            continue;
        }
        if (startsWith(word, "{") && word.size() > 1 && i > 0 && endsWith(w[i - 1], "()")) {
            rewriting();
            w[i] = word.substr(1);
            continue;
        }
        // zsh's "{ list } always { list }": the second list runs too.
        if (word == "}" && i + 2 < w.size() && w[i + 1] == "always" && startsWith(w[i + 2], "{")) {
            if (w[i + 2] == "{") {
                i += 3;
            } else {
                rewriting();
                w[i + 2] = w[i + 2].substr(1);
                i += 2;
            }
            continue;
        }
        // A case pattern in its own parentheses with blanks inside,
        // "( a | b )": what follows its ")" is the command.
        if (word == "(" || (startsWith(word, "(") && !startsWith(word, "((") && !closesCasePattern(word))) {
            std::size_t j = i + 1;
            const std::size_t limit = std::min(w.size(), i + 64);
            while (j < limit && !endsWith(w[j], ")")) ++j;
            if (j < limit) {
                i = j + 1;
                continue;
            }
        }
        // A case pattern split over several words.
        bool patternEnded = false;
        for (std::size_t j = i + 1; j < w.size(); ++j) {
            if (!endsWith(w[j - 1], "|") && !startsWith(w[j], "|")) break;
            if (closesCasePattern(w[j])) {
                i = j + 1;
                patternEnded = true;
                break;
            }
        }
        if (patternEnded) continue;

        // zsh's short forms "if [[ ... ]] { ... }" and "while (( ... )) { ... }":
        // the commands of the body follow the "{".
        if (word == "[[" || word.starts_with("((")) {
            std::size_t j = i;
            while (j < w.size() && !(word == "[[" ? w[j] == "]]" : endsWith(w[j], "))"))) ++j;
            if (j + 1 < w.size() && w[j + 1] == "{") {
                i = j + 2;
                continue;
            }
        }
        const std::string n = programName(word);
        // zsh's "repeat N command" runs the command N times.
        if (n == "repeat" && i + 2 < w.size()) {
            i += 2;
            continue;
        }
        if (!wrappers().contains(n)) return Found{n, word, i + 1};
        if (n == "su") {
            std::size_t k = i + 1;
            while (k < w.size() && startsWith(w[k], "-") && !isShellCommandFlag(w[k])) ++k;
            if (k < w.size() && !startsWith(w[k], "-")) ++k;
            k = std::min(k, w.size());
            return Found{"sh", word, k};
        }
        if (isPrecommandModifier(n)) {
            // zsh's modifiers take no options: the next word is the command.
            ++i;
            continue;
        }
        std::size_t k = i + 1;
        while (k < w.size() && startsWith(w[k], "-")) {
            if (n == "env") {
                if (auto split = envSplitString(w, k)) {
                    std::vector<std::string> replacement = words(split->text);
                    rewriting();
                    w.erase(w.begin() + k, w.begin() + k + split->count);
                    w.insert(w.begin() + k, replacement.begin(), replacement.end());
                    continue;
                }
            }
            k += optionSpan(n, w[k]);
        }
        std::size_t p = k + static_cast<std::size_t>(optionsOf(n).positionals);
        if (p < w.size() && !isKnownOrWrapper(w[p])) {
            const std::size_t start = i + 1;
            const std::size_t limit = std::min(start + 6, w.size());
            if (auto found = windowFind(w, n, limit, start, false, optionsOf(n).positionals, true)) p = *found;
        }
        i = p;
    }
    return std::nullopt;
}

}  // namespace

Command command(const std::vector<std::string>& input) {
    std::vector<std::string> w = input;
    auto found = findProgram(w, nullptr);
    if (!found) return {};
    return {std::move(found->word), std::move(found->typed), std::vector<std::string>(w.begin() + found->argsAt, w.end())};
}

HeldCommand held(std::vector<std::string> words) {
    HeldCommand out;
    std::optional<std::vector<std::string>> original;
    auto found = findProgram(words, &original);
    if (found) {
        out.head_.word = std::move(found->word);
        out.head_.typed = std::move(found->typed);
        out.argCount_ = words.size() - found->argsAt;
    }
    if (original) {
        out.words_ = std::move(*original);
        out.rewritten_ = std::move(words);
    } else {
        out.words_ = std::move(words);
    }
    return out;
}

Command HeldCommand::take() && {
    Command out = std::move(head_);
    std::vector<std::string>& list = rewritten_ ? *rewritten_ : words_;
    // The arguments are the list's tail: shifted to its front, the list is
    // theirs, with no second list made.
    list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(argCount_));
    out.args = std::move(list);
    words_ = std::vector<std::string>();
    rewritten_.reset();
    argCount_ = 0;
    return out;
}

Command command(std::string_view text) { return command(words(text)); }

std::string of(std::string_view text) { return command(text).word; }

const WordSet& downloaders() {
    static const WordSet set = makeSet({"curl", "wget", "fetch", "nscurl", "aria2c", "httpie", "http", "https", "ftp",
                                        "tftp", "scp", "sftp", "rsync", "nc", "ncat", "netcat", "socat"});
    return set;
}

const WordSet& shells() {
    static const WordSet set = makeSet({"sh", "bash", "zsh", "dash", "ksh", "mksh", "csh", "tcsh", "fish", "ash"});
    return set;
}

const WordSet& decoders() {
    static const WordSet set = makeSet({"base64", "xxd", "uudecode", "uncompress", "gunzip", "gzip", "zcat", "bunzip2",
                                        "bzcat", "unxz", "xzcat", "zstd", "openssl", "tr", "rev", "od", "plutil"});
    return set;
}

bool decodes(std::string_view word, const std::vector<std::string>& args) {
    if (!decoders().contains(word)) return false;
    return word != "tr" || !trChangesOnlyCase(args);
}

const WordSet& interpreters() {
    static const WordSet set =
        makeSet({"sh",  "bash",    "zsh", "dash", "ksh",  "csh",  "tcsh", "fish",    "ash",        "osascript",
                 "python", "perl", "ruby", "node", "deno", "bun", "php",  "tclsh", "lua", "rscript", "pwsh",
                 "powershell", "swift", "expect", "awk"});
    return set;
}

const WordSet& knownPrograms() {
    static const WordSet set = [] {
        WordSet all = shells();
        all.insert(interpreters().begin(), interpreters().end());
        all.insert(downloaders().begin(), downloaders().end());
        return all;
    }();
    return set;
}

const WordSet& wrappers() {
    static const WordSet set =
        makeSet({"sudo", "doas", "su", "command", "exec", "env", "nice", "nohup", "time", "stdbuf", "setsid",
                 "caffeinate", "arch", "builtin", "xargs", "script", "timeout", "taskpolicy", "sandbox-exec", "export",
                 "typeset", "declare", "readonly", "local", "noglob", "nocorrect", "-"});
    return set;
}

const WordSet& leadingKeywords() {
    static const WordSet set = makeSet({"if", "then", "elif", "else", "while", "until", "do", "!", "{", "coproc"});
    return set;
}

bool isShellCommandFlag(std::string_view word) {
    if (auto letters = dashLetters(word)) return contains(*letters, "c") || contains(*letters, "C");
    if (startsWith(word, "--")) {
        std::string_view name = word.substr(2);
        name = name.substr(0, name.find('='));
        return name == "command" || name == "init-command" || name == "init-cmd";
    }
    return false;
}

std::vector<std::string> shellPrograms(const std::vector<std::string>& args, std::string_view shell) {
    std::vector<std::string> out;
    const std::size_t n = args.size();
    std::size_t i = 0;
    while (i < n) {
        const std::string& a = args[i];
        if (shell == "fish" && startsWith(a, "-") && !startsWith(a, "--")) {
            std::size_t at = 1;
            while (at < a.size() && contains("hPilNnv", std::string_view(&a[at], 1))) ++at;
            if (at < a.size() && (a[at] == 'c' || a[at] == 'C')) {
                if (at + 1 < a.size()) {
                    out.push_back(a.substr(at + 1));
                    i += 1;
                } else if (i + 1 < n) {
                    out.push_back(args[i + 1]);
                    i += 2;
                } else {
                    i += 1;
                }
                continue;
            }
        }
        if (!isShellCommandFlag(a)) {
            ++i;
            continue;
        }
        if (startsWith(a, "--") && contains(a, "=")) {
            out.push_back(a.substr(a.find('=') + 1));
            ++i;
            continue;
        }
        if (shell == "fish" && startsWith(a, "--")) {
            if (i + 1 < n) {
                out.push_back(args[i + 1]);
                i += 2;
            } else {
                i += 1;
            }
            continue;
        }
        // The command text and the name the shell gives it, past the
        // shell's own options.
        std::size_t j = i + 1;
        int collected = 0;
        bool optionsOn = true;
        while (j < n && collected < 2) {
            const std::string& w = args[j];
            if (optionsOn && w == "--") {
                optionsOn = false;
                ++j;
                continue;
            }
            if (optionsOn && unicode::characterCount(w).value >= 2 && (w[0] == '-' || w[0] == '+')) {
                if (shellOptionTakesValue(w, shell) && j + 1 < n && isIdentifier(args[j + 1]))
                    j += 2;
                else
                    j += 1;
                continue;
            }
            out.push_back(w);
            ++collected;
            ++j;
        }
        i = j;
    }
    return out;
}

std::optional<std::string> zshLiteralWord(std::string_view word) {
    if (word.find("${") == std::string_view::npos) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < word.size();) {
        if (word[i] == '$' && i + 1 < word.size() && word[i + 1] == '{') {
            auto form = literalFormAt(word, i, 0);
            if (!form) return std::nullopt;
            out += form->value;
            i = form->end;
            continue;
        }
        out += word[i++];
    }
    return out;
}

std::optional<std::string> withZshLiterals(std::string_view text) {
    std::string out;
    bool replaced = false;
    std::size_t copied = 0;
    for (std::size_t i = text.find("${"); i != std::string_view::npos; i = text.find("${", i)) {
        auto form = literalFormAt(text, i, 0);
        if (!form) {
            i += 2;
            continue;
        }
        out.append(text.substr(copied, i - copied));
        out += form->value;
        copied = i = form->end;
        replaced = true;
    }
    if (!replaced) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

std::string programName(std::string_view typedWord) {
    // zsh's literal forms give their text, and "=word" in command position
    // is the path of the program "word".
    const std::optional<std::string> literal = zshLiteralWord(typedWord);
    std::string_view word = literal ? std::string_view(*literal) : typedWord;
    if (word.size() > 1 && word[0] == '=' && word[1] != '(') word.remove_prefix(1);
    std::string_view last = word;
    std::size_t end = word.size();
    while (end > 0 && word[end - 1] == '/') --end;
    if (end > 0) {
        const std::size_t slash = word.rfind('/', end - 1);
        last = word.substr(slash == std::string_view::npos ? 0 : slash + 1,
                           end - (slash == std::string_view::npos ? 0 : slash + 1));
    }
    std::string name;
    if (std::all_of(last.begin(), last.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // Among ASCII characters the lower-case mapping changes only the
        // letters A to Z; an ASCII word (nearly every one) needs no ICU.
        name.assign(last);
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    } else {
        icu::UnicodeString::fromUTF8(icu::StringPiece(last.data(), static_cast<int32_t>(last.size())))
            .toLower(icu::Locale::getRoot())
            .toUTF8String(name);
    }
    if (name == "gawk" || name == "mawk" || name == "nawk") return "awk";
    for (std::string_view prefix : {"python", "perl", "ruby", "node", "php"}) {
        if (!startsWith(name, prefix)) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        if (std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
            return std::string(prefix);
        break;
    }
    return name;
}

std::optional<int> redirectionSpan(std::string_view word) {
    // "^[0-9]*(<<<|<<-|<<|<>|>>\||>>!|>>|>\||>!|>&|<&|&>>|&>|<|>)":
    // descriptor digits, then the first operator, in this order, that the
    // word continues with (zsh's ">!", ">>|" and ">>!" write as ">|" does).
    static constexpr std::string_view kOperators[] = {"<<<", "<<-", "<<", "<>", ">>|", ">>!", ">>", ">|",
                                                      ">!",  ">&",  "<&",  "&>>", "&>", "<",  ">"};
    std::size_t at = 0;
    while (at < word.size() && word[at] >= '0' && word[at] <= '9') ++at;
    const std::string_view rest = word.substr(at);
    for (std::string_view op : kOperators) {
        if (startsWith(rest, op)) return at + op.size() == word.size() ? 2 : 1;
    }
    return std::nullopt;
}

std::optional<std::string> dashLetters(std::string_view word) {
    if (word.empty() || word[0] != '-') return std::nullopt;
    for (char c : word.substr(1))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    return std::string(word.substr(1));
}

}  // namespace tarnu::CommandWord
