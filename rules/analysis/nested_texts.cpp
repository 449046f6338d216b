/*
 * Finds the texts inside a scanned command line that a shell would itself run as commands, and
 * holds helpers for here-document bodies, base64 payloads and offset conversion. nestedTexts()
 * first walks the statements, collecting the texts that run directly and noting aliases,
 * functions, variables, descriptors and written files; later passes put the noted values back into
 * the statements that use them. What echo, print or printf would print is worked out from their
 * parsed words. The passes share one child budget, and a refused charge ends the work with the
 * texts found so far, marked incomplete.
 */
#include "rules/analysis/nested_texts.h"

#include "core/base/base64.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "core/base/unicode.h"
#include "rules/engine/paste_command_helpers.h"
#include "rules/shell/command_word.h"
#include "rules/shell/file_writes.h"

namespace tarnu::PasteAnalyzer {

namespace {

constexpr std::array<std::string_view, 3> kEchoWords = {"echo", "printf", "print"};

bool isEchoWord(std::string_view word) {
    return std::find(kEchoWords.begin(), kEchoWords.end(), word) != kEchoWords.end();
}

std::int64_t byteCount(std::string_view text) { return static_cast<std::int64_t>(text.size()); }

bool isBlank(std::string_view text) { return unicode::isBlank(text); }

// The pattern is compiled on the first call and kept in a static, so the returned reference stays
// valid. It matches "base64 -d", "base64 -D" and "base64 --decode", and also "openssl enc -d -a",
// where the options before -a are stepped over.
const icu::RegexPattern& decoderPattern() {
    static const CompiledRegex pattern = compileBuiltinRegex(
        R"re(\bbase64\s+(?:-[a-zA-Z]*[dD]\b|--decode)|\bopenssl\s+(?:enc\s+)?(?:-\S+(?<!\bopenssl)\s+)*-a\b)re", 0,
        "encoded payload decoder pattern");
    return *pattern;
}

// Sixteen characters is the least that counts as a token, so short words that happen to use the
// base64 alphabet are passed over.
const icu::RegexPattern& encodedTokenPattern() {
    static const CompiledRegex pattern =
        compileBuiltinRegex(R"re([A-Za-z0-9+/]{16,}={0,2})re", 0, "encoded payload token pattern");
    return *pattern;
}

// "<<", an optional "-" (group 1), blanks, then the delimiter: single-quoted
// (group 2), double-quoted (group 3) or bare after an optional backslash
// (group 4).
const icu::RegexPattern& hereDocumentPattern() {
    // For <<-'EOF' group 1 is "-" and group 2 is "EOF"; for <<\EOF the backslash stays outside and
    // group 4 is "EOF".
    static const CompiledRegex pattern = compileBuiltinRegex(
        R"re(<<(-)?[ \t]*(?:'([^'\n]*)'|"([^"\n]*)"|\\?([^\s;&|<>()'"]+)))re", 0, "here-document operator pattern");
    return *pattern;
}

// The texts of one extraction: each charged, each kept once, blanks dropped.
class Collector {
public:
    // The budget is held by reference and has to outlive the collector.
    explicit Collector(PasteWorkBudget& budget) : budget_(budget) {}

    // False when the budget refused (the extraction is then incomplete).
    bool add(const std::string& text) {
        // The charge comes before the duplicate check, so a repeated text still costs its bytes. A
        // repeat or a blank text counts as success, because false is reserved for a refused
        // charge.
        if (!budget_.spend(byteCount(text), 1)) return false;
        if (!seen_.insert(text).second) return true;
        if (!isBlank(text)) texts_.push_back(text);
        return true;
    }
    bool addAll(const std::vector<std::string>& texts) {
        for (const std::string& text : texts)
            if (!add(text)) return false;
        return true;
    }

    // The list is moved out, so this belongs at the very end of an extraction.
    std::vector<std::string> take() { return std::move(texts_); }

private:
    PasteWorkBudget& budget_;
    std::unordered_set<std::string> seen_;
    std::vector<std::string> texts_;
};

// Parsed words of each stage; none when a charge was refused.
std::optional<std::vector<ParsedStage>> parseStages(std::span<const ShellScan::Stage> stages,
                                                    PasteWorkBudget& budget) {
    std::vector<ParsedStage> out;
    out.reserve(stages.size());
    for (const ShellScan::Stage& stage : stages) {
        const PasteWorkBudget::Parsed* parsed = budget.parsed(stage);
        if (!parsed) return std::nullopt;
        // The entry points at the stage in the caller's span and copies nothing, so the result
        // must not outlive the scan.
        out.push_back({&stage, parsed});
    }
    return out;
}


// Tab, line feed and carriage return are let through because ordinary multi-line text contains
// them.
bool hasControlCharacter(std::u32string_view scalars) {
    for (char32_t c : scalars)
        if (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') return true;
    return false;
}

// The inner text of a substitution and the index just after its closer.
struct Substitution {
    // The inner text is the half-open range from begin to end. For "$(ls)" at offset 0, begin is
    // 2, end is 4 and after is 5.
    std::size_t begin;
    std::size_t end;
    std::size_t after;
};

// The substitution that starts at `at`: a backtick, or two characters such as
// "$(", "<(" or "=(" whose parenthesis is matched past quotes and escapes.
// None when it is left open (the shell runs nothing then).
std::optional<Substitution> substitutionAt(std::string_view t, std::size_t at) {
    const std::size_t n = t.size();
    if (t[at] == '`') {
        for (std::size_t j = at + 1; j < n;) {
            // An escaped character is stepped over whole, so an escaped backtick does not close
            // the substitution. The step may pass the end of the text, which the loop condition
            // catches.
            if (t[j] == '\\') {
                j += 2;
            } else if (t[j] == '`') {
                return Substitution{at + 1, j, j + 1};
            } else {
                ++j;
            }
        }
        return std::nullopt;
    }
    enum class Quote { none, single, dbl, ansi };
    Quote quote = Quote::none;
    // The count starts at 1 for the parenthesis at at + 1, which the walk skips. In "$(a (b) c)"
    // it rises to 2 and falls back to 1 before the last parenthesis closes the substitution.
    int depth = 1;
    for (std::size_t j = at + 2; j < n;) {
        const char c = t[j];
        // Single quotes are handled before backslashes because a backslash is an ordinary
        // character inside '...'. Inside $'...' it does escape, so that state is left to the code
        // after the backslash test.
        if (quote == Quote::single) {
            if (c == '\'') quote = Quote::none;
            ++j;
            continue;
        }
        if (c == '\\') {
            j += 2;
            continue;
        }
        if (quote != Quote::none) {
            if ((quote == Quote::dbl && c == '"') || (quote == Quote::ansi && c == '\'')) quote = Quote::none;
            ++j;
            continue;
        }
        if (c == '$' && j + 1 < n && t[j + 1] == '\'') {
            quote = Quote::ansi;
            j += 2;
            continue;
        }
        // Parentheses are counted only here, outside quotes, so in $(echo ")") the quoted one is
        // passed over and the last one closes.
        if (c == '\'') quote = Quote::single;
        else if (c == '"') quote = Quote::dbl;
        else if (c == '(') ++depth;
        else if (c == ')' && --depth == 0) return Substitution{at + 2, j, j + 1};
        ++j;
    }
    return std::nullopt;
}

bool isWordBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The process substitutions ("<(" or "=(" at the start of a word, outside
// quotes) that open in the first `openings` bytes of a text: their inner
// texts, whether one was left open, and the bytes walked.
struct ProcessSubstitutions {
    // These are views into the walked text and must not outlive it. noteDescriptors() also relies
    // on that to work out their offsets.
    std::vector<std::string_view> inner;
    bool open = false;
    std::size_t walked = 0;
};

ProcessSubstitutions processSubstitutions(std::string_view t, std::size_t openings) {
    ProcessSubstitutions out;
    // Without a parenthesis in range nothing can open, so the walk is skipped and walked stays 0.
    if (t.substr(0, openings).find('(') == std::string_view::npos) return out;
    const std::size_t n = t.size();
    char quote = 0;
    std::size_t i = 0;
    // The limit applies to where a substitution starts. Its closing parenthesis may lie beyond it,
    // since substitutionAt() is given the whole text.
    while (i < std::min(n, openings)) {
        const char c = t[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            ++i;
            continue;
        }
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (quote == '"') {
            if (c == '"') quote = 0;
            ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            ++i;
            continue;
        }
        // The word-start test keeps an array assignment such as L=(a b) from being taken for a
        // "=(" substitution.
        const bool atWordStart = i == 0 || isWordBlank(t[i - 1]);
        if ((c == '<' || c == '=') && atWordStart && i + 1 < n && t[i + 1] == '(') {
            const auto sub = substitutionAt(t, i);
            if (!sub) {
                // The matcher has looked through to the end in vain, so the whole length is
                // reported as walked. Substitutions found before this one are kept in inner.
                out.open = true;
                out.walked = n;
                return out;
            }
            out.inner.push_back(t.substr(sub->begin, sub->end - sub->begin));
            // The walk goes on behind the closer, so a substitution nested in this one is not
            // listed separately; it is part of the inner text.
            i = sub->after;
            continue;
        }
        ++i;
    }
    // An escape at the end can carry i one past the text, hence the limit.
    out.walked = std::min(i, n);
    return out;
}

// Byte offsets of scalar positions in one text, for positions asked mostly
// in increasing order.
class ByteCursor {
public:
    explicit ByteCursor(std::string_view text) : text_(text) {}
    std::size_t at(std::int64_t scalar) {
        // Walking is forward only, so an earlier position starts again from the beginning:
        // correct, but costly if asked often.
        if (scalar < scalar_) {
            byte_ = 0;
            scalar_ = 0;
        }
        // A position past the last scalar gives the byte length of the text. In "é;" scalar 1 is
        // at byte 2, because the first character takes two bytes.
        while (scalar_ < scalar && byte_ < text_.size()) {
            byte_ += unicode::decodeAt(text_, byte_).length;
            ++scalar_;
        }
        return byte_;
    }

private:
    std::string_view text_;
    std::size_t byte_ = 0;
    std::int64_t scalar_ = 0;
};

// What the process substitutions of a stage print, one text each. The scan
// splits a stage at separators inside a process substitution, so one that
// the stage's text leaves open is matched in the scanned input instead.
std::optional<std::vector<std::string>> processSubstitutionOutputs(const ShellScan::Stage& stage,
                                                                   std::string_view input, ByteCursor& cursor,
                                                                   const std::shared_ptr<PasteWorkBudget>& budget) {
    std::vector<std::string> out;
    ProcessSubstitutions found = processSubstitutions(stage.text, stage.text.size());
    if (found.open) {
        // In "bash <(echo a; echo b)" the stage ends at the semicolon and its text leaves "<(echo
        // a" open. The walk is repeated on the input from the stage's start, with openings still
        // limited to the stage, and now finds "echo a; echo b".
        const std::size_t from = cursor.at(stage.range.lowerBound);
        const std::size_t to = cursor.at(stage.range.upperBound);
        found = processSubstitutions(input.substr(from), to - from);
        if (!budget->spend(static_cast<std::int64_t>(found.walked), 1)) return std::nullopt;
    }
    for (std::string_view inner : found.inner) {
        std::optional<std::string> printed = printedOutput(inner, budget);
        // printedOutput() gives none both when nothing is printed and when a charge was refused.
        // Asking the budget tells the two apart, so a refusal is not mistaken for an empty result;
        // other callers here do the same.
        if (budget->isExhausted()) return std::nullopt;
        if (printed) out.push_back(std::move(*printed));
    }
    return out;
}

// What eval (or the shell, for a command line whose command word is a
// substitution) runs when printing commands make part of it: the words joined
// with blanks, each command substitution of a printing command replaced by
// what it prints, less trailing line feeds. None when nothing was replaced
// (or the budget refused; the budget then says so).
std::optional<std::string> evaluatedText(const std::vector<std::string>& words,
                                         const std::shared_ptr<PasteWorkBudget>& budget) {
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += words[i];
    }
    // Without an opener nothing can be replaced, so the copying walk is skipped.
    if (joined.find('`') == std::string::npos && joined.find("$(") == std::string::npos) return std::nullopt;
    std::string out;
    bool replaced = false;
    for (std::size_t i = 0; i < joined.size();) {
        const bool opens = joined[i] == '`' || (joined[i] == '$' && i + 1 < joined.size() && joined[i + 1] == '(');
        if (!opens) {
            out += joined[i];
            ++i;
            continue;
        }
        const std::optional<Substitution> sub = substitutionAt(joined, i);
        if (!sub) {
            // Left open: the rest is its text, and the shell runs none of it.
            out.append(joined, i);
            break;
        }
        // For the words "$(echo ls) -l" the inner command prints "ls" and a line feed. The line
        // feed is dropped, as a shell does, and the result is "ls -l".
        std::optional<std::string> printed =
            printedOutput(std::string_view(joined).substr(sub->begin, sub->end - sub->begin), budget);
        if (budget->isExhausted()) return std::nullopt;
        if (printed) {
            while (!printed->empty() && printed->back() == '\n') printed->pop_back();
            out += *printed;
            replaced = true;
        } else {
            // A substitution whose output cannot be worked out is copied as written, with its
            // delimiters, so the rest of the line keeps its meaning.
            out.append(joined, i, sub->after - i);
        }
        i = sub->after;
    }
    if (!replaced) return std::nullopt;
    return out;
}

// Paths through which a command reads its standard input as a file.
bool isStandardInputPath(std::string_view path) {
    return path == "/dev/stdin" || path == "/dev/fd/0" || path == "/proc/self/fd/0";
}

bool isSourceWord(std::string_view word) { return word == "source" || word == "."; }

// A stage that runs as commands what it reads on its standard input.
bool runsStandardInput(const PasteWorkBudget::Parsed& parsed) {
    // A shell counts whatever its arguments are, while source counts only when its first argument
    // names standard input: "source /dev/stdin" does, "source setup.sh" does not.
    if (CommandWord::shells().contains(parsed.word)) return true;
    return isSourceWord(parsed.word) && !parsed.args.empty() && isStandardInputPath(parsed.args.front());
}

// Looks through the zsh prefixes that precommand modifiers add.
CommandWord::Command withoutPrefixes(CommandWord::Command command) {
    while (command.word == "noglob" || command.word == "nocorrect") command = CommandWord::command(command.args);
    return command;
}

// Names with expansions, quotes or brackets are refused, because the name later serves as a key
// that is compared with a command word as typed.
bool isPlainName(std::string_view name) {
    if (name.empty()) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '$' || c == '`' || c == '"' || c == '\'' || c == '\\' ||
               c == '(' || c == ')' || c == '{' || c == '}' || c == '=';
    });
}

// What a later use of a name defined in the text reads as: an alias's value,
// or the command word a function's body starts with.
using Definitions = std::unordered_map<std::string, std::string>;

// The name and first command word of a function defined by a stage's words:
// "name() body", "name () body" or "function name body".
std::optional<std::pair<std::string, std::string>> functionDefinition(const std::vector<std::string>& words) {
    if (words.size() < 2) return std::nullopt;
    std::string name;
    std::size_t body = 0;
    // The words "f()", "{", "bash" take the second form and the words "f", "()", "{", "bash" the
    // third; both give the pair f and bash. The form "function f()" keeps its parentheses at
    // first, and the resize below removes them for it as well.
    if (words[0] == "function") {
        name = words[1];
        body = 2;
    } else if (words[0].size() > 2 && words[0].ends_with("()")) {
        name = words[0];
        body = 1;
    } else if (words[1] == "()") {
        name = words[0];
        body = 2;
    } else {
        return std::nullopt;
    }
    if (name.ends_with("()")) name.resize(name.size() - 2);
    if (!isPlainName(name)) return std::nullopt;
    std::vector<std::string> rest;
    for (std::size_t i = body; i < words.size(); ++i) {
        std::string_view w = words[i];
        // Opening brackets are skipped only while no word of the body has been taken; after that
        // they are ordinary words.
        if (rest.empty() && (w == "()" || w == "{" || w == "(")) continue;
        if (rest.empty() && w.starts_with('{')) w.remove_prefix(1);
        if (!w.empty()) rest.emplace_back(w);
    }
    const CommandWord::Command command = withoutPrefixes(CommandWord::command(rest));
    // A function that wraps the command of its own name, such as ls() { ls -l; }, is not recorded:
    // reading ls as ls would add nothing.
    if (command.typed.empty() || command.typed == name) return std::nullopt;
    return std::make_pair(name, command.typed);
}

// --- Downloads carried by variables and descriptors -------------------------
//
// «L=$(curl ...); eval "$L"» runs the download as surely as
// «eval "$(curl ...)"»: a variable assigned from a command substitution, or
// read from a process substitution, carries that substitution to every use,
// and a descriptor opened on a process substitution («exec 3< <(...)»)
// carries it to the shell that reads it.

bool isNameChar(char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isVariableName(std::string_view name) {
    return !name.empty() && !(name[0] >= '0' && name[0] <= '9') && std::all_of(name.begin(), name.end(), isNameChar);
}

bool holdsSubstitution(std::string_view value) {
    return value.find("$(") != std::string_view::npos || value.find('`') != std::string_view::npos;
}

// The variables that carry a substitution, each with the text a use of it
// stands for.
using Carried = std::unordered_map<std::string, std::string>;

bool isDeclaration(std::string_view word) {
    return word == "export" || word == "local" || word == "declare" || word == "typeset" || word == "readonly";
}

// The assignments of a stage whose values hold a substitution: those at its
// head, and those of a declaration («export L=$(...)», «local L=...»).
void noteAssignments(const PasteWorkBudget::Parsed& parsed, Carried& carried) {
    const bool declaring = !parsed.words.empty() && isDeclaration(parsed.words.front());
    // Without a declaration, the first word that is no assignment is the command, and what follows
    // it are its arguments: "A=$(a) cmd B=$(b)" notes only A. In a declaration, options and bare
    // names are stepped over and the walk goes on.
    for (std::size_t i = declaring ? 1 : 0; i < parsed.words.size(); ++i) {
        const std::string& word = parsed.words[i];
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos || !isVariableName(std::string_view(word).substr(0, eq))) {
            if (declaring) continue;
            break;
        }
        const std::string_view value = std::string_view(word).substr(eq + 1);
        // A later substitution replaces an earlier one for the same name. A value without a
        // substitution, such as L=1, is not recorded and leaves an earlier entry in place.
        if (holdsSubstitution(value)) carried.insert_or_assign(word.substr(0, eq), std::string(value));
    }
}

// «read [options] NAME... < <(command)»: every name read gets what the
// command prints.
void noteRead(const PasteWorkBudget::Parsed& parsed, std::string_view stageText, Carried& carried) {
    if (parsed.word != "read") return;
    const ProcessSubstitutions found = processSubstitutions(stageText, stageText.size());
    if (found.inner.empty()) return;
    // The process substitution is rewritten as a command substitution because a use of the
    // variable yields the printed text and not a file. Only the first one in the stage is used.
    const std::string value = "$(" + std::string(found.inner.front()) + ")";
    static constexpr std::string_view kValueOptions = "dinNptuk";
    bool valueNext = false;
    for (const std::string& arg : parsed.args) {
        // The names end at the first redirection.
        if (arg.starts_with('<') || arg.starts_with('>') || arg.starts_with("0<")) break;
        if (valueNext) {
            valueNext = false;
            continue;
        }
        // An option whose last letter is in the list takes the next argument as its value. In
        // "read -t 5 L < <(curl u)" the 5 is skipped and L is recorded as "$(curl u)".
        if (arg.starts_with('-') && arg.size() > 1) {
            const char last = arg.back();
            valueNext = kValueOptions.find(last) != std::string_view::npos;
            continue;
        }
        if (isVariableName(arg)) carried.insert_or_assign(arg, value);
    }
}

// «exec N< <(command)» (N is 0 when left out): descriptor N reads what the
// command prints.
void noteDescriptors(const PasteWorkBudget::Parsed& parsed, std::string_view stageText,
                     std::unordered_map<std::string, std::string>& descriptors) {
    if (parsed.words.empty() || parsed.words.front() != "exec") return;
    const ProcessSubstitutions found = processSubstitutions(stageText, stageText.size());
    for (std::string_view inner : found.inner) {
        // The inner text is a view into stageText, so the pointer difference is its offset. In
        // "exec 3< <(curl u)" it is 10; stepping back over "<(", the blank and the outer "<" gives
        // 6, and the digit at 5 makes the descriptor "3".
        std::size_t at = static_cast<std::size_t>(inner.data() - stageText.data());
        if (at < 2) continue;
        at -= 2;  // the "<(" that opens it
        while (at > 0 && (stageText[at - 1] == ' ' || stageText[at - 1] == '\t')) --at;
        // Without a "<" in front, the substitution is a plain argument and opens no descriptor.
        if (at == 0 || stageText[at - 1] != '<') continue;
        --at;
        std::size_t digits = at;
        while (digits > 0 && stageText[digits - 1] >= '0' && stageText[digits - 1] <= '9') --digits;
        const std::string fd = digits == at ? "0" : std::string(stageText.substr(digits, at - digits));
        descriptors.insert_or_assign(fd, std::string(inner));
    }
}

// The descriptor a shell stage reads its commands from: «<&N», «0<&N»,
// «/dev/fd/N»; none for any other stage.
std::optional<std::string> readDescriptor(const PasteWorkBudget::Parsed& parsed) {
    if (!runsStandardInput(parsed) && !isSourceWord(parsed.word)) return std::nullopt;
    for (const std::string& word : parsed.args) {
        std::string_view w = word;
        if (w.starts_with("0<&")) w.remove_prefix(3);
        else if (w.starts_with("<&")) w.remove_prefix(2);
        else if (w.starts_with("/dev/fd/")) w.remove_prefix(8);
        else continue;
        // Only digits name a descriptor. A word such as "<&-", which closes one, falls through and
        // the search goes on with the next argument.
        if (!w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::string(w);
    }
    return std::nullopt;
}

// Whether a stage runs text it is given: eval, a shell, source, or a command
// word made by an expansion.
bool runsGivenText(const PasteWorkBudget::Parsed& parsed) {
    return parsed.word == "eval" || CommandWord::shells().contains(parsed.word) || isSourceWord(parsed.word) ||
           parsed.typed.starts_with('$') || parsed.typed.starts_with('`');
}

// The text with every «$NAME» and «${NAME}» of a carried variable replaced by
// what it carries; none when nothing was replaced or the budget refused.
std::optional<std::string> withCarried(std::string_view text, const Carried& carried, PasteWorkBudget& budget) {
    // With L carrying "$(curl u)", the text eval "$L" becomes eval "$(curl u)".
    if (text.find('$') == std::string_view::npos) return std::nullopt;
    std::string out;
    bool replaced = false;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '$') {
            out += text[i++];
            continue;
        }
        const bool braced = i + 1 < text.size() && text[i + 1] == '{';
        std::size_t start = i + (braced ? 2 : 1);
        // The longest run of name characters is taken, so $LIB is not read as $L followed by IB. A
        // braced name has to close right after it, so "${L:-x}" stays as written.
        std::size_t end = start;
        while (end < text.size() && isNameChar(text[end])) ++end;
        const bool closed = !braced || (end < text.size() && text[end] == '}');
        const auto found = closed && end > start ? carried.find(std::string(text.substr(start, end - start)))
                                                 : carried.end();
        if (found == carried.end()) {
            out += text[i++];
            continue;
        }
        // The charge is made for each replacement, because a short text can repeat a long carried
        // value many times.
        if (!budget.spend(byteCount(found->second), 0)) return std::nullopt;
        out += found->second;
        replaced = true;
        // The walk continues behind the name in the source text and does not look into what was
        // put in, so a value that mentions its own variable cannot loop.
        i = end + (braced ? 1 : 0);
    }
    if (!replaced) return std::nullopt;
    return out;
}

// The statement's stages joined by pipes, the stage at `replaced` written as
// `with`.
std::string joinedStatement(const std::vector<ParsedStage>& stages, std::size_t replaced, std::string_view with) {
    // The stage texts are joined as written, so for the stages "echo ls" and "r" with the second
    // replaced by "bash" the result is "echo ls | bash".
    std::string out;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        if (i > 0) out += " | ";
        out += i == replaced ? with : std::string_view(stages[i].stage->text);
    }
    return out;
}

}  // namespace

bool ExaminedStages::insert(const ShellScan::Stage& stage) {
    // A stage with an id is known by its scan and index, any other by its range. The null scan and
    // the -1 values fill the unused half of the key and keep the two kinds apart. The result is
    // true only the first time a stage is seen.
    if (stage.id) return seen_.emplace(stage.id->scan.get(), stage.id->index, -1, -1).second;
    return seen_.emplace(nullptr, -1, stage.range.lowerBound, stage.range.upperBound).second;
}

std::optional<std::string> printfOutput(const std::vector<std::string>& args, PasteWorkBudget& budget) {
    std::size_t first = 0;
    // A leading "--" only ends the options. With -v the shell's printf stores its text in a
    // variable and prints nothing, so there is no output to return.
    if (first < args.size() && args[first] == "--") ++first;
    if (first >= args.size() || args[first] == "-v") return std::nullopt;
    const std::string_view format = args[first];
    std::size_t next = first + 1;
    std::string out;
    // Each piece is charged before it is appended, so the output cannot grow past what the budget
    // allows.
    auto emit = [&](std::string_view piece) {
        if (!budget.spend(static_cast<std::int64_t>(piece.size()), 0)) return false;
        out += piece;
        return true;
    };
    // Once the arguments run out this gives an empty text and leaves next where it is, which the
    // test at the end of the pass depends on.
    auto takeArgument = [&]() -> std::string_view {
        if (next >= args.size()) return {};
        return args[next++];
    };
    // Widths past this are not written out in full: only the words matter.
    constexpr std::size_t kWidestField = 256;
    // One pass writes the whole format once. With the format "%s-" and the arguments a and b, the
    // first pass gives "a-", the second "b-", and the loop ends because no argument is left.
    do {
        const std::size_t before = next;
        std::string literal;
        for (std::size_t i = 0; i < format.size();) {
            if (format[i] != '%') {
                literal += format[i++];
                continue;
            }
            if (i + 1 < format.size() && format[i + 1] == '%') {
                literal += '%';
                i += 2;
                continue;
            }
            // Escapes are decoded in the format's own text only. A %s argument is written as it
            // is, so the literal part has to be flushed before the field is added.
            if (!emit(unescaped(literal))) return std::nullopt;
            literal.clear();
            std::size_t j = i + 1;
            bool left = false;
            while (j < format.size() && std::string_view("-+ #0'").find(format[j]) != std::string_view::npos)
                left = left || format[j++] == '-';
            auto number = [&]() -> std::optional<std::size_t> {
                if (j < format.size() && format[j] == '*') {
                    ++j;
                    const std::string_view given = takeArgument();
                    std::size_t value = 0;
                    for (char c : given) {
                        if (c < '0' || c > '9') break;
                        // The cap is applied at each digit, so a long number cannot overflow:
                        // 99999 runs through 9 and 99 and then stays at 256.
                        value = std::min<std::size_t>(value * 10 + static_cast<std::size_t>(c - '0'), kWidestField);
                    }
                    return value;
                }
                if (j >= format.size() || format[j] < '0' || format[j] > '9') return std::nullopt;
                std::size_t value = 0;
                while (j < format.size() && format[j] >= '0' && format[j] <= '9')
                    value = std::min<std::size_t>(value * 10 + static_cast<std::size_t>(format[j++] - '0'), kWidestField);
                return value;
            };
            // The order matters: "%*.*s" takes the width, then the precision and then the value
            // from the arguments.
            const std::size_t width = number().value_or(0);
            std::optional<std::size_t> precision;
            if (j < format.size() && format[j] == '.') {
                ++j;
                // A point without digits means precision 0, so "%.s" takes an argument and prints
                // nothing of it.
                precision = number().value_or(0);
            }
            // The format ends before a conversion letter, so the text from the "%" on is kept as
            // literal text.
            if (j >= format.size()) {
                literal.append(format.substr(i));
                break;
            }
            const char conversion = format[j];
            i = j + 1;
            std::string field(takeArgument());
            // The %b conversion decodes backslash escapes in its argument, and %c keeps only the
            // first character, taken by its decoded length so that a multi-byte one stays whole.
            if (conversion == 'b') field = unescaped(field);
            else if (conversion == 'c') field = field.substr(0, field.empty() ? 0 : unicode::decodeAt(field, 0).length);
            // Precision counts characters and not bytes, so a multi-byte character is not cut in
            // the middle.
            if (precision && (conversion == 's' || conversion == 'b')) {
                const std::vector<std::string_view> characters = unicode::characters(field);
                if (*precision < characters.size()) {
                    std::string kept;
                    for (std::size_t k = 0; k < *precision; ++k) kept += characters[k];
                    field = std::move(kept);
                }
            }
            // Width counts characters too. "%5.2s" with "abc" keeps "ab" and puts three blanks in
            // front of it.
            const std::size_t length = unicode::characterCount(field).value;
            const std::string padding(width > length ? width - length : 0, ' ');
            if (!emit(left ? field : padding) || !emit(left ? padding : field)) return std::nullopt;
        }
        if (!emit(unescaped(literal))) return std::nullopt;
        // The format is used again only while a pass takes arguments.
        if (next == before) break;
    } while (next < args.size());
    return out;
}

std::optional<std::string> printedBy(const PasteWorkBudget::Parsed& parsed, PasteWorkBudget& budget) {
    if (parsed.word == "printf") return printfOutput(parsed.args, budget);
    if (!isEchoWord(parsed.word)) return std::nullopt;
    const std::optional<std::string> printed = PasteCommandHelpers::printedText(parsed.args, budget);
    if (!printed) return std::nullopt;
    // Only the leading options are looked at, and an n in any of them drops the final line feed:
    // "echo -n a -n" stops at a.
    bool lineFeed = true;
    for (const std::string& arg : parsed.args) {
        const std::optional<std::string> letters = CommandWord::dashLetters(arg);
        if (!letters || letters->empty()) break;
        if (letters->find('n') != std::string::npos) lineFeed = false;
    }
    // Escapes are decoded whether or not -e was given, since shells differ on what a plain echo
    // does with them.
    std::string out = unescaped(*printed);
    if (lineFeed) out += '\n';
    if (!budget.spend(byteCount(out), 0)) return std::nullopt;
    return out;
}

std::optional<std::string> printedOutput(std::string_view command, const std::shared_ptr<PasteWorkBudget>& budget) {
    // The zero charge costs nothing and only asks whether the budget still accepts work, before a
    // new scan is started.
    if (!budget->spend(0, 0)) return std::nullopt;
    const ShellScan scan = ShellScan::scan(command, ShellScan::Options{.budget = budget, .steps = 0});
    if (scan.projectionLimited) {
        // A limited scan may lack statements, so the budget is exhausted on purpose: callers then
        // report an incomplete result and not "prints nothing".
        budget->exhaust();
        return std::nullopt;
    }
    std::optional<std::string> out;
    for (const auto& statement : scan.statements) {
        // In a pipeline the text goes to the next command and not to the output, so only
        // statements of a single stage count. "echo a; echo b" gives both lines, while "echo a |
        // sort" is skipped.
        if (statement.size() != 1) continue;
        const PasteWorkBudget::Parsed* parsed = budget->parsed(statement.front());
        if (!parsed) return std::nullopt;
        std::optional<std::string> printed = printedBy(*parsed, *budget);
        if (budget->isExhausted()) return std::nullopt;
        if (!printed) continue;
        // The result becomes present with the first printing command, so one that prints an empty
        // text still differs from no printing command at all.
        if (!out) out.emplace();
        *out += *printed;
    }
    return out;
}

std::optional<std::vector<std::string>> pipedPayloads(const std::vector<ParsedStage>& stages,
                                                      ExaminedStages& examined, PasteWorkBudget& budget) {
    std::optional<std::size_t> shell;
    // The search runs backwards to find the last stage that runs its input, so that all stages
    // before it are read as possible sources of commands.
    for (std::size_t i = stages.size(); i-- > 0;) {
        if (runsStandardInput(*stages[i].parsed)) {
            shell = i;
            break;
        }
    }
    std::vector<std::string> out;
    // A shell in the first stage gets nothing through the pipe. The empty list means there is no
    // payload; none is kept for a refused charge.
    if (!shell || *shell == 0) return out;
    for (std::size_t i = 0; i < *shell; ++i) {
        // The same stage can turn up in a statement and again in a pipeline; it gives its payload
        // only the first time.
        if (!examined.insert(*stages[i].stage)) continue;
        const PasteWorkBudget::Parsed& parsed = *stages[i].parsed;
        if (isEchoWord(parsed.word)) {
            const std::optional<std::string> echoed = PasteCommandHelpers::printedText(parsed.args, budget);
            if (!echoed) return std::nullopt;
            if (!budget.spend(byteCount(*echoed), 1)) return std::nullopt;
            out.push_back(unescaped(*echoed));
            // printf fills its format in: what it really prints is read too.
            if (parsed.word == "printf") {
                // For printf '%s' ls both readings are kept: the text taken from its words and the
                // filled-in "ls". They are compared first so that equal ones are not listed twice.
                std::optional<std::string> filled = printfOutput(parsed.args, budget);
                if (budget.isExhausted()) return std::nullopt;
                if (filled && *filled != out.back()) out.push_back(std::move(*filled));
            }
        }
        // Here-strings are read on any stage before the shell, not just on printing ones, so the
        // text in "cat <<< 'ls' | sh" is found as well.
        for (std::string& payload : PasteCommandHelpers::hereStringTexts(parsed.words, budget)) out.push_back(std::move(payload));
        if (budget.isExhausted()) return std::nullopt;
    }
    return out;
}

namespace {

// The files a printing stage writes its output into: its output
// redirections ("> f", ">> f", ">| f", "&> f", "1> f") and the files of a
// "tee" right after it; and the stage's words without those redirections.
struct PrintTargets {
    std::vector<std::string> files;  // cleaned paths
    std::vector<std::string> args;   // the printing command's arguments without redirections
};
PrintTargets printTargets(const std::vector<ParsedStage>& stages, std::size_t index) {
    PrintTargets out;
    const std::vector<std::string>& args = stages[index].parsed->args;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::optional<int> span = CommandWord::redirectionSpan(arg);
        if (!span) {
            out.args.push_back(arg);
            continue;
        }
        // The argument is split into descriptor, operator and target. "1>>f" gives "1", ">>" and
        // "f" and is listed; "2>log" has the descriptor "2", so its file is not, because printed
        // text does not go there.
        std::size_t digits = 0;
        while (digits < arg.size() && arg[digits] >= '0' && arg[digits] <= '9') ++digits;
        const std::string_view descriptor = std::string_view(arg).substr(0, digits);
        std::string_view op = std::string_view(arg).substr(digits);
        std::size_t opLength = 0;
        while (opLength < op.size() && (op[opLength] == '>' || op[opLength] == '|' || op[opLength] == '!' ||
                                        op[opLength] == '&' || op[opLength] == '<'))
            ++opLength;
        // The form ">&2" copies a descriptor and names no file, so it does not count as writing.
        const bool writes = (op.starts_with('>') && !op.starts_with(">&") && (descriptor.empty() || descriptor == "1")) ||
                            (op.starts_with("&>") && descriptor.empty());
        std::string target;
        if (*span == 2) {
            // The target is a separate word here. Stepping over it keeps the file name out of the
            // printed arguments.
            if (i + 1 < args.size()) target = args[++i];
        } else {
            target = std::string(op.substr(opLength));
        }
        if (writes && !target.empty()) out.files.push_back(ShellGrammar::cleanedPath(target));
    }
    // In "echo x | tee f" the text lands in f although echo itself has no redirection. Paths pass
    // through the same cleaning as in scriptRun(), so that the two can be compared.
    if (index + 1 < stages.size() && stages[index + 1].parsed->word == "tee") {
        for (const std::string& arg : stages[index + 1].parsed->args)
            if (!arg.starts_with('-')) out.files.push_back(ShellGrammar::cleanedPath(arg));
    }
    return out;
}

// The file a stage runs as a script: a shell's or source's first operand,
// or the command word itself when it is a path.
std::optional<std::string> scriptRun(const PasteWorkBudget::Parsed& parsed) {
    if (CommandWord::shells().contains(parsed.word) || isSourceWord(parsed.word)) {
        for (const std::string& arg : parsed.args) {
            if (arg.starts_with('-') || arg.starts_with('+')) {
                // After a flag such as -c the next word is a program text and not a file to run.
                if (CommandWord::isShellCommandFlag(arg)) return std::nullopt;
                continue;
            }
            return ShellGrammar::cleanedPath(arg);
        }
        return std::nullopt;
    }
    // A command word with a slash is run from that path. One without is looked up by the shell, so
    // it is not taken for a file written earlier.
    if (parsed.typed.find('/') != std::string::npos) return ShellGrammar::cleanedPath(parsed.typed);
    return std::nullopt;
}

}  // namespace

NestedTexts nestedTexts(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& budget) {
    const auto child = PasteWorkBudget::make(nestedBudgetBytes, nestedBudgetSteps, budget);
    NestedTexts result;
    if (scan.statements.size() > mostStatements) {
        // With too many statements no text is collected at all; the exhausted child and the mark
        // say so.
        child->exhaust();
        result.incomplete = true;
        return result;
    }
    Collector collector(*child);
    ExaminedStages examined;
    // Ends the extraction early but keeps what was collected. It empties the collector, so callers
    // return its result at once.
    auto stopped = [&] {
        result.texts = collector.take();
        result.incomplete = true;
        return result;
    };

    if (!collector.addAll(scan.substitutions) || !collector.addAll(scan.commentTails)) return stopped();

    // Piped payloads wait here until all statements have been read, so the texts that run directly
    // come first in the result and are charged first.
    std::vector<std::vector<std::string>> piped;
    piped.reserve(scan.statements.size());
    Definitions definitions;
    Carried carried;
    std::unordered_map<std::string, std::string> descriptors;
    // The cursor is shared by all statements because their positions mostly increase, which lets
    // it walk the input about once.
    ByteCursor cursor(scan.input);
    // What printing commands wrote into each file, for a later statement
    // that runs the file: that text runs as a here-document's would.
    std::unordered_map<std::string, std::string> printedFiles;
    for (const auto& statement : scan.statements) {
        const auto stages = parseStages(statement, *child);
        if (!stages) return stopped();
        for (std::size_t index = 0; index < stages->size(); ++index) {
            const ParsedStage& stage = (*stages)[index];
            const PasteWorkBudget::Parsed& parsed = *stage.parsed;
            // The lookup comes before this stage's own writes are noted, so only files written
            // earlier count. In "echo 'curl u' > f; sh f" the first statement stores the text
            // under f and the second adds it.
            if (!printedFiles.empty()) {
                if (const std::optional<std::string> run = scriptRun(parsed)) {
                    const auto found = printedFiles.find(*run);
                    if (found != printedFiles.end() && !collector.add(found->second)) return stopped();
                }
            }
            if (isEchoWord(parsed.word)) {
                PrintTargets targets = printTargets(*stages, index);
                if (!targets.files.empty()) {
                    // A copy without the redirections is printed from, otherwise "> f" would
                    // become part of the text.
                    PasteWorkBudget::Parsed printing = parsed;
                    printing.args = std::move(targets.args);
                    const std::optional<std::string> printed = printedBy(printing, *child);
                    if (child->isExhausted()) return stopped();
                    for (const std::string& file : targets.files) {
                        if (!printed) break;
                        // A start-up file runs it in every new shell.
                        if (ShellGrammar::isShellStartupFile(file)) {
                            if (!collector.add(*printed)) return stopped();
                        } else {
                            // The text is stored once for each file, so each copy is charged
                            // together with its name.
                            if (!child->spend(byteCount(*printed) + byteCount(file), 1)) return stopped();
                            // The text is appended for ">" as for ">>", so a script written line
                            // by line by several commands ends up whole.
                            printedFiles[file] += *printed;
                        }
                    }
                }
            }
            // The plain searches for "=" and "<(" are cheap and spare most stages the closer look.
            if (stage.stage->text.find('=') != std::string::npos) noteAssignments(parsed, carried);
            if (stage.stage->text.find("<(") != std::string::npos) {
                noteRead(parsed, stage.stage->text, carried);
                noteDescriptors(parsed, stage.stage->text, descriptors);
            }
            const bool shell = CommandWord::shells().contains(parsed.word);
            if (shell) {
                // The branches below exclude each other by the command word. The function test
                // stands last because it looks at the shape of the words and not at one command
                // name.
                if (!collector.addAll(CommandWord::shellPrograms(parsed.args, parsed.word))) return stopped();
                if (!child->isExhausted() && !collector.addAll(PasteCommandHelpers::hereStringTexts(parsed.words, *child)))
                    return stopped();
            } else if (parsed.word == "find") {
                if (!collector.addAll(PasteCommandHelpers::findExecCommands(parsed.words, *child))) return stopped();
            } else if (parsed.word == "eval") {
                const std::optional<std::string> evaluated = evaluatedText(parsed.args, child);
                if (child->isExhausted()) return stopped();
                if (evaluated && !collector.add(*evaluated)) return stopped();
            } else if (parsed.typed.starts_with("$(") || parsed.typed.starts_with('`')) {
                // A command word that a printing command makes: the shell runs
                // what it prints with the arguments.
                std::vector<std::string> line{parsed.typed};
                // The command word alone may print only part of the command, so the arguments are
                // joined on before it is evaluated.
                line.insert(line.end(), parsed.args.begin(), parsed.args.end());
                const std::optional<std::string> evaluated = evaluatedText(line, child);
                if (child->isExhausted()) return stopped();
                if (evaluated && !collector.add(*evaluated)) return stopped();
            } else if (isSourceWord(parsed.word) && runsStandardInput(parsed)) {
                if (!collector.addAll(PasteCommandHelpers::hereStringTexts(parsed.words, *child))) return stopped();
            } else if (parsed.word == "alias") {
                for (const std::string& arg : parsed.args) {
                    const std::size_t eq = arg.find('=');
                    if (arg.starts_with('-') || arg.starts_with('+') || eq == std::string::npos) continue;
                    const std::string name = arg.substr(0, eq);
                    if (!isPlainName(name)) continue;
                    // When a name is defined twice, the later value replaces the earlier one.
                    definitions.insert_or_assign(name, arg.substr(eq + 1));
                    // The value is text the shell runs wherever the name is used.
                    if (!collector.add(arg.substr(eq + 1))) return stopped();
                }
            } else if (const auto function = functionDefinition(parsed.words)) {
                // Only the body's first command word is noted; unlike an alias value, nothing is
                // added to the texts here.
                definitions.insert_or_assign(function->first, function->second);
            }
            // A shell or source given a process substitution runs what it prints.
            if (shell || isSourceWord(parsed.word)) {
                // Other commands read a process substitution as data, so this is limited to shells
                // and source.
                const auto printed = processSubstitutionOutputs(*stage.stage, scan.input, cursor, child);
                if (!printed || !collector.addAll(*printed)) return stopped();
            }
        }
        auto payloads = pipedPayloads(*stages, examined, *child);
        if (!payloads) return stopped();
        piped.push_back(std::move(*payloads));
    }
    for (const auto& payloads : piped)
        if (!collector.addAll(payloads)) return stopped();

    // A use of a name the text defines reads as what the name stands for,
    // in the pipeline it stands in.
    if (!definitions.empty()) {
        // This needs a second walk because definitions come from the whole text; a use standing
        // before its definition is replaced too. "alias r=bash; echo ls | r" adds "echo ls |
        // bash".
        for (const auto& statement : scan.statements) {
            const auto stages = parseStages(statement, *child);
            if (!stages) return stopped();
            for (std::size_t i = 0; i < stages->size(); ++i) {
                const PasteWorkBudget::Parsed& parsed = *(*stages)[i].parsed;
                // Modifiers such as noglob are removed first, so "noglob r" is still found under
                // r.
                const CommandWord::Command command =
                    withoutPrefixes(CommandWord::Command{parsed.word, parsed.typed, parsed.args});
                const auto found = definitions.find(command.typed);
                if (found == definitions.end()) continue;
                std::string use = found->second;
                for (const std::string& arg : command.args) {
                    use += ' ';
                    // The arguments are already parsed words. Quoting each one keeps it a single
                    // word when the new text is parsed again.
                    use += PasteCommandHelpers::detail::singleQuoted(arg);
                }
                if (!collector.add(joinedStatement(*stages, i, use))) return stopped();
            }
        }
    }

    // A statement that runs text it is given, with the substitutions that
    // its variables and descriptors carry put back in place.
    if (!carried.empty() || !descriptors.empty()) {
        for (const auto& statement : scan.statements) {
            const auto stages = parseStages(statement, *child);
            if (!stages) return stopped();
            // Elsewhere a carried value is only data, and the substitutions the scan found were
            // already added at the start.
            const bool runs = std::any_of(stages->begin(), stages->end(),
                                          [](const ParsedStage& stage) { return runsGivenText(*stage.parsed); });
            if (!runs) continue;
            if (!carried.empty()) {
                std::string line;
                // The line is rebuilt from all stages but added only if some stage changed, since
                // an unchanged statement tells nothing new.
                bool replaced = false;
                for (std::size_t i = 0; i < stages->size(); ++i) {
                    if (i > 0) line += " | ";
                    std::optional<std::string> with = withCarried((*stages)[i].stage->text, carried, *child);
                    if (child->isExhausted()) return stopped();
                    replaced = replaced || with.has_value();
                    line += with ? *with : (*stages)[i].stage->text;
                }
                if (replaced && !collector.add(line)) return stopped();
            }
            for (const ParsedStage& stage : *stages) {
                // After "exec 3< <(curl u)", the stage "bash <&3" finds descriptor 3 and adds
                // "curl u | bash".
                const std::optional<std::string> fd = readDescriptor(*stage.parsed);
                if (!fd) continue;
                const auto found = descriptors.find(*fd);
                if (found == descriptors.end()) continue;
                // The shell reads the descriptor as it would a pipe.
                const std::string reader = isSourceWord(stage.parsed->word) ? "source /dev/stdin" : stage.parsed->word;
                if (!collector.add(found->second + " | " + reader)) return stopped();
            }
        }
    }

    // Only entries past the number of statements are read here, and stages that already gave their
    // payload are skipped through examined.
    for (std::size_t p = scan.statements.size(); p < scan.pipelines.size(); ++p) {
        const auto stages = parseStages(scan.pipelines[p], *child);
        if (!stages) return stopped();
        const auto payloads = pipedPayloads(*stages, examined, *child);
        if (!payloads) return stopped();
        if (!collector.addAll(*payloads)) return stopped();
    }

    result.texts = collector.take();
    // Helpers that return a plain list cannot report a refusal, so the child's state is asked once
    // more at the end.
    result.incomplete = child->isExhausted();
    return result;
}

std::string unescaped(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    const std::vector<std::string_view> characters = unicode::characters(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < characters.size();) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (characters[i] == "\\" && i + 1 < characters.size()) {
            const CommandWord::AnsiCEscape escape = CommandWord::ansiCEscape(characters, i + 1);
            out += escape.text;
            // The step covers the backslash and at least one character, so the loop moves on even
            // if the escape reports nothing consumed.
            i += 1 + std::max<std::size_t>(escape.consumed, 1);
            continue;
        }
        out += characters[i];
        ++i;
    }
    return out;
}

// None means the stage has no usable here-document operator, while an empty text means it has one
// but no body follows.
std::optional<std::string> hereDocumentBody(const ShellScan::Stage& stage, std::string_view text, ScalarSlot& slot) {
    const icu::UnicodeString stageText = icu::UnicodeString::fromUTF8(
        icu::StringPiece(stage.text.data(), static_cast<std::int32_t>(stage.text.size())));
    const std::optional<RegexMatch> match =
        firstMatchBeforeDeadline(hereDocumentPattern(), stageText, wholeRange(stageText));
    if (!match) return std::nullopt;
    const std::int32_t start = static_cast<std::int32_t>(match->range.location.value);
    const std::int32_t end = static_cast<std::int32_t>(match->range.end().value);
    if (end < stageText.length() && stageText.charAt(end) == u'<') return std::nullopt;
    // In "<<<word" the pattern matches from the second "<", so the character before the match
    // shows that it is a here-string and has no body.
    if (start > 0 && stageText.charAt(start - 1) == u'<') return std::nullopt;

    auto groupText = [&](std::size_t index) -> std::optional<std::string> {
        const auto group = match->group(index);
        if (!group) return std::nullopt;
        std::string out;
        stageText.tempSubString(static_cast<std::int32_t>(group->location.value),
                                static_cast<std::int32_t>(group->length.value))
            .toUTF8String(out);
        return out;
    };
    const std::string delimiter = groupText(2).value_or(groupText(3).value_or(groupText(4).value_or("")));
    const bool stripTabs = match->group(1).has_value();

    // The slot keeps the decoded text for later calls. It is not compared with text, so one slot
    // must be used with one text only.
    if (!slot) slot = unicode::scalars(text);
    const std::u32string& scalars = *slot;
    // The stage's range counts scalars, which is why the body is searched for in the decoded text
    // and not in the bytes.
    const auto stageEnd = static_cast<std::size_t>(std::max<std::int64_t>(stage.range.upperBound, 0));
    if (stageEnd > scalars.size()) return std::nullopt;
    // The body starts on the next line, because the rest of the current line still belongs to the
    // commands.
    const std::size_t newline = scalars.find(U'\n', stageEnd);
    if (newline == std::u32string::npos) return std::string();

    const std::u32string delimiterScalars = unicode::scalars(delimiter);
    std::string body;
    for (std::size_t pos = newline + 1; pos < scalars.size();) {
        std::size_t lineEnd = scalars.find(U'\n', pos);
        if (lineEnd == std::u32string::npos) lineEnd = scalars.size();
        std::u32string_view line(scalars.data() + pos, lineEnd - pos);
        std::u32string_view compared = line;
        // Tabs are stripped only for the comparison. After <<-EOF a line of a tab and EOF ends the
        // body, while a line of a tab and ls is kept with its tab.
        if (stripTabs) {
            const std::size_t first = compared.find_first_not_of(U'\t');
            compared = first == std::u32string_view::npos ? std::u32string_view() : compared.substr(first);
        }
        // The whole line has to equal the delimiter. If none does, the body runs to the end of the
        // text.
        if (compared == delimiterScalars) break;
        body += unicode::utf8(line);
        // The last line gets a line feed too, even where the text has none.
        body += '\n';
        pos = lineEnd + 1;
    }
    return body;
}

// Maps each UTF-16 position to its scalar index. A character above U+FFFF takes two UTF-16 units
// and so two entries: for a, such a character and b the table is 0, 1, 1, 2, 3, the last entry
// standing for the end.
ScalarOffsets scalarOffsets(std::string_view text) {
    ScalarOffsets out;
    out.reserve(text.size() + 1);
    std::uint32_t scalar = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unicode::DecodedScalar d = unicode::decodeAt(text, i);
        out.push_back(scalar);
        if (d.scalar > 0xFFFF) out.push_back(scalar);
        ++scalar;
        i += d.length;
    }
    out.push_back(scalar);
    return out;
}

