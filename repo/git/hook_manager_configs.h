#pragma once
// The commands that hook managers run from their configuration files when
// git runs one of the hooks they installed: lefthook's files (YAML, TOML or
// JSON), the local hooks of ".pre-commit-config.yaml", and the
// `simple-git-hooks` table of "package.json" or of its own JSON file. Pure
// readers of one file's text over `ConfigTree`: the values as the tools'
// own loaders read them, every command the file holds (none dropped), and
// the files it names whose code runs too, for the collector to follow.
// A text that cannot be read as its tool reads it says why, so the
// collector records the file unchecked.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/formats/config_tree.h"

namespace tarnu::HookManagerConfigs {

struct Command {
    // The git hook that runs it ("pre-commit", "post-checkout", …): the
    // first of `hooks`, "pre-commit" when they are not known.
    std::string hook{};
    std::string command{};
    // Byte offset in the file where the command's value starts.
    std::size_t offset = 0;
    // Every git hook that runs it; empty when that cannot be told, so any
    // hook may.
    std::vector<std::string> hooks{};
    // pre-commit: a hook whose stages are not named runs at every hook type
    // installed for its configuration. `hooks` holds the file's install
    // types; the types installed otherwise are added by the collector.
    bool atInstalledHooks = false;
    // lefthook: the command as written, before templates were put in, when
    // it names one; the collector puts in the templates of every file
    // lefthook merges.
    std::optional<std::string> templated{};
    bool operator==(const Command&) const = default;
};

// A file a configuration names whose code runs at a hook or whose
// commands join the configuration's.
struct Reference {
    enum class Kind {
        extends,  // another configuration, merged in
        script,   // a script of the hook's folder under the source folders
        rc,       // a shell file sourced before the hook's commands
    };
    Kind kind = Kind::extends;
    std::string hook{};  // script and rc: the hook
    // extends and rc: the path as written; script: the script's name.
    std::string path{};
    std::optional<std::string> runner{};  // script: the program that runs it
    std::size_t offset = 0;
    bool operator==(const Reference&) const = default;
};

// A repository lefthook clones (under the git folder's
// "info/lefthook-remotes") and whose configuration files it merges.
struct Remote {
    std::string gitUrl{};
    std::string ref{};
    // The files of the clone merged, "lefthook.yml" when none are named.
    std::vector<std::string> configs{};
    std::size_t offset = 0;
    bool operator==(const Remote&) const = default;
};

// The folder of the clone under "info/lefthook-remotes": the address's
// last part without its extension, then "-" and the ref when there is one.
std::string remoteFolder(const Remote& remote);

struct Reading {
    std::vector<Command> commands{};
    // lefthook's remotes, read when each clone is there.
    std::vector<Remote> remotes{};
    std::vector<Reference> references{};
    // lefthook's folders of scripts, when the file sets them.
    std::optional<std::string> sourceDir{};
    std::optional<std::string> sourceDirLocal{};
    // lefthook's templates, every definition in file order.
    std::vector<std::pair<std::string, std::string>> templates{};
    // Why the file, or part of it, could not be read as its tool reads it:
    // "unparsed", "tooDeep", "aliasExpansion", "tag" (a tag the loader
    // resolves in a way not read here), "remotes" (configurations lefthook
    // fetches from elsewhere, written in a way not read here or fetched
    // again before each run), "env" (a variable that changes what a
    // command runs), "localRepo" (pre-commit hooks of a repository in the
    // project, not in its work tree), "entryWords" (an entry pre-commit
    // cannot split into words), "dependencies" (more additional
    // dependencies that name paths or options than one reading keeps);
    // empty when it was.
    std::string unread{};
    // A repository's hook list: the languages whose hooks pre-commit makes
    // an environment for by installing the repository itself, so that its
    // package code runs: "python" (`pip install .` in it), "node" (`npm
    // install`, `npm pack` and an install of the packed repository), and
    // the languages whose install builds or runs its files by their own
    // tool ("rust" for `cargo install --path .`, "ruby" for `gem build`,
    // "golang", "swift", "dotnet", "lua", "perl", "r", "dart", "docker",
    // "conda", "haskell", "julia": named as pre-commit names them), each
    // once, in the order first named; python and node for a language value
    // that is no name.
    std::vector<std::string> installs{};
    // The `additional_dependencies` of the hooks whose environment
    // pre-commit makes with pip or npm, each word as written: pre-commit
    // passes them after the hook's own package (`pip install . DEP…`,
    // `npm install -g PKG DEP…`), run in the folder it makes the
    // environment in: the clone of the hook's repository, or an empty
    // folder of its own for `repo: local`. Where a word names a path of
    // this machine, `place` tells how far that folder decides it. Only the
    // words that may name something of this machine are kept: paths,
    // options and the word after an option; a name on an index is not.
    struct Dependency {
        enum class Place {
            none,      // no path: a name on an index, or a remote address
            inside,    // a relative path that stays inside that folder
            absolute,  // a path from the root, the same from any folder
            unknown,   // one that climbs out of the folder, starts at the
                       // home folder, or names a local repository's commits
        };
        // "python", "node", or "" when the hook's language is not told
        // (a remote repository's hook, whose manifest names it).
        std::string language{};
        std::string word{};
        Place place = Place::none;
        std::size_t offset = 0;
        bool operator==(const Dependency&) const = default;
    };
    std::vector<Dependency> dependencies{};
};

// Where a dependency word pip or npm is given names a path: after an
// option that takes a path ("-e", "--editable=", "-r", "-c", "-f", "-i" and
// their long forms), a direct reference ("name @ …", "name@file:…"), a
// "file:" address, extras and markers; the trimmed word's path as
// `startsAsPath` reads one, or with a "/" in it.
Reading::Dependency::Place dependencyPlace(std::string_view word);

// The folders lefthook looks for scripts in when the file names none.
inline constexpr std::string_view defaultSourceDir = ".lefthook";
inline constexpr std::string_view defaultSourceDirLocal = ".lefthook-local";

// Whether a name is one of git's hook names.
bool isGitHook(std::string_view name);

// Every configuration file name lefthook reads, main ones before local ones.
const std::vector<std::string>& lefthookFiles();
inline constexpr std::string_view preCommitFile = ".pre-commit-config.yaml";
// The JSON files of simple-git-hooks, and the JavaScript ones it loads as
// modules.
inline constexpr std::string_view simpleGitHooksFiles[] = {".simple-git-hooks.json", "simple-git-hooks.json"};
inline constexpr std::string_view simpleGitHooksScripts[] = {
    ".simple-git-hooks.cjs", ".simple-git-hooks.js", ".simple-git-hooks.mjs",
    "simple-git-hooks.cjs",  "simple-git-hooks.js",  "simple-git-hooks.mjs"};
inline constexpr std::string_view simpleGitHooksMember = "simple-git-hooks";

// Every shell command of every hook: the `run` of its `commands` and `jobs`
// (groups included) and of its `setup`, the `files` commands of the hook
// and of each command, and the `run` of each `skip` and `only` condition,
// with the file's `templates` put in and a command's `root` as its working
// folder; each of its `scripts` and each job's `script` as a reference with
// its runner; every `rc` and `extends` as a reference. Keys are read in any
// letter case, as lefthook folds them; every top-level key that is no
// option of lefthook's is a hook (`lefthook run <name>` runs it), one that
// is no git hook name run by any hook. Every value of a repeated key is
// read.
Reading lefthook(std::string_view text, ConfigTree::Format format = ConfigTree::Format::yaml);

// The command lines of a lefthook `run` with its templates put in ("{name}"
// replaced by the template's text): one line per definition of a template
// it names, the k-th line putting in the k-th definition of each (the last
// one past its own count), so that every value a merged configuration may
// hold is judged. `spend` is charged each line's length and stops the
// expansion when it answers false.
std::vector<std::string> withTemplates(std::string_view run,
                                       const std::vector<std::pair<std::string, std::string>>& templates,
                                       const std::function<bool(std::size_t)>& spend);

// Every hook of a `repo: local` entry whose language runs its `entry` as a
// program (not "fail" or "pygrep"): the entry split into words as
// pre-commit splits it (no shell: " # " is an argument), followed by its
// `args`, written back as a command line of those words; a `docker_image`
// entry as the command the container runs; a `language_version` that
// names a program by its path runs too. A `repo` that is a path (a
// repository in the project, or the project itself) is recorded unread:
// its hooks are in its commits, not in the work tree. Its
// hooks are the git hooks of its stages, else of the file's default
// stages (old stage names such as "commit" and "push" as well as the hook
// names); with neither, it runs at every installed hook type, the file's
// install hook types ("pre-commit" by default) as far as the file tells.
// A stage that is no git hook leaves its hooks unknown, and so does a hook
// whose only stage is "manual" (`pre-commit run --hook-stage manual` runs
// it, typed or from another hook). The additional dependencies of every
// hook, local or of another repository, whose environment is made with pip
// or npm are in `dependencies`.
Reading preCommit(std::string_view text);

// The hooks of a repository's ".pre-commit-hooks.yaml" (a list of hooks,
// each read as a local hook is), as `pre-commit try-repo` runs them: any of
// them at any stage the line asks for (their hooks are not known), a
// `script` entry as the repository's file under `folder` (the repository's
// project path, "" for the top); and how pre-commit installs the
// repository for them (`installs`, `dependencies`). With `hook`
// (`pre-commit try-repo REPO HOOK`), pre-commit installs only the last
// hook whose id it is: `installs` and `dependencies` are that hook's when
// every hook's id is told for certain and one is HOOK, else every hook's.
Reading preCommitHooks(std::string_view text, std::string_view folder,
                       const std::optional<std::string>& hook = std::nullopt);
inline constexpr std::string_view preCommitHooksFile = ".pre-commit-hooks.yaml";

// Every member of the hook table whose key is a git hook name and whose
// value is a string: the `simple-git-hooks` member of a package file when
// `packageFile`, else the top-level object (a damaged own file is unread).
Reading simpleGitHooks(std::string_view text, bool packageFile);

}  // namespace tarnu::HookManagerConfigs
