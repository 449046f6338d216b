#pragma once
// A typed command that runs project code: what kind of code it runs, the
// command as it is reported and the folder it runs in, as the line spells it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/project-files/repo_moment.h"

namespace tarnu {

struct RepoTrigger {
    enum class Kind { install, run, build, editor, agent, git, gitConfig };
    Kind kind = Kind::run;
    // The command as it is reported ("npm", "git checkout", "docker compose",
    // "./run.sh").
    std::string command{};
    // Where the command runs, as the line spells it: absolute, beginning with
    // "~", or relative to the folder the line is typed in. Never resolved.
    std::optional<std::string> directory{};
    // The line moves to a folder it does not tell (a variable, "cd -", a
    // "popd" past what it pushed, a folder it spells too long). `directory`
    // then holds the text that lost it, when there is one.
    bool folderUnknown = false;
    // For an install: the local packages it names by path ("./vendor/x",
    // "file:../x", "-e ./pkg"), as the line spells them with any "file:" or
    // "portal:" taken off. Their package files are code the command runs.
    std::vector<std::string> localPackages{};
    // For a pip install: the requirement and constraint files its line
    // names ("-r", "-c"), and the folders or archives it takes packages
    // from ("-f"), as spelled; pip reads the local packages they name too.
    std::vector<std::string> requirementFiles{};
    std::vector<std::string> findLinks{};
    // An install run with the package manager's lifecycle scripts switched
    // off (`--ignore-scripts`, `npm_config_ignore_scripts=true`): the
    // project's install scripts do not run, its dependencies still install.
    bool scriptsOff = false;
    // For the git kind: which of the hooks git runs for the subcommand run
    // here. `unverified`: less those its `--no-verify` (commit's `-n`)
    // skips; `every`: any hook may run (a rebase that runs commands of its
    // own).
    enum class Hooks { listed, unverified, every };
    Hooks hooks = Hooks::listed;
    // For a git command: the hooks folders the settings on the line name
    // (`-c core.hooksPath=…`, `--config-env`, GIT_CONFIG_COUNT pairs,
    // GIT_CONFIG_PARAMETERS), as the line spells them; a relative one is
    // taken from the top of the work tree, where git runs its hooks. For
    // "git clone": the hooks folder of the template it copies, relative to
    // the folder the command runs in, or an absolute hooks folder.
    std::vector<std::string> hooksFolders{};
    // For a word the tool does not ship as a command of its own ("git ci",
    // "cargo b", "cargo fmt": an alias, or a program of the user's): the
    // tool's words after its name as the line gives them, and the place of
    // that word among them, so that an alias the project's settings define
    // can be read as what it runs.
    std::vector<std::string> aliasWords{};
    std::size_t aliasWordAt = 0;
    // The command runs project code only when the word is an alias the
    // settings define ("cargo fmt", "cargo xtask"): without one it runs a
    // program of the user's.
    bool onlyAsAlias = false;
    // For a hook manager's own run command (`lefthook run pre-push`): the
    // git hooks whose configured commands it runs; empty when the line does
    // not tell, or for any other command.
    std::vector<std::string> runsHooks{};
    // For pre-commit's own commands: the configuration `-c` or `--config`
    // names, as the line spells it (relative to the folder the command runs
    // in), when it names one.
    std::optional<std::string> configuration{};
    // For `pre-commit install`: the hook types `-t` or `--hook-type` name.
    std::vector<std::string> hookTypes{};
    // For git's hook-running commands, lefthook's own and the commands that
    // run a package script or a build target (which may run lefthook or
    // git): the file LEFTHOOK_CONFIG names when it reaches the command (set
    // in front of it, exported or declared earlier on the line, through an
    // inner shell's text, or exported by the shell the line is typed in), as
    // the line spells it (lefthook takes a relative one from the project's
    // top), which lefthook reads in place of its own configuration.
    std::optional<std::string> lefthookConfiguration{};
    // For `pre-commit try-repo`: the repository whose hooks it runs, as the
    // line spells it (relative to the folder the command runs in); empty
    // when the line does not tell it for certain.
    std::optional<std::string> hooksRepository{};
    // With it, the hook `pre-commit try-repo REPO HOOK` names, when the
    // line tells it for certain: only that hook's environment is made.
    std::optional<std::string> tryRepoHook{};

    // The texts compare under canonical equivalence.
    bool operator==(const RepoTrigger& other) const;
};

std::string_view toString(RepoTrigger::Kind kind);
std::optional<RepoTrigger::Kind> parseRepoTriggerKind(std::string_view raw);

// The moment at which the code of a trigger of this kind runs.
constexpr RepoMoment repoMoment(RepoTrigger::Kind kind) {
    switch (kind) {
        case RepoTrigger::Kind::install: return RepoMoment::install;
        case RepoTrigger::Kind::run:
        case RepoTrigger::Kind::build: return RepoMoment::runScript;
        case RepoTrigger::Kind::editor: return RepoMoment::folderOpen;
        case RepoTrigger::Kind::agent: return RepoMoment::agentSession;
        case RepoTrigger::Kind::git:
        case RepoTrigger::Kind::gitConfig: return RepoMoment::gitHook;
    }
    return RepoMoment::runScript;
}

}  // namespace tarnu
