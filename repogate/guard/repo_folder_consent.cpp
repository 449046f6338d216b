// The chosen folders, which of them the guard may read now, and the project
// roots handed to AI agents.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/foundation/protected_places.h"
#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

// Resolved from the root with no grants passed in, so that folders resolved against this home
// later share its spelling.
std::string resolvedHomeOf(const std::string& home) {
    return ProtectedPlaces::resolve(RepoGuardPaths::standardized(home), "/", {}).path();
}

// The slash is added only when it is missing, so joining "/" and "Downloads" gives "/Downloads"
// and not "//Downloads".
std::string joined(const std::string& folder, std::string_view piece) {
    std::string out = RepoGuardPaths::standardized(folder);
    if (out.back() != '/')
        out += '/';
    out += piece;
    return out;
}

// The lower-cased components of a path, a leading firmlink prefix dropped.
std::vector<std::string> comparable(std::string_view path) {
    static constexpr std::string_view firmlink = "/System/Volumes/Data";
    // The slash after the prefix is required, so "/System/Volumes/Data/Users/x" becomes "/Users/x"
    // while "/System/Volumes/Database" and the bare prefix stay whole.
    if (path.starts_with(firmlink) && path.size() > firmlink.size() && path[firmlink.size()] == '/')
        path.remove_prefix(firmlink.size());
    return RepoGuardPaths::lowercasedComponents(path);
}

}  // namespace

// ---- static consent rules ------------------------------------------------------

bool RepoGuard::isProtected(const std::string& folder, const std::string& home) {
    // Resolution may settle the question by itself as outside or protected. For any other result
    // the resolved path is tested against the resolved home, so both sides must come from the same
    // kind of resolution.
    const std::string resolved = resolvedHomeOf(home);
    const auto resolution = ProtectedPlaces::resolve(standardized(folder), resolved, {});
    if (std::holds_alternative<ProtectedPlaces::Resolution::Outside>(resolution.value))
        return false;
    if (std::holds_alternative<ProtectedPlaces::Resolution::Protected>(resolution.value))
        return true;
    return ProtectedPlaces::isProtected(resolution.path(), resolved);
}

// Answers true whenever an overlap with an approved place cannot be ruled out, so unknown input
// counts as a yes. The checks run from cheap to costly: no approvals, then the application's git
// folder, then the saved list compared path by path.
bool RepoGuard::firstRunMayListUnanswered(const std::set<CheckupLocationLabel>& approved,
                                          const std::string& home, const UserDefaults& defaults) {
    if (approved.empty())
        return false;
    const std::string gitFolder = joined(home, RepoGitTemplate::directory());
    struct stat status {};
    // lstat does not follow links, so a dangling link counts as present. Any error but ENOENT also
    // answers true, since it does not prove that the folder is absent.
    if (::lstat(gitFolder.c_str(), &status) == 0 || errno != ENOENT)
        return true;
    const auto saved = defaults.value(foldersKey);
    if (!saved || !saved->is_array() || saved->empty())
        return false;
    const std::string resolved = resolvedHomeOf(home);
    std::vector<std::vector<std::string>> protectedFolders;
    // Only these three labels stand for a folder below the home; another label adds nothing to
    // compare with.
    for (const auto label : approved) {
        if (label == CheckupLocationLabel::downloads)
            protectedFolders.push_back(comparable(joined(resolved, "Downloads")));
        else if (label == CheckupLocationLabel::desktop)
            protectedFolders.push_back(comparable(joined(resolved, "Desktop")));
        else if (label == CheckupLocationLabel::documents)
            protectedFolders.push_back(comparable(joined(resolved, "Documents")));
    }
    for (const auto& item : *saved) {
        // Anything but a path text is treated as the unknown it is.
        if (!item.is_string())
            return true;
        const auto& text = item.get_ref<const std::string&>();
        if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos)
            return true;
        // Both spellings are needed: the resolved one catches a link elsewhere that leads into an
        // approved place, the written one catches a path that names the place but resolves out of
        // it.
        const std::vector<std::string> spellings = {
            ProtectedPlaces::resolve(standardized(text), resolved, {}).path(), standardized(text)};
        for (const auto& place : protectedFolders) {
            for (const auto& spelling : spellings) {
                const auto components = comparable(spelling);
                // Tested both ways, because a saved folder may lie inside the place or hold it, as
                // the home holds Downloads. Whole components are compared, so "Downloads2" does
                // not match "Downloads".
                if (startsWith(components, place) || startsWith(place, components))
                    return true;
            }
        }
    }
    return false;
}

// ---- consent on the guard --------------------------------------------------------

std::string RepoGuard::resolvedHome() const {
    return resolvedHomeOf(home_);
}

std::optional<CheckupFolderScope> RepoGuard::folderScope(
    const std::optional<std::set<CheckupLocationLabel>>& within) const {
    // No value means that approvals are not in use at all, which callers must keep apart from a
    // scope with an empty set, where nothing is approved.
    if (!folderApprovals_)
        return std::nullopt;
    auto approved = folderApprovals_();
    // The filter can only narrow: with Documents approved and Desktop asked for, the set ends up
    // empty.
    if (within)
        std::erase_if(approved, [&](CheckupLocationLabel label) { return !within->contains(label); });
    return CheckupFolderScope(home_, std::move(approved));
}

