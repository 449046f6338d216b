#pragma once
// How the repository guard spells, compares and walks paths.
//
// A URL here is an absolute path text. Two URLs are equal when their
// standardized paths are (dot pieces removed, ".." taken back against the
// piece before it, doubled and trailing "/" dropped; no file-system access).
// Paths compare as lists of lower-cased, non-empty components: a folder may
// reach the guard through a link, through the resolution of protected places
// or in another letter case, so every containment test of the guard goes
// through `RepoGuardPaths::lowercasedComponents`. The lower-casing is the
// locale-free Unicode mapping of `tarnu::lowercased`; components are then
// compared as bytes, as file names are on Linux.
//
// `RepoGuard` inherits `RepoGuardPaths`, so callers name these as
// `RepoGuard::displayFolder` and so on. None of them touches guard state; each
// may run on any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repogate/check/repo_check.h"

namespace tarnu {

// One watched folder and the spellings it is known by.
struct WatchedFolder {
    // The chosen folder with its links resolved, standardized.
    std::string base;
    // The path carried by the folder's no-follow resolution through the
    // protected places against the home path, whatever its case.
    std::string stopped;
    // That resolution reached a protected place.
    bool inProtected = false;
    // For each distinct spelling, its lower-cased components, in the order
    // the folder is built with: the standardized folder, `base`, `stopped`.
    std::vector<std::vector<std::string>> spellings;

    // The record of a chosen folder; `home` is the home path as the
    // protected-place resolution gives it against the home "/". Watching and
    // recovery grants build their records this one way.
    static WatchedFolder make(const std::string& folder, const std::string& home);

    // The distinct path texts of a folder: its standardized path, its path
    // with links resolved, and the path carried by its resolution through the
    // protected places against the home "/". One to three entries, in no
    // defined order. (Named apart from the field `spellings`: a C++ type
    // cannot hold a field and a static function of one name.)
    static std::vector<std::string> spellingsOf(const std::string& folder);

    // The components of `path` below this folder, in the letter case the path
    // was written with, for the first spelling whose components begin the
    // path's lower-cased components; empty for the folder itself; absent when
    // no spelling matches. An empty spelling (the folder "/") matches every
    // path.
    std::optional<std::vector<std::string>> relativePath(std::string_view path) const;

    bool operator==(const WatchedFolder&) const = default;
};

struct RepoGuardPaths {
    // A path's file status without following a final link: the `st_mode`
    // bits of lstat in the low 16 bits, or `lstatFailed` when lstat failed.
    using Lstat = std::function<std::uint32_t(const std::string& path)>;
    static constexpr std::uint32_t lstatFailed = 1u << 16;

    // Scans counted by why they ran.
    using ScanTally = std::map<RepoScanReason, std::int64_t>;

    // ---- spellings -----------------------------------------------------------

    // The standardized form of an absolute path ("/" for the root).
    static std::string standardized(std::string_view path);
    // The path with every link of its existing leading part resolved, the
    // rest kept as written; standardized.
    static std::string resolvingLinks(std::string_view path);
    // Split at "/", empty pieces dropped, each piece lower-cased: "/Users/Ann//
    // Code/" gives users, ann, code; "/" and "" give nothing.
    static std::vector<std::string> lowercasedComponents(std::string_view path);
    // The lower-cased components of the standardized path.
    static std::vector<std::string> standardizedComponents(std::string_view path);
    // Whether `prefix` is no longer than `list` and equals its first elements
    // (equal lists count).
    static bool startsWith(const std::vector<std::string>& list, const std::vector<std::string>& prefix);

    // ---- folders -------------------------------------------------------------

    // The lstat probe: `st_mode`, or `lstatFailed`.
    static std::uint32_t lstatMode(const std::string& path);

    // The folder under which a project root may be shown: the root spelled
    // through a watched folder, or its real location; never "/", the home
    // folder, a folder above it, or the home's "Library" folder or anything
    // inside it (unless a watched folder leads there). `watching` may be empty.
    // Reads the file system.
    static std::optional<std::string> displayFolder(const std::string& root, const std::vector<std::string>& watching,
                                                    const std::string& home, const Lstat& mode = Lstat(lstatMode));

    // A changed folder as folder-level events name it: when the path is, or
    // passes through, a link below the watched folder that holds it most
    // closely, the folder holding the first such link (a real folder, in the
    // watched folder's spelling of the path); otherwise the path as given. A
    // path in no watched folder comes back as given.
    static std::string linkFreeChange(const std::string& path, const std::vector<WatchedFolder>& watching,
                                      const Lstat& mode = Lstat(lstatMode));

    // The scans made since `since`: every reason of `current` with its count
    // there minus its count in `since` (0 when absent there).
    static ScanTally scanReasonDeltas(const ScanTally& current, const ScanTally& since);

    // The folders watched when the user chose none: the existing developer
    // folders under the home outside protected places, one per link-resolved
    // spelling ignoring case, then home/Downloads always.
    static std::vector<std::string> defaultFolders(const std::string& home);

    // Whether the guard may look at a project folder: anywhere outside the
    // protected places and the home's Library folder; inside them only
    // through a watched folder granted in a protected place, or (for Library)
    // a watched folder inside Library.
    static bool admitsProject(const std::string& project, const std::vector<WatchedFolder>& watching,
                              const std::vector<std::string>& homeSpellings);

    // Whether a watched folder strictly holds the path whose
    // `standardizedComponents` are given, also through another spelling of
    // the home; a folder that holds a protected place holds nothing.
    static bool folderHolds(const std::string& folder, const std::vector<std::string>& homeSpellings,
                            const std::vector<std::string>& components);

    // Whether the path equals, or lies under, one of the folders, each taken
    // with its links resolved (whole-text comparison, letter case kept).
    static bool liesAtOrUnder(const std::string& path, const std::vector<std::string>& folders);

    // The project folder reached by walking down from the first watched
    // folder that holds the path, through existing real directories only (no
    // link followed, no protected place unless the watched folder lies in
    // one), spelled from the folder's `base`; absent when no folder gives one.
    // `home` is the home path as resolved against "/". A "." or ".." piece
    // below the folder is no step down: it gives the folder up.
    static std::optional<std::string> rootBelowWatchedFolders(const std::string& path,
                                                              const std::vector<std::string>& watching,
                                                              const std::string& home);
    static std::optional<std::string> rootBelowWatchedFolders(const std::string& path,
                                                              const std::vector<std::string>& watching,
                                                              const std::string& home, const Lstat& lstat);

    // The URL cut just before its first dependency or build folder (one of
    // the 14 noisy names, exact case), else standardized.
    static std::string cutAtNoisyFolder(std::string_view url);
};

}  // namespace tarnu
