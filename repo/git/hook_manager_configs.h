#pragma once
// The commands that hook managers run from their configuration files when
// git runs one of the hooks they installed: lefthook's "lefthook.yml" (and
// its ".lefthook.yml" and "lefthook-local.yml" forms), the local hooks of
// ".pre-commit-config.yaml", and the `simple-git-hooks` member of
// "package.json" or the file ".simple-git-hooks.json". Pure readers of a
// file's text: one pass over the lines with the small part of YAML these
// files use (block mappings and sequences by indentation, quoted and block
// scalars, comments, one-line flow sequences); memory is linear in the
// text and at most `maxCommands` commands come from one file.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::HookManagerConfigs {

struct Command {
    // The git hook that runs it ("pre-commit", "post-checkout", …).
    std::string hook{};
    std::string command{};
    // Byte offset in the file where the command's value starts.
    std::size_t offset = 0;
    bool operator==(const Command&) const = default;
};

inline constexpr std::size_t maxCommands = 256;

// The configuration files, in the order the collector reads them.
inline constexpr std::string_view lefthookFiles[] = {"lefthook.yml", ".lefthook.yml", "lefthook-local.yml"};
inline constexpr std::string_view preCommitFile = ".pre-commit-config.yaml";
inline constexpr std::string_view simpleGitHooksFile = ".simple-git-hooks.json";
inline constexpr std::string_view simpleGitHooksMember = "simple-git-hooks";

// Every `run` of a hook's `commands` and `jobs` (groups included), and each
// of its `scripts` as the runner and the script's file, in file order; only
// top-level keys that are git hook names count.
std::vector<Command> lefthook(std::string_view text);

// Every hook of a `repo: local` entry whose language runs its `entry` as a
// program (not "fail" or "pygrep"), the entry followed by its `args`; the
// hook is the first git hook among its stages (or the file's default
// stages, or its install hook types), "pre-commit" when none is named.
// A hook whose only stage is "manual" is never run by git.
std::vector<Command> preCommit(std::string_view text);

// Every member of the hook table whose key is a git hook name and whose
// value is a string: the `simple-git-hooks` member of a package file when
// `packageFile`, else the top-level object.
std::vector<Command> simpleGitHooks(std::string_view text, bool packageFile);

}  // namespace tarnu::HookManagerConfigs
