#include "repo/scan/repo_fingerprint.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string_view>

#include "core/foundation/canonical_path.h"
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

// A descriptor closed when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bool hasDotDot(std::string_view path) {
    for (std::string_view piece : RepoPathRules::splitPath(path))
        if (piece == "..") return true;
    return false;
}

// The stamped set and the watched paths, sorted ascending, each once.
std::vector<std::string> withWatched(const std::vector<std::string>& watched) {
    const auto& stamped = RepoScanner::stampedManifests();
    if (watched.empty()) return stamped;
    std::vector<std::string> extra(watched);
    if (!std::is_sorted(extra.begin(), extra.end())) std::sort(extra.begin(), extra.end());
    extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
    std::vector<std::string> all;
    all.reserve(stamped.size() + extra.size());
    std::set_union(stamped.begin(), stamped.end(), std::make_move_iterator(extra.begin()),
                   std::make_move_iterator(extra.end()), std::back_inserter(all));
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
        char buffer[NAME_MAX];
        for (std::size_t i = 0; i < first.size(); ++i) {
            const char c = first[i];
            buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        const std::string_view folded(buffer, first.size());
        return !std::binary_search(folded_.begin(), folded_.end(), folded, std::less<>());
    }

private:
    bool usable_ = false;
    // The listed names in lower case, sorted.
    std::vector<std::string> folded_;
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
    static const std::vector<std::string> list = [] {
        const auto& tools = TriggerMap::toolConfigNames();
        std::vector<std::string> all;
        all.reserve(std::size(fixedManifests) + std::size(dependencyFiles) + tools.size());
        for (std::string_view p : fixedManifests) all.emplace_back(p);
        for (std::string_view p : dependencyFiles) all.emplace_back(p);
        all.insert(all.end(), tools.begin(), tools.end());
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    }();
    return list;
}

namespace {

// One stamp line per path under `root`, in the order of `paths`, handed to
// `emit` with its path; a path that came before is passed over.
template <typename Emit>
void stampLines(const std::vector<std::string>& paths, const FileURL& root, std::optional<bool> weakTimes,
                bool pathsUnique, Emit&& emit) {
    const std::string rootPath = root.standardized().path();
    const bool weak = weakTimes ? *weakTimes : RepoPathRules::hasWeakTimes(rootPath);
    LazyRealRoot realRoot(rootPath);
    bool gitLooked = false;
    std::optional<RepoScanner::ExternalGitLink> gitLink;

    // The paths are looked up from the root folder, opened once, rather than
    // from the top of the file system each time: the same entries (links in
    // them are not followed at the last step, as lstat does), at a fraction
    // of the lookups. The root itself, and any path when the root cannot be
    // opened, take the whole path.
    Descriptor rootFolder{::open(rootPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    const auto statusBelow = [&](const std::string& p) {
        const std::size_t skip = p.find_first_not_of('/');
        if (rootFolder.fd < 0 || skip == std::string::npos) return linkStatus(joinPath(rootPath, p));
        Status s;
        if (::fstatat(rootFolder.fd, p.c_str() + skip, &s.st, AT_SYMLINK_NOFOLLOW) != 0) s.error = errno == 0 ? EIO : errno;
        return s;
    };
    // Change times that are not trusted come from file systems whose names
    // may fold in ways a listing does not show; there every path is looked up.
    std::optional<RootListing> listing;
    if (!weak && rootFolder.fd >= 0 && paths.size() >= listingFrom) listing.emplace(rootFolder.fd);

    std::set<std::string_view> seen;
    for (const std::string& p : paths) {
        if (!pathsUnique && !seen.insert(p).second) continue;
        if (p.starts_with(".git/")) {
            if (!gitLooked) {
                gitLink = RepoScanner::externalGitLink(root, weak);
                gitLooked = true;
            }
            if (gitLink) {
                emit(p, p + "|refused-link|" + gitLink->realPath + "|" +
                            RepoPathRules::stampLine(".git", gitLink->status, std::nullopt));
                continue;
            }
        }
        if (listing && listing->provesMissing(p)) {
            emit(p, RepoPathRules::stampLine(p, std::nullopt, std::nullopt));
            continue;
        }
        const auto unreadable = [&p] { return p + "|unreadable-" + freshUuidText() + "\n"; };
        Status status = statusBelow(p);
        if (!status.ok()) {
            emit(p, status.missing() ? RepoPathRules::stampLine(p, std::nullopt, std::nullopt) : unreadable());
            continue;
        }
        if (S_ISDIR(status.st.st_mode)) {
            const auto& real = realRoot.get();
            const auto folder =
                RepoPathRules::isContained(p) && real ? RepoPathRules::folderStat(joinPath(*real, p)) : std::nullopt;
            if (!folder) {
                emit(p, unreadable());
                continue;
            }
            status.st = *folder;
        }
        std::optional<std::string> digest;
        if (weak && S_ISREG(status.st.st_mode)) {
            const auto& real = realRoot.get();
            if (!p.starts_with('/') && !hasDotDot(p) && real) digest = RepoPathRules::contentDigest(joinPath(*real, p));
            if (!digest) digest = "unhashed-" + freshUuidText();
        }
        emit(p, RepoPathRules::stampLine(p, status.st, digest));
    }
}

}  // namespace

RepoScanner::StampMap RepoScanner::stamps(const std::vector<std::string>& paths, const FileURL& root,
                                          std::optional<bool> weakTimes) {
    StampMap out;
    stampLines(paths, root, weakTimes, false,
               [&out](const std::string& path, std::string line) { out.emplace(path, std::move(line)); });
    return out;
}

std::string RepoScanner::fingerprintText(const StampMap& stamps) {
    PartsDigest digest;
    for (const auto& [path, line] : stamps) digest.feedRaw(line);
    return digest.hex().substr(0, 32);
}

std::string RepoScanner::fingerprint(const FileURL& root, const std::vector<std::string>& watched) {
    // The paths come sorted and each once, the order of the stamp map, so
    // the lines go to the digest as they are made, in one piece.
    std::string lines;
    const std::vector<std::string> paths = withWatched(watched);
    lines.reserve(paths.size() * 64);
    stampLines(paths, root, std::nullopt, true,
               [&lines](const std::string&, const std::string& line) { lines += line; });
    PartsDigest digest;
    digest.feedRaw(lines);
    return digest.hex().substr(0, 32);
}

std::function<std::optional<std::string>(const std::vector<std::string>&)> RepoScanner::observe(
    const FileURL& root, const std::vector<std::string>& watched) {
    auto captured = std::make_shared<const StampMap>(stamps(withWatched(watched), root, std::nullopt));
    return [captured](const std::vector<std::string>& paths) -> std::optional<std::string> {
        StampMap chosen;
        for (const std::string& p : withWatched(paths)) {
            const auto found = captured->find(p);
            if (found == captured->end()) return std::nullopt;
            chosen.insert(*found);
        }
        return fingerprintText(chosen);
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
    for (const std::string& p : withWatched(watched)) {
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
