#include "repo/scan/repo_fingerprint.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "core/base/canonical_path.h"
#include "core/base/owned_descriptor.h"
#include "core/repo-state/repo_parts_digest.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/scan/repo_snapshot_support.h"
#include "repo/scan/repo_tool_config_names.h"
#include "repo/scan/repo_unchecked_summary.h"

namespace tarnu {

using namespace snapshot_support;

namespace {

constexpr std::string_view fixedManifests[] = {
    "package.json", "package-lock.json", "npm-shrinkwrap.json", "yarn.lock", "pnpm-lock.yaml",
    "pnpm-workspace.yaml", "bun.lock", "bun.lockb", ".npmrc", ".yarnrc.yml", ".pnpmfile.cjs", ".pnpmfile.mjs",
    "bunfig.toml", ".vscode", ".vscode/tasks.json", ".vscode/settings.json", ".cursor", ".cursor/tasks.json",
    ".devcontainer", ".devcontainer/devcontainer.json", ".devcontainer.json", ".husky", ".githooks",
    ".git/config", ".git/hooks", ".claude/settings.json", ".claude/settings.local.json", ".mcp.json",
    ".cursor/mcp.json", ".vscode/mcp.json", ".gemini/settings.json", ".cursor/hooks.json", ".windsurf",
    ".windsurf/hooks.json", ".devin", ".devin/hooks.json", ".devin/hooks.v1.json", ".codex", ".codex/hooks.json",
    ".codex/config.toml", "setup.py", "pyproject.toml", "requirements.txt", "poetry.lock", "uv.lock",
    "Pipfile.lock", "conftest.py", "Cargo.toml", "Cargo.lock", "go.mod", "go.sum", "build.rs",
    ".cargo/config.toml", "rust-toolchain.toml", "gradle/wrapper/gradle-wrapper.properties", "server", "backend",
    "api", "node_modules", "node_modules/.cache"};

// The dependency file names the dependency readers take.
constexpr std::string_view dependencyFiles[] = {
    "package.json", "package-lock.json", "npm-shrinkwrap.json", "yarn.lock", "pnpm-lock.yaml", "bun.lockb",
    "poetry.lock", "uv.lock", "Pipfile.lock", "requirements.txt", "Cargo.toml", "Cargo.lock", "go.mod", "go.sum"};

// The stamped set, sorted and each name once, made at compile time: the
// fixed manifests, the dependency files and the tool configurations.
struct StampedSet {
    static constexpr std::size_t capacity =
        std::size(fixedManifests) + std::size(dependencyFiles) + TriggerMap::detail::NameTable::maxNames;
    std::array<std::string_view, capacity> names{};
    std::size_t count = 0;
};

constexpr StampedSet makeStampedSet() {
    StampedSet out;
    for (std::string_view p : fixedManifests) out.names[out.count++] = p;
    for (std::string_view p : dependencyFiles) out.names[out.count++] = p;
    const auto& tools = TriggerMap::detail::toolConfigNameTable;
    for (std::size_t i = 0; i < tools.count; ++i) out.names[out.count++] = tools[i];
    std::sort(out.names.begin(), out.names.begin() + static_cast<std::ptrdiff_t>(out.count));
    out.count = static_cast<std::size_t>(
        std::unique(out.names.begin(), out.names.begin() + static_cast<std::ptrdiff_t>(out.count)) - out.names.begin());
    return out;
}

constexpr StampedSet stampedSet = makeStampedSet();

std::span<const std::string_view> stampedNames() { return {stampedSet.names.data(), stampedSet.count}; }

// A descriptor closed when it goes.
bool hasDotDot(std::string_view path) {
    for (std::string_view piece : RepoPathRules::splitPath(path))
        if (piece == "..") return true;
    return false;
}

// The stamped set and the watched paths, sorted ascending, each once; the
// views point into the stamped set and into `watched`.
std::vector<std::string_view> withWatched(const std::vector<std::string>& watched) {
    const std::span<const std::string_view> stamped = stampedNames();
    std::vector<std::string_view> extra(watched.begin(), watched.end());
    if (!std::is_sorted(extra.begin(), extra.end())) std::sort(extra.begin(), extra.end());
    extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
    std::vector<std::string_view> all;
    all.reserve(stamped.size() + extra.size());
    std::set_union(stamped.begin(), stamped.end(), extra.begin(), extra.end(), std::back_inserter(all));
    return all;
}

// The names in the project's root folder, read with one listing, so that
// a stamped path whose first component is not among them is known to be
// missing without a lookup of its own. The listing answers only when a
// lookup could not find a name it lacks: a name that differs from a listed
// one in letter case alone, or any listed name with a byte outside ASCII
// (which a folding file system might match to an ASCII name), leaves the
// answer to the lookup; so does a listing that fails or holds more than
// `largest` entries.
class RootListing {
public:
    static constexpr std::size_t largest = 4096;

