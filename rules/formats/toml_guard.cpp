#include "rules/formats/toml_guard.h"

#include <array>
#include <vector>

#include "core/base/unicode.h"

namespace tarnu::TomlGuard {
namespace {

constexpr std::uint32_t blockStart = 0xA0;
constexpr std::uint32_t blockSize = 0x3FA;

// The library's whitespace, horizontal and vertical, for the code points
// it can answer.
bool isWhitespace(std::uint32_t c) {
    if (c == '\t' || c == ' ' || (c >= '\n' && c <= '\r')) return true;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

class Lexer {
public:
    Lexer(std::string_view text, std::size_t limit, std::size_t nodeLimit)
        : t_(text), limit_(limit), nodeLimit_(nodeLimit) {}

    Check run() {
        result_.nodes = 1;  // the root table
        while (i_ < t_.size() && result_.safe && result_.depth <= limit_ && result_.nodes <= nodeLimit_) {
            const char c = t_[i_];
            const bool value = value_;
            value_ = false;
            if (value && !open_.empty() && open_.back().bracket == '[' && !elementStarts(c)) return result_;
            if (value && !isBlank(c) && c != '\n' && c != '#' && c != '"' && c != '\'' && c != '[' && c != '{' &&
                c != ']' && c != '}' && c != ',') {
                bareValue();
                continue;
            }
            if (isBareKey(c)) {
                // A bare key's characters, each of no other meaning: passed
                // as a run.
                lineStart_ = false;
                do ++i_;
                while (i_ < t_.size() && isBareKey(t_[i_]));
                continue;
            }
            if (static_cast<unsigned char>(c) >= 0x80) {
                if (!asked(next())) return result_;
                continue;
            }
            ++i_;
            switch (c) {
                case '#': comment(), value_ = value; break;
                case '"':
                    if (t_.substr(i_).starts_with("\"\"")) i_ += 2, multiLineBasic();
                    else basic();
                    afterToken();
                    break;
                case '\'':
                    if (t_.substr(i_).starts_with("''")) i_ += 2, multiLineLiteral();
                    else literal();
                    afterToken();
                    break;
                case '\n':
                    lineEnd();
                    value_ = value && !open_.empty();
                    break;
                case ' ':
                case '\t':
                case '\r':
                case '\v':
                case '\f': value_ = value; break;
                default: structure(c); break;
            }
        }
        return result_;
    }

private:
    struct Open {
        std::size_t depth;
        char bracket;
    };
    std::string_view t_;
    std::size_t limit_;
    std::size_t nodeLimit_;
    std::size_t i_ = 0;
    Check result_{};
    // The depth of the header's table, the depth reached in the current
    // statement, and the depth at each open bracket.
    std::size_t base_ = 0;
    std::size_t depth_ = 0;
    std::vector<Open> open_{};
    bool lineStart_ = true;  // nothing but blanks since a line break outside brackets
    bool header_ = false;    // inside a table header
    bool value_ = false;     // where a value starts (after "=", "[" or "," of an array)

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
    static bool isBareKey(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    }

    std::uint32_t next() {
        const auto d = unicode::decodeAt(t_, i_);
        i_ += d.length;
        return static_cast<std::uint32_t>(d.scalar);
    }

    // A code point the parser asks its whitespace question of.
    bool asked(std::uint32_t cp) {
        if (unanswerable(cp)) result_.safe = false;
        return result_.safe;
    }

    // A value that is no string, array or table (a number, boolean, date or
    // a malformed word): the parser reads it up to the first character that
    // ends a value, asking of every one whether it is whitespace, quotes
    // included. A date's time after a blank belongs to it.
    void bareValue() {
        lineStart_ = false;
        const std::size_t start = i_;
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c == '\n' || c == ']' || c == '}' || c == ',' || c == '#') return;
            if (isBlank(c)) {
                if (i_ + 1 < t_.size() && t_[i_ + 1] >= '0' && t_[i_ + 1] <= '9') {
                    // The library reads on past a date's space and one digit
                    // assuming no character that ends a value comes next.
                    if (c == ' ' && isDate(t_.substr(start, i_ - start)) && i_ + 2 < t_.size() && endsValue(i_ + 2)) {
                        result_.safe = false;
                        return;
                    }
                    ++i_;
                    continue;
                }
                return;
            }
            if (static_cast<unsigned char>(c) < 0x80) {
                ++i_;
                continue;
            }
            const std::size_t at = i_;
            const std::uint32_t cp = next();
            if (!asked(cp)) return;
            if (isWhitespace(cp)) {
                i_ = at;
                // Not asked again as the value's end: step over it.
                i_ += unicode::decodeAt(t_, i_).length;
                return;
            }
        }
    }

