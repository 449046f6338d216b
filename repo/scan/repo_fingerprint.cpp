#include "repo/scan/repo_fingerprint.h"

#include <fcntl.h>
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

std::vector<std::string> withWatched(const std::vector<std::string>& watched) {
    const auto& stamped = RepoScanner::stampedManifests();
    if (watched.empty()) return stamped;
    std::set<std::string> all(stamped.begin(), stamped.end());
    all.insert(watched.begin(), watched.end());
    return {all.begin(), all.end()};
}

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
        std::set<std::string> all;
        for (std::string_view p : fixedManifests) all.emplace(p);
        for (std::string_view p : dependencyFiles) all.emplace(p);
        for (const std::string& p : TriggerMap::toolConfigNames()) all.insert(p);
        return std::vector<std::string>(all.begin(), all.end());
    }();
    return list;
}

RepoScanner::StampMap RepoScanner::stamps(const std::vector<std::string>& paths, const FileURL& root,
                                          std::optional<bool> weakTimes) {
    const std::string rootPath = root.standardized().path();
    const bool weak = weakTimes ? *weakTimes : RepoPathRules::hasWeakTimes(rootPath);
    LazyRealRoot realRoot(rootPath);
    bool gitLooked = false;
    std::optional<ExternalGitLink> gitLink;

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

    StampMap out;
    for (const std::string& p : paths) {
        if (out.contains(p)) continue;
        if (p.starts_with(".git/")) {
            if (!gitLooked) {
                gitLink = externalGitLink(root, weak);
                gitLooked = true;
            }
            if (gitLink) {
                out[p] = p + "|refused-link|" + gitLink->realPath + "|" +
                         RepoPathRules::stampLine(".git", gitLink->status, std::nullopt);
                continue;
            }
        }
        const auto unreadable = [&p] { return p + "|unreadable-" + freshUuidText() + "\n"; };
        Status status = statusBelow(p);
        if (!status.ok()) {
            out[p] = status.missing() ? RepoPathRules::stampLine(p, std::nullopt, std::nullopt) : unreadable();
            continue;
        }
        if (S_ISDIR(status.st.st_mode)) {
            const auto& real = realRoot.get();
            const auto folder =
                RepoPathRules::isContained(p) && real ? RepoPathRules::folderStat(joinPath(*real, p)) : std::nullopt;
            if (!folder) {
                out[p] = unreadable();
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
        out[p] = RepoPathRules::stampLine(p, status.st, digest);
    }
    return out;
}

std::string RepoScanner::fingerprintText(const StampMap& stamps) {
    PartsDigest digest;
    for (const auto& [path, line] : stamps) digest.feedRaw(line);
    return digest.hex().substr(0, 32);
}

std::string RepoScanner::fingerprint(const FileURL& root, const std::vector<std::string>& watched) {
    return fingerprintText(stamps(withWatched(watched), root, std::nullopt));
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