    // Lists the folder open at `folder` (a path descriptor).
    explicit RootListing(int folder) {
        const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        bool usable = true;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) usable = false;
                break;
            }
            std::string name(entry->d_name);
            if (name == "." || name == "..") continue;
            if (folded_.size() >= largest) {
                usable = false;
                break;
            }
            for (char& c : name) {
                if (static_cast<unsigned char>(c) >= 0x80) usable = false;
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            if (!usable) break;
            folded_.push_back(std::move(name));
        }
        ::closedir(dir);
        usable_ = usable;
        if (!usable_) folded_.clear();
        std::sort(folded_.begin(), folded_.end());
    }

    // True when the path below the root certainly does not exist: its first
    // component names nothing in the folder, so a lookup of it would end in
    // "no such entry".
    bool provesMissing(std::string_view path) const {
        if (!usable_ || path.empty() || path.starts_with('/') || path.size() >= PATH_MAX - 1) return false;
        if (path.find('\0') != std::string_view::npos) return false;
        const std::string_view first = path.substr(0, path.find('/'));
        if (first.empty() || first == "." || first == ".." || first.size() > NAME_MAX) return false;
        // A file system may answer a lookup of a name its listing hides, as
        // the snapshot folder at the top of a dataset.
        if (first == ".zfs") return false;
        // The paths come sorted, so those below one folder come together:
        // the answer for the first component is kept for the next path.
        if (first == lastFirst_) return lastMissing_;
        char buffer[NAME_MAX];
        for (std::size_t i = 0; i < first.size(); ++i) {
            const char c = first[i];
            buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        const std::string_view folded(buffer, first.size());
        lastFirst_.assign(first);
        lastMissing_ = !std::binary_search(folded_.begin(), folded_.end(), folded, std::less<>());
        return lastMissing_;
    }

private:
    bool usable_ = false;
    // The listed names in lower case, sorted.
    std::vector<std::string> folded_;
    // The first component last asked about (never empty once asked) and
    // whether it names nothing in the folder.
    mutable std::string lastFirst_;
    mutable bool lastMissing_ = false;
};

// A listing of the root pays for itself only over many paths.
constexpr std::size_t listingFrom = 32;

// The real root, resolved once per call on first need.
class LazyRealRoot {
public:
    explicit LazyRealRoot(const std::string& rootPath) : rootPath_(rootPath) {}
    const std::optional<std::string>& get() {
        if (!done_) {
            value_ = CanonicalPath::real(rootPath_);
            done_ = true;
        }
        return value_;
    }

private:
    const std::string& rootPath_;
    bool done_ = false;
    std::optional<std::string> value_;
};

}  // namespace

const std::vector<std::string>& RepoScanner::stampedManifests() {
    static const std::vector<std::string> list(stampedNames().begin(), stampedNames().end());
    return list;
}

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The folders the loop has stamped that hold the path it is at, innermost
// last, each kept open: an entry right inside the innermost is looked up from
// it. Each was opened refusing a link in any component, so a lookup from it
// finds what a lookup of the whole path finds.
class OpenFolders {
public:
    static constexpr std::size_t deepest = 32;

    // True when `path` lies below `folder`.
    static bool holds(std::string_view folder, std::string_view path) {
        return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
    }

    // Closes the folders that do not hold `path`; the innermost that is its
    // parent, or -1.
    int parentOf(std::string_view path, std::string_view& name) {
        while (!held_.empty() && !holds(held_.back().path, path)) held_.pop_back();
        if (held_.empty()) return -1;
        name = path.substr(held_.back().path.size() + 1);
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return -1;
        return held_.back().fd.get();
    }
    // Keeps the folder at `path` open (taking `fd`) while the paths below it
    // come; only inside the innermost one held (or with none held).
    void push(std::string_view path, int fd) {
        if (held_.size() == deepest || (!held_.empty() && !holds(held_.back().path, path))) {
            ::close(fd);
            return;
        }
        held_.push_back(Held{path, OwnedDescriptor{fd}});
    }

private:
    struct Held {
        std::string_view path;
        OwnedDescriptor fd;
    };
    std::vector<Held> held_;
};