    // Whether the library takes `token` for a date it may read on past a
    // space: its number scan keeps every character but "_" and marks what
    // it meets; ten characters, a digit first, "-" fifth and eighth, and no
    // mark but digits and "-" (letters and signs that mark nothing there
    // count as nothing).
    static bool isDate(std::string_view token) {
        enum : unsigned { digits = 1, minus = 2, other = 4 };
        unsigned marks = 0;
        std::array<char32_t, 10> kept{};
        std::size_t count = 0;
        for (std::size_t k = 0; k < token.size();) {
            const auto d = unicode::decodeAt(token, k);
            k += d.length;
            const char32_t c = d.scalar;
            if (c == U'_') continue;
            if (count == kept.size()) return false;
            kept[count++] = c;
            const bool zeroFirst = kept[0] == U'0';
            const char32_t lower = c | 32u;
            if (c >= U'0' && c <= U'9') marks |= digits;
            else if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) {
                // The letters that mark: b, o and x only second after a
                // leading zero, e only with no "-" before, t and z always,
                // p only after x (never marked here).
                if (lower == U't' || lower == U'z' || (lower == U'e' && !(marks & minus) && count > 1 && !(marks & other)) ||
                    ((lower == U'b' || lower == U'o' || lower == U'x') && count == 2 && zeroFirst))
                    marks |= other;
            } else if (c == U'+' || c == U'.' || c == U':') marks |= other;
            else if (c == U'-') marks |= minus;
        }
        return count == kept.size() && kept[0] >= U'0' && kept[0] <= U'9' && kept[4] == U'-' && kept[7] == U'-' &&
               marks == (digits | minus);
    }

