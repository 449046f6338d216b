/*
 * Turns pasted shell text into a short token list that keeps operators, known program names and
 * placeholders, and separately finds the host that a download command in the text names. `make`
 * takes a bounded prefix, then `walk` and `walkStage` call each other to flatten statements,
 * stages and nested substitutions, with unrecognised words becoming `gap`. `fetchHost` uses the
 * same prefix but a stricter path through `hostIn`, which gives no answer once quoting or
 * expansion can't be followed. `validated` and `display` work on a finished shape and rely on the
 * vocabulary `make` emits. The word lists are built on first use and only read afterwards.
 */
#include "rules/analysis/paste_shape.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "core/base/identity.h"
#include "core/base/unicode.h"
#include "rules/analysis/held_paste_fields.h"
#include "rules/engine/url_trust.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::PasteShape {
namespace {

// Stands in for each scalar of a cut substitution. One mask per scalar keeps the masked text as
// long as the input, so positions in both agree.
constexpr char32_t kMask = U'\uFFFC';
// One place beyond the limit lets `make` tell a shape that just fits from one that ran over; the
// trimmed shape may use that place for a closing gap.
constexpr std::size_t kMostTokens = maxTokens + 1;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool isWhite(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// ---------------------------------------------------------------------------
// The host component of an absolute URI in RFC 3986 syntax. Any character
// outside the URI grammar, a malformed percent escape or a non-numeric port
// means the text does not parse.

bool isUnreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}
bool isSubDelim(char c) { return contains("!$&'()*+,;=", std::string_view(&c, 1)); }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that `isHex` accepted; 'F' gives 70 - 65 + 10 = 15.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Whether every character is unreserved, a sub-delimiter, one of `extra`, or
// part of a well-formed percent escape.
bool isEncodedRun(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must exist: in "%4" the index 0 + 2 reaches the size 2 and the run is
            // refused.
            if (i + 2 >= text.size()) return false;
            if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) || contains(extra, std::string_view(&c, 1))) continue;
        return false;
    }
    return true;
}

// Expects escapes already checked by `isEncodedRun`, because `hexValue` doesn't check its digits.
// "%2E" becomes 2 * 16 + 14 = 46, a dot.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::optional<std::string> uriHost(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = uri[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // The scheme must open with a letter; digits, '+', '-' and '.' count only after it.
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return std::nullopt;
    }
    std::string_view rest = uri.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;  // no authority, so no host
    rest.remove_prefix(2);

    std::string_view fragment;
    bool hasFragment = false;
    // The fragment goes first because it may hold '?' and '/', and the query goes before the path
    // because it may hold '/'. In another order, a slash in a query could be taken for the end of
    // the authority.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
        hasFragment = true;
    }
    std::string_view query;
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    // Without a slash the position is npos, and the authority is then all that remains.
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (!isEncodedRun(path, ":@/")) return std::nullopt;
    if (!isEncodedRun(query, ":@/?")) return std::nullopt;
    if (hasFragment && !isEncodedRun(fragment, ":@/?")) return std::nullopt;

    // Splits at the last '@'. An earlier one lands in the user info, where '@' isn't allowed, so
    // "a@b@c" is refused.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        if (!isEncodedRun(authority.substr(0, at), ":")) return std::nullopt;
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    std::string_view port;
    if (authority.starts_with("[")) {
        // An IP literal comes back without its brackets: "[::1]:8080" gives host "::1" and port
        // "8080". Only a port may follow the bracket.
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        for (char c : host)
            if (!(isHex(c) || c == ':' || c == '.' || isUnreserved(c) || isSubDelim(c))) return std::nullopt;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        // Splits at the first colon, so an unbracketed "::1" leaves ":1" as the port and fails the
        // digit check below. An empty port passes.
        const std::size_t portColon = authority.find(':');
        host = authority.substr(0, portColon);
        if (portColon != std::string_view::npos) port = authority.substr(portColon + 1);
        if (!isEncodedRun(host, "")) return std::nullopt;
    }
    for (char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    return percentDecoded(host);
}

// ---------------------------------------------------------------------------
// Scan prefix.

struct Prefix {
    // A view into the caller's text, which must outlive it.
    std::string_view text;
    bool cut = false;
};

