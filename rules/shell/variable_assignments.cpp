/*
 * Reads shell variable assignments out of a scanned line and judges whether a variable run as a
 * command stands for a harmless program. Two tables feed the verdict: one counts assignment words
 * anywhere on the line, the other keeps the values at the head of stages, where a small quoting
 * reader finds each value's end. A name counted more often than it has kept values is not quiet;
 * otherwise each value must resolve to a program outside the refused sets. Work can be charged to
 * a budget, and a refusal cuts a table short.
 */
#include "rules/shell/variable_assignments.h"

#include <algorithm>
#include <memory>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/base/unicode.h"
#include "rules/engine/deadline_regex.h"

namespace tarnu::ShellGrammar {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameByte(char c) { return c == '_' || isAsciiLetter(c) || isAsciiDigit(c); }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A scalar that continues the user-perceived character before it.
bool continuesCharacter(char32_t c) {
    const auto kind = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK;
}
bool isLetter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool isNumber(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Whether a name is "_" or a letter first, then "_", letters and numbers;
// each character is judged by its first scalar.
bool isVariableName(std::string_view name) {
    if (name.empty()) return false;
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        if (!(name.front() == '_' || isAsciiLetter(name.front()))) return false;
        return std::all_of(name.begin(), name.end(), isNameByte);
    }
    const std::u32string scalars = unicode::scalars(name);
    bool first = true;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        // A combining mark after a letter belongs to that letter and is not tested; at the very
        // start it has nothing to join and is judged itself.
        if (i > 0 && continuesCharacter(c)) continue;
        const bool ok = c == U'_' || isLetter(c) || (!first && isNumber(c));
        if (!ok) return false;
        first = false;
    }
    return true;
}

// A value terminator at byte `at`; a line feed that ends a CR LF pair is part
// of that one character and ends nothing.
bool isTerminator(std::string_view x, std::size_t at) {
    switch (x[at]) {
        case ' ': case '\t': case ';': case '|': case '&': case '<': case '>': return true;
        case '\n': return at == 0 || x[at - 1] != '\r';
        default: return false;
    }
}

// The bytes a backslash at `at` skips: itself and the character after it.
std::size_t escapeLength(std::string_view x, std::size_t at) {
    // A backslash as the last byte counts 1, so the reader stops exactly at the end. For a
    // multi-byte character 2 covers its first byte; the others match no special byte and pass as
    // plain ones.
    if (at + 2 < x.size() && x[at + 1] == '\r' && x[at + 2] == '\n') return 3;
    return at + 1 < x.size() ? 2 : 1;
}

// The end of a value that starts at `start`, read with a stack of contexts.
std::size_t valueEnd(std::string_view x, std::size_t start) {
    // The bottom `plain` entry is never popped, since each pop needs another context on top, so
    // back() always finds an entry.
    std::vector<Context> stack{Context::plain};
    std::size_t p = start;
    while (p < x.size()) {
        const char u = x[p];
        const char w = p + 1 < x.size() ? x[p + 1] : '\0';
        const Context top = stack.back();
        if (top == Context::plain || top == Context::sub || top == Context::brace) {
            if (u == '\\') {
                p += escapeLength(x, p);
                continue;
            }
            // Terminators end the value in the bottom context alone: in «$(printf %s x) cmd» the
            // blanks inside are passed under `sub`, and the blank after «)» ends the value.
            if (top == Context::plain && isTerminator(x, p)) break;
            if (u == '$' && (w == '(' || w == '{')) {
                stack.push_back(w == '(' ? Context::sub : Context::brace);
                p += 2;
                continue;
            }
            // A parenthesis is tracked inside a substitution, so in «$(a (b) c)» the first «)»
            // closes just the inner group, and as the first byte of the value, as in «(a b)». In
            // «x(a b)» it is an ordinary byte and the blank ends the value.
            if (u == '\'') stack.push_back(Context::single);
            else if (u == '"') stack.push_back(Context::double_);
            else if (u == '`') stack.push_back(Context::tick);
            else if (u == '(' && (top == Context::sub || p == start)) stack.push_back(Context::sub);
            else if (u == ')' && top == Context::sub) stack.pop_back();
            else if (u == '}' && top == Context::brace) stack.pop_back();
            ++p;
        } else if (top == Context::double_ || top == Context::tick) {
            if (u == '\\') {
                p += escapeLength(x, p);
                continue;
            }
            // Expansions nest here too, so in «"$(echo "a b")"» the second quote opens an inner
            // string instead of closing the outer one.
            if (u == '$' && (w == '(' || w == '{')) {
                stack.push_back(w == '(' ? Context::sub : Context::brace);
                p += 2;
                continue;
            }
            if ((top == Context::double_ && u == '"') || (top == Context::tick && u == '`')) stack.pop_back();
            else if (top == Context::double_ && u == '`') stack.push_back(Context::tick);
            ++p;
        } else {
            if (u == '\'') stack.pop_back();
            ++p;
        }
    }
    return p;
}

