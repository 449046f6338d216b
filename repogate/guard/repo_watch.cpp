// The watch of the chosen folders.
#include "repogate/guard/repo_guard.h"

namespace tarnu {

void RepoGuard::beginWatching() {
    state_.watchedList = watchableFolders();
    state_.watching.clear();
    const std::string resolved = resolvedHome();
    for (const auto& folder : state_.watchedList)
        state_.watching.push_back(WatchedFolder::make(folder, resolved));
    withdrawUnwatchedFromAgents();
}

}  // namespace tarnu
