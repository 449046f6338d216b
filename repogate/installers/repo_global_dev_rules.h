#pragma once
// The development-workflow rules the global development check judges with:
// the git hook names, the hook judge and the editor folder's drop scan.
#include "repogate/installers/repo_global_dev.h"

namespace tarnu::RepoGlobalDev {

const Rules& workflowRules();

}  // namespace tarnu::RepoGlobalDev