// One stamp line per path under `root`, in the order of `paths`, handed to
// `emit` with its path; a path that came before is passed over.
template <typename Emit>
void stampLines(const std::vector<std::string_view>& paths, const FileURL& root, std::optional<bool> weakTimes,
                bool pathsUnique, Emit&& emit) {
    const std::string rootPath = root.standardized().path();
    // The paths are looked up from the root folder, opened once, rather than
    // from the top of the file system each time: the same entries (links in
    // them are not followed at the last step, as lstat does), at a fraction
    // of the lookups. The root itself, and any path when the root cannot be
    // opened, take the whole path. Its volume tells whether change times
    // are trusted.
    const OwnedDescriptor rootFolder{::open(rootPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    const bool weak = weakTimes             ? *weakTimes
                      : rootFolder.get() >= 0 ? RepoPathRules::hasWeakTimes(rootFolder.get())
                                            : RepoPathRules::hasWeakTimes(rootPath);
    LazyRealRoot realRoot(rootPath);
    bool gitLooked = false;
    std::optional<RepoScanner::ExternalGitLink> gitLink;

    std::string name;  // the path looked up, as a C string
    const auto statusBelow = [&](std::string_view p) {
        const std::size_t skip = p.find_first_not_of('/');
        if (rootFolder.get() < 0 || skip == std::string_view::npos) return linkStatus(joinPath(rootPath, p));
        name.assign(p.substr(skip));
        Status s;
        if (::fstatat(rootFolder.get(), name.c_str(), &s.st, AT_SYMLINK_NOFOLLOW) != 0) s.error = errno == 0 ? EIO : errno;
        return s;
    };
    // Folders are stamped as opened from the real root refusing a link in
    // any component of the whole path: the real root's own path is checked
    // once, when it is opened, and each folder's path below it at its open.
    bool realFolderTried = false;
    OwnedDescriptor realFolder;
    // `parent`: the held folder `p` lies right inside, or -1; it was opened
    // refusing a link in any component, so opening the last name below it
    // refusing links finds what opening the whole path finds.
    const auto openFolder = [&](std::string_view p, int parent, std::string_view inParent) -> int {
        if (parent >= 0 && !p.starts_with('/')) {
            name.assign(inParent);
            const int fd = RepoPathRules::openBelowRefusingLinks(parent, name.c_str(), folderFlags);
            return fd >= 0 ? fd : -1;
        }
        const auto& real = realRoot.get();
        if (!real) return -1;
        if (p.empty() || p.starts_with('/')) {
            const int fd = RepoPathRules::openRefusingLinks(joinPath(*real, p), folderFlags);
            return fd >= 0 ? fd : -1;
        }
        if (!realFolderTried) {
            realFolderTried = true;
            const int fd = RepoPathRules::openRefusingLinks(*real, O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) realFolder.reset(fd);
        }
        if (realFolder.get() < 0) return -1;
        name.assign(p);
        const int fd = RepoPathRules::openBelowRefusingLinks(realFolder.get(), name.c_str(), folderFlags);
        return fd >= 0 ? fd : -1;
    };
    OpenFolders open;
    // Change times that are not trusted come from file systems whose names
    // may fold in ways a listing does not show; there every path is looked up.
    std::optional<RootListing> listing;
    if (!weak && rootFolder.get() >= 0 && paths.size() >= listingFrom) listing.emplace(rootFolder.get());

    std::string line;
    const auto unreadable = [&line](std::string_view p) {
        line.assign(p).append("|unreadable-").append(freshUuidText()).append("\n");
    };
    // Paths in strictly ascending order, as a scan's watched list comes,
    // are each there once without a set to tell.
    const bool unique = pathsUnique || std::adjacent_find(paths.begin(), paths.end(), std::greater_equal<>()) == paths.end();
    std::set<std::string_view> seen;
    for (std::size_t at = 0; at < paths.size(); ++at) {
        const std::string_view p = paths[at];
        if (!unique && !seen.insert(p).second) continue;
        line.clear();
        if (p.starts_with(".git/")) {
            if (!gitLooked) {
                gitLink = RepoScanner::externalGitLink(root, weak);
                gitLooked = true;
            }
            if (gitLink) {
                line.assign(p).append("|refused-link|").append(gitLink->realPath).append("|");
                RepoPathRules::appendStampLine(line, ".git", &gitLink->status);
                emit(p, line);
                continue;
            }
        }
        if (listing && listing->provesMissing(p)) {
            RepoPathRules::appendStampLine(line, p, nullptr);
            emit(p, line);
            continue;
        }
        std::string_view inFolder;
        const int parent = open.parentOf(p, inFolder);
        // A path that the next one lies below is most likely a folder: it is
        // opened (refusing links) and stamped as opened at once. Only when
        // that fails is it looked up, as every other path is.
        const bool pathsBelow = at + 1 < paths.size() && OpenFolders::holds(p, paths[at + 1]);
        if (pathsBelow && RepoPathRules::isContained(p)) {
            const int fd = openFolder(p, parent, inFolder);
            struct ::stat folder {};
            if (fd >= 0 && ::fstat(fd, &folder) == 0 && S_ISDIR(folder.st_mode)) {
                open.push(p, fd);
                RepoPathRules::appendStampLine(line, p, &folder);
                emit(p, line);
                continue;
            }
            if (fd >= 0) ::close(fd);
        }
        Status status;
        if (parent >= 0) {
            name.assign(inFolder);
            if (::fstatat(parent, name.c_str(), &status.st, AT_SYMLINK_NOFOLLOW) != 0)
                status.error = errno == 0 ? EIO : errno;
        } else {
            status = statusBelow(p);
        }
        if (!status.ok()) {
            if (status.missing()) {
                RepoPathRules::appendStampLine(line, p, nullptr);
            } else {
                unreadable(p);
            }
            emit(p, line);
            continue;
        }
        if (S_ISDIR(status.st.st_mode) && parent >= 0 && !pathsBelow && !p.starts_with('/') &&
            RepoPathRules::isContained(p)) {
            // A folder right inside a held one with no path below it to come,
            // the most common watched path, is stamped from its lookup: that
            // refused a link at the last name, below a folder opened refusing
            // links, so it names what an open refusing links would. Only
            // whether the open would be let is asked, in place of opening.
            name.assign(inFolder);
            if (::faccessat(parent, name.c_str(), R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
                unreadable(p);
                emit(p, line);
                continue;
            }
        } else if (S_ISDIR(status.st.st_mode)) {
            const int fd = RepoPathRules::isContained(p) ? openFolder(p, parent, inFolder) : -1;
            struct ::stat folder {};
            if (fd < 0 || ::fstat(fd, &folder) != 0 || !S_ISDIR(folder.st_mode)) {
                if (fd >= 0) ::close(fd);
                unreadable(p);
                emit(p, line);
                continue;
            }
            status.st = folder;
            open.push(p, fd);
        }
        std::optional<std::string> digest;
        if (weak && S_ISREG(status.st.st_mode)) {
            const auto& real = realRoot.get();
            if (!p.starts_with('/') && !hasDotDot(p) && real) digest = RepoPathRules::contentDigest(joinPath(*real, p));
            if (!digest) digest = "unhashed-" + freshUuidText();
        }
        RepoPathRules::appendStampLine(line, p, &status.st, digest ? &*digest : nullptr);
        emit(p, line);
    }
}

}  // namespace

RepoScanner::StampMap RepoScanner::stamps(const std::vector<std::string>& paths, const FileURL& root,
                                          std::optional<bool> weakTimes) {
    StampMap out;
    const std::vector<std::string_view> views(paths.begin(), paths.end());
    stampLines(views, root, weakTimes, false,
               [&out](std::string_view path, const std::string& line) { out.emplace(std::string(path), line); });
    return out;
}

std::string RepoScanner::fingerprintText(const StampMap& stamps) {
    PartsDigest digest;
    for (const auto& [path, line] : stamps) digest.feedRaw(line);
    return digest.hex().substr(0, 32);
}

std::string RepoScanner::fingerprint(const FileURL& root, const std::vector<std::string>& watched) {
    // The paths come sorted and each once, the order of the stamp map, so
    // the lines go to the digest as they are made, gathered into pieces of a
    // few pages: a buffer of every line would be fresh memory, faulted in
    // page by page, at every check.
    constexpr std::size_t piece = 8192;
    PartsDigest digest;
    std::string lines;
    lines.reserve(piece + 512);
    const std::vector<std::string_view> paths = withWatched(watched);
    stampLines(paths, root, std::nullopt, true, [&lines, &digest](std::string_view, const std::string& line) {
        lines += line;
        if (lines.size() >= piece) {
            digest.feedRaw(lines);
            lines.clear();
        }
    });
    digest.feedRaw(lines);
    return digest.hex().substr(0, 32);
}

void RepoScanner::RestampShelf::clear() {
    const std::lock_guard hold(lock_);
    root_.clear();
    stamps_.reset();
}

void RepoScanner::RestampShelf::keep(const FileURL& root, std::shared_ptr<const StampMap> stamps) {
    const std::lock_guard hold(lock_);
    root_ = root.standardized().path();
    stamps_ = std::move(stamps);
}

std::shared_ptr<const RepoScanner::StampMap> RepoScanner::RestampShelf::taken(const FileURL& root) const {
    const std::lock_guard hold(lock_);
    if (!stamps_ || root_ != root.standardized().path()) return nullptr;
    return stamps_;
}

const ScopedLocal<std::shared_ptr<RepoScanner::RestampShelf>>& RepoScanner::restampShelf() {
    static const ScopedLocal<std::shared_ptr<RestampShelf>> local;
    return local;
}

std::function<std::optional<std::string>(const std::vector<std::string>&)> RepoScanner::observe(
    const FileURL& root, const std::vector<std::string>& watched) {
    const std::vector<std::string_view> all = withWatched(watched);
    // The stamps a scan's stability check has just taken stand for these
    // paths; only the rest are stamped now.
    std::shared_ptr<const StampMap> kept;
    if (const auto shelf = restampShelf().get(); shelf && *shelf) kept = (*shelf)->taken(root);
    std::vector<std::string> missing;
    for (const std::string_view p : all)
        if (!kept || !kept->contains(std::string(p))) missing.emplace_back(p);
    auto fresh = std::make_shared<const StampMap>(stamps(missing, root, std::nullopt));
    return [kept, fresh](const std::vector<std::string>& paths) -> std::optional<std::string> {
        // The paths come ascending, the order of both maps and of the lines
        // in a fingerprint: one forward step through each map finds them,
        // and the lines go to the digest as they are found.
        PartsDigest digest;
        auto inFresh = fresh->begin();
        StampMap::const_iterator inKept;
        if (kept) inKept = kept->begin();
        const auto lineOf = [](StampMap::const_iterator& at, const StampMap& map,
                               std::string_view path) -> const std::string* {
            while (at != map.end() && std::string_view(at->first) < path) ++at;
            return at != map.end() && at->first == path ? &at->second : nullptr;
        };
        for (const std::string_view p : withWatched(paths)) {
            const std::string* line = lineOf(inFresh, *fresh, p);
            if (!line && kept) line = lineOf(inKept, *kept, p);
            if (!line) return std::nullopt;
            digest.feedRaw(*line);
        }
        return digest.hex().substr(0, 32);
    };
}

std::optional<std::string> RepoScanner::stampedLinkLeavingProject(const FileURL& root) {
    const std::string rootPath = root.standardized().path();
    LazyRealRoot realRoot(rootPath);
    for (const std::string& p : stampedManifests()) {
        const Status status = linkStatus(joinPath(rootPath, p));
        if (!status.ok() || !S_ISLNK(status.st.st_mode)) continue;
        const auto& real = realRoot.get();
        const auto target = CanonicalPath::real(joinPath(rootPath, p));
        if (!real || !target) return p;
        const std::string below = real->ends_with('/') ? *real : *real + "/";
        if (*target != *real && !target->starts_with(below)) return p;
    }
    return std::nullopt;
}

std::optional<std::string> RepoScanner::trustedFingerprint(const FileURL& root,
                                                           const std::vector<std::string>& watched) {
    const std::string rootPath = root.standardized().path();
    if (RepoPathRules::hasWeakTimes(rootPath)) return std::nullopt;
    LazyRealRoot realRoot(rootPath);
    StampMap out;
    for (const std::string_view view : withWatched(watched)) {
        const std::string p(view);
        if (!RepoPathRules::isContained(p)) return std::nullopt;
        Status status = linkStatus(joinPath(rootPath, p));
        if (!status.ok()) {
            if (!status.missing()) return std::nullopt;
            out[p] = RepoPathRules::stampLine(p, std::nullopt, std::nullopt);
            continue;
        }
        // No file on Linux is a dataless placeholder.
        if (S_ISLNK(status.st.st_mode)) return std::nullopt;
        if ((status.st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) == 0) return std::nullopt;
        if (S_ISDIR(status.st.st_mode)) {
            const auto& real = realRoot.get();
            if (!real) return std::nullopt;
            const auto folder = RepoPathRules::folderStat(joinPath(*real, p));
            if (!folder) return std::nullopt;
            status.st = *folder;
        }
        out[p] = RepoPathRules::stampLine(p, status.st, std::nullopt);
    }
    return fingerprintText(out);
}

}  // namespace tarnu
