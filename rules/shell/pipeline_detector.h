#pragma once
// What flows between the stages of one pipeline: downloaded or decoded bytes
// piped into an interpreter, the output of inline code piped into a shell,
// inline code that fetches or decodes and then runs, AppleScript that shells
// out to a download, reverse-shell devices, and commands whose own text is
// produced by a download.
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>

#include "rules/analysis/paste_hit.h"
#include "rules/engine/rule_concept.h"
#include "rules/shell/command_word.h"
#include "rules/shell/shell_grammar.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::ShellGrammar {

// The hits of one pipeline (a non-empty list of stages), in the order found.
// `riskyFunctions` are the lower-cased names of riskyFunctionNames.
std::vector<PasteHit> pipelineHits(std::span<const ShellScan::Stage> stages,
                                   const std::set<std::string>& riskyFunctions, Read& read);

// Whether a command runs code given on its command line ("awk", "deno eval",
// "-c", "-e", "-lc", "--eval", ...).
bool runsInlineCode(std::string_view word, const std::vector<std::string>& args);

// Whether a stage is a plain text-processing "awk": one quoted program that
// pipes, redirects, escapes and calls nothing.
bool isPlainAwk(std::string_view word, std::string_view text, Read& read);

// At most two concepts for what the command substitutions of a stage text
// run: decodeAndRun for a decoder, then downloadAndRun for a name lookup.
std::vector<RuleConcept> substitutionConcepts(std::string_view text, Read& read);

const CommandWord::WordSet& stdinNames();
const CommandWord::WordSet& shellVariables();
// Whether a program word (as programName gives it) names the shell through
// one of those variables, also with a modifier, a default or zsh's flags.
bool namesShellVariable(std::string_view word);
const CommandWord::WordSet& inlineCodeOptions();
const CommandWord::WordSet& harmlessPythonModules();
const CommandWord::WordSet& lookupTools();
const std::vector<std::string_view>& codeRunMarkers();
const std::vector<std::string_view>& codeFetchMarkers();   // lower-cased
const std::vector<std::string_view>& codeDecodeMarkers();
const icu::RegexPattern& awkPrint();
const icu::RegexPattern& awkCommandCalls();

}  // namespace tarnu::ShellGrammar
