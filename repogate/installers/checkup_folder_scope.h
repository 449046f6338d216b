#pragma once
// The folders a checkup may read, as the installers consult them: the
// location labels a user can approve, and the two questions the installers
// ask of a scope. The scope itself is built by the guard host from the home
// folder and the approved labels; the installers only receive it, through a
// maker handed to them together with the approvals.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/guard/checkup_location_label.h"

namespace tarnu {

class CheckupFolderScope {
public:
    struct Item {
        enum class Kind { admitted, omitted, absent };
        Kind kind = Kind::absent;
        // admitted: the path to use (the resolved real path).
        std::string url;
        // omitted: the protected location, when known.
        std::optional<CheckupLocationLabel> label;

        static Item admitted(std::string url) { return {Kind::admitted, std::move(url), std::nullopt}; }
        static Item omitted(std::optional<CheckupLocationLabel> label) { return {Kind::omitted, {}, label}; }
        static Item absent() { return {Kind::absent, {}, std::nullopt}; }
        bool operator==(const Item&) const = default;
    };

    virtual ~CheckupFolderScope() = default;
    // Classifies a path; `directory` says whether a folder is expected there.
    virtual Item item(const std::string& path, bool directory) const = 0;
    // The home's Desktop, Documents or Downloads location holding the path.
    virtual std::optional<CheckupLocationLabel> root(const std::string& path) const = 0;
};

// The user's approvals and how a scope is made of them for one home folder.
// Both functions may be called from any thread.
struct FolderApprovals {
    std::function<std::set<CheckupLocationLabel>()> approved;
    std::function<std::shared_ptr<const CheckupFolderScope>(const std::filesystem::path& home,
                                                            const std::set<CheckupLocationLabel>& approved)>
        makeScope;

    // The scope for `home` with the labels approved now.
    std::shared_ptr<const CheckupFolderScope> scope(const std::filesystem::path& home) const {
        return makeScope(home, approved());
    }
};

}  // namespace tarnu