Prefix scanPrefix(std::string_view text) {
    if (text.size() <= maxScanBytes) return {text, false};
    // Backs up while the first dropped byte is a UTF-8 continuation byte, so a character
    // straddling the limit is dropped whole instead of being split.
    std::size_t cut = maxScanBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return {text.substr(0, cut), true};
}

// ---------------------------------------------------------------------------
// Shapes.

void append(std::string_view token, Shape& shape) {
    // Runs of unknown words collapse into one gap, so their number doesn't change the shape. Host
    // slots are added without this function and aren't merged.
    if (token == gap && !shape.empty() && shape.back() == gap) return;
    shape.emplace_back(token);
}

std::string_view separator(std::u32string_view between) {
    // Doubled operators are tested first because a search for a lone '&' would also match inside
    // "&&". A newline, or '&' together with ';', counts as ";".
    if (between.find(U"&&") != std::u32string_view::npos) return "&&";
    if (between.find(U"||") != std::u32string_view::npos) return "||";
    if (between.find(U'&') != std::u32string_view::npos && between.find(U';') == std::u32string_view::npos)
        return "&";
    return ";";
}

void walk(const ShellScan& scan, const std::optional<std::string>& host, int depth, Shape& shape);

// The substitution an argument holds, as its inner text: the first "$(" to
// the last ")", else the first to the last backtick.
std::optional<std::string_view> substitutionIn(std::string_view argument) {
    const std::size_t open = argument.find("$(");
    const std::size_t close = argument.rfind(')');
    // The bound rejects a ")" that stands before the "$(", as in "a) $(b", and still accepts "$()"
    // with an empty inner text.
    if (open != std::string_view::npos && close != std::string_view::npos && close >= open + 2)
        return argument.substr(open + 2, close - open - 2);
    const std::size_t first = argument.find('`');
    const std::size_t last = argument.rfind('`');
    if (first != std::string_view::npos && first < last) return argument.substr(first + 1, last - first - 1);
    return std::nullopt;
}

// Emits the program name, or a gap if it isn't in `programs`, then one piece for each argument. A
// substitution takes precedence over the host test, so a host inside it is matched on the inner
// walk.
void walkStage(std::string_view stageText, const std::optional<std::string>& host, int depth, Shape& shape) {
    const CommandWord::Command command = CommandWord::command(CommandWord::words(stageText));
    append(programs().contains(command.word) ? std::string_view(command.word) : gap, shape);
    for (const std::string& argument : command.args) {
        // Substitutions are opened at depths 0 and 1. One nested deeper is treated as a plain
        // argument, which bounds the recursion.
        if (depth <= 1) {
            if (const std::optional<std::string_view> inner = substitutionIn(argument)) {
                append("$(", shape);
                walk(ShellScan(*inner), host, depth + 1, shape);
                append(")", shape);
                continue;
            }
        }
        if (host && contains(lowercased(argument), *host)) {
            shape.emplace_back(hostSlot);
            continue;
        }
        append(gap, shape);
    }
}

void walk(const ShellScan& scan, const std::optional<std::string>& host, int depth, Shape& shape) {
    // Stage ranges are used as scalar positions, so the input is decoded before it is sliced by
    // them.
    const std::u32string input = unicode::scalars(scan.input);
    const auto length = static_cast<std::int64_t>(input.size());
    bool first = true;
    std::int64_t previousEnd = 0;
    for (std::span<const ShellScan::Stage> statement : scan.statements) {
        if (statement.empty()) continue;
        if (!first) {
            const std::int64_t start = statement.front().range.lowerBound;
            // Ranges that overlap or leave the input emit no separator; without this test the
            // slice could get a negative length or a start past the end.
            if (previousEnd <= start && start <= length)
                append(separator(std::u32string_view(input).substr(static_cast<std::size_t>(previousEnd),
                                                                   static_cast<std::size_t>(start - previousEnd))),
                       shape);
        }
        first = false;
        for (std::size_t i = 0; i < statement.size(); ++i) {
            if (i > 0) append("|", shape);
            walkStage(statement[i].text, host, depth, shape);
        }
        previousEnd = statement.back().range.upperBound;
        // Enough tokens for `make` to know it must trim. The test runs between statements, so one
        // long statement can still overshoot.
        if (shape.size() >= kMostTokens) break;
    }
}

