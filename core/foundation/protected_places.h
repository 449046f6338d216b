#pragma once
// The places under the home folder (and the folders where other volumes
// appear) that the engine must not step into unless the user granted a folder
// there. Protection and grants are decided from the path text alone, before
// any status call; `walk` resolves a path one component at a time, following
// links itself and stopping before any protected place; `openNoTouch` opens a
// regular file under the home folder by descriptor, never following a link
// implicitly, never entering an ungranted protected place and never leaving
// the startup disk.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tarnu::ProtectedPlaces {

// The 27 protected folders relative to home; the first six can be granted.
const std::vector<std::string_view>& protectedNames();
inline constexpr std::size_t grantableCount = 6;
// "/volumes/", "/network/", "/net/", "/automount/".
const std::vector<std::string>& networkRoots();

// Where a walk ended.
struct Resolution {
    // Resolves to this real path, outside every protected place or granted.
    struct Outside {
        std::string path;
        bool operator==(const Outside&) const = default;
    };
    // Reached this protected place (with the rest of the path).
    struct Protected {
        std::string path;
        bool operator==(const Protected&) const = default;
    };
    // A component does not exist or cannot be read: the path up to it with
    // the rest.
    struct Missing {
        std::string path;
        bool operator==(const Missing&) const = default;
    };
    std::variant<Outside, Protected, Missing> value;

    static Resolution outside(std::string p) { return Resolution{Outside{std::move(p)}}; }
    static Resolution protected_(std::string p) { return Resolution{Protected{std::move(p)}}; }
    static Resolution missing(std::string p) { return Resolution{Missing{std::move(p)}}; }
    // The path the resolution carries, whichever way it ended.
    const std::string& path() const {
        return std::visit([](const auto& r) -> const std::string& { return r.path; }, value);
    }
    bool operator==(const Resolution&) const = default;
};

struct Presence {
    struct Outside {
        std::string path;
        bool operator==(const Outside&) const = default;
    };
    struct Protected {
        std::string path;
        bool operator==(const Protected&) const = default;
    };
    // A component is missing, or too many links.
    struct Gone {
        std::string path;
        bool operator==(const Gone&) const = default;
    };
    // The status of a component, or a link's target, cannot be read.
    struct Unread {
        std::string path;
        bool operator==(const Unread&) const = default;
    };
    std::variant<Outside, Protected, Gone, Unread> value;

    static Presence outside(std::string p) { return Presence{Outside{std::move(p)}}; }
    static Presence protected_(std::string p) { return Presence{Protected{std::move(p)}}; }
    static Presence gone(std::string p) { return Presence{Gone{std::move(p)}}; }
    static Presence unread(std::string p) { return Presence{Unread{std::move(p)}}; }
    bool operator==(const Presence&) const = default;
};

// What one status call found at a path.
struct Step {
    // A symbolic link, with its target text (absent when unreadable).
    struct Link {
        std::optional<std::string> target;
        bool operator==(const Link&) const = default;
    };
    struct Missing {
        bool operator==(const Missing&) const = default;
    };
    struct Unreadable {
        bool operator==(const Unreadable&) const = default;
    };
    struct Real {
        bool operator==(const Real&) const = default;
    };
    std::variant<Link, Missing, Unreadable, Real> value;
    bool operator==(const Step&) const = default;
};

// The steps a caller's walks probed, so that it can repeat walks without new
// status calls and later check them all at once. No lock: one walk or one
// `unchanged` at a time per cache. Never evicts.
class WalkCache {
public:
    // Probes every recorded path afresh, in the order first probed (calling
    // `visit` with each first); true when every step is as recorded.
    bool unchanged(const std::function<void(const std::string&)>& visit = {}) const;

    const std::vector<std::string>& order() const { return order_; }
    const std::unordered_map<std::string, Step>& steps() const { return steps_; }

private:
    friend Step probe(const std::string& path, WalkCache* cache);
    std::unordered_map<std::string, Step> steps_;
    std::vector<std::string> order_;
};

// The result of `walk`: the resolution, and for `missing` whether a status
// (or a link's target) could not be read.
struct Walked {
    Resolution resolution;
    bool unread = false;
    bool operator==(const Walked&) const = default;
};

// Lower-cased, "/System/Volumes/Data/" folded onto "/", trailing "/" dropped.
std::string comparisonKey(std::string_view path);
// The "/"-separated pieces, empty ones left out, invalid UTF-8 repaired.
std::vector<std::string> components(std::string_view path);

bool isProtected(std::string_view path, std::string_view home);
// Whether a protected place lies at or below the folder (and is not the
// folder itself, unless it is a network root).
bool holdsProtected(std::string_view path, std::string_view home);
// Whether a grant covers the path; with `route`, also a path on the way to a
// granted folder.
bool isGranted(std::string_view path, std::string_view home, const std::vector<std::string>& granted, bool route);
// Whether the file system holding the path (links followed) or descriptor is
// local and the startup disk.
bool isOnStartupDisk(const std::string& path);
bool isOnStartupDisk(int descriptor);

// One status call (lstat, readlink for a link), answered from and stored in
// the cache when one is given.
Step probe(const std::string& path, WalkCache* cache);

Walked walk(std::string_view path, std::string_view home, const std::vector<std::string>& granted, WalkCache* cache,
            bool literalTail);
Resolution resolve(std::string_view path, std::string_view home, const std::vector<std::string>& granted,
                   WalkCache* cache = nullptr);
Presence presence(std::string_view path, std::string_view home);
std::optional<std::string> resolveOutside(std::string_view path, std::string_view home);

// ---- No-touch open ----------------------------------------------------------

struct OpenedFile {
    int fd = -1;  // read-only; the caller owns and closes it
    std::uint16_t mode = 0;
    std::uint32_t uid = 0;
    std::int64_t size = 0;
    // home, "/" and the names walked (links resolved).
    std::string path;
    // The mode of every folder held open, from home down to the file's folder.
    std::vector<std::uint16_t> folderModes;
    bool operator==(const OpenedFile&) const = default;
};

enum class OpenRefusal {
    absent,   // nothing regular to open: a missing component, or a folder
    refused,  // the path or the walk broke a rule
};

// The components of `path` below the first of `roots` it lies under (empty
// for a root itself), or absent.
std::optional<std::vector<std::string>> relativeComponents(std::string_view path,
                                                           const std::vector<std::string>& roots);

std::expected<OpenedFile, OpenRefusal> openNoTouch(std::string_view path, const std::string& home,
                                                   const std::vector<std::string>& aliases,
                                                   const std::optional<std::string>& boundary,
                                                   const std::vector<std::string>& granted);

}  // namespace tarnu::ProtectedPlaces
