#pragma once
// Variable assignments on a command line, for the disguise pass: which names
// a command word refers to, how often each name is assigned anywhere, the
// values of the assignments at the head of a stage (read with the shell's
// quoting rules), a value read as a program name, and whether a variable
// used as a command word stands for a harmless program.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rules/shell/command_word.h"
#include "rules/shell/paste_work_budget.h"
#include "rules/shell/shell_grammar.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::ShellGrammar {

// The state of the value reader.
enum class Context { plain, single, double_, sub, brace, tick };

using AssignmentCounts = std::unordered_map<std::string, std::int64_t, CommandWord::WordHash, std::equal_to<>>;
using AssignmentValues =
    std::unordered_map<std::string, std::vector<std::string>, CommandWord::WordHash, std::equal_to<>>;

// Whether the text before the first "=" of `word` is a shell variable name:
// not empty, "_" or a letter first, then "_", letters and numbers (Unicode
// properties). False when the word holds no "=".
bool isAssignmentWord(std::string_view word);

// The names a command word refers to, in order, duplicates kept: «a$b» gives
// "a" and "b", «${CMD}x» gives "CMD".
std::vector<std::string> variableNames(std::string_view word);

// How often each name is assigned anywhere on the line (every word of every
// stage counts, «export X=1» and «echo X=1» alike). Under a budget a refused
// parse ends the count with what it holds.
AssignmentCounts assignmentCounts(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work);

// The values of the assignments at the head of each stage, in the order met.
// Under a budget every stage holding "=" costs its bytes and one step; a
// refused charge ends the table with what it holds.
AssignmentValues assignmentValues(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work);

struct LeadingAssignments {
    std::vector<std::pair<std::string, std::string>> pairs;  // (name, value as written)
    std::string rest;                                         // the text after them

    bool operator==(const LeadingAssignments&) const = default;
};
// The assignments at the head of a stage text: «A=1 B='x y' cmd» gives
// ("A", "1"), ("B", «'x y'») and the rest "cmd".
LeadingAssignments leadingAssignments(std::string_view text);

// A value read as a program: through a path («/usr/bin/ls» gives "ls") or a
// lookup («$(command -v ls)», «`which ls`», «$(type -p ls)»). A bare word
// resolves to nothing.
std::optional<std::string> resolvedProgram(std::string_view value);

// The two assignment tables of one disguise pass, each built on first need.
class AssignmentTables {
public:
    const AssignmentCounts& counts(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work);
    const AssignmentValues& values(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work);

private:
    std::optional<AssignmentCounts> counts_;
    std::optional<AssignmentValues> values_;
};

enum class Quietness { quiet, notQuiet, stop };

// Whether every assignment of `name` on the line is a head assignment whose
// value names a program that is no shell, no downloader and (when the stage
// reads code) no interpreter. `stop` when the budget refused the work.
Quietness variableIsQuiet(std::string_view name, bool readsCode, const ShellScan& scan, Read& read,
                          AssignmentTables& tables);

}  // namespace tarnu::ShellGrammar
