/*
 * Splits a settings text into tokens and checks that they form one JSON value, keeping token
 * positions instead of values. make() runs the steps in order: tokenize() cuts the bytes, Parser
 * walks the tokens by index, and object() records the root's members. Tokens hold offsets, not
 * pointers, so they stay valid when the bytes are moved. A failure at any step travels up as an
 * empty optional and the whole text is refused.
 */
#include "repogate/installers/settings_jsonc.h"

#include <cstdlib>

#include "core/base/unicode.h"

namespace tarnu {
namespace {

using Kind = SettingsJSONC::Kind;
using Token = SettingsJSONC::Token;

bool isNumberByte(unsigned char c) {
    // Filled once, on first use. The index is an unsigned byte, so values from 0x80 up stay within
    // the 256 entries.
    static const auto table = [] {
        std::array<bool, 256> t{};
        for (unsigned char ch : std::string_view("-+.eE0123456789")) t[ch] = true;
        return t;
    }();
    return table[c];
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An optional sign, digits with an optional point, an optional exponent.
bool readsAsNumber(std::string_view run) {
    std::size_t i = 0;
    if (i < run.size() && (run[i] == '+' || run[i] == '-')) ++i;
    // Counts the digits on both sides of the point, so "1." and "-.5" read as numbers while "-"
    // and "-." do not.
    std::size_t digits = 0;
    while (i < run.size() && isDigit(run[i])) ++i, ++digits;
    if (i < run.size() && run[i] == '.') {
        ++i;
        while (i < run.size() && isDigit(run[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    // Once the e is there, digits must follow: "1e5" and "1e+5" pass, "1e" fails.
    if (i < run.size() && (run[i] == 'e' || run[i] == 'E')) {
        ++i;
        if (i < run.size() && (run[i] == '+' || run[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < run.size() && isDigit(run[i])) ++i, ++exp;
        if (exp == 0) return false;
    }
    // The whole run must be used up: "1-2" stops after its first digit and is refused.
    return i == run.size();
}

// Recursive walk over token indices. Each parsing method takes the index of a value's first token
// and answers that of its last, so the caller goes on at last + 1. The tokens and bytes are held
// by reference and must outlive the parser. An instance serves one parse, because depth_ is not
// wound back on failure.
class Parser {
public:
    Parser(const std::vector<Token>& tokens, std::string_view bytes) : tokens_(tokens), bytes_(bytes) {}

    std::size_t skipTrivia(std::size_t i) const {
        while (i < tokens_.size() && SettingsJSONC::isTrivia(tokens_[i].kind)) ++i;
        return i;
    }

    // Parses the value at i; answers the index of its last token.
    std::optional<std::size_t> value(std::size_t i) {
        // Catches a text that ends right after a colon, since object() passes the index on
        // unchecked.
        if (i >= tokens_.size()) return std::nullopt;
        switch (tokens_[i].kind) {
            case Kind::string:
            case Kind::number:
            case Kind::literal: return i;
            case Kind::openArray: return array(i);
            // Nested objects get no collector, so only the root's members are ever recorded.
            case Kind::open: return object(i, nullptr);
            default: return std::nullopt;
        }
    }

    std::optional<std::size_t> object(std::size_t i, std::vector<SettingsJSONC::Property>* collect) {
        // Objects and arrays share this counter, and the root is level 1: 127 nested levels pass
        // and the 128th fails, which bounds the recursion.
        if (++depth_ > SettingsJSONC::maxDepth) return std::nullopt;
        ++i;
        for (;;) {
            i = skipTrivia(i);
            if (i >= tokens_.size()) return std::nullopt;
            // Tested at the top of each round, which admits an empty object and also a trailing
            // comma: after {"a":1, the loop comes back here and meets the brace. A leading or
            // doubled comma fails the string test that follows.
            if (tokens_[i].kind == Kind::close) break;
            if (tokens_[i].kind != Kind::string) return std::nullopt;
            const std::size_t keyToken = i;
            i = skipTrivia(i + 1);
            if (i >= tokens_.size() || tokens_[i].kind != Kind::colon) return std::nullopt;
            i = skipTrivia(i + 1);
            const std::size_t first = i;
            const auto last = value(i);
            if (!last) return std::nullopt;
            if (collect) {
                const Token& k = tokens_[keyToken];
                // Only collected keys are decoded, so an unknown escape such as \q refuses the
                // text in a root key but passes in a nested one.
                auto key = SettingsJSONC::decodeString(bytes_.substr(k.range.start, k.range.end - k.range.start));
                if (!key) return std::nullopt;
                // The positions are token indices. In {"a": 1} the brace is 0, the key 1, the
                // colon 2, the space 3 and the number 4, so the key is 1 and the value runs from 4
                // to 4. A repeated key gets its own entry, in file order.
                collect->push_back({std::move(*key), keyToken, first, *last, tokens_[first].kind == Kind::open});
            }
            i = skipTrivia(*last + 1);
            if (i >= tokens_.size()) return std::nullopt;
            if (tokens_[i].kind == Kind::close) break;
            if (tokens_[i].kind != Kind::comma) return std::nullopt;
            ++i;
        }
        --depth_;
        return i;
    }

    std::optional<std::size_t> array(std::size_t i) {
        if (++depth_ > SettingsJSONC::maxDepth) return std::nullopt;
        ++i;
        for (;;) {
            i = skipTrivia(i);
            if (i >= tokens_.size()) return std::nullopt;
            if (tokens_[i].kind == Kind::closeArray) break;
            // A second comma in a row arrives here as a value and is refused, so [1,] passes and
            // [1,,2] fails.
            const auto last = value(i);
            if (!last) return std::nullopt;
            i = skipTrivia(*last + 1);
            if (i >= tokens_.size()) return std::nullopt;
            if (tokens_[i].kind == Kind::closeArray) break;
            if (tokens_[i].kind != Kind::comma) return std::nullopt;
            ++i;
        }
        --depth_;
        return i;
    }

private:
    const std::vector<Token>& tokens_;
    std::string_view bytes_;
    int depth_ = 0;
};

void appendHex4(std::string& out, unsigned cp) { unicode::appendUtf8(out, static_cast<char32_t>(cp)); }

std::optional<unsigned> hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return std::nullopt;
    // Each digit shifts in four more bits, so 00e9 gives 0xE9.
    unsigned v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = s[i];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
    }
    return v;
}

}  // namespace

std::string_view toString(SettingsJSONC::Kind kind) {
    switch (kind) {
        case Kind::open: return "open";
        case Kind::close: return "close";
        case Kind::openArray: return "openArray";
        case Kind::closeArray: return "closeArray";
        case Kind::colon: return "colon";
        case Kind::comma: return "comma";
        case Kind::string: return "string";
        case Kind::number: return "number";
        case Kind::literal: return "literal";
        case Kind::lineComment: return "lineComment";
        case Kind::blockComment: return "blockComment";
        case Kind::lineBreak: return "lineBreak";
        case Kind::space: return "space";
    }
    // Reached only by a value outside the enum, as every enumerator returns above.
    return "space";
}

std::optional<std::vector<Token>> SettingsJSONC::tokenize(std::string_view b) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    const std::size_t n = b.size();
    if (n > UINT32_MAX) return std::nullopt;
    // A token starts at i and moves i to its end, where the next one starts, so no byte is left
    // out or counted twice. The end must lie past i, or the loop below would not advance.
    const auto add = [&](Kind kind, std::size_t end) {
        tokens.push_back({kind, {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(end)}});
        i = end;
    };
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        switch (c) {
            case ' ':
            case '\t': {
                std::size_t j = i + 1;
                while (j < n && (b[j] == ' ' || b[j] == '\t')) ++j;
                add(Kind::space, j);
                break;
            }
            case '\n': add(Kind::lineBreak, i + 1); break;
            // A carriage return and line feed pair is one break of two bytes; a lone carriage
            // return is a break as well.
            case '\r': add(Kind::lineBreak, (i + 1 < n && b[i + 1] == '\n') ? i + 2 : i + 1); break;
            case '"': {
                std::size_t j = i + 1;
                for (;;) {
                    if (j >= n) return std::nullopt;
                    const unsigned char d = static_cast<unsigned char>(b[j]);
                    // A raw line break is such a byte, so an unclosed quote fails at the end of
                    // its line instead of swallowing the next one.
                    if (d < 0x20) return std::nullopt;
                    if (d == '\\') {
                        if (j + 1 >= n) return std::nullopt;
                        // Steps over the byte after the backslash unseen, so an escaped quote does
                        // not end the string. Whether the escape exists is left to decodeString().
                        j += 2;
                        continue;
                    }
                    if (d == '"') break;
                    ++j;
                }
                add(Kind::string, j + 1);
                break;
            }
            case '/': {
                if (i + 1 < n && b[i + 1] == '/') {
                    std::size_t j = i + 2;
                    while (j < n && b[j] != '\n' && b[j] != '\r') ++j;
                    // Ends before the line break, which becomes a token of its own; lineStart()
                    // depends on finding it there.
                    add(Kind::lineComment, j);
                } else if (i + 1 < n && b[i + 1] == '*') {
                    if (n - i < 3) return std::nullopt;
                    const auto close = b.find("*/", i + 2);
                    if (close == std::string_view::npos) return std::nullopt;
                    add(Kind::blockComment, close + 2);
                } else {
                    return std::nullopt;
                }
                break;
            }
            case ',': add(Kind::comma, i + 1); break;
            case ':': add(Kind::colon, i + 1); break;
            case '[': add(Kind::openArray, i + 1); break;
            case ']': add(Kind::closeArray, i + 1); break;
            case '{': add(Kind::open, i + 1); break;
            case '}': add(Kind::close, i + 1); break;
            default: {
                if (c == '-' || isDigit(static_cast<char>(c))) {
                    std::size_t j = i + 1;
                    while (j < n && isNumberByte(static_cast<unsigned char>(b[j]))) ++j;
                    if (!readsAsNumber(b.substr(i, j - i))) return std::nullopt;
                    add(Kind::number, j);
                } else if (c >= 'a' && c <= 'z') {
                    std::size_t j = i + 1;
                    while (j < n && b[j] >= 'a' && b[j] <= 'z') ++j;
                    // The word ends at the first byte that is not a lowercase letter. "true1"
                    // therefore becomes a literal and a number, which the parser refuses because
                    // no comma stands between them.
                    const auto word = b.substr(i, j - i);
                    if (word != "true" && word != "false" && word != "null") return std::nullopt;
                    add(Kind::literal, j);
                } else {
                    // Bytes above ASCII end up here when outside strings and comments, so a
                    // leading byte order mark makes the text unreadable.
                    return std::nullopt;
                }
            }
        }
    }
    return tokens;
}

bool SettingsJSONC::isTrivia(Kind kind) {
    return kind == Kind::lineComment || kind == Kind::blockComment || kind == Kind::lineBreak || kind == Kind::space;
}

// An empty list counts as all trivia.
bool SettingsJSONC::isAllTrivia(const std::vector<Token>& tokens) {
    for (const Token& t : tokens)
        if (!isTrivia(t.kind)) return false;
    return true;
}

std::optional<SettingsJSONC> SettingsJSONC::make(std::string bytes) {
    auto tokens = tokenize(bytes);
    if (!tokens) return std::nullopt;
    SettingsJSONC doc;
    // Both moves must come before the parser is built, because it keeps a view of doc.bytes_ and a
    // reference to doc.tokens_.
    doc.bytes_ = std::move(bytes);
    doc.tokens_ = std::move(*tokens);
    Parser parser(doc.tokens_, doc.bytes_);
    const std::size_t first = parser.skipTrivia(0);
    // An empty or comment-only text is accepted, with no root and no properties.
    if (first >= doc.tokens_.size()) return doc;
    const Kind k = doc.tokens_[first].kind;
    std::optional<std::size_t> last;
    if (k == Kind::open) {
        last = parser.object(first, &doc.properties_);
    } else if (k == Kind::string || k == Kind::number || k == Kind::literal || k == Kind::openArray) {
        last = parser.value(first);
    } else {
        return std::nullopt;
    }
    // Only trivia may follow the value: for "{} {}" the skip stops at the second opening brace,
    // short of the end.
    if (!last || parser.skipTrivia(*last + 1) != doc.tokens_.size()) return std::nullopt;
    // An array or a scalar at the top is accepted too but leaves root_ empty, so callers have to
    // test root() before using it.
    if (k == Kind::open) doc.root_ = Root{first, *last};
    else doc.properties_.clear();
    return doc;
}

std::optional<std::size_t> SettingsJSONC::lineStart(std::size_t i, const std::vector<Token>& tokens) {
    // With a line break, a space and a key as tokens 0, 1 and 2, asking for 2 walks back over the
    // space and answers 1. A comment or other token earlier on the line gives nothing.
    std::size_t j = i;
    while (j > 0 && tokens[j - 1].kind == Kind::space) --j;
    if (j == 0) return 0;
    if (tokens[j - 1].kind == Kind::lineBreak) return j;
    return std::nullopt;
}

std::string_view SettingsJSONC::tokenBytes(std::size_t i) const {
    // The result is a view into this object's bytes and must not outlive them; the index is not
    // range-checked.
    const Range r = tokens_[i].range;
    return std::string_view(bytes_).substr(r.start, r.end - r.start);
}

std::optional<std::string> SettingsJSONC::decodeString(std::string_view t) {
    // The length is tested first because a single quote character would otherwise pass as both
    // ends.
    if (t.size() < 2 || t.front() != '"' || t.back() != '"') return std::nullopt;
    const std::string_view s = t.substr(1, t.size() - 2);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (static_cast<unsigned char>(c) < 0x20 || c == '"') return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size()) return std::nullopt;
        switch (s[i]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto cp = hex4(s, i + 1);
                if (!cp) return std::nullopt;
                // Lands on the last of the four digits; the loop's own increment then moves past
                // it.
                i += 4;
                if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                    // A high surrogate pairs with a following low one; alone it
                    // cannot be written as UTF-8.
                    if (i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') {
                        auto low = hex4(s, i + 3);
                        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 +
                            // 0x200 = 0x1F600.
                            appendHex4(out, 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00));
                            i += 6;
                            // Leaves the switch, so the replacement character below is not added
                            // after a good pair.
                            break;
                        }
                    }
                    out += "\xEF\xBF\xBD";
                } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
                    out += "\xEF\xBF\xBD";
                } else {
                    appendHex4(out, *cp);
                }
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

std::string SettingsJSONC::valueText(std::size_t i, std::string_view bytes, const std::vector<Token>& tokens) {
    const Range r = tokens[i].range;
    const std::string_view raw = bytes.substr(r.start, r.end - r.start);
    if (tokens[i].kind == Kind::string) {
        // The quotes are put back but not the escapes, so the text suits reading rather than
        // writing back: \n comes out as a real line break. A string that does not decode falls
        // through to its raw bytes. For an object or array, i names one token, so only its opening
        // bracket is returned.
        if (auto decoded = decodeString(raw)) return unicode::repairUtf8("\"" + *decoded + "\"");
    }
    return unicode::repairUtf8(raw);
}

}  // namespace tarnu
