#pragma once
// Where the grant for a chosen folder lives, which chosen folders cannot be
// seen and why, the coverage that reports them, and the plan that sorts the
// chosen folders against the locations the user approved.
//
// A URL is an absolute path text. Computations over their arguments plus
// file-system queries (the protected-place resolution, the mount table, the
// lister): callable from any thread. Nothing here fails: a listing error
// becomes an unseen value, a folder whose real path cannot be found gives a
// gap without a root.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/guard/checkup_folder_scope.h"
#include "core/sensors/coverage.h"
#include "repogate/guard/repo_access.h"

namespace tarnu {

// The chosen folders sorted against the approved locations.
struct RepoFolderPlan {
    struct Folder {
        // The chosen folder as stored; the key of its unseen entries.
        std::string saved;
        // The folder as the scope admits it: what is listed and watched.
        std::string url;
        // The approved location that holds `url`, when one does.
        std::optional<CheckupLocationLabel> root;
        bool operator==(const Folder&) const = default;
    };
    // The chosen folders that may be read, in the order chosen.
    std::vector<Folder> folders;
    // Chosen folders waiting for access, by chosen URL.
    RepoAccess::UnseenMap unseen;
    // Locations met among the chosen folders that are not approved.
    std::set<CheckupLocationLabel> omitted;
    // Chosen folders absent from a requested location.
    std::set<std::string> absent;

    bool operator==(const RepoFolderPlan&) const = default;
};

namespace FolderAccessRules {

// Where the grant for a folder lives.
struct Point {
    enum class Kind {
        // No grant is needed; the path is the folder's resolved path.
        plain,
        // The Downloads folder or inside it; the path is home + "/Downloads".
        downloads,
        // In a protected place or on another volume; the path is the folder
        // whose grant covers it (the topmost protected folder above it, or
        // the volume's mount point).
        grant,
    };
    Kind kind = Kind::plain;
    std::string path;

    static Point plain(std::string p) { return {Kind::plain, std::move(p)}; }
    static Point downloads(std::string p) { return {Kind::downloads, std::move(p)}; }
    static Point grant(std::string p) { return {Kind::grant, std::move(p)}; }
    bool operator==(const Point&) const = default;
};

// "plain", "downloads", "grant".
std::string_view toString(Point::Kind kind);

// What a lister's answer means: 0, ENOENT and ENOTDIR are seen (a folder
// that vanished or became a file is not withheld), EPERM is a refusal, every
// other answer an unreadable folder.
enum class Listed { seen, refused, unreadable };
Listed listed(std::int32_t answer);

Point point(const std::string& folder, const std::string& home);
// The topmost protected folder at or above `path`, climbing while the parent
// is still protected.
std::string topProtectedFolder(const std::string& path, const std::string& home);

// Without folder approvals: the unseen folders among `folders`, under the
// URLs given. Only plain folders are listed; a folder in a protected place or
// on another volume is judged by its stored answer (`untilCheckup` while
// there is none), one inside Downloads is `untilDownloads` unless granted.
RepoAccess::UnseenMap unseen(const std::vector<std::string>& folders, const std::string& home,
                             bool downloadsGranted, const std::map<std::string, bool>& answers,
                             const RepoAccess::Lister& lister);
// For every folder whose point is a grant: whether the lister saw it, under
// its standardized path.
std::map<std::string, bool> answers(const std::vector<std::string>& folders, const std::string& home,
                                    const RepoAccess::Lister& lister);
// Full for no unseen folder; else one gap per folder in path order, rooted at
// the canonical form of its point's path, with the unseen value's reason.
Coverage coverage(const RepoAccess::UnseenMap& unseen, const std::string& home);

// Sorts the chosen folders by the scope; with `within`, only into the
// locations it names.
RepoFolderPlan plan(const std::vector<std::string>& folders, const CheckupFolderScope& scope,
                    const std::optional<std::set<CheckupLocationLabel>>& within);
// `unseen` with the plan folders the lister cannot list, under their
// `saved` URL.
RepoAccess::UnseenMap planUnseen(const std::vector<RepoFolderPlan::Folder>& folders,
                                 RepoAccess::UnseenMap unseen, const RepoAccess::Lister& lister);

}  // namespace FolderAccessRules

}  // namespace tarnu
