#pragma once
// What the engine knows about editor task files: which files they are, which
// project folder a task file belongs to, whether a decoded task runs by itself
// when its folder is opened, and the command lines a task names (its own and
// one per platform section). A cloned project can use such a task to start
// code the moment it is opened; the repository scanner records one trigger
// per command line of every task that runs on folder open.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/project-files/json_value.h"

namespace tarnu::EditorTasks {

// Task files relative to a project folder, in the order they are looked for.
inline constexpr std::array<std::string_view, 2> files = {".vscode/tasks.json", ".cursor/tasks.json"};

// Platform sections that override a task's fields, in the order visited.
inline constexpr std::array<std::string_view, 3> platformSections = {"osx", "linux", "windows"};

struct CommandEntry {
    std::string suffix;  // empty for the task's own command, else "." + section key
    std::string line;    // the command line; words given as a list joined as shell words
    bool operator==(const CommandEntry&) const = default;
};

// The project folder of a task file given relative to the project's top
// folder ("" for a task file at the top), or absent when it is not one.
std::optional<std::string> projectRoot(std::string_view path);
bool isTaskFile(std::string_view path);

// True when the task's runOptions.runOn is "folderOpen" in any letter case.
bool runsOnFolderOpen(const JSONObject& task);

// The task's own command line (suffix ""), then that of each platform
// section holding a command of its own.
std::vector<CommandEntry> commands(const JSONObject& task);

}  // namespace tarnu::EditorTasks
