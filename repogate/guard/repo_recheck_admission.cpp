// Whether one project folder may be checked again on the user's request:
// decided off the guard from copies, before anything is scanned.
#include <sys/stat.h>

#include "core/foundation/protected_places.h"
#include "repogate/guard/repo_guard.h"

namespace tarnu {

bool RepoGuard::mayRecheck(const std::string& folder, const std::vector<std::string>& watching,
                           const RepoCheck& check, const RepoAccess::Lister& lister) {
    const std::string standard = standardized(folder);
    struct stat status {};
    if (::lstat(standard.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    const auto resolution = ProtectedPlaces::resolve(standardized(check.home.path()), "/", {});
    const std::string home = resolution.path();
    if (!rootBelowWatchedFolders(standard, watching, home))
        return false;
    const RepoRecoveryGrant grant(watching, check);
    const auto root = grant.recoveryRoot(folder);
    if (!root)
        return false;
    // The folder must be its own project root, not a folder inside one.
    if (resolvingLinks(standardized(*root)) != resolvingLinks(standard))
        return false;
    return lister && lister(folder) == 0;
}

}  // namespace tarnu
