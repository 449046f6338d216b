#pragma once
// The git-hook triggers of the hook managers' configuration files at the
// project root: every name and form lefthook, pre-commit and
// simple-git-hooks read, each read whole as a run input (the run-path cap;
// a file over it, unreadable or linked out of the project is recorded as an
// unchecked run input), and the files lefthook's configurations name
// (`extends`, the scripts of its source folders, `rc` files) followed
// inside the project and recorded unchecked outside it. A configuration
// that cannot be read as its tool reads it (a syntax error, nesting or
// alias expansion past the bounds, a JavaScript form) is recorded
// unchecked too.
#include <string>
#include <unordered_set>
#include <vector>

#include "repo/scan/repo_snapshot.h"
#include "repo/triggers/trigger.h"

namespace tarnu::TriggerMap {

// Which managers' configurations were read whole.
struct ManagerConfigReads {
    bool lefthook = false;
    bool preCommit = false;
};

// A configuration that is not there is watched as well: the hooks a
// manager installed run what it says once it comes.
std::vector<Trigger> managerConfigTriggers(RepoSnapshot& snapshot, ManagerConfigReads& reads);

// The triggers of a repository's ".pre-commit-hooks.yaml" already read
// whole from `file`, as `pre-commit try-repo` runs them.
std::vector<Trigger> preCommitHooksTriggers(RepoSnapshot& snapshot, const std::string& file, const std::string& text);

// The triggers of the lefthook configuration LEFTHOOK_CONFIG names (a
// project path), read as lefthook reads its main file: the files it
// extends and the local ones merged with it included, each command at its
// line.
std::vector<Trigger> lefthookConfigTriggers(RepoSnapshot& snapshot, const std::string& file);

// The triggers of one pre-commit configuration already read whole from
// `file` (one an installed hook names), each at its command's line; a text
// pre-commit would not read is recorded unchecked, and so is each hook's
// additional dependency whose path pre-commit's own folders do not decide
// (from the root, the home folder, or climbing out).
std::vector<Trigger> preCommitConfigTriggers(RepoSnapshot& snapshot, const std::string& file, const std::string& text);

// The hooks a hook, package script or configured command (`file`, its text
// `text`, run in the project folder `folder`, "" for the top) runs by
// `pre-commit try-repo REPO`: REPO's hook list in the project read as its
// hooks (at any git hook), each list once (`read` holds the project paths
// of those read). A repository outside the project or not told, and one
// whose hooks make pre-commit install or build the repository (its package
// code and build files, not read from here; with a hook named, only that
// hook's install counts), are unchecked run inputs of `file`; a remote
// repository is no project code.
std::vector<Trigger> tryRepoTriggers(RepoSnapshot& snapshot, const std::string& file, const std::string& folder,
                                     const std::string& text, std::unordered_set<std::string>& read);

}  // namespace tarnu::TriggerMap
