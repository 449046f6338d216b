/*
 * Reads lines of rule, tab and pattern, and accepts a pattern only after two readings.
 * `checkPattern` first scans it without recursion, checking escapes, classes, groups, repetitions
 * and nesting depth. `EmptyReader` then walks it by recursive descent to find out whether it can
 * match the empty string. The second reading skips many bounds checks because the scan has passed,
 * so the order matters. Both use `escapeEnd` and `classNameAt`, which keeps them in step on where
 * an element ends.
 */
#include "packs/format/regex_rule.h"

#include <algorithm>
#include <array>

#include "packs/format/pack_error.h"
#include "packs/format/pack_text.h"

namespace tarnu {
namespace {

using Code = PackError::Code;

constexpr std::int64_t kMaxRepetition = 1000;

[[noreturn]] void refuse(Code code, std::string_view where, std::string detail) {
    throw PackError(code, std::string(where), std::move(detail));
}

[[noreturn]] void refuseAt(std::string_view where, std::string_view what, std::size_t offset) {
    refuse(Code::malformedRule, where, std::string(what) + " at offset " + std::to_string(offset));
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Expects a character that `isHex` accepts; anything else falls through to the upper-case formula.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool isWordBoundaryName(std::string_view name) {
    return name == "start" || name == "end" || name == "start-half" || name == "end-half";
}

constexpr std::array<std::string_view, 14> kClassNames = {"alnum", "alpha", "ascii", "blank", "cntrl",
                                                          "digit", "graph", "lower", "print", "punct",
                                                          "space", "upper", "word",  "xdigit"};

// The length of a known class name ("[:name:]" or "[:^name:]") at `i`, or 0.
std::size_t classNameAt(std::string_view p, std::size_t i) {
    if (p.substr(i, 2) != "[:") return 0;
    std::size_t j = i + 2;
    if (j < p.size() && p[j] == '^') ++j;
    for (std::string_view name : kClassNames) {
        // The second `substr` runs only after the name has matched, so its start is never past the
        // end. For "[:^alpha:]" the result is 10.
        if (p.substr(j, name.size()) == name && p.substr(j + name.size(), 2) == ":]") return j + name.size() + 2 - i;
    }
    return 0;
}

// Reads the escape whose backslash is at `i` and returns where the scan goes
// on. Refusals name `where`.
std::size_t escapeEnd(std::string_view p, std::size_t i, std::string_view where) {
    const std::size_t n = p.size();
    if (i + 1 >= n) refuseAt(where, "trailing backslash", i);
    const char e = p[i + 1];
    // Refused both inside and outside a class, since the scan sends every escape through here.
    if (e == 'p' || e == 'P') refuseAt(where, "Unicode class", i);
    if (e == 'x' || e == 'u' || e == 'U') {
        const std::size_t width = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        const std::size_t j = i + 2;
        const bool braced = j < n && p[j] == '{';
        const std::size_t start = braced ? j + 1 : j;
        std::size_t count = 0;
        std::uint64_t value = 0;
        while (start + count < n && count < 8 && isHex(p[start + count])) {
            value = value * 16 + static_cast<std::uint64_t>(hexValue(p[start + count]));
            ++count;
        }
        bool ok = braced ? count >= 1 && start + count < n && p[start + count] == '}' : count == width;
        // Keeps the value to a Unicode scalar: \x{10FFFF} passes, while \x{110000} and the
        // surrogate \x{D800} fail.
        ok = ok && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        if (!ok) refuseAt(where, "malformed hex escape", i + 2);
        return start + count + (braced ? 1 : 0);
    }
    if (e == 'b' && i + 2 < n && p[i + 2] == '{') {
        if (i + 3 >= n) refuseAt(where, "unclosed \\b{", i + 2);
        const char first = p[i + 3];
        // A letter or "-" after the brace means a named boundary such as \b{start}. Anything else,
        // as in \b{2}, leaves the brace to be read as a repetition.
        if (isLetter(first) || first == '-') {
            std::size_t k = i + 3;
            while (k < n && (isLetter(p[k]) || p[k] == '-')) ++k;
            if (k >= n || p[k] != '}' || !isWordBoundaryName(p.substr(i + 3, k - (i + 3))))
                refuseAt(where, "unknown word boundary", i + 2);
            return k + 1;
        }
        return i + 2;  // plain \b; the "{" is a counted repetition
    }
    return i + 2;
}

// The end of the class whose "[" is at `i` (the scan has balanced it).
std::size_t classEnd(std::string_view p, std::size_t i) {
    std::size_t depth = 0;
    std::size_t k = i;
    while (k < p.size()) {
        const char c = p[k];
        if (c == '\\') {
            // The place is empty because the scan has already accepted this escape, so no refusal
            // is expected here.
            k = escapeEnd(p, k, "");
            continue;
        }
        if (c == '[') {
            if (depth >= 1) {
                if (const std::size_t name = classNameAt(p, k)) {
                    k += name;
                    continue;
                }
            }
            ++depth;
            ++k;
            // A "]" directly after "[" or "[^" is a literal member, as in "[]a]", and must not
            // close the class. `checkPattern` skips it the same way.
            if (k < p.size() && p[k] == '^') ++k;
            if (k < p.size() && p[k] == ']') ++k;
            continue;
        }
        // `depth` is unsigned, but the opening "[" has raised it to 1 before any "]" can lower it.
        if (c == ']' && --depth == 0) return k + 1;
        ++k;
    }
    return k;
}

// The second reading: can the pattern match the empty string? Recursion
// follows group nesting, which the scan has bounded.
struct EmptyReader {
    std::string_view p;
    std::size_t pos = 0;

    bool alternation() {
        bool empty = branch();
        while (pos < p.size() && p[pos] == '|') {
            ++pos;
            // `branch` must stand on the left. After an empty first branch, the other order would
            // skip the call and leave `pos` in the middle of the pattern.
            empty = branch() || empty;
        }
        return empty;
    }

    bool branch() {
        // A sequence is empty only if all its items are, so a branch without items, as in "a|",
        // counts as empty. `item` is on the left of && so that it always advances; otherwise the
        // loop would never end after the first non-empty item.
        bool empty = true;
        while (pos < p.size() && p[pos] != '|' && p[pos] != ')') empty = item() && empty;
        return empty;
    }

    // "*", "?" and a minimum of 0 make the item empty, while "+" and "{2}" leave the atom's own
    // answer. The loop goes on because repetitions may be stacked, and the scan's cap on counts
    // keeps `minimum` small.
    bool item() {
        bool empty = atom();
        while (pos < p.size()) {
            const char c = p[pos];
            if (c == '*' || c == '?') {
                empty = true;
                ++pos;
            } else if (c == '+') {
                ++pos;
            } else if (c == '{') {
                std::int64_t minimum = 0;
                ++pos;
                while (pos < p.size() && isDigit(p[pos])) minimum = minimum * 10 + (p[pos++] - '0');
                while (pos < p.size() && p[pos] != '}') ++pos;
                ++pos;
                if (minimum == 0) empty = true;
            } else {
                break;
            }
            // Without this step "a+?" would be read as an optional "a+" and wrongly count as
            // empty.
            if (pos < p.size() && p[pos] == '?') ++pos;  // lazy
        }
        return empty;
    }

    // Reads ahead without bounds checks, relying on the scan for a complete escape after a
    // backslash and a closed "(?...)" group.
    bool atom() {
        const char c = p[pos];
        if (c == '^' || c == '$') {
            ++pos;
            return true;
        }
        if (c == '(') {
            // Steps over "(?" and the flags. A ":" opens a group body, while ")" ends a flag
            // setting such as "(?i)", which consumes no text.
            std::size_t k = pos + 2;
            while (p[k] != ':' && p[k] != ')') ++k;
            pos = k + 1;
            if (p[k] == ')') return true;  // flags only
            const bool empty = alternation();
            ++pos;  // ")"
            return empty;
        }
        if (c == '[') {
            pos = classEnd(p, pos);
            return false;
        }
        if (c == '\\') {
            const char e = p[pos + 1];
            pos = escapeEnd(p, pos, "");
            // These escapes are assertions that match a position, not a character; the others
            // consume text.
            return e == 'b' || e == 'B' || e == 'A' || e == 'z' || e == '<' || e == '>';
        }
        ++pos;
        return false;
    }
};

}  // namespace

void RegexRule::checkPattern(std::string_view p, std::string_view where, const PackLimits& limits) {
    // With one byte per character, offsets in the messages are also character positions, and the
    // code below need not decode UTF-8.
    for (char c : p) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) refuse(Code::malformedRule, where, "printable ASCII only; use \\x escapes");
    }
    const std::size_t n = p.size();
    const std::string nesting = "nesting over " + std::to_string(limits.regexNesting);
    std::int64_t classDepth = 0;
    std::int64_t groupDepth = 0;
    // True when the text just read can take a repetition. It is cleared at the start, after a
    // group opens or sets flags, and after "|", so "*a" and "a|*b" are refused.
    bool repeatable = false;
    std::size_t i = 0;
    while (i < n) {
        const char c = p[i];
        if (c == '\\') {
            i = escapeEnd(p, i, where);
            repeatable = true;
            continue;
        }
        if (c == '[') {
            if (classDepth >= 1) {
                // Class names count only inside a class. An unknown name is not refused but read
                // as the start of a nested class.
                if (const std::size_t name = classNameAt(p, i)) {
                    i += name;
                    continue;
                }
            }
            ++classDepth;
            ++i;
            if (i < n && p[i] == '^') ++i;
            if (i < n && p[i] == ']') ++i;
            // Groups and classes share one limit. Group depth bounds the recursion of
            // `EmptyReader`, so this limit also protects its stack.
            if (groupDepth + classDepth > limits.regexNesting) refuseAt(where, nesting, i);
            continue;
        }
        if (classDepth >= 1) {
            // Only the outermost "]" finishes an element that can be repeated.
            if (c == ']' && --classDepth == 0) repeatable = true;
            ++i;
            continue;
        }
        switch (c) {
            case '(': {
                if (i + 1 >= n || p[i + 1] != '?') refuseAt(where, "capturing group; use (?:...)", i);
                bool negated = false;
                std::size_t k = i + 2;
                // Flags after a "-" are being switched off, which is why x and u are accepted
                // there: "(?i-u:a)" passes and "(?u:a)" does not. Look-around and named groups end
                // at the last refusal, since "=", "!", "<" and "P" are no flags.
                for (;; ++k) {
                    if (k >= n) refuseAt(where, "unclosed group", i);
                    const char f = p[k];
                    if (f == ':' || f == ')') break;
                    if (f == 'i' || f == 'm' || f == 's' || f == 'R' || f == 'U') continue;
                    if (f == '-') {
                        negated = true;
                        continue;
                    }
                    if (f == 'x' && !negated) refuseAt(where, "x flag", i);
                    if (f == 'u' && !negated) refuseAt(where, "inline (?u)", i);
                    if (f == 'x' || f == 'u') continue;
                    refuseAt(where, "named or unknown group", i);
                }
                // Only a group with a body adds depth, because "(?i)" has already closed itself.
                if (p[k] == ':' && ++groupDepth > limits.regexNesting) refuseAt(where, nesting, i);
                i = k + 1;
                repeatable = false;
                continue;
            }
            case ')':
                if (--groupDepth < 0) refuseAt(where, "unbalanced )", i);
                repeatable = true;
                break;
            case '*':
            case '+':
            case '?':
                if (!repeatable) refuseAt(where, "repetition with nothing to repeat", i);
                break;
            case '{': {
                if (!repeatable) refuseAt(where, "repetition with nothing to repeat", i);
                const std::string over = "repetition over " + std::to_string(kMaxRepetition);
                std::size_t k = i + 1;
                // Reads a decimal number; -1 when there is no digit.
                auto number = [&]() -> std::int64_t {
                    if (k >= n || !isDigit(p[k])) return -1;
                    std::int64_t value = 0;
                    while (k < n && isDigit(p[k])) {
                        value = value * 10 + (p[k++] - '0');
                        // Testing after every digit stops a long run of digits before the value
                        // can overflow.
                        if (value > kMaxRepetition) refuseAt(where, over, i);
                    }
                    return value;
                };
                const std::int64_t minimum = number();
                if (minimum < 0) refuseAt(where, "malformed repetition", i);
                // "{3}" keeps the maximum equal to the minimum. In "{3,}" the second number is
                // missing, so -1 stands for no upper bound, while "{3,2}" and "{,3}" are refused.
                std::int64_t maximum = minimum;
                if (k < n && p[k] == ',') {
                    ++k;
                    maximum = number();
                }
                if (k >= n || p[k] != '}' || (maximum >= 0 && maximum < minimum))
                    refuseAt(where, "malformed repetition", i);
                i = k + 1;
                // `repeatable` stays true, which lets a lazy "?" or another repetition follow.
                continue;
            }
            case '|':
                repeatable = false;
                break;
            default:
                repeatable = true;
                break;
        }
        ++i;
    }
    if (classDepth != 0 || groupDepth != 0) refuseAt(where, "unbalanced group or class", n);