    // Whether the character at `at` ends a value for the library.
    bool endsValue(std::size_t at) const {
        const char c = t_[at];
        if (static_cast<unsigned char>(c) >= 0x80)
            return isWhitespace(static_cast<std::uint32_t>(unicode::decodeAt(t_, at).scalar));
        return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r') || c == ']' || c == '}' || c == ',' || c == '#';
    }

    void reach(std::size_t depth) {
        depth_ = depth;
        if (depth > result_.depth) result_.depth = depth;
    }

    void afterToken() { lineStart_ = false; }

    // A key and the table or value it names: a header or dotted key
    // component, or a key before "=".
    void keyed() { result_.nodes += 2; }
    // An element of an array: the first after "[", each next after ",".
    void element() { ++result_.nodes; }

    void lineEnd() {
        if (!open_.empty()) return;
        header_ = false;
        lineStart_ = true;
        depth_ = base_;
    }

    void structure(char c) {
        if (c == '[' && lineStart_ && open_.empty()) {
            header_ = true;
            lineStart_ = false;
            reach(1);
            keyed();
            headerKey();
            return;
        }
        lineStart_ = false;
        if (header_) {
            if (c == '[' || c == '.') reach(depth_ + 1), keyed();
            else if (c == ']') base_ = depth_, header_ = false;
            return;
        }
        switch (c) {
            case '.':
                reach(depth_ + 1);
                keyed();
                break;
            case '=':
                reach(depth_ + 1);
                keyed();
                value_ = true;
                break;
            case '[':
            case '{':
                open_.push_back({depth_, c});
                reach(depth_ + 1);
                value_ = c == '[';
                if (value_) element();
                break;
            case ',':
                if (!open_.empty()) {
                    depth_ = open_.back().depth + 1;
                    value_ = open_.back().bracket == '[';
                    if (value_) element();
                }
                break;
            case ']':
            case '}':
                if (!open_.empty()) {
                    depth_ = open_.back().depth;
                    open_.pop_back();
                }
                break;
            default: break;
        }
    }

    // The library reads an array's element assuming it starts with no
    // character that ends a value; the blanks, line breaks, comments, commas
    // and "]" it meets first it reads itself. Left: "}" and the line
    // separators outside ASCII, refused here.
    bool elementStarts(char c) {
        bool ends = c == '}';
        if (static_cast<unsigned char>(c) >= 0x80) {
            const auto cp = static_cast<std::uint32_t>(unicode::decodeAt(t_, i_).scalar);
            ends = cp == 0x85 || cp == 0x2028 || cp == 0x2029;
        }
        if (ends) result_.safe = false;
        return !ends;
    }

    // The library reads a header's first key without asking what starts
    // it: past "[" or "[[" and blanks, anything but a key's character, a
    // quote or "]" (a line break, "{", "=", a letter outside ASCII) is
    // undefined for it. Refused; the library would refuse such a text too.
    void headerKey() {
        std::size_t at = i_;
        const auto blanks = [&] {
            while (at < t_.size() && (t_[at] == ' ' || t_[at] == '\t')) ++at;
        };
        blanks();
        if (at < t_.size() && t_[at] == '[') {
            if (at != i_) return;  // "[ [": the library refuses it before any key
            ++at;
            blanks();
        }
        if (at >= t_.size()) return;
        const char c = t_[at];
        if (c != ']' && c != '"' && c != '\'' && !isBareKey(c)) result_.safe = false;
    }

    void comment() {
        const std::size_t end = t_.find('\n', i_);
        i_ = end == std::string_view::npos ? t_.size() : end;
    }

    // A single-line string ends at its quote or, unclosed, at the line's end.
    void basic() {
        while (i_ < t_.size() && t_[i_] != '\n') {
            const char c = t_[i_++];
            if (c == '"') return;
            if (c == '\\' && i_ < t_.size() && t_[i_] != '\n') ++i_;
        }
    }

    void literal() {
        while (i_ < t_.size() && t_[i_] != '\n')
            if (t_[i_++] == '\'') return;
    }

    // Past the closing run of a multi-line string: three quotes, and up to
    // two more that belong to its content.
    bool closes(char quote) {
        if (!t_.substr(i_).starts_with(std::string_view(quote == '"' ? "\"\"\"" : "'''"))) return false;
        i_ += 3;
        for (int extra = 0; extra < 2 && i_ < t_.size() && t_[i_] == quote; ++extra) ++i_;
        return true;
    }

    void multiLineLiteral() {
        while (i_ < t_.size()) {
            if (closes('\'')) return;
            ++i_;
        }
    }

    void multiLineBasic() {
        while (i_ < t_.size() && result_.safe) {
            if (closes('"')) return;
            if (t_[i_] != '\\') {
                ++i_;
                continue;
            }
            ++i_;
            if (i_ >= t_.size()) return;
            // The parser asks whether the escaped character is whitespace;
            // when it is (a line-ending backslash), it asks again of every
            // character up to the first that is not.
            const std::uint32_t cp = next();
            if (!asked(cp)) return;
            if (!isWhitespace(cp)) continue;
            while (i_ < t_.size()) {
                const std::size_t at = i_;
                const std::uint32_t more = next();
                if (!asked(more)) return;
                if (!isWhitespace(more)) {
                    i_ = at;
                    break;
                }
            }
        }
    }
};

}  // namespace

bool unanswerable(std::uint32_t cp) {
    if (cp < blockStart || cp > 0xFEFF) return false;
    const std::uint32_t block = (cp - blockStart) / blockSize;
    if (block != 0 && block != 11 && block != 63) return false;
    return cp != 0xA0 && cp != 0x3000 && cp != 0xFEFF;
}

Check check(std::string_view text, std::size_t depthLimit, std::size_t nodeLimit) {
    return Lexer(text, depthLimit, nodeLimit).run();
}

}  // namespace tarnu::TomlGuard
