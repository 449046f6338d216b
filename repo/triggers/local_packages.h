#pragma once
// Packages a project installs from its own disk: a dependency value or a
// requirement that names a folder or an archive by path. The package
// managers run such a package's install code (npm its lifecycle scripts,
// cargo its build script, pip its set-up), so its package file is a run
// input wherever the folder lies, read directly by path and never found by
// the walk. A target the scan cannot read (outside the project, an archive)
// is recorded unchecked.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/scan/repo_snapshot.h"
#include "rules/project-files/json_value.h"

namespace tarnu::LocalPackages {

// The most local targets one scan follows; past it the rest are one
// unchecked entry.
inline constexpr std::size_t targetLimit = 2000;

struct Target {
    // The path as the value spells it, prefix removed ("../x", "./x.tgz").
    std::string spelled{};
    // The project-relative folder it names ("" for the root); none when it
    // lies outside the project or is an archive.
    std::optional<std::string> folder{};
    bool operator==(const Target&) const = default;
};

// The target of a path spelled in a file of `folder` (project-relative):
// the folder, or none when it leaves the project or names an archive.
Target pathTarget(std::string_view folder, std::string_view spelled);

// The local target of one npm dependency value of a package file in
// `folder`: "file:…", "portal:…" (the installer runs a portal's scripts; a
// "link:" only links the folder) or a path beginning with ".", "/" or "~/".
// None for a registry range, a git or web address, an alias or a workspace
// reference.
std::optional<Target> npmTarget(std::string_view folder, std::string_view value);

// The local targets of the dependency maps of a decoded package file
// (dependencies, devDependencies, optionalDependencies, peerDependencies),
// each once.
std::vector<Target> npmTargets(std::string_view folder, const JSONObject& package);

// The local target of one requirement-file line of a file in `folder`:
// "./pkg", "../pkg", "/abs", "-e ./pkg", "--editable=./pkg", "file:./pkg",
// "name @ file:./pkg", or ".". None for a named requirement or an option.
std::optional<Target> requirementTarget(std::string_view folder, std::string_view line);

// Records a target the scan cannot read, declared in `declaringFile`: an
// unchecked entry of the target's path from the root, with the run-input
// gaps of the target as spelled.
void noteUnread(RepoSnapshot& snapshot, const std::string& declaringFile, const Target& target, RepoMoment moment);

// Records that more targets were declared than one scan follows.
void noteTooMany(RepoSnapshot& snapshot, const std::string& declaringFile, RepoMoment moment);

}  // namespace tarnu::LocalPackages