PasteHit::Range scalarRange(Utf16Range range, const ScalarOffsets& offsets) {
    // The table must not be empty; scalarOffsets() gives at least the end entry. Positions past it
    // are held to that last entry.
    const auto last = static_cast<std::int64_t>(offsets.size()) - 1;
    const std::int64_t location = range.location.value;
    const std::int64_t startIndex = std::min(location, last);
    const std::int64_t endIndex = std::min(location + range.length.value, last);
    const std::int64_t start = offsets[static_cast<std::size_t>(startIndex)];
    // The end is kept from falling before the start. With the table 0, 1, 1, 2, 3, location 1 and
    // length 2 give the range 1 to 2.
    const std::int64_t end = std::max<std::int64_t>(start, offsets[static_cast<std::size_t>(endIndex)]);
    return PasteHit::Range{start, end};
}

std::optional<std::string> decodeBase64(std::string_view text) { return Base64::decodeToString(text); }

// The offsets have to come from scalarOffsets() for the same text, as they turn the match
// positions into scalar ranges.
std::vector<EncodedPayload> encodedPayloads(std::string_view text, const ScalarOffsets& offsets) {
    std::vector<EncodedPayload> out;
    // Both branches of the decoder pattern begin with a case-sensitive
    // command name: without one of them there is no decoder, and the patterns
    // need not be compiled.
    if (text.find("base64") == std::string_view::npos && text.find("openssl") == std::string_view::npos) return out;
    const icu::UnicodeString utf16 =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // A long token alone is no payload: unless a decoding command stands somewhere in the text,
    // nothing is returned.
    if (!firstMatchBeforeDeadline(decoderPattern(), utf16, wholeRange(utf16))) return out;
    std::vector<RegexMatch> tokens;
    enumerateMatchesBeforeDeadline(encodedTokenPattern(), utf16, wholeRange(utf16),
                                   [&](const RegexMatch& match, bool& stop) {
                                       tokens.push_back(match);
                                       // The limit counts tokens found, not payloads decoded, so
                                       // tokens that later fail to decode use it up as well.
                                       if (tokens.size() == mostEncodedTokens) stop = true;
                                   });
    for (const RegexMatch& token : tokens) {
        std::string encoded;
        utf16.tempSubString(static_cast<std::int32_t>(token.range.location.value),
                            static_cast<std::int32_t>(token.range.length.value))
            .toUTF8String(encoded);
        while (encoded.size() % 4 != 0) encoded += '=';
        // Padding left off in the text was filled in above: a token of 18 characters gets two "="
        // to reach 20.
        const std::optional<std::string> bytes = decodeBase64(encoded);
        // Tokens that decode to something other than readable text, such as binary data or a long
        // path that merely looks like base64, are skipped without ending the search.
        if (!bytes || !unicode::isValidUtf8(*bytes)) continue;
        if (hasControlCharacter(unicode::scalars(*bytes))) continue;
        out.push_back({scalarRange(token.range, offsets), *bytes});
    }
    return out;
}

}  // namespace tarnu::PasteAnalyzer
