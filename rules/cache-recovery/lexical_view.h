#pragma once
// The lower layer of the browser-cache recovery analysis: the state of one
// analysis, the lexical view of one pipeline stage (its redirection words and
// live home references), lexical normalisation of path operands, the test
// that a path names an entry of a browser's disk cache, the test that the
// text between two stages is only a separator, byte predicates and the fixed
// word sets of the judgement.
//
// Paths and words are compared as UTF-8 byte strings.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/text_units.h"
#include "rules/analysis/paste_hit.h"
#include "rules/shell/command_word.h"
#include "rules/shell/paste_work_budget.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::CacheRecoveryAnalysis {

struct Command;

using WordSet = CommandWord::WordSet;

// The stream between two stages of a pipeline. `stopped` is only ever a
// result of the pipeline driver: the analysis ran out of budget.
enum class Flow : std::uint8_t { cachePaths = 0, cachePathsNul = 1, none = 2, cacheContent = 3, stopped = 4 };

// The answer of a gate that may run out of budget.
enum class Answer { no, yes, stopped };

// One word read as a shell redirection.
struct Redirection {
    std::string descriptor;  // leading ASCII digits, possibly empty
    std::string operation;   // one of the twelve operators
    std::string attached;    // the word after the operator
    int used = 1;            // 2: the target is the next word; 1: it is `attached`

    bool operator==(const Redirection&) const = default;
};

// What the judgement needs of one stage besides its command words.
struct Lexical {
    std::vector<std::string> operators;  // descriptor + operation of each redirection word
    std::vector<std::string> words;      // words of the stage's unquoted form
    std::unordered_map<std::string, std::int64_t, CommandWord::WordHash, std::equal_to<>> visibleWords;
    std::optional<std::vector<std::string>> homeWords;  // words with U+0001 before live home references
    bool groups = false;
    bool parentheses = false;
    bool processSubstitution = false;
    std::optional<std::string> commandBody;  // the body when the stage is one command substitution

    bool operator==(const Lexical&) const = default;
};

// A file that received browser-cache content during the command line.
struct Artifact {
    std::optional<PasteHit> preparation;  // reported when made executable and never run
    bool executed = false;

    bool operator==(const Artifact&) const = default;
};

// Keyed by the normalised path; ordered, so preparation hits come out in a
// stable order.
using ArtifactMap = std::map<std::string, Artifact, std::less<>>;

// The state of one analysis, passed by reference to every step.
class Read {
public:
    explicit Read(std::shared_ptr<PasteWorkBudget> work = nullptr) : work(std::move(work)) {}
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

    const std::shared_ptr<PasteWorkBudget> work;

    bool stopped() const { return stopped_; }
    void stop() { stopped_ = true; }
    // Stopped, or the budget is exhausted.
    bool isStopped() const { return stopped_ || (work && work->isExhausted()); }
    // Charges the budget; when the analysis is already stopped, the budget is
    // exhausted or the charge is refused, sets `stopped` and returns false.
    bool pay(std::int64_t bytes, std::int64_t steps);

    std::size_t lexicalMemoCount() const { return lexicalViews_.size(); }

private:
    friend const Lexical* lexical(const ShellScan::Stage& stage, Read& read);
    bool stopped_ = false;
    std::unordered_map<std::string, Lexical, CommandWord::WordHash, std::equal_to<>> lexicalViews_;
};

// The memoised lexical view of a stage; null when the analysis stopped. Every
// call charges the stage's bytes, also when the memo answers.
const Lexical* lexical(const ShellScan::Stage& stage, Read& read);

// The body when the trimmed stage text is exactly "$(" body ")" or a
// backquoted body.
std::optional<std::string> substitutionBody(std::string_view body, std::string_view trimmed);

std::optional<Redirection> parseRedirection(std::string_view word);

// The words of a stage text with U+0001 before every home reference the shell
// would expand: a tilde that starts a word and is followed by "/", and
// "$HOME"/"${HOME}" outside single quotes and not escaped. Absent when there
// is nothing to mark.
std::optional<std::vector<std::string>> markedHomeWords(std::string_view text, const ShellScan& scan);

// «a//b/./c» gives «./a/b/c», «~/x/./y» gives «~/x/y»; operands that cannot
// name one fixed file («x/../y», «dir/», "-", «/dev/stdin», globs,
// expansions, URLs) give nothing.
std::optional<std::string> normalizedPath(std::string_view path);

// Whether a path names a cache entry (or, with `directory`, the folder of the
// entries) of a Chromium-family browser or Firefox under a home folder.
bool isBrowserCacheLocation(std::string_view path, bool directory);

// `isBrowserCacheLocation` for an operand of `command`: a "~/" path counts
// only when the shell really expands that tilde.
bool isCachePath(std::string_view path, bool directory, const Command& command);

// Whether the input between two stages (scalar positions `from` up to `to`)
// joins them by a plain separator only; comments are allowed.
Answer isSeparatorGap(Scalars from, Scalars to, const std::u32string& scalars, Read& read);

// The text without leading and trailing white space and line breaks.
std::string trimmedText(std::string_view text);

// NUL, LF, CR, "$" or a backquote.
bool hasExpansionCharacters(std::string_view text);
// "*", "?", "[", "]", "{" or "}".
bool hasGlobCharacters(std::string_view text);
// Some byte is not an ASCII digit; false for the empty text.
bool hasNonDigit(std::string_view text);
// The range [from, to) of bytes is not empty and all ASCII digits.
bool isAllDigits(std::string_view text, std::size_t from, std::size_t to);
// Pieces of `text` between ";", "|", "&" and line feeds, with at most
// `maxSplits` splits.
std::vector<std::string_view> splitCommands(std::string_view text, std::size_t maxSplits, bool omittingEmpty);

const WordSet& executableModes();
const WordSet& clearedModes();
const WordSet& shells();
const WordSet& interpreters();
const WordSet& commandRunners();
const WordSet& pythonOptions();
const WordSet& viewers();
const WordSet& modeledCommands();
// "y", "Y" and "$": an input without them cannot mention a cache path.
inline constexpr std::string_view kCacheHintCharacters = "yY$";
// "y" and "Y".
inline constexpr std::string_view kLibraryLetters = "yY";

}  // namespace tarnu::CacheRecoveryAnalysis
