#pragma once
// Telling noise from changes that matter among folder events: package
// installs, builds, virtual environments and caches rewrite thousands of
// files that never change what a project runs. The names of dependency and
// build folders, the first ignored folder on an event's path below a project
// root, and the set of files whose metadata makes a project's fingerprint.
//
// Paths are absolute path texts. Folder names compare exactly (letter case
// kept); stamped paths compare lower-cased.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarnu {

class RepoVerdictCache;

namespace RepoEventFilter {

// The 14 dependency and build folder names.
const std::unordered_set<std::string_view>& noisyFolders();
// The noisy names the project walk never enters, "node_modules" left out:
// changes inside it pass unless a deeper ignored folder catches them.
const std::unordered_set<std::string_view>& ignoredFolders();

// The files whose change can alter a project's verdict.
struct Stamped {
    // Lower-cased project-relative paths.
    std::unordered_set<std::string> paths;
    // Every proper ancestor folder of those files, project-relative, in the
    // letter case written, without repeats, ascending.
    std::vector<std::string> folders;
    bool operator==(const Stamped&) const = default;
};

// The project-relative path of the first ignored folder on the event's path
// below the root (exact, case-sensitive), or absent (also for the root itself
// and for a path elsewhere).
std::optional<std::string> ignoredFolder(std::string_view event, std::string_view root);

// The stamped set of a project from its latest verdict's watched paths and
// the scanner's stamped manifests.
Stamped stamped(const std::vector<std::string>& watched);

// The decision for one project root, worked out once per root: its stamped
// set (absent: no cached verdict) and whether a stamped folder is a link.
struct RootFilter {
    std::string root;
    std::optional<Stamped> stamped;
    // No stamped set, or a stamped ancestor folder is a symbolic link.
    bool linked = true;

    static RootFilter make(std::string root, std::optional<Stamped> stamped);
    // Whether a group of events of this root passes: always without a
    // stamped set or when linked; else when an event lies outside every
    // ignored folder, or in an ignored folder holding a stamped file.
    bool passes(const std::vector<std::string>& events) const;

    // The stamped folders lower-cased: a folder holds a stamped file when it
    // is one of them (or is that file itself).
    std::unordered_set<std::string> stampedFolders;
};

// How the filter reaches the guard's memo of stamped sets: `lookup` answers a
// remembered value (itself optional) when the stamp still matches, and
// `remember` stores one. Keys are the project root URLs.
struct MemoAccess {
    std::function<std::optional<std::optional<Stamped>>(const std::string& root, const std::string& stamp)> lookup;
    std::function<void(const std::string& root, const std::string& stamp, const std::optional<Stamped>& stamped)>
        remember;
};

// The stamped set of a root now: none when the root has no real path; the
// memo's value while the stamp of the root's verdict-cache entry file is
// unchanged; else built from the cached verdict's watched paths (none when
// the cache holds no entry) and remembered with the new stamp.
std::optional<Stamped> currentStamped(const std::string& root, const RepoVerdictCache& cache,
                                      const MemoAccess& memo);

// One computation over a batch of folder events: each root's stamped set is
// looked up and its links tested once, however many groups arrive below it.
class Decisions {
public:
    using Lookup = std::function<std::optional<Stamped>(const std::string& root)>;
    explicit Decisions(Lookup lookup) : lookup_(std::move(lookup)) {}

    // Whether a group of events under `root` passes.
    bool passes(const std::string& root, const std::vector<std::string>& events);

private:
    Lookup lookup_;
    std::unordered_map<std::string, RootFilter> roots_;
};

}  // namespace RepoEventFilter
}  // namespace tarnu
