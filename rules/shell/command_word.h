#pragma once
// Shell words of one simple command and the program a word list runs: quote
// and escape removal the way a POSIX shell does it for recognising programs
// (command substitutions stay whole inside their word), a look through
// assignments, reserved words, redirections, case patterns and wrapper
// programs, and the word sets of downloaders, shells, decoders and
// interpreters. Tolerant: nothing here fails.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarnu::CommandWord {

struct WordHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
// A constant set of words, compared exactly (case-sensitive).
using WordSet = std::unordered_set<std::string, WordHash, std::equal_to<>>;

// The program of a word list.
struct Command {
    std::string word;               // normalised by programName; empty when none was found
    std::string typed;              // the word as it stood in the list; empty when none was found
    std::vector<std::string> args;  // the words after the program word, unchanged

    bool operator==(const Command&) const = default;
};

// Splits the text of one simple command into words.
std::vector<std::string> words(std::string_view text);

// The program a word list runs.
Command command(const std::vector<std::string>& words);

// A word list and its program for a caller that reads both, each word held
// once: the arguments stay the list's last `argCount()` words (of the list
// as the finder rewrote it, where it did) until `take` moves them out.
class HeldCommand {
public:
    // The words as given.
    const std::vector<std::string>& words() const { return words_; }
    // `command(words())` without its `args`.
    const Command& head() const { return head_; }
    std::size_t argCount() const { return argCount_; }
    // `command(words())`, the words let go.
    Command take() &&;

private:
    friend HeldCommand held(std::vector<std::string> words);
    std::vector<std::string> words_;
    std::optional<std::vector<std::string>> rewritten_;
    Command head_;
    std::size_t argCount_ = 0;
};
HeldCommand held(std::vector<std::string> words);
// `command(words(text))`.
Command command(std::string_view text);
// The `word` of `command(text)`.
std::string of(std::string_view text);

const WordSet& downloaders();
const WordSet& shells();
const WordSet& decoders();
// Whether the program `word` (as programName gives it) with `args` turns
// its input into other text: a decoder, except `tr` between two sets that
// only change the case of the same letters (`tr A-Z a-z`,
// `tr '[:upper:]' '[:lower:]'`), which hides nothing.
bool decodes(std::string_view word, const std::vector<std::string>& args);
const WordSet& interpreters();
// The union of shells, interpreters and downloaders.
const WordSet& knownPrograms();
const WordSet& wrappers();
const WordSet& leadingKeywords();

// Whether a word is a shell option that passes a command text
// (-c, -lc, -C, --command, --init-command, --init-cmd).
bool isShellCommandFlag(std::string_view word);

// The program texts that `args` (the arguments after a shell program) hand
// to the shell named `shell` (as programName gives it).
std::vector<std::string> shellPrograms(const std::vector<std::string>& args, std::string_view shell);

// The last non-empty "/" piece, lower-cased, with awk variants folded and
// version suffixes of python, perl, ruby, node and php dropped.
std::string programName(std::string_view word);

// An ANSI-C escape inside $'...': `characters` are the text's grapheme
// clusters and `index` is that of the character after the backslash.
struct AnsiCEscape {
    std::string text;
    std::size_t consumed;  // characters consumed from `index`

    bool operator==(const AnsiCEscape&) const = default;
};
AnsiCEscape ansiCEscape(const std::vector<std::string_view>& characters, std::size_t index);

// Absent when `word` does not start with a redirection operator; 2 when the
// operator is the whole word (the target is the next word); 1 when the
// target is attached.
std::optional<int> redirectionSpan(std::string_view word);

// A word with zsh's literal parameter forms replaced by the text they give:
// `${:-word}` (an empty name with a default), the case flags `(L)`, `(U)`
// and `(C)` on it, and literal trims `#`, `##`, `%`, `%%` of such a form
// (`${${:-xsh}#x}`). Absent when the word holds none, or holds a `${` form
// that names a parameter or does anything else, whose value is unknown.
std::optional<std::string> zshLiteralWord(std::string_view word);
// The text with every such form that can be read replaced by its text and
// the others left as they are; absent when none was replaced.
std::optional<std::string> withZshLiterals(std::string_view text);

// When `word` is "-" followed only by ASCII letters, the text after the dash
// (possibly empty).
std::optional<std::string> dashLetters(std::string_view word);

}  // namespace tarnu::CommandWord
