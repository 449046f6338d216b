// What judging needs of the watch: the folders the guard may read now, the
// hand-over of judged roots to agents, the skip test, and the check copy and
// folder scope every judging step starts from.
#include <utility>

#include "core/foundation/protected_places.h"
#include "repogate/guard/repo_guard.h"
#include "repogate/installers/checkup_folder_scope.h"

namespace tarnu {

// Works in one of two ways: with folder approvals, a folder passes if the scope admits it and goes
// out as the scope's url; without them, folders at or below Downloads are dropped unless that
// access is granted.
std::vector<std::string> RepoGuard::watchableFolders() const {
    std::vector<std::string> out;
    if (folderApprovals_) {
        const CheckupFolderScope scope(home_, folderApprovals_());
        for (const std::string& folder : folders()) {
            const auto item = scope.watched(folder);
            if (item.kind == CheckupFolderScope::Item::Kind::admitted)
                out.push_back(item.url);
        }
        return out;
    }
    std::vector<std::string> chosen = folders();
    if (downloadsGranted_ && downloadsGranted_())
        return chosen;
    const std::string resolvedHome = ProtectedPlaces::resolve(standardized(home_), "/", {}).path();
    // Compared by whole lowercased components, so DOWNLOADS/x matches while a sibling such as
    // Downloads-old stays.
    const auto downloads = lowercasedComponents(resolvedHome + "/Downloads");
    for (std::string& folder : chosen) {
        const std::string resolved = ProtectedPlaces::resolve(standardized(folder), resolvedHome, {}).path();
        if (!startsWith(lowercasedComponents(resolved), downloads))
            out.push_back(std::move(folder));
    }
    return out;
}

bool RepoGuard::isSkipped(const std::string& root) const {
    return state_.skipIDs.covers(root);
}

void RepoGuard::handToAgents(const std::string& root) {
    if (!onJudged_ || isSkipped(root))
        return;
    // Noted in standardized form, while the callback gets the root as it was passed.
    state_.handedToAgents.insert(standardized(root));
    onJudged_(root);
}

std::shared_ptr<const CheckupFolderScope> RepoGuard::approvalScope() const {
    // Null means that no approvals apply, and scopeAdmits() then lets any path through.
    if (!folderApprovals_)
        return nullptr;
    return std::make_shared<const CheckupFolderScope>(home_, folderApprovals_());
}

bool RepoGuard::scopeAdmits(const std::shared_ptr<const CheckupFolderScope>& scope, const std::string& path) {
    return !scope || scope->watched(path).kind == CheckupFolderScope::Item::Kind::admitted;
}

RepoCheck RepoGuard::checkCopy(const std::shared_ptr<const CheckupFolderScope>& scope) const {
    RepoCheck copy = check_.admitted();
    if (scope) {
        copy.outsideReads = RepoOutsideReads::Admission{.scope = outsideReadScope(scope)};
    } else {
        // Clears whatever the admitted check carried, so outsideReads is set exactly when there is
        // a scope.
        copy.outsideReads.reset();
    }
    return copy;
}

}  // namespace tarnu
