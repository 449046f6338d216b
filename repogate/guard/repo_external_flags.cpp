// Project roots that the command-line checker flagged: accepted only below
// a watched folder, through real directories, and within the flag limit;
// then judged on the external lane.
#include "core/foundation/protected_places.h"
#include "platform/log.h"
#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

const log::Logger logger("repo");

}  // namespace

std::optional<std::string> RepoGuard::flaggedFolder(const std::string& root, const std::vector<std::string>& watching,
                                                    const std::string& home, const Lstat& mode) {
    // Only what the walk below the watched folders finds: the real location
    // of a root outside them is never taken, or any local process could make
    // the guard scan any folder.
    const std::string standard = standardized(root);
    const std::string resolvedHome = ProtectedPlaces::resolve(standardized(home), "/", {}).path();
    auto below = rootBelowWatchedFolders(standard, watching, resolvedHome, mode);
    if (!below) {
        // A root that reaches a protected place is tried once more as the
        // resolution spells it; any other resolution would follow the links
        // the walk refuses.
        const auto resolution = ProtectedPlaces::resolve(standard, resolvedHome, {});
        if (const auto* inside = std::get_if<ProtectedPlaces::Resolution::Protected>(&resolution.value))
            below = rootBelowWatchedFolders(inside->path, watching, resolvedHome, mode);
    }
    if (below && liesAtOrUnder(*below, {standardized(home) + "/Library"}))
        return std::nullopt;
    return below;
}

Task<void> RepoGuard::handleExternalFlag(std::string root) {
    co_await enter();
    const auto folder = flaggedFolder(root, watchableFolders(), home_);
    if (!folder) {
        logger.notice("repo flag refused: protected or missing folder");
        co_return;
    }
    if (!state_.externalLimit.admit(*folder, clock_.now(), timing_.externalPerRoot, timing_.externalPerMinute)) {
        logger.notice("repo flag refused: rate limit");
        co_return;
    }
    co_await judgeRoot(*folder, NoticeLane::external(), false);
}

}  // namespace tarnu
