/*
 * Works out which grant covers a chosen folder, whether the folder can be seen, and how an unseen
 * one is reported. One path classifies folders with point(): answers() lists those that need a
 * grant, and unseen() reads such a map instead of listing them itself. The other path sorts
 * folders by an approval scope in plan() and then lists the admitted ones in planUnseen(). Both
 * produce an unseen map, which coverage() can turn into gaps. No state is kept between calls.
 */
#include "repogate/guard/repo_folder_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/canonical_path.h"
#include "core/foundation/protected_places.h"
#include "core/foundation/volumes.h"
#include "repogate/guard/repo_guard_paths.h"

namespace tarnu::FolderAccessRules {

namespace {

std::string joined(const std::string& folder, std::string_view piece) {
    std::string out = RepoGuardPaths::standardized(folder);
    // The root folder already ends in a slash, so "/" and "Downloads" give "/Downloads" and not a
    // double slash.
    if (out.back() != '/')
        out += '/';
    out += piece;
    return out;
}

// The mount point of the file system holding `path` (links followed), or
// none when the path cannot be opened or no mount is found.
std::optional<std::string> mountPointOf(const std::string& path) {
    // O_PATH yields a handle without asking for read permission on the folder itself, which is
    // enough to identify its file system.
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const auto mounts = MountTable::latest();
    // The descriptor must stay open for this lookup. It is closed before the result is tested, so
    // neither return leaks it.
    auto mount = mounts ? MountTable::mountOf(fd, *mounts) : std::nullopt;
    ::close(fd);
    if (!mount)
        return std::nullopt;
    return mount->mountPoint;
}

}  // namespace

std::string_view toString(Point::Kind kind) {
    switch (kind) {
        case Point::Kind::plain:
            return "plain";
        case Point::Kind::downloads:
            return "downloads";
        case Point::Kind::grant:
            return "grant";
    }
    return "plain";
}

Listed listed(std::int32_t answer) {
    if (answer == 0 || answer == ENOENT || answer == ENOTDIR)
        return Listed::seen;
    if (answer == EPERM)
        return Listed::refused;
    // EACCES ends up here too, so ordinary permission bits give unreadable and only EPERM counts
    // as a refusal.
    return Listed::unreadable;
}

// The tests run from the most specific to the least: Downloads, protected place, other volume,
// plain. With home /home/u, the folder /home/u/Downloads/x gives the point /home/u/Downloads, so
// everything inside shares one path.
Point point(const std::string& folder, const std::string& home) {
    const std::string downloads = joined(home, "Downloads");
    const auto resolution = ProtectedPlaces::resolve(RepoGuardPaths::standardized(folder), home, {});
    const std::string resolved = resolution.path();
    bool isProtected = false;
    // A resolution that ends in a protected place settles the matter. For a missing folder only
    // the path reached so far can be judged, hence the separate test below.
    if (std::holds_alternative<ProtectedPlaces::Resolution::Protected>(resolution.value))
        isProtected = true;
    else if (std::holds_alternative<ProtectedPlaces::Resolution::Missing>(resolution.value))
        isProtected = ProtectedPlaces::isProtected(resolved, home);
    // Downloads first: a protected Downloads folder still counts as Downloads.
    if (RepoGuardPaths::startsWith(RepoGuardPaths::lowercasedComponents(resolved),
                                   RepoGuardPaths::lowercasedComponents(downloads)))
        return Point::downloads(downloads);
    if (isProtected)
        return Point::grant(topProtectedFolder(resolved, home));
    if (!ProtectedPlaces::isOnStartupDisk(resolved)) {
        // Without a mount point there is no folder to name for the grant, so the folder falls
        // through to plain and is simply listed.
        if (auto mount = mountPointOf(resolved))
            return Point::grant(std::move(*mount));
    }
    return Point::plain(resolved);
}

// Only parents are tested, so a path whose parent is unprotected comes back as it is. If /h/A is
// protected and /h is not, /h/A/b first climbs to /h/A and then stops there.
std::string topProtectedFolder(const std::string& path, const std::string& home) {
    std::string current = RepoGuardPaths::standardized(path);
    for (;;) {
        const auto slash = current.rfind('/');
        const std::string parent = slash == 0 || slash == std::string::npos ? "/" : current.substr(0, slash);
        // The parent of "/" is "/" again, and this equality ends the loop when every level is
        // protected.
        if (parent == current || !ProtectedPlaces::isProtected(parent, home))
            return current;
        current = parent;
    }
}

// A folder that can be seen gets no entry, so an empty result means nothing is withheld. Entries
// are keyed by the folder text as given, not by its point.
RepoAccess::UnseenMap unseen(const std::vector<std::string>& folders, const std::string& home,
                             bool downloadsGranted, const std::map<std::string, bool>& answers,
                             const RepoAccess::Lister& lister) {
    using RepoAccess::Unseen;
    RepoAccess::UnseenMap out;
    for (const auto& folder : folders) {
        const Point at = point(folder, home);
        switch (at.kind) {
            case Point::Kind::plain:
                switch (listed(lister(folder))) {
                    case Listed::seen:
                        break;
                    case Listed::refused:
                        out.insert_or_assign(folder, Unseen::refused(CoverageGap::Reason::folderAccess));
                        break;
                    case Listed::unreadable:
                        out.insert_or_assign(folder, Unseen::refused(CoverageGap::Reason::unreadable));
                        break;
                }
                break;
            case Point::Kind::downloads:
                if (!downloadsGranted)
                    out.insert_or_assign(folder, Unseen::untilDownloads());
                break;
            case Point::Kind::grant: {
                // The key must be standardized exactly as answers() stores it, or a stored answer
                // would be missed and the folder would wait for a checkup again.
                const auto found = answers.find(RepoGuardPaths::standardized(folder));
                if (found == answers.end())
                    out.insert_or_assign(folder, Unseen::untilCheckup());
                else if (!found->second)
                    out.insert_or_assign(folder, Unseen::refused(CoverageGap::Reason::folderAccess));
                break;
            }
        }
    }
    return out;
}

std::map<std::string, bool> answers(const std::vector<std::string>& folders, const std::string& home,
                                    const RepoAccess::Lister& lister) {
    std::map<std::string, bool> out;
    for (const auto& folder : folders) {
        if (point(folder, home).kind != Point::Kind::grant)
            continue;
        // Refused and unreadable both become false here, so unseen() later reports either one as
        // folderAccess.
        out.insert_or_assign(RepoGuardPaths::standardized(folder), listed(lister(folder)) == Listed::seen);
    }
    return out;
}

Coverage coverage(const RepoAccess::UnseenMap& unseen, const std::string& home) {
    if (unseen.empty())
        return Coverage::full();
    // The map's order is the folder paths' order.
    std::vector<CoverageGap> gaps;
    gaps.reserve(unseen.size());
    // Gaps are not merged: two unseen folders inside Downloads add two gaps with the same root.
    for (const auto& [folder, value] : unseen)
        gaps.push_back(CoverageGap::make(CanonicalPath::make(point(folder, home).path), value.reason()));
    return Coverage::partial(std::move(gaps));
}

// Without a filter every chosen folder is sorted. With one, folders outside the named locations
// are left out of the plan entirely, so their absence from it says nothing about access.
RepoFolderPlan plan(const std::vector<std::string>& folders, const CheckupFolderScope& scope,
                    const std::optional<std::set<CheckupLocationLabel>>& within) {
    using RepoAccess::Unseen;
    using Kind = CheckupFolderScope::Item::Kind;
    RepoFolderPlan out;
    for (const auto& folder : folders) {
        const auto observed = scope.watchedObservation(folder);
        switch (observed.item.kind) {
            case Kind::admitted: {
                const auto root = scope.root(observed.item.url);
                // An admitted folder with no approved location passes only when there is no
                // filter, as it cannot be matched to a named one.
                if (!within || (root && within->contains(*root)))
                    out.folders.push_back({.saved = folder, .url = observed.item.url, .root = root});
                break;
            }
            case Kind::omitted: {
                const auto& label = observed.item.label;
                if (!within) {
                    if (label) {
                        out.omitted.insert(*label);
                        out.unseen.insert_or_assign(folder, Unseen::awaitingAccess(*label));
                    } else {
                        // With no label there is no location to ask access for, so the folder is
                        // reported as unreadable instead of waiting.
                        out.unseen.insert_or_assign(folder, Unseen::refused(CoverageGap::Reason::unreadable));
                    }
                } else if (label && within->contains(*label)) {
                    out.omitted.insert(*label);
                    out.unseen.insert_or_assign(folder, Unseen::awaitingAccess(*label));
                }
                break;
            }
            case Kind::absent:
                // Absence is recorded only for a filtered plan; otherwise an absent folder appears
                // in no part of the result.
                if (within && observed.absentFrom && within->contains(*observed.absentFrom))
                    out.absent.insert(folder);
                break;
        }
    }
    return out;
}

// Adds to the map passed in and replaces an entry under the same key, but a folder that lists well
// does not clear an earlier entry.
RepoAccess::UnseenMap planUnseen(const std::vector<RepoFolderPlan::Folder>& folders,
                                 RepoAccess::UnseenMap unseen, const RepoAccess::Lister& lister) {
    using RepoAccess::Unseen;
    for (const auto& folder : folders) {
        // The admitted URL is listed while the result is keyed by the saved text, since the two
        // may differ.
        switch (listed(lister(folder.url))) {
            case Listed::seen:
                break;
            case Listed::refused:
                // A known location lets the refusal name it; otherwise the general folder access
                // reason is used.
                unseen.insert_or_assign(folder.saved,
                                        folder.root ? Unseen::accessRefused(*folder.root)
                                                    : Unseen::refused(CoverageGap::Reason::folderAccess));
                break;
            case Listed::unreadable:
                unseen.insert_or_assign(folder.saved, Unseen::refused(CoverageGap::Reason::unreadable));
                break;
        }
    }
    return unseen;
}

}  // namespace tarnu::FolderAccessRules
