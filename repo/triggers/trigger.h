#pragma once
// One place in a project where project code starts without the user typing
// it: a package script, an editor task, a dev-container command, a git hook
// or setting, an agent hook, a tool configuration that a tool loads and
// runs. Triggers live only in memory during one scan; what leaves the scan
// is their title and moment.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/triggers/trigger_source_locations.h"
#include "rules/project-files/jsonc.h"
#include "rules/project-files/repo_moment.h"

namespace tarnu {

struct Trigger {
    enum class Action { open, install, run, test, commit, agent };
    enum class Source { npmScript, task, npmTask, devcontainerHost, devcontainer, gitHook, gitConfig, agentHook, toolConfig, python, cargo };

    Action action = Action::run;
    Source source = Source::npmScript;
    std::string file{};
    std::string label{};
    std::optional<std::string> command{};
    std::optional<std::string> reason{};
    std::optional<std::vector<JSONC::SourceMap::Slot>> sourcePath{};
    std::optional<RepoTriggerSourceLocations::Point> sourcePoint{};
    bool required = false;
    // A git hook that a hook manager installed to run what its
    // configuration names, when the scan read that configuration: the
    // configuration's commands are judged in its place.
    bool managed = false;
    // The git hooks that run a hook file (the hook it is named for and those
    // whose files reach it) or a command of a hook manager's configuration.
    // Empty for any other trigger, and when any hook may run it.
    std::vector<std::string> hooks{};
    // pre-commit: a hook whose stages are not named runs at every hook type
    // installed for its configuration; `hooks` then names those seen.
    bool atInstalledHooks = false;
    // For an npm script that a folder-open editor task runs: the task file
    // that asks for it.
    std::optional<std::string> taskFile{};

    // A short readable command line for notices and unchecked records.
    std::string title() const;
    RepoMoment moment() const;
    // The folder of the declaring package or configuration file; "" for the
    // root and for sources where it does not apply.
    std::string packageDirectory() const;

    // Locations, the task file, the hooks and the required and managed
    // flags take no part.
    bool operator==(const Trigger& other) const;
};

std::string_view toString(Trigger::Action action);
std::string_view toString(Trigger::Source source);
std::optional<Trigger::Action> parseTriggerAction(std::string_view raw);
std::optional<Trigger::Source> parseTriggerSource(std::string_view raw);

// True for open, install, commit and agent: code that runs without the
// developer starting a run or test.
bool isOutsideRunAndTest(Trigger::Action action);

}  // namespace tarnu

template <>
struct std::hash<tarnu::Trigger> {
    std::size_t operator()(const tarnu::Trigger& trigger) const noexcept;
};