// Matches a «$(...)» with no parentheses inside, or a backtick pair. One pass does not unwrap
// nesting: «$(a $(b))» becomes «$(a )», and the blank left over makes the caller give up.
const icu::RegexPattern& substitutionRemover() {
    static const CompiledRegex pattern =
        compileBuiltinRegex(R"re(\$\([^()]*\)|`[^`]*`)re", 0, "ShellGrammar.substitutionRemover");
    return *pattern;
}

// Anchored at both ends with room for one name, so «$(which ls; curl x)» does not match. Group 1
// is the name.
const icu::RegexPattern& programLookup() {
    static const CompiledRegex pattern = compileBuiltinRegex(
        R"re(^(?:\$\(|`)\s*(?:command\s+-[vV]|which|type\s+-[pP])\s+([A-Za-z0-9._+-]+)\s*(?:\)|`)$)re", 0,
        "ShellGrammar.programLookup");
    return *pattern;
}

bool isProgramNameByte(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '.' || c == '_' || c == '+' || c == '-'; }

}  // namespace

bool isAssignmentWord(std::string_view word) {
    const std::size_t eq = word.find('=');
    return eq != std::string_view::npos && isVariableName(word.substr(0, eq));
}

std::vector<std::string> variableNames(std::string_view word) {
    std::vector<std::string> names;
    std::size_t at = 0;
    // `at` may equal the size, for an empty word or one ending in «$»; the piece is then empty and
    // gives no name. The last piece sets it to size + 1, which ends the loop.
    while (at <= word.size()) {
        std::size_t end = word.find('$', at);
        if (end == std::string_view::npos) end = word.size();
        std::string_view piece = word.substr(at, end - at);
        const bool braced = piece.starts_with('{');
        while (!piece.empty() && piece.front() == '{') piece.remove_prefix(1);
        if (braced && at > 0) {
            // An indirect or flagged expansion names the variable it reads:
            // bash «${!b}», zsh «${(P)b}», «${(j::)a}», «${=a}», «${~a}».
            while (!piece.empty() && (piece.front() == '!' || piece.front() == '=' || piece.front() == '~' ||
                                      piece.front() == '^'))
                piece.remove_prefix(1);
            if (piece.starts_with('(')) {
                const std::size_t close = piece.find(')');
                piece.remove_prefix(close == std::string_view::npos ? piece.size() : close + 1);
            }
        }
        std::size_t run = 0;
        while (run < piece.size() && isNameByte(piece[run])) ++run;
        if (run > 0) names.emplace_back(piece.substr(0, run));
        at = end + 1;
    }
    return names;
}

AssignmentCounts assignmentCounts(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work) {
    AssignmentCounts counts;
    for (const auto& statement : scan.statements) {
        for (const ShellScan::Stage& stage : statement) {
            std::vector<std::string> owned;
            const std::vector<std::string>* words = nullptr;
            if (work) {
                const PasteWorkBudget::Parsed* parsed = work->parsed(stage);
                if (!parsed) return counts;
                words = &parsed->words;
            } else {
                owned = CommandWord::words(stage.text);
                words = &owned;
            }
            for (const std::string& word : *words) {
                if (!isAssignmentWord(word)) continue;
                ++counts[word.substr(0, word.find('='))];
            }
        }
    }
    return counts;
}

AssignmentValues assignmentValues(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work) {
    AssignmentValues values;
    for (const auto& statement : scan.statements) {
        for (const ShellScan::Stage& stage : statement) {
            if (stage.text.find('=') == std::string::npos) continue;
            if (work && !work->spend(stage.bytes, 1)) return values;
            // The loop binds a member of the returned temporary, which keeps the whole result
            // alive, so its values can be moved out. A name set twice keeps both values, in line
            // order.
            for (auto& [name, value] : leadingAssignments(stage.text).pairs) values[name].push_back(std::move(value));
        }
    }
    return values;
}

