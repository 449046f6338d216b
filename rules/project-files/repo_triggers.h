#pragma once
// Which typed command lines run code of the project they are typed in: an
// install, a package script, a build, an editor opened on a folder, a coding
// agent, or a git command that runs the project's hooks or the programs its
// git configuration names. Pure computation over the text: no file, no
// process, no state between calls.
//
// `firstWords` and `gitHookSubcommands` are also written into the generated
// zsh integration as its cheap pre-filter (a line goes to the checker when
// one of its words is a first word, begins with "./", or is a hook subcommand
// after "git"). They are the one source for both and must stay in step with
// what `match` recognises.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rules/project-files/repo_trigger.h"
#include "rules/shell/command_word.h"

namespace tarnu::RepoTriggers {

using WordSet = CommandWord::WordSet;

// Words fixed when the program is built: sorted, each once, at compile
// time, and asked by binary search, so that no check builds a table first.
class FixedWords {
public:
    constexpr FixedWords() = default;
    // `sorted` ascending, each word once.
    constexpr explicit FixedWords(std::span<const std::string_view> sorted) : words_(sorted) {}
    bool contains(std::string_view word) const { return std::binary_search(words_.begin(), words_.end(), word); }
    std::size_t size() const { return words_.size(); }

private:
    std::span<const std::string_view> words_;
};

// How one JavaScript package manager reads its subcommands.
struct JSManager {
    FixedWords install;       // subcommands that install
    FixedWords builtin;       // the manager's own commands, never a package script
    bool unknownRunsScript;   // any other subcommand runs the script of that name
    bool bareInstalls;        // no subcommand at all installs
    FixedWords valueFlags;    // global options that take a separate value word
};

// The first command of `line` that runs project code, in line order.
std::optional<RepoTrigger> match(std::string_view line);
// Every command of `line` that runs project code, in line order, each once:
// the commands of lists, pipelines, subshells, inner command texts and
// substitutions, each with the folder it runs in after the "cd", "pushd",
// "popd" and "env -C" before it. A command whose folder the line does not
// tell is marked `folderUnknown`.
std::vector<RepoTrigger> matchAll(std::string_view line);

// The manager words "npm", "pnpm", "yarn" and "bun" with their readings.
const JSManager* manager(std::string_view word);

// Command words that can start project code (git is not among them).
const WordSet& firstWords();
// The git subcommands that run the repository's hooks.
const WordSet& gitHookSubcommands();

// Whether the git hook named `hook` (a file name of a hooks folder, or a
// hook a manager's command runs at) may run at `trigger`: for a git
// command, whether git runs that hook for its subcommand, less those its
// "--no-verify" skips; a hook only other git commands run does not. For a
// hook manager's run command that names its hooks, whether it is one of
// them. A hook that runs at any git command (reference-transaction, …),
// any other file, and any other trigger answer true.
bool runsHook(const RepoTrigger& trigger, std::string_view hook);

// A set's words in ascending byte order, as the zsh script lists them.
std::vector<std::string> sorted(const WordSet& words);

// `(cd web && npm ci)` read as `;cd web && npm ci;`: parentheses outside
// quotes that open no command substitution become statement separators.
std::string flattenSubshells(std::string_view line);

// The folder `next` names after `earlier` (either may be relative): `next`
// itself when there is no earlier folder or it begins with "/" or "~".
std::string joinDirectory(const std::optional<std::string>& earlier, std::string_view next);

}  // namespace tarnu::RepoTriggers
