#pragma once
// The user's skips: folders whose projects the repository guard leaves
// alone. A skip lists the project roots found under its folder when it was
// added (each by its folder identity, so that a project renamed or moved
// inside the folder stays skipped and one cloned again at the same path does
// not), or covers the folder itself and whatever appears under it later.
//
// The skips are kept in the guard's user-defaults store as one JSON list; the
// guard holds the in-memory `RepoSkips::Index` of them and asks it whether a
// project is covered. Paths are absolute path texts, compared through
// `RepoGuardPaths::lowercasedComponents`.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/guard/checkup_location_label.h"

namespace tarnu {

class CheckupFolderScope;
class UserDefaults;

struct RepoSkip {
    // A folder's identity: device, inode and birth time. Equality and hashing
    // take the inode and the birth time only, so the same folder seen
    // through another device number still matches. The device is kept whole
    // (64-bit), never truncated.
    struct Identity {
        std::int64_t dev = 0;
        std::uint64_t ino = 0;
        std::int64_t birth = 0;
        std::int64_t birthNanos = 0;

        // The identity of the directory at `path` (links followed); absent
        // when it cannot be examined, is not a directory, or has no birth
        // time (the file system keeps none, or both parts are 0).
        static std::optional<Identity> make(const std::string& path);

        bool operator==(const Identity& other) const {
            return ino == other.ino && birth == other.birth && birthNanos == other.birthNanos;
        }
        nlohmann::json toJson() const;
        // All four keys required, each an integer of its width.
        static std::optional<Identity> fromJson(const nlohmann::json& json);
    };

    struct Root {
        std::string path;
        Identity id;
        bool operator==(const Root&) const = default;
    };

    // Why a skip cannot be added (answered by the guard's add operation).
    enum class Refusal { homeOrTop, holdsWatched, noProjects, cannotCoverNew };

    // The standardized absolute path of the skipped folder, as recorded.
    std::string folder;
    // The project roots found under the folder; empty for a skip that
    // covers new projects.
    std::vector<Root> roots;
    bool coversNew = false;
    // The folder's identity; present for skips that cover new projects.
    std::optional<Identity> folderID;

    // The folder as a URL (the standardized path).
    std::string url() const;

    // The skip narrowed to a folder scope: absent unless the scope admits the
    // folder (and, with `labels`, the approved location holding it is one of
    // them); otherwise the skip with only the roots the scope admits.
    std::optional<RepoSkip> scoped(const CheckupFolderScope& scope,
                                   const std::optional<std::set<CheckupLocationLabel>>& labels) const;

    bool operator==(const RepoSkip&) const = default;
};

std::string_view toString(RepoSkip::Refusal refusal);

}  // namespace tarnu

template <>
struct std::hash<tarnu::RepoSkip::Identity> {
    std::size_t operator()(const tarnu::RepoSkip::Identity& id) const noexcept {
        std::size_t h = std::hash<std::uint64_t>{}(id.ino);
        h ^= std::hash<std::int64_t>{}(id.birth) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<std::int64_t>{}(id.birthNanos) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

namespace tarnu::RepoSkips {

// The user-defaults key of the stored list.
inline constexpr std::string_view defaultsKey = "tarnu.repo.skips.v1";

// The stored form: a compact JSON array of skip objects.
std::string encode(const std::vector<RepoSkip>& skips);
// The stored form read back, before cleaning: absent when the bytes do not
// decode as a whole (not an array; an element missing a required key or
// holding a wrong type). Unknown keys are ignored, "coversNew" may be absent
// (false), "folderID" may be absent.
std::optional<std::vector<RepoSkip>> decode(std::string_view bytes);

// The stored list, cleaned: roots without a birth time are dropped, then
// skips left without roots that do not cover new projects. An undecodable
// value reads as the empty list. Never writes.
std::vector<RepoSkip> load(const UserDefaults& defaults);
// An empty list removes the key; any other list replaces the value.
void save(const std::vector<RepoSkip>& skips, UserDefaults& defaults);
// Each skip narrowed to the scope, in order, those left kept; without a scope
// the list unchanged.
std::vector<RepoSkip> scoped(const std::vector<RepoSkip>& skips, const CheckupFolderScope* scope,
                             const std::optional<std::set<CheckupLocationLabel>>& labels);

// Whether `url` lies at or under `folder`: by lower-cased components of the
// standardized paths, or else of both with their links resolved.
bool isInside(const std::string& url, const std::string& folder);
// The main checkout of a linked git worktree: the folder W whose ".git" is a
// small regular file naming, by "gitdir:", a folder inside ".../.git/
// worktrees/", whose own "gitdir" file names W's ".git" file again (same
// device, inode and type). Absent for anything else.
std::optional<std::string> mainCheckout(const std::string& worktree);
// The first non-empty line of a regular file of at most 4095 bytes of UTF-8
// (never through a final link), trimmed of spaces and tabs; with `after`,
// only when the line begins with it, and with it dropped.
std::optional<std::string> firstLine(const std::string& path, std::optional<std::string_view> after);

// The skips in memory as the guard asks them. Replaced whole, never edited.
struct Index {
    // One skip that covers new projects and is in force.
    struct Covered {
        std::string folder;
        // `folder` with its links resolved when the index was built.
        std::string resolved;
        std::optional<RepoSkip::Identity> id;
        bool operator==(const Covered&) const = default;
    };

    // The identity of every listed root, mapped to the folder of the first
    // skip that lists it.
    std::unordered_map<RepoSkip::Identity, std::string> ids;
    std::vector<Covered> covered;

    Index() = default;
    // From the skips (already narrowed when a scope applies) and the watched
    // folders: a covering skip on a watched folder, or on a folder holding
    // one, is left out.
    Index(const std::vector<RepoSkip>& skips, const std::vector<std::string>& folders);

    bool empty() const { return ids.empty() && covered.empty(); }

    // Whether the user's skips cover the project folder. An empty index
    // answers false without touching the file system.
    bool covers(const std::string& project) const;
    // The skip folder of the listed root whose identity the folder has, when
    // the folder lies inside that skip folder.
    std::optional<std::string> identityHit(const std::string& url) const;
    std::optional<std::string> identityHit(const std::string& url, const std::set<std::string>& among) const;
    // Whether the project lies inside a listed root, or is a linked worktree
    // of one, walking up towards "/" while inside a skip folder.
    bool ancestorHit(const std::string& project) const;
    // How many skips are in force: listing skips with a root still itself or
    // hit by one of `roots`, plus covering skips whose folder keeps its
    // identity.
    std::int64_t countInForce(const std::vector<RepoSkip>& skips, const std::vector<std::string>& roots) const;
    std::int64_t identifiedCoveredCount() const;

    bool operator==(const Index&) const = default;
};

}  // namespace tarnu::RepoSkips
