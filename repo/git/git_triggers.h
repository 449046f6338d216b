#pragma once
// The collectors of what git itself would run in a project: the hook
// files git or a hook manager runs, and the git settings that name a
// command. Both make `commit` triggers that are never required; they record
// gap tokens and unchecked entries on the snapshot and never throw.
#include <vector>

#include "repo/scan/repo_snapshot.h"
#include "repo/triggers/trigger.h"

namespace tarnu::TriggerMap {

// Every file named as one of git's hooks in ".husky" and ".githooks", in the
// "hooks" folder of every git directory and in the folder `core.hooksPath`
// names, then the hook files of hooks folders outside the project. A git
// directory's hook that is a copy of the clone check's own template hook is
// left out. A trigger's command is the file's whole text. Last come the
// commands of the hook managers' configurations (`hookManagerTriggers`).
std::vector<Trigger> gitHookTriggers(RepoSnapshot& snapshot);

// One git-hook trigger per command that a hook manager's configuration at
// the project root runs from the hooks it installs: lefthook's files, the
// local hooks of the pre-commit configuration, and the simple-git-hooks
// table of "package.json" or its own file. The label is the git hook, the
// command the configured one, placed at its line in the file.
std::vector<Trigger> hookManagerTriggers(RepoSnapshot& snapshot);

// One trigger per command-running setting of the project's git
// configuration, in reading order; the reason is the setting's canonical key.
std::vector<Trigger> gitConfigTriggers(RepoSnapshot& snapshot);

}  // namespace tarnu::TriggerMap