    EmptyReader reader{p};
    // "a+b*" passes because "a+" needs a character, while "a*|b" fails on its first branch. A
    // reading that stops before the end is refused as well, so a disagreement between the two
    // readings does not let a pattern through.
    if (reader.alternation() || reader.pos != n)
        refuse(Code::malformedRule, where, "matches the empty string, so it fires on every view");
}

std::vector<RegexRule> RegexRule::parse(std::string_view bytes, std::string_view where, const PackLimits& limits) {
    // Looks through the whole file before any line is read, so a CR is reported ahead of every
    // other fault, even one on an earlier line. The line number is one more than the count of LFs
    // before it.
    if (const std::size_t cr = bytes.find('\r'); cr != std::string_view::npos) {
        const auto line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cr), '\n');
        refuse(Code::malformedRule, std::string(where) + ":" + std::to_string(line), "CR byte; lines end with LF only");
    }
    if (!PackText::isValidUTF8(bytes)) refuse(Code::malformedRule, where, "not UTF-8");
    std::vector<RegexRule> rules;
    std::size_t start = 0;
    for (std::int64_t number = 1;; ++number) {
        // Without a further LF the line runs to the end of the bytes. A final LF leaves one empty
        // line, which is skipped like any other.
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        const std::string_view line = bytes.substr(start, end - start);
        if (!line.empty() && line[0] != '#') {
            const std::string place = std::string(where) + ":" + std::to_string(number);
            // Only the first tab separates the fields. A later one stays in the pattern, where
            // `checkPattern` refuses it as unprintable.
            const std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos) refuse(Code::malformedRule, place, "expected rule<TAB>pattern");
            const std::string_view pattern = line.substr(tab + 1);
            if (pattern.empty() || static_cast<std::int64_t>(pattern.size()) > limits.regexPatternBytes)
                refuse(Code::oversized, place, "pattern is 1..." + std::to_string(limits.regexPatternBytes) + " bytes");
            checkPattern(pattern, place, limits);
            // Both fields are copied, so the rules do not depend on `bytes` after the call.
            rules.push_back({std::string(line.substr(0, tab)), std::string(pattern)});
        }
        if (end == bytes.size()) break;
        start = end + 1;
    }
    return rules;
}

std::vector<RegexRule> RegexRule::parse(std::span<const std::uint8_t> bytes, std::string_view where,
                                        const PackLimits& limits) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), where, limits);
}

}  // namespace tarnu
