#pragma once
// Whether a text switches off the paste guard: rebinds or removes the keys
// and widgets that catch pastes (or gives a key-binding command another name
// with an alias), removes its names by a pattern, turns the line editor off,
// deletes the guard's marker files, reads its ledger key, names the terminal
// as one where the integration does nothing by any of zsh's setters, or sets
// a variable through a name made at run time. Cheap unless a
// guard word (or an unset or typeset word) occurs in the text, in its
// quote-stripped form or in its words as the shell sees them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/analysis/nested_texts.h"
#include "rules/analysis/paste_hit.h"
#include "rules/shell/paste_work_budget.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::PasteAnalyzer {

// "tarnu", "bind", "zle", "_functions", "add-zsh-hook", "fish_paste",
// "ledger.key", "paste.on", "repo.on", "paste-guard".
const std::vector<std::string_view>& guardWords();
// Interpreters whose inline program is judged as a whole.
const std::vector<std::string_view>& tamperInterpreters();

// Whether the lower-cased text contains a guard word.
bool mentionsGuard(std::string_view text);

// "unset", "unfunction", "unhash", "typeset", "declare", "disable": the commands whose
// pattern forms (zsh's -m) can remove the guard's names without naming them.
const std::vector<std::string_view>& patternRemovalWords();
// Whether the lower-cased text contains one of patternRemovalWords(); such a
// text is searched by the tampering rules even without a guard word.
bool mayRemoveByPattern(std::string_view text);

// "term_program", "exec": the words of the one-line switch-offs (the
// terminal named as one where the integration does nothing, a shell
// replaced by one that never loads it).
const std::vector<std::string_view>& switchOffWords();
// Whether the lower-cased text contains one of switchOffWords(); such a text
// is searched by the tampering rules even without a guard word.
bool maySwitchOff(std::string_view text);
// Whether the text holds a "/" and a glob character or a "${" form, which
// can name the guard's files without spelling a guard word; the commands of
// such a text are judged by the files they change.
bool maySpellFileNames(std::string_view text);

struct GuardTamperingOutcome {
    std::optional<PasteHit> hit{};  // at most one
    bool refused = false;           // the budget refused, or the key reading was limited

    bool operator==(const GuardTamperingOutcome&) const = default;
};

// The test of one analysis pass over `text`, with its scan and scalar
// offsets. `comments` reaches the key reading only at depth 0.
GuardTamperingOutcome guardTampering(std::string_view text, const ShellScan& scan, const ScalarOffsets& offsets,
                                     PasteWorkBudget& budget, int depth, std::optional<bool> comments);

// The scan's parsed words: a stage's words joined by spaces, the stages of a
// statement by " | ", statements by line feeds. None when the budget refused.
std::optional<std::string> renderedWords(const ShellScan& scan, PasteWorkBudget& budget);

}  // namespace tarnu::PasteAnalyzer