// ---------------------------------------------------------------------------
// The download host.

struct Substitution {
    std::int64_t start = 0;  // first scalar
    std::int64_t end = 0;    // just past the closing scalar
    // The text between the delimiters: "echo $(id)" gives start 5, end 10 and inner "id".
    std::u32string inner;
};

// Whether a word can begin at `i`, with `start` itself counting as one. This is what makes '#' a
// comment in "a #b" but an ordinary character in "a#b".
bool isCommandStart(const std::u32string& s, std::size_t i, std::size_t start) {
    if (i == start) return true;
    const char32_t before = s[i - 1];
    return isWhite(before) || before == U';' || before == U'&' || before == U'|' || before == U'(';
}

// The end of the ANSI-C string whose "$" stands at `i`, just past its
// closing quote; none when it does not close.
std::optional<std::size_t> ansiCEnd(const std::u32string& s, std::size_t i) {
    // Starts past the two opening characters. A backslash hides the next scalar here, so \'
    // doesn't close the string, unlike in plain single quotes.
    for (std::size_t j = i + 2; j < s.size(); ++j) {
        if (s[j] == U'\\') {
            ++j;
            continue;
        }
        if (s[j] == U'\'') return j + 1;
    }
    return std::nullopt;
}

// Finds the ")" that matches a "(" just before `start`: in "a (b) c) d" from 0, depth rises to 2,
// falls to 1 at index 4, and index 7 is returned. Gives none for an unclosed text or a construct
// it doesn't follow, which makes the whole cut fail.
std::optional<std::size_t> closingParen(const std::u32string& s, std::size_t start) {
    const std::size_t n = s.size();
    int depth = 1;
    bool single = false;
    bool dbl = false;
    for (std::size_t i = start; i < n; ++i) {
        const char32_t c = s[i];
        const char32_t next = i + 1 < n ? s[i + 1] : U'\0';
        if (single) {
            if (c == U'\'') single = false;
            continue;
        }
        // Parentheses in double quotes aren't counted; a backslash keeps an escaped quote from
        // closing the string.
        if (dbl) {
            if (c == U'\\') ++i;
            else if (c == U'"') dbl = false;
            continue;
        }
        if (c == U'\\') {
            ++i;
        } else if (c == U'\'') {
            single = true;
        } else if (c == U'"') {
            dbl = true;
        } else if (c == U'(') {
            ++depth;
        } else if (c == U')') {
            if (depth == 1) return i;
            --depth;
        } else if (c == U'#' && isCommandStart(s, i, start)) {
            // Jumps to the line end so that a ")" or quote inside the comment has no effect. A
            // comment with no newline after it would swallow the closing parenthesis.
            const std::size_t lf = s.find(U'\n', i);
            if (lf == std::u32string::npos) return std::nullopt;
            i = lf;
        } else if (c == U'$' && next == U'\'') {
            const std::optional<std::size_t> end = ansiCEnd(s, i);
            if (!end) return std::nullopt;
            // One less than the end, because the loop then steps forward.
            i = *end - 1;
        } else if (c == U'$' && next == U'{') {
            return std::nullopt;
        } else if (c == U'<' && next == U'<') {
            // "<<" opens a here-document, whose body doesn't follow the quoting rules used here.
            // "<<<" takes an ordinary word, so just the operator is skipped.
            if (i + 2 >= n || s[i + 2] != U'<') return std::nullopt;
            i += 2;
        } else if (c == U'c' && isCommandStart(s, i, start) && s.compare(i, 4, U"case") == 0 && i + 4 < n &&
                   isWhite(s[i + 4])) {
            // Patterns in a case statement may end in an unpaired ")", which would upset the depth
            // count.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The outermost substitutions in text order, with the text they were masked out of. Nested ones
// stay inside the `inner` text of their parent until `hostIn` recurses.
struct Cut {
    std::vector<Substitution> substitutions;
    std::u32string masked;
};

std::optional<Cut> cutSubstitutions(const std::u32string& s) {
    const std::size_t n = s.size();
    Cut cut{{}, s};
    bool dbl = false;
    // Masks from the first delimiter through the closing one and keeps the inner text from the
    // unmasked input.
    auto record = [&](std::size_t start, std::size_t closing, std::size_t innerStart) {
        cut.substitutions.push_back(Substitution{static_cast<std::int64_t>(start),
                                                 static_cast<std::int64_t>(closing + 1),
                                                 s.substr(innerStart, closing - innerStart)});
        std::fill(cut.masked.begin() + static_cast<std::ptrdiff_t>(start),
                  cut.masked.begin() + static_cast<std::ptrdiff_t>(closing + 1), kMask);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t c = s[i];
        const char32_t next = i + 1 < n ? s[i + 1] : U'\0';
        // Hides the next scalar both in and out of double quotes, so \$( is not cut. Single-quoted
        // text is jumped over below and doesn't reach this test.
        if (c == U'\\') {
            ++i;
            continue;
        }
        if (c == U'"') {
            dbl = !dbl;
            continue;
        }
        // Tested before the double-quote exit below because the shell still expands "$(" inside
        // double quotes. The same goes for backticks.
        if ((c == U'$' || c == U'<' || c == U'>') && next == U'(') {
            const std::optional<std::size_t> close = closingParen(s, i + 2);
            if (!close) return std::nullopt;
            record(i, *close, i + 2);
            i = *close;
            continue;
        }
        if (c == U'`') {
            std::size_t j = i + 1;
            for (;; ++j) {
                if (j >= n) return std::nullopt;
                if (s[j] == U'\\') {
                    // An escaped backtick marks a nested backtick substitution, which isn't
                    // followed.
                    if (j + 1 < n && s[j + 1] == U'`') return std::nullopt;
                    ++j;
                    continue;
                }
                if (s[j] == U'`') break;
            }
            record(i, j, i + 1);
            i = j;
            continue;
        }
        // Single quotes, comments and "<<" are literal text inside double quotes, so the remaining
        // cases apply outside them.
        if (dbl) continue;
        if (c == U'\'') {
            const std::size_t close = s.find(U'\'', i + 1);
            if (close == std::u32string::npos) return std::nullopt;
            i = close;
        } else if (c == U'$' && next == U'\'') {
            const std::optional<std::size_t> end = ansiCEnd(s, i);
            if (!end) return std::nullopt;
            i = *end - 1;
        } else if (c == U'#' && isCommandStart(s, i, 0)) {
            const std::size_t lf = s.find(U'\n', i);
            // A comment running to the end of the text leaves nothing more to cut, and no double
            // quote can be open at this point.
            if (lf == std::u32string::npos) return cut;
            i = lf;
        } else if (c == U'<' && next == U'<') {
            if (i + 2 < n && s[i + 2] == U'<') {
                i += 2;
                continue;
            }
            return std::nullopt;
        }
    }
    // An unclosed double quote means the quoting was misread or is incomplete, so the cuts can't
    // be relied on.
    if (dbl) return std::nullopt;
    return cut;
}

bool hasLetter(std::string_view letters, char c) { return letters.find(c) != std::string_view::npos; }

// Finds the script text given to a shell through its command flag. Gives none unless every option
// before the flag, and every letter grouped with it, is understood, since an unknown one might
// take a value and shift the arguments.
std::optional<std::string> shellScript(std::string_view shell, const std::vector<std::string>& args) {
    // Hands over the arguments from the command flag onward and keeps the first script found.
    auto first = [&](std::size_t from) -> std::optional<std::string> {
        const std::vector<std::string> programs = CommandWord::shellPrograms(
            std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(from), args.end()),
            shell);
        if (programs.empty()) return std::nullopt;
        return programs.front();
    };
    if (shell == "fish") {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (CommandWord::isShellCommandFlag(a)) return first(i);
            // For fish, other options are passed over by their leading dash alone. The search ends
            // at "--", "-", a plain word or the last argument, as no command flag can follow.
            if (a == "--" || a == "-" || !a.starts_with("-") || i + 1 == args.size()) return std::nullopt;
        }
        return std::nullopt;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The length test comes first, which keeps `a[0]` valid for an empty argument and
        // `letters` non-empty. Long options are refused.
        if (unicode::characterCount(a).value < 2 || (a[0] != '-' && a[0] != '+') || a.starts_with("--"))
            return std::nullopt;
        const std::string_view letters = std::string_view(a).substr(1);
        if (letters.find('c') != std::string_view::npos) {
            // "+c" is not a request to run a command string, so only the '-' form counts.
            if (a[0] != '-') return std::nullopt;
            for (char l : letters)
                if (l != 'c' && !hasLetter(shellFlagLetters, l)) return std::nullopt;
            return first(i);
        }
        for (char l : letters)
            if (!hasLetter(shellFlagLetters, l)) return std::nullopt;
        if (i + 1 >= args.size()) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> downloadHost(std::string_view word, const std::vector<std::string>& args) {
    const bool wget = word == "wget";
    const CommandWord::WordSet& options = wget ? wgetValueOptions() : curlValueOptions();
    const std::string_view letters = wget ? wgetValueLetters : curlValueLetters;
    bool skip = false;
    for (const std::string& a : args) {
        if (skip) {
            skip = false;
            continue;
        }
        if (options.contains(a)) {
            skip = true;
            continue;
        }
        // wget accepts shortened long options, so "--refer" matches "--referer" and its value is
        // skipped too. With '=' the value sits in the same argument and nothing is skipped.
        if (wget && a.starts_with("--") && a.size() >= 4 && !contains(a, "=")) {
            const bool abbreviated = std::any_of(wgetValueOptions().begin(), wgetValueOptions().end(),
                                                 [&](const std::string& entry) { return entry.starts_with(a); });
            if (abbreviated) {
                skip = true;
                continue;
            }
        }
        if (a.size() >= 3 && a.starts_with("-") && !a.starts_with("--")) {
            bool done = false;
            for (std::size_t k = 1; k < a.size(); ++k) {
                if (!hasLetter(letters, a[k])) continue;
                // The first letter that takes a value settles a group of short options. If it
                // comes last, the value is the next argument; otherwise the rest of the group is
                // the value, as in "-ofile", and the next argument is still examined.
                if (k + 1 == a.size()) {
                    skip = true;
                    done = true;
                }
                break;
            }
            if (done) continue;
        }
        if (std::optional<std::string> host = urlHost(a)) return host;
    }
    return std::nullopt;
}

// Searches statements and stages in text order and returns the first host found. Within a stage,
// substitutions come first, then a shell's command string, then the stage's own download command.
// Any text that can't be cut ends the search of that text.
std::optional<std::string> hostIn(const ShellScan& scan, int depth, bool insideShell) {
    const std::optional<Cut> cut = cutSubstitutions(unicode::scalars(scan.input));
    if (!cut) return std::nullopt;
    // Parsing the masked text keeps operators inside a substitution from splitting the command
    // around it.
    const ShellScan masked(unicode::utf8(cut->masked));
    for (std::span<const ShellScan::Stage> statement : masked.statements) {
        for (const ShellScan::Stage& stage : statement) {
            const std::int64_t start = stage.range.lowerBound;
            // Strict at the start, so a stage whose first word is itself a substitution is kept.
            // Those starting further in are left to the recursion.
            const bool inside = std::any_of(cut->substitutions.begin(), cut->substitutions.end(),
                                            [&](const Substitution& s) { return s.start < start && start < s.end; });
            if (inside) continue;
            const CommandWord::Command command = CommandWord::command(CommandWord::words(stage.text));
            if (depth <= 1) {
                for (const Substitution& s : cut->substitutions) {
                    // Each substitution is searched with the stage it starts in, which preserves
                    // the text order.
                    if (s.start < start || s.start >= stage.range.upperBound) continue;
                    if (auto host = hostIn(ShellScan(unicode::utf8(s.inner)), depth + 1, insideShell)) return host;
                }
                // A command string is opened once along any path, as the recursion passes true for
                // `insideShell`, and not at all if the stage holds a backslash. It uses up the
                // same depth limit as substitutions.
                if (!insideShell && CommandWord::shells().contains(command.word) && !contains(stage.text, "\\")) {
                    if (const std::optional<std::string> script = shellScript(command.word, command.args))
                        if (auto host = hostIn(ShellScan(*script), depth + 1, true)) return host;
                }
            }
            if (CommandWord::downloaders().contains(command.word))
                if (auto host = downloadHost(command.word, command.args)) return host;
        }
    }
    return std::nullopt;
}

// True for non-ASCII white space, combining marks, controls and format characters, such as the
// zero-width space U+200B. These can make text look different from the way it splits into words.
// ASCII passes through untested.
bool hidesShape(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const unicode::DecodedScalar decoded = unicode::decodeAt(text, at);
        at += decoded.length;
        const char32_t c = decoded.scalar;
        if (c <= 0x7F) continue;
        if (isWhite(c)) return true;
        const auto category = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
        if (category == U_NON_SPACING_MARK || category == U_COMBINING_SPACING_MARK ||
            category == U_ENCLOSING_MARK || category == U_CONTROL_CHAR || category == U_FORMAT_CHAR)
            return true;
    }
    return false;
}

// The text without its last, possibly incomplete, word; none when it has no
// white space at all.
std::optional<std::string> withoutLastWord(std::string_view text) {
    const std::u32string s = unicode::scalars(text);
    std::size_t from = s.size();
    std::optional<std::size_t> escaped;
    while (true) {
        std::optional<std::size_t> found;
        for (std::size_t i = from; i > 0; --i)
            if (isWhite(s[i - 1])) {
                found = i - 1;
                break;
            }
        if (!found) {
            if (!escaped) return std::nullopt;
            return unicode::utf8(std::u32string_view(s).substr(0, *escaped));
        }
        if (*found > 0 && s[*found - 1] == U'\\') {
            escaped = *found;
            from = *found;
            continue;
        }
        return unicode::utf8(std::u32string_view(s).substr(0, *found));
    }
}

}  // namespace

const std::vector<std::string>& operators() {
    static const std::vector<std::string> list{"|", "&&", "||", ";", "&", "$(", ")"};
    return list;
}

// `walkStage` keeps exactly these names and `validated` accepts them, so removing one also makes
// stored shapes that contain it fail validation.
const CommandWord::WordSet& programs() {
    static const CommandWord::WordSet set = [] {
        CommandWord::WordSet s(CommandWord::downloaders().begin(), CommandWord::downloaders().end());
        s.insert(CommandWord::interpreters().begin(), CommandWord::interpreters().end());
        for (const char* name :
             {"base64", "eval",    "exec",     "source",   "sudo",      "env",     "nohup",  "xattr",   "chmod",
              "open",   "echo",    "printf",   "cat",      "xxd",       "openssl", "launchctl", "rm",   "mv",
              "cp",     "mkdir",   "cd",       "tar",      "unzip",     "ditto",   "hdiutil", "security", "defaults",
              "killall", "crontab", "gunzip",  "gzip",     "head",      "tail",    "tee",     "dd"})
            s.insert(name);
        return s;
    }();
    return set;
}

// Options whose value is the next argument, matched exactly and by case. An entry that takes no
// value would make `downloadHost` skip a URL; a missing one matters when its value looks like a
// URL.
const CommandWord::WordSet& curlValueOptions() {
    static const CommandWord::WordSet set{
        "-H",           "--header",         "-e",           "--referer",       "-u",
        "--user",       "-U",               "--proxy-user", "-x",              "--proxy",
        "-d",           "--data",           "--data-raw",   "--data-binary",   "--data-ascii",
        "--data-urlencode", "-F",           "--form",       "--form-string",   "-A",
        "--user-agent", "-b",               "--cookie",     "-c",              "--cookie-jar",
        "-o",           "--output",         "--oauth2-bearer", "-T",           "--upload-file",
        "--url-query",  "-w",               "--write-out",  "-K",              "--config",
        "--post-data",  "--body-data",      "--password",   "--http-user",     "--http-password",
        "--load-cookies", "--save-cookies", "--preproxy",   "--proxy1.0",      "--socks4",
        "--socks4a",    "--socks5",         "--socks5-hostname", "--doh-url",  "--connect-to",
        "--resolve",    "--json",           "--proxy-header", "--request-target", "--noproxy"};
    return set;
}

// Also searched by prefix for shortened long options, so the full long spelling has to be listed.
const CommandWord::WordSet& wgetValueOptions() {
    static const CommandWord::WordSet set{
        "-O",           "--output-document", "-o",          "--output-file",  "-a",
        "--append-output", "-P",             "--directory-prefix", "--header", "-U",
        "--user-agent", "-e",                "--execute",   "-B",             "--base",
        "--referer",    "--user",            "--password",  "--http-user",    "--http-password",
        "--proxy-user", "--proxy-password",  "--post-data", "--post-file",    "--body-data",
        "--body-file",  "--method",          "--load-cookies", "--save-cookies", "-t",
        "--tries",      "-T",                "--timeout",   "-w",             "--wait",
        "-l",           "--level",           "-A",          "--accept",       "-R",
        "--reject",     "-D",                "--domains",   "--exclude-domains", "-X",
        "--exclude-directories", "-I",       "--include-directories", "-Q",  "--quota",
        "--limit-rate", "--bind-address",    "--ca-certificate", "--certificate", "--private-key",
        "--config",     "--default-page",    "--restrict-file-names", "--reject-regex", "--accept-regex",
        "--ftp-user",   "--ftp-password"};
    return set;
}

Shape make(std::string_view text, std::optional<std::string_view> host) {
    const Prefix prefix = scanPrefix(text);
    std::optional<std::string> lowered;
    // `walkStage` compares against lowered arguments, so the host is lowered once here.
    if (host) lowered = lowercased(*host);
    Shape shape;
    walk(ShellScan(prefix.text), lowered, 0, shape);
    // A trailing gap shows that the text went on past the scanned prefix.
    if (prefix.cut) append(gap, shape);
    if (shape.size() < kMostTokens) return shape;
    // Trims to `maxTokens` and closes with a gap unless one is already last, so the result has at
    // most one token over the limit, which `validated` allows.
    shape.resize(maxTokens);
    if (shape.back() != gap) shape.emplace_back(gap);
    return shape;
}

std::optional<std::string> fetchHost(std::string_view text) {
    const Prefix prefix = scanPrefix(text);
    // Checked before any parsing, so one such character anywhere in the prefix means no host is
    // reported.
    if (hidesShape(prefix.text)) return std::nullopt;
    std::string searched(prefix.text);
    if (prefix.cut) {
        std::optional<std::string> shortened = withoutLastWord(prefix.text);
        if (!shortened) return std::nullopt;
        searched = std::move(*shortened);
    }
    return hostIn(ShellScan(searched), 0, false);
}

std::optional<std::string> urlHost(std::string_view argument) {
    // The mask means part of the argument comes from a substitution, so its host can't be read
    // from the text.
    if (contains(argument, "\uFFFC")) return std::nullopt;
    while (!argument.empty() && (argument.front() == '\'' || argument.front() == '"')) argument.remove_prefix(1);
    while (!argument.empty() && (argument.back() == '\'' || argument.back() == '"')) argument.remove_suffix(1);
    const std::size_t separator = argument.find("://");
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    // Stricter than `uriHost`: only letters may precede "://", so a leading dash or an option
    // prefix such as "--url=" is refused.
    for (char c : argument.substr(0, separator))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    const std::optional<std::string> host = uriHost(argument);
    if (!host) return std::nullopt;
    return PasteHost::validated(*host);
}

std::string display(const Shape& shape, std::optional<std::string_view> host, bool defang) {
    std::string out;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) out.push_back(' ');
        // A slot without a host prints as a gap, so a shape can be shown before its host is known.
        if (shape[i] != hostSlot) out += shape[i];
        else if (!host) out += gap;
        else if (defang) out += URLTrust::defanged(*host);
        else out += *host;
    }
    return out;
}

// Accepts a shape only if its length and every token could have come from `make`; one unknown
// token rejects it whole.
std::optional<Shape> validated(const Shape& shape, std::optional<std::string_view> host) {
    if (shape.size() > kMostTokens) return std::nullopt;
    const std::vector<std::string>& ops = operators();
    for (const std::string& token : shape) {
        const bool known = token == gap || token == hostSlot ||
                           std::find(ops.begin(), ops.end(), token) != ops.end() || programs().contains(token);
        if (!known) return std::nullopt;
    }
    if (host) return shape;
    // With no host to fill them, slots become gaps one for one, so the length stays the same and
    // neighbouring gaps aren't merged.
    Shape out = shape;
    for (std::string& token : out)
        if (token == hostSlot) token = std::string(gap);
    return out;
}

}  // namespace tarnu::PasteShape
