#pragma once
// Command words that hide what they run: a variable set earlier on the line
// («X=curl; $X ...»), a glob or brace pattern that expands into a program
// path, a command substitution that prints or decodes the real word, an
// ANSI-C quoted string full of escapes, or a command glued together with the
// field separator. Each concept is reported at most once, with the command
// text that showed it; all share one risk, medium, raised to high when the
// rest of the line turns the disguise into an attack.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/regex.h>

#include "rules/analysis/paste_hit.h"
#include "rules/engine/rule_concept.h"
#include "rules/shell/command_word.h"
#include "rules/shell/paste_work_budget.h"
#include "rules/shell/shell_grammar.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::ShellGrammar {

// At most one command text per disguise concept; a later stage replaces the
// text of an earlier one.
using DisguiseTable = std::map<RuleConcept, std::string>;

// Notes whether the input holds "$" and prepares the field-separator hit;
// once per Read, and not at all once the analysis is stopped.
void prepareDisguises(const ShellScan& scan, Read& read);

// The disguise hits of the line (in the order variable, encoded, pattern,
// field separator) and workBudget when the pass was cut short.
ShellGrammarResult disguisedCommands(const ShellScan& scan, Read& read);

// The hits of the table with their common risk, and the reason of the pass.
ShellGrammarResult disguiseHits(const ShellScan& scan, Read& read, DisguiseTable table,
                                const std::optional<std::string>& quiet, bool stopped);

// Whether the rest of the line makes a disguise an attack: a URL (with
// `onlyQuiet`, one outside plain messages to standard error), a network
// device path, a body that reaches a downloader, escaped bytes, a decoder or
// a name-lookup tool.
bool disguiseEscalates(const ShellScan& scan, Read& read, bool onlyQuiet);

// Whether every "://" of the line stands in a plain message that echo,
// printf or print writes to standard error.
bool urlsOnlyInMessages(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work);

// The clean text with the search patterns of grep-like commands and of
// "[[ ... =~ ... ]]" tests blanked out.
std::string cleanWithoutSearchPatterns(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work);

// Letters, digits, "+", "." or "-", then "://".
bool hasURLScheme(std::string_view word);

const CommandWord::WordSet& encoderWords();
const CommandWord::WordSet& printers();
const CommandWord::WordSet& searchTools();
const icu::RegexPattern& ansiCEscapePattern();
const icu::RegexPattern& escapedBytes();
const icu::RegexPattern& redirectionTricks();

}  // namespace tarnu::ShellGrammar
