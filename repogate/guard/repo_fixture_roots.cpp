// Project roots inside a fixture folder of an enclosing work tree belong to
// that work tree: cloning a project with many test fixtures is one project.
#include <sys/stat.h>

#include <string_view>

#include "repo/scan/repo_path_rules.h"
#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool holdsGit(const std::string& folder) {
    struct stat status {};
    return ::lstat((folder == "/" ? std::string("/.git") : folder + "/.git").c_str(), &status) == 0;
}

// At most this many owners are followed outwards (a work tree inside a
// fixture folder of another).
constexpr int ownerDepth = 8;

}  // namespace

std::optional<std::string> RepoGuard::fixtureOwner(const std::string& root, const std::string& home) {
    const std::string path = standardized(root);
    const std::string top = standardized(home);
    // The deepest fixture folder on the path, below the home folder.
    std::optional<std::string> fixture;
    {
        std::string folder = path;
        while (folder != "/" && folder != top) {
            const auto slash = folder.rfind('/');
            const std::string_view name = std::string_view(folder).substr(slash + 1);
            if (RepoPathRules::fixtureFolderNames().contains(name)) {
                fixture = folder;
                break;
            }
            folder = parentOf(folder);
        }
    }
    if (!fixture)
        return std::nullopt;
    for (std::string above = parentOf(*fixture); above != top && above != "/"; above = parentOf(above))
        if (holdsGit(above))
            return above;
    return std::nullopt;
}

namespace {

// The root `find` answers, moved out to the work tree whose fixture folder
// holds it, as long as there is one (at most `ownerDepth` steps out).
template <typename Find>
std::optional<FileURL> ownedRoot(const Find& find, const FileURL& containing, const std::string& home) {
    auto found = find(containing);
    for (int depth = 0; found && depth < ownerDepth; ++depth) {
        const auto owner = RepoGuard::fixtureOwner(found->path(), home);
        if (!owner)
            break;
        const auto url = FileURL::fromPath(*owner, true);
        if (!url)
            break;
        found = find(*url);
    }
    return found;
}

}  // namespace

RepoCheck RepoGuard::withFixtureRoots(RepoCheck check, const std::string& home) {
    if (const auto plain = check.scanning.root) {
        check.scanning.root = [plain, home](const FileURL& containing) -> std::optional<FileURL> {
            return ownedRoot(plain, containing, home);
        };
    }
    if (check.scanning.probedRoot) {
        const auto probed = *check.scanning.probedRoot;
        check.scanning.probedRoot = [probed, home](const FileURL& containing,
                                                    RootProbe& probe) -> std::optional<FileURL> {
            return ownedRoot([&](const FileURL& url) { return probed(url, probe); }, containing, home);
        };
    }
    return check;
}

}  // namespace tarnu