bool RepoGuard::isGranted(const std::string& path) const {
    if (!state_.sink)
        return false;
    const auto homes = WatchedFolder::spellingsOf(home_);
    // The path is offered as its own grant, so what remains to be tested is whether it lies in a
    // protected place under some spelling of the home. Code/app fails here even when Code is
    // watched.
    const bool inPlace = std::ranges::any_of(homes, [&](const std::string& home) {
        return ProtectedPlaces::isGranted(path, home, {path}, false);
    });
    if (!inPlace)
        return false;
    const auto components = standardizedComponents(path);
    // Being in a protected place is not enough: a folder that may be watched now must hold the
    // path as well.
    return std::ranges::any_of(watchableFolders(), [&](const std::string& folder) {
        return folderHolds(folder, homes, components);
    });
}

Task<void> RepoGuard::setFolders(std::vector<std::string> chosen) {
    co_await enter();
    // Read before saving, since the comparison needs the old list. Standardized paths are
    // compared, so "/x/Code/" is not new when "/x/Code" was already chosen.
    const auto current = folders();
    std::vector<std::string> added;
    for (const auto& folder : chosen) {
        const bool known = std::ranges::any_of(
            current, [&](const std::string& c) { return standardized(c) == standardized(folder); });
        if (!known)
            added.push_back(folder);
    }
    saveFolders(chosen);
    // A stopped guard keeps the list but probes nothing.
    if (!state_.sink)
        co_return;
    co_await probeAdded(std::move(added));
    // The guard is entered again after the await, before the recheck, which then runs with the
    // answers of the new folders already gathered.
    co_await enter();
    (void)co_await recheckAccess();
}

void RepoGuard::saveFolders(const std::vector<std::string>& chosen) {
    state_.folderRetryProjects.clear();
    // The list is stored before the skip index, the withdrawals and the restart of the watch, so
    // that those steps work from the new choice.
    defaults_->set(foldersKey, nlohmann::json(chosen));
    state_.skipIDs = skipIndexNow();
    withdrawFromAgents([this](const std::string& root) { return isSkipped(root); });
    if (state_.sink) {
        resetWatchState();
        beginWatching();
    }
}

void RepoGuard::folderConsentChanged() {
    if (!folderApprovals_ || !state_.sink)
        return;
    // A change of approvals that admits no further chosen folder must not restart the watch,
    // because a reset cancels its running tasks and drops its pending changes.
    if (watchableFolders() == state_.watchedList)
        return;
    resetWatchState();
    beginWatching();
}

// ---- agent admission ---------------------------------------------------------------

void RepoGuard::withdrawFromAgents(const std::function<bool(const std::string&)>& where) {
    std::vector<std::string> candidates;
    // The matches are copied first, because the overload called below erases from this same set,
    // which would invalidate the iteration.
    for (const auto& root : state_.handedToAgents)
        if (where(root))
            candidates.push_back(root);
    withdrawFromAgents(candidates, {});
}

bool RepoGuard::isUnwatched(const std::string& url) const {
    // With nothing watched this is true for any path, so every handed root then becomes a
    // candidate for withdrawal.
    return std::ranges::none_of(state_.watching,
                                [&](const WatchedFolder& folder) { return folder.relativePath(url).has_value(); });
}

void RepoGuard::withdrawUnwatchedFromAgents() {
    std::vector<std::string> candidates;
    for (const auto& root : state_.handedToAgents)
        if (isUnwatched(root))
            candidates.push_back(root);
    if (candidates.empty())
        return;
    // A project whose root lies above a watched folder stays handed over.
    std::set<std::string> keeping;
    for (const auto& folder : state_.watching) {
        // The project is looked up from the folder and also from its path cut at a noisy folder,
        // since the two starting points may lead to different project roots.
        for (const auto& url : {folder.base, cutAtNoisyFolder(folder.base)}) {
            const auto at = FileURL::fromPath(url, true);
            if (!at)
                continue;
            if (const auto root = check_.root(*at))
                keeping.insert(resolvingLinks(root->path()));
        }
    }
    withdrawFromAgents(candidates, keeping);
}

void RepoGuard::withdrawFromAgents(const std::vector<std::string>& candidates,
                                   const std::set<std::string>& keeping) {
    std::vector<std::string> removed;
    // Candidates no longer handed over are dropped. Links are resolved on both sides of the
    // comparison, and not at all when there is nothing to keep.
    for (const auto& root : candidates)
        if (state_.handedToAgents.contains(root) && (keeping.empty() || !keeping.contains(resolvingLinks(root))))
            removed.push_back(root);
    if (removed.empty())
        return;
    // The roots leave the set before the callback runs, so a callback that looks at the guard
    // finds them gone.
    for (const auto& root : removed)
        state_.handedToAgents.erase(root);
    // Candidates come from an unordered set, so sorting gives the callback a stable order, and it
    // gets all roots in a single call.
    std::ranges::sort(removed);
    if (onWithdrawn_)
        onWithdrawn_(removed);
}

}  // namespace tarnu
