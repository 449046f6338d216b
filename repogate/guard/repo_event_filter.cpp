/*
 * Decides whether a batch of folder events under a project root is worth acting on. Events inside
 * ignored folders are dropped, unless the cached verdict watched something there. currentStamped
 * reads the watched paths from the verdict cache, stamped() turns them into lookup sets,
 * RootFilter tests events against them, and Decisions keeps one filter per root. Doubt lets events
 * pass: with no stamped paths, or with a link among the stamped folders, nothing is filtered.
 */
#include "repogate/guard/repo_event_filter.h"

#include <sys/stat.h>

#include <set>

#include "core/base/canonical_path.h"
#include "core/foundation/file_url.h"
#include "core/base/identity.h"
#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_path_rules.h"
#include "repogate/guard/repo_guard_paths.h"
#include "repogate/verdicts/repo_verdict_cache.h"

namespace tarnu::RepoEventFilter {
namespace {

// lstat looks at the entry itself and doesn't follow it; a path that can't be read counts as no
// link.
bool isLink(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace

const std::unordered_set<std::string_view>& noisyFolders() {
    static const std::unordered_set<std::string_view> names{
        "node_modules", ".venv",  "venv",        "vendor",      "dist",    "build",  ".build",
        ".next",        "target", "Pods",        "DerivedData", "__pycache__", ".gradle", ".cache"};
    return names;
}

// Noisy names that the scanner's walk skips as well, built once. `node_modules` is left out, so
// that name alone doesn't make an event ignorable.
const std::unordered_set<std::string_view>& ignoredFolders() {
    static const std::unordered_set<std::string_view> names = [] {
        std::unordered_set<std::string_view> out;
        for (auto name : noisyFolders())
            if (RepoScanner::walkSkippedFolders().contains(name) && name != "node_modules") out.insert(name);
        return out;
    }();
    return names;
}

// Gives the outermost ignored folder on the event's path, relative to the root. If `dist` is in
// the set, root /a/app and event /a/app/web/dist/x.js give "web/dist". The event may also be the
// folder itself.
std::optional<std::string> ignoredFolder(std::string_view event, std::string_view root) {
    const std::string eventPath = RepoGuardPaths::standardized(event);
    const std::string rootPath = RepoGuardPaths::standardized(root);
    // The event lies strictly below the root: the root's pieces, then more.
    const std::size_t below = rootPath == "/" ? 1 : rootPath.size() + 1;
    // The slash test keeps siblings out: /a/app2/x starts with /a/app, but the next character is
    // "2".
    if (rootPath != "/" && (eventPath.size() <= rootPath.size() || !eventPath.starts_with(rootPath) ||
                            eventPath[rootPath.size()] != '/'))
        return std::nullopt;
    if (eventPath.size() <= below) return std::nullopt;
    const auto& ignored = ignoredFolders();
    std::size_t start = below;
    while (start < eventPath.size()) {
        auto end = eventPath.find('/', start);
        if (end == std::string::npos) end = eventPath.size();
        if (ignored.contains(std::string_view(eventPath).substr(start, end - start)))
            return eventPath.substr(below, end - below);
        start = end + 1;
    }
    return std::nullopt;
}

// "Web/app/p.json" gives the path "web/app/p.json" and the folders "Web" and "Web/app". Paths are
// lowercased for matching; folders keep their case because RootFilter looks them up on disk. The
// stamped manifests are added even when `watched` is empty.
Stamped stamped(const std::vector<std::string>& watched) {
    Stamped out;
    std::set<std::string> folders;
    const auto add = [&](const std::string& entry) {
        out.paths.insert(lowercased(entry));
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        while (start < entry.size()) {
            auto end = entry.find('/', start);
            if (end == std::string::npos) end = entry.size();
            if (end > start) parts.push_back(std::string_view(entry).substr(start, end - start));
            start = end + 1;
        }
        std::string prefix;
        // Leaves out the last piece, which is the entry itself. Written as `k + 1 <`, it also
        // holds for an entry with no pieces, where size() - 1 would wrap around.
        for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
            if (k > 0) prefix += '/';
            prefix += parts[k];
            folders.insert(prefix);
        }
    };
    for (const auto& entry : watched) add(entry);
    for (const auto& entry : RepoScanner::stampedManifests()) add(entry);
    out.folders.assign(folders.begin(), folders.end());
    return out;
}

RootFilter RootFilter::make(std::string root, std::optional<Stamped> stamped) {
    RootFilter out;
    out.root = std::move(root);
    out.stamped = std::move(stamped);
    out.linked = !out.stamped.has_value();
    if (!out.stamped) return out;
    const std::string base = lexicalForm(out.root);
    // The list holds the parents at each level, so a link anywhere above a stamped path is found.
    // Events reached through a link may be spelled differently, so matching by name can't be
    // relied on then.
    for (const auto& folder : out.stamped->folders) {
        if (isLink(base == "/" ? "/" + folder : base + "/" + folder)) {
            out.linked = true;
            break;
        }
    }
    for (const auto& folder : out.stamped->folders) out.stampedFolders.insert(lowercased(folder));
    return out;
}

// One event that matters lets the whole batch pass. An empty batch doesn't pass, unless the filter
// is open anyway.
bool RootFilter::passes(const std::vector<std::string>& events) const {
    if (!stamped || linked) return true;
    for (const auto& event : events) {
        const auto folder = ignoredFolder(event, root);
        if (!folder) return true;
        const std::string lower = lowercased(*folder);
        // An ignored folder still counts if it is stamped itself or holds a stamped path: with
        // "dist/p.json" stamped, an event at dist/x passes.
        if (stampedFolders.contains(lower) || stamped->paths.contains(lower)) return true;
    }
    return false;
}

// The stamp is taken before the entry is read. If the cache file changes in between, the newer
// value is kept under the old stamp, and the next call misses and reads again.
std::optional<Stamped> currentStamped(const std::string& root, const RepoVerdictCache& cache,
                                      const MemoAccess& memo) {
    const auto real = CanonicalPath::real(root);
    if (!real) return std::nullopt;
    const auto url = FileURL::fromPath(*real, true);
    if (!url) return std::nullopt;
    const auto stamp = cache.cacheFileStamp(*url);
    if (!stamp) return std::nullopt;
    // The memo's answer may itself be empty, meaning that this stamp is known to yield no entry.
    if (memo.lookup)
        if (auto kept = memo.lookup(root, *stamp)) return *kept;
    std::optional<Stamped> value;
    if (const auto entry = cache.peek(*url)) value = stamped(entry->verdict.watched);
    // Empty results are remembered too, so the same cache file isn't read again for nothing.
    if (memo.remember) memo.remember(root, *stamp, value);
    return value;
}

// The filter is made on the first question about a root and then reused, so a verdict stored later
// isn't seen by this object. Without a lookup the filter is open.
bool Decisions::passes(const std::string& root, const std::vector<std::string>& events) {
    auto it = roots_.find(root);
    if (it == roots_.end())
        it = roots_.emplace(root, RootFilter::make(root, lookup_ ? lookup_(root) : std::nullopt)).first;
    return it->second.passes(events);
}

}  // namespace tarnu::RepoEventFilter
