#pragma once
// The folders a checkup may read, as the gate consults them: the checkup
// folder scope of `core/guard`, the user's approvals with the maker of a
// scope for one home folder, and the scope as the scan core takes it for its
// reads outside a project (two callables, labels as raw texts).
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "core/guard/checkup_folder_scope.h"
#include "core/guard/checkup_location_label.h"
#include "repo/scan/repo_outside_reads.h"

namespace tarnu {

// The user's approvals and how a scope is made of them for one home folder.
// Both functions may be called from any thread. The maker builds the real
// scope unless a caller hands another.
struct FolderApprovals {
    using Maker = std::function<std::shared_ptr<const CheckupFolderScope>(
        const std::filesystem::path& home, const std::set<CheckupLocationLabel>& approved)>;

    std::function<std::set<CheckupLocationLabel>()> approved;
    Maker makeScope = realScope;

    // The scope for `home` with the labels approved now.
    std::shared_ptr<const CheckupFolderScope> scope(const std::filesystem::path& home) const {
        return makeScope(home, approved());
    }

    static std::shared_ptr<const CheckupFolderScope> realScope(const std::filesystem::path& home,
                                                               const std::set<CheckupLocationLabel>& approved) {
        return std::make_shared<const CheckupFolderScope>(home.string(), approved);
    }
};

// The scope as the scan core's outside reads ask it: `item` places a URL
// (its path, the caller's directory flag) and `root` names the root holding
// one, each label as its raw text. The callables hold the scope.
RepoOutsideReads::Scope outsideReadScope(std::shared_ptr<const CheckupFolderScope> scope);

}  // namespace tarnu