// Names here are ASCII, while `isAssignmentWord` accepts Unicode letters: «é=1» is counted but
// yields no value, which makes that variable not quiet.
LeadingAssignments leadingAssignments(std::string_view x) {
    LeadingAssignments out;
    std::size_t i = 0;
    while (i < x.size() && isBlank(x[i])) ++i;
    while (i < x.size()) {
        if (!(x[i] == '_' || isAsciiLetter(x[i]))) break;
        std::size_t nameEnd = i;
        while (nameEnd < x.size() && isNameByte(x[nameEnd])) ++nameEnd;
        if (nameEnd == x.size() || x[nameEnd] != '=') break;
        const std::size_t start = nameEnd + 1;
        const std::size_t end = valueEnd(x, start);
        out.pairs.emplace_back(std::string(x.substr(i, nameEnd - i)), std::string(x.substr(start, end - start)));
        // If the value stopped at «;» or «|», the loop ends on that byte and it opens the rest:
        // «A=x;B=y» leaves «;B=y».
        i = end;
        while (i < x.size() && isBlank(x[i])) ++i;
    }
    out.rest = std::string(x.substr(i));
    return out;
}

// Quotes are dropped first, wherever they stand, so «'/usr/bin/ls'» reads as a path. Two readings
// are then tried in turn: a lookup of one program, and the name after the last slash.
std::optional<std::string> resolvedProgram(std::string_view value) {
    std::string q;
    q.reserve(value.size());
    for (char c : value)
        if (c != '"' && c != '\'') q.push_back(c);

    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(q.data(), static_cast<int32_t>(q.size())));
    UErrorCode status = U_ZERO_ERROR;
    {
        std::unique_ptr<icu::RegexMatcher> remover(substitutionRemover().matcher(u, status));
        if (U_FAILURE(status)) return std::nullopt;
        const icu::UnicodeString stripped = remover->replaceAll(icu::UnicodeString(), status);
        if (U_FAILURE(status)) return std::nullopt;
        // Blanks are looked for with substitutions removed, so the one inside «$(dirname x)/tool»
        // is ignored while the one in «/bin/ls -la» rejects the value. The stripped text serves
        // this test alone.
        for (int32_t k = 0; k < stripped.length(); k = stripped.moveIndex32(k, 1))
            if (unicode::isWhitespaceOrNewline(static_cast<char32_t>(stripped.char32At(k)))) return std::nullopt;
    }
    // Matched against the unstripped text, since a lookup is itself a substitution and the remover
    // would have deleted it.
    std::unique_ptr<icu::RegexMatcher> lookup(programLookup().matcher(u, status));
    if (U_SUCCESS(status) && lookup->matches(status) && U_SUCCESS(status)) {
        std::string name;
        lookup->group(1, status).toUTF8String(name);
        if (U_SUCCESS(status)) return name;
    }
    const std::size_t slash = q.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string_view name = std::string_view(q).substr(slash + 1);
    // Rejects «/opt/tools/», with nothing after the slash, and a slash inside a substitution:
    // «$(cat /a/b)» gives «b)», and «)» is no name byte.
    if (name.empty() || !std::all_of(name.begin(), name.end(), isProgramNameByte)) return std::nullopt;
    return std::string(name);
}

const AssignmentCounts& AssignmentTables::counts(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work) {
    // The first call fixes the table, even one cut short by the budget; later arguments are
    // ignored, so use one object per scan.
    if (!counts_) counts_ = assignmentCounts(scan, work);
    return *counts_;
}

const AssignmentValues& AssignmentTables::values(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work) {
    if (!values_) values_ = assignmentValues(scan, work);
    return *values_;
}

Quietness variableIsQuiet(std::string_view name, bool readsCode, const ShellScan& scan, Read& read,
                          AssignmentTables& tables) {
    static const std::vector<std::string> none;
    const AssignmentValues& values = tables.values(scan, read.work);
    const auto found = values.find(name);
    const std::vector<std::string>& v = found == values.end() ? none : found->second;
    if (read.work && !read.work->spend(0, static_cast<std::int64_t>(v.size()))) return Quietness::stop;

    const AssignmentCounts& counts = tables.counts(scan, read.work);
    const auto count = counts.find(name);
    const std::int64_t k = count == counts.end() ? 0 : count->second;
    // «export X=/bin/ls» counts 1 but has 0 head values, so not everything X may hold was read.
    if (static_cast<std::int64_t>(v.size()) < k) return Quietness::notQuiet;

    for (const std::string& value : v) {
        const std::optional<std::string> program = resolvedProgram(value);
        if (!program) return Quietness::notQuiet;
        const std::string c = CommandWord::command(CommandWord::words(*program)).word;
        // Interpreters matter just when the stage reads code: python3 run on a script file passes,
        // python3 fed by a pipe does not.
        if (CommandWord::shells().contains(c) || CommandWord::downloaders().contains(c) ||
            (readsCode && CommandWord::interpreters().contains(c)))
            return Quietness::notQuiet;
    }
    return Quietness::quiet;
}

}  // namespace tarnu::ShellGrammar
