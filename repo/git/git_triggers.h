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
// names ("~" expanded), then the hook files of hooks folders outside the
// project. Each is read whole as a run input: one that cannot be (too
// large, unreadable, a link out of the project) is an unchecked run input.
// A git directory's hook that is a copy of the clone check's own template
// hook is left out. A trigger's command is the file's whole text, and the
// files a hook sources beside it are triggers of their own, except husky's
// runners; husky 9's runner brings in the hook it runs one folder up. A
// wrapper that a hook manager wrote is judged by the configuration it runs
// (its command is empty), and counts as managed when that configuration
// was read; a pre-commit wrapper's own configuration file is read here.
// Last come the commands of the hook managers' configurations
// (`hookManagerTriggers`).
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
