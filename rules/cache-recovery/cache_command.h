#pragma once
// The command model of the browser-cache recovery analysis: one pipeline
// stage as a normalised record (the program, its arguments and leading
// assignments, where standard input comes from and standard output goes,
// which files it writes, how it runs under xargs, and whether the stage was
// understood well enough to trust the record), with the small parsers it
// needs. Pure functions; no budget charges.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/cache-recovery/lexical_view.h"
#include "rules/shell/paste_work_budget.h"

namespace tarnu::CacheRecoveryAnalysis {

struct Command {
    std::string word;                       // the command word, normalised
    std::string typed;                      // the command word as typed, home references rewritten
    std::vector<std::string> args;          // without redirections, home references rewritten
    std::vector<std::string> assignments;   // assignments before the command word
    std::optional<std::string> input;       // the file of a "<" redirection of standard input
    bool replacesInput = false;             // standard input does not come from the pipe
    std::optional<std::string> output;      // the file that ">" truncates and writes
    bool replacesOutput = false;            // standard output does not go down the pipe
    std::vector<std::string> writes;        // every file the stage writes, in order found
    bool supported = false;                 // the stage was fully understood
    bool xargs = false;                     // runs under xargs
    bool nul = false;                       // xargs reads NUL-separated items
    bool xargsReads = false;                // every xargs option is understood
    std::optional<std::string> xargsReplace;  // the "-I"/"-J" replacement string
    std::set<std::string, std::less<>> expandedTildes;  // operands that start with a live "~/"
    std::optional<std::string> commandBody;  // the body when the stage is one command substitution

    bool operator==(const Command&) const = default;
};

Command makeCommand(const PasteWorkBudget::Parsed& parsed, const Lexical& lexical);

struct ExpandedWords {
    std::vector<std::string> words;
    std::set<std::string, std::less<>> expanded;

    bool operator==(const ExpandedWords&) const = default;
};
// Rewrites live "~/", "$HOME/" and "${HOME}/" to "~/" and records which
// operands were so expanded (an operand also seen with an unexpanded tilde
// does not count).
ExpandedWords expandTildes(const std::vector<std::string>& words,
                           const std::optional<std::vector<std::string>>& homeWords, bool dd);

// The text after the first "of=" argument of dd.
std::optional<std::string> ddOutput(const std::vector<std::string>& args);
// The targets of tee; absent when an option is given or a target cannot name
// a fixed file.
std::optional<std::vector<std::string>> teeTargets(const std::vector<std::string>& args);
bool xargsOptionsUnderstood(const std::vector<std::string>& options);
std::optional<std::string> xargsReplacement(const std::vector<std::string>& options);

// A path the command may name: a "~/" path only when the shell expands that
// tilde, and one that normalises.
bool isUsable(std::string_view path, const Command& command);

}  // namespace tarnu::CacheRecoveryAnalysis
