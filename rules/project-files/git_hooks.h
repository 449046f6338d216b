#pragma once
// Which of the repository's hooks a typed git command runs: the git
// subcommands that run hooks, the hooks each of them runs, those its
// "--no-verify" skips, and the hooks only some commands run. Pure
// computation over the words: no file, no process.
//
// `gitHookSubcommands` is also written into the generated zsh integration
// as a word of its cheap pre-filter (see repo_triggers.h).
#include <string>
#include <string_view>
#include <vector>

#include "rules/project-files/repo_trigger.h"
#include "rules/shell/command_word.h"

namespace tarnu::RepoTriggers {

// The git subcommands that may run the repository's hooks: every command
// git ships but those known to run none and those the matcher leaves alone
// (clone, init, help, version).
const CommandWord::WordSet& gitHookSubcommands();
// The commands git ships after which a typed git line runs no hook and
// nothing of the project but what git's settings name: those known to run
// no hook, and init, help and version. Written into the zsh integration's
// pre-filter, which sends every other git command on.
const CommandWord::WordSet& gitQuietSubcommands();
// Whether `word` is one of the commands git ships.
bool isGitCommand(std::string_view word);
// Whether git's command `word` is known to run no hook of the repository.
bool runsNoGitHook(std::string_view word);
// clone, init, help and version.
bool isQuietGitCommand(std::string_view word);

// The hooks git runs for one hook subcommand, and those of them its
// "--no-verify" skips.
struct SubcommandHooks {
    std::string_view subcommand;
    std::vector<std::string_view> runs;
    std::vector<std::string_view> unverified;
};

// The entry of `subcommand`, or none for a subcommand the table does not
// narrow.
const SubcommandHooks* hooksOf(std::string_view subcommand);

// The hooks that only some git commands run. Every other hook name, and any
// other file, may run at every hook subcommand.
const CommandWord::WordSet& commandSpecificHooks();

// Which hooks the words of `args` from `from` on, after the hook subcommand
// `sub`, leave to run.
RepoTrigger::Hooks hookSet(std::string_view sub, const std::vector<std::string>& args, std::size_t from);

// Whether the git hook named `hook` (a file name of a hooks folder, or a
// hook a manager's command runs at) may run at `trigger`: for a git
// command, whether git runs that hook for its subcommand, less those its
// "--no-verify" skips; a hook only other git commands run does not. For a
// hook manager's run command that names its hooks, whether it is one of
// them. A hook that runs at any git command (reference-transaction, …),
// any other file, and any other trigger answer true.
bool runsHook(const RepoTrigger& trigger, std::string_view hook);

}  // namespace tarnu::RepoTriggers
