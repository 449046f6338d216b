#pragma once
// Which folder is the project of a path: walking up from it, the first
// folder with ".git" met before a run of marker folders is broken, else the
// highest folder of the lowest unbroken run of marker folders; and when a
// folder above that one declares workspaces that cover it (or a folder on
// the way to it), the nearest such folder, whose scripts and settings a
// package manager run in the member uses. The home folder and "/" are never
// roots. A long-lived `RootProbe` caches the marker answers per folder
// between batches and re-validates them by the folder's inode and change
// time; declared workspaces are kept for one batch.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/foundation/file_url.h"

namespace tarnu {

class RootProbe {
public:
    struct Answer {
        bool git = false;
        bool marked = false;
        std::uint64_t ino = 0;
        std::int64_t ctimeSec = 0;
        std::int64_t ctimeNsec = 0;
        std::int64_t batch = 0;
    };

    // The workspace patterns a folder declares; `known` false when a
    // declaring file could not be weighed.
    struct Declared {
        bool known = true;
        std::vector<std::string> patterns{};
    };

    explicit RootProbe(std::int64_t limit) : limit(limit) {}
    RootProbe(const RootProbe&) = delete;
    RootProbe& operator=(const RootProbe&) = delete;

    // A new batch: root results, declared workspaces and device answers are
    // forgotten; folder answers are kept unless there are more than `limit`
    // of them.
    void nextBatch();

    std::unordered_map<std::string, Answer> answers{};
    std::unordered_map<std::string, std::optional<FileURL>> roots{};
    std::unordered_map<std::string, Declared> declared{};
    std::unordered_map<std::uint64_t, bool> weakDevices{};  // whole device numbers
    std::int64_t batch = 0;
    const std::int64_t limit;
};

namespace RepoScanner {

// The project-marker names, ".git" first.
std::span<const std::string_view> projectMarkers();

// Whether git's discovery stops at a folder's ".git" entry: a file (a
// pointer git follows, or refuses to go past) or any entry but a folder
// does; a folder only when git takes it as a repository: a HEAD that names
// a branch or an object, and "objects" and "refs" folders. git walks past
// an empty or half-made ".git" folder to the repository above. `strict`: a
// link counts without being followed.
bool gitStopsAt(const std::string& folder, bool strict);

// The project root of a file or folder, or none. Never fails.
std::optional<FileURL> root(const FileURL& containing, const FileURL& home, RootProbe* probe = nullptr);

// The workspace patterns a folder's "package.json" and
// "pnpm-workspace.yaml" declare, read with the root finder's bounded reads
// (`strict`: the last component is not followed).
RootProbe::Declared declaredWorkspaces(const std::string& folder, bool strict);

}  // namespace RepoScanner

}  // namespace tarnu
