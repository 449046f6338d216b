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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/project-files/git_hooks.h"
#include "rules/project-files/package_managers.h"
#include "rules/project-files/repo_trigger.h"
#include "rules/shell/command_word.h"

namespace tarnu::RepoTriggers {

using WordSet = CommandWord::WordSet;

// The first command of `line` that runs project code, in line order.
std::optional<RepoTrigger> match(std::string_view line);
// Every command of `line` that runs project code, in line order, each once:
// the commands of lists, pipelines, subshells, inner command texts and
// substitutions, each with the folder it runs in after the "cd", "pushd",
// "popd" and "env -C" before it. A command whose folder the line does not
// tell is marked `folderUnknown`.
std::vector<RepoTrigger> matchAll(std::string_view line);

// What the shell the line is typed in holds before the line runs, as its
// environment tells it (the checker runs as a child of that shell, so its
// own environment is what the shell exported).
struct Inherited {
    // LEFTHOOK_CONFIG as exported; none when it is not in the environment.
    std::optional<std::string> lefthookConfig{};
};
// `matchAll` of a line typed in the user's shell (zsh or bash) that holds
// `inherited`. Without it a text is read as one that may run in a plainer
// shell (a hook's or a package script's sh), where "typeset" and "declare"
// may not be there.
std::vector<RepoTrigger> matchAll(std::string_view line, const Inherited& inherited);

// Command words that can start project code (git is not among them).
const WordSet& firstWords();
// A set's words in ascending byte order, as the zsh script lists them.
std::vector<std::string> sorted(const WordSet& words);

// `(cd web && npm ci)` read as `;cd web && npm ci;`: parentheses outside
// quotes that open no command substitution become statement separators.
std::string flattenSubshells(std::string_view line);

// The folder `next` names after `earlier` (either may be relative): `next`
// itself when there is no earlier folder or it begins with "/" or "~".
std::string joinDirectory(const std::optional<std::string>& earlier, std::string_view next);

// Whether a repository `pre-commit try-repo` names is an address of another
// host ("scheme://…" other than "file://", or git's "host:path" form, its
// colon before any slash): no files of the project.
bool isRemoteRepository(std::string_view repository);

}  // namespace tarnu::RepoTriggers
