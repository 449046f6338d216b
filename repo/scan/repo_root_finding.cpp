/*
 * Finds a path's project folder by walking upwards and measuring each folder for a usable ".git"
 * and for marker names. The folder chosen this way is then handed to a second walk above it, which
 * can replace it with an enclosing workspace root. An optional probe supplies cached answers to
 * both walks. Strict mode is read once per lookup and passed down, so all checks of one lookup
 * treat links by the same rule. Failures to read turn into plain answers, not errors.
 */
#include "repo/scan/repo_root_finding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "repo/scan/repo_outside_reads.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot_support.h"
#include "repo/scan/repo_workspace_patterns.h"
#include "rules/project-files/jsonc.h"

namespace tarnu {

using namespace snapshot_support;

namespace {

// The build manifests, the editor and container folders, and what coding
// agents read by themselves: their configuration folders, the tool-server
// file and the instruction files.
constexpr std::array<std::string_view, 28> markers = {
    ".git",   "package.json",  "pyproject.toml", "setup.py", "requirements.txt",
    "Cargo.toml", "go.mod",    "build.gradle",   "build.gradle.kts", "pom.xml",
    "Gemfile", "composer.json", "Package.swift", ".vscode", ".devcontainer",
    ".claude", ".mcp.json", ".cursor", ".gemini", ".windsurf", ".devin", ".codex",
    "CLAUDE.md", "AGENTS.md", "GEMINI.md", ".cursorrules", ".windsurfrules", ".github/copilot-instructions.md"};

// The most bytes read of a file that may declare workspaces, and the most
// patterns weighed; a declaration beyond either counts as covering.
constexpr std::int64_t declarationBytes = 2 * 1024 * 1024;
constexpr std::size_t declarationPatterns = 4096;

// The two answers act differently on the walk: `git` ends it at once, while `marked` merely
// extends the current run of folders.
struct Marks {
    bool git = false;
    bool marked = false;
};

// In strict mode a link counts without being followed (a broken one too);
// otherwise links are followed and a broken one does not count.
bool present(const std::string& path, bool strict) {
    struct ::stat st {};
    return strict ? ::lstat(path.c_str(), &st) == 0 : ::stat(path.c_str(), &st) == 0;
}

Marks plainMarks(const std::string& folder, bool strict) {
    Marks m;
    // Asked separately from the markers although ".git" is among them: an empty ".git" folder does
    // not stop the walk as a repository, yet its presence still marks the folder.
    m.git = RepoScanner::gitStopsAt(folder, strict);
    for (std::string_view name : markers) {
        if (present(joinPath(folder, name), strict)) {
            m.marked = true;
            break;
        }
    }
    return m;
}

// Tries the cheapest proof first: an answer stamped with this batch is used without touching the
// disk, an older one is used if inode and change time still match, and otherwise the folder is
// measured again.
Marks probedMarks(const std::string& folder, bool strict, RootProbe& probe) {
    if (const auto cached = probe.answers.find(folder);
        cached != probe.answers.end() && cached->second.batch == probe.batch)
        return {cached->second.git, cached->second.marked};
    struct ::stat st {};
    // Without a stat result there is no inode or change time to check later, so this measurement
    // is not stored.
    if (::stat(folder.c_str(), &st) != 0) return plainMarks(folder, strict);
    const auto device = static_cast<std::uint64_t>(st.st_dev);
    auto weak = probe.weakDevices.find(device);
    // Asked once per device and batch, since `nextBatch` clears these answers.
    if (weak == probe.weakDevices.end()) weak = probe.weakDevices.emplace(device, RepoPathRules::hasWeakTimes(folder)).first;
    // On a device with weak times an unchanged change time proves nothing, so older answers are
    // skipped and the folder is measured anew in each batch.
    if (!weak->second) {
        if (const auto cached = probe.answers.find(folder); cached != probe.answers.end() &&
                                                           cached->second.ino == st.st_ino &&
                                                           cached->second.ctimeSec == st.st_ctim.tv_sec &&
                                                           cached->second.ctimeNsec == st.st_ctim.tv_nsec) {
            // Stamping the confirmed answer lets later lookups in this batch take the first
            // shortcut.
            cached->second.batch = probe.batch;
            return {cached->second.git, cached->second.marked};
        }
    }
    const Marks m = plainMarks(folder, strict);
    // The times stored come from the stat made before measuring. If an entry is added or removed
    // meanwhile, the stored time is the older one and the next batch measures again.
    probe.answers[folder] = RootProbe::Answer{.git = m.git, .marked = m.marked, .ino = st.st_ino,
                                              .ctimeSec = st.st_ctim.tv_sec, .ctimeNsec = st.st_ctim.tv_nsec,
                                              .batch = probe.batch};
    return m;
}

// Works on the text alone: "/a/b" gives "/a", and "/a" gives "/". Text without a slash also gives
// "/", so repeated calls end there and the upward loops terminate.
std::string parentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// The difference between `missing` and `unreadable` decides the outcome: a missing file declares
// nothing, while an unreadable one makes its folder count as covering everything below.
enum class ReadResult { missing, text, unreadable };

// A small regular file: in strict mode a link is not followed (and is
// unreadable); a special file is never opened for blocking reads.
ReadResult readDeclaration(const std::string& path, bool strict, std::string& text) {
    struct ::stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? ReadResult::missing : ReadResult::unreadable;
    // Outside strict mode a broken link counts as missing. In strict mode a link skips this step
    // and fails at `open` through O_NOFOLLOW, which makes it unreadable.
    if (!strict && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::missing : ReadResult::unreadable;
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (strict ? O_NOFOLLOW : 0));
    if (fd < 0) return ReadResult::unreadable;
    ReadResult result = ReadResult::unreadable;
    // Type and size are taken from the open descriptor, because the path may have come to name
    // something else since the earlier check. A file of exactly 2 MiB is still accepted.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= declarationBytes) {
        text.assign(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t done = 0;
        bool failed = false;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A read of 0 means the file shrank after its size was taken. That is no failure: the
            // text is cut to the bytes that arrived.
            if (n <= 0) {
                failed = n < 0;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        text.resize(done);
        if (!failed) result = ReadResult::text;
    }
    ::close(fd);
    return result;
}

// The nearest folder above `base` whose declared workspaces cover one of the
// folders from `start` up to `base`: a package manager run in a workspace
// member runs the workspace root's scripts and reads its settings.
std::optional<std::string> enclosingWorkspaceRoot(const std::string& start, const std::string& base,
                                                  const std::string& homePath, bool strict, RootProbe* probe) {
    // A pattern may name a folder below the base, so all folders on the way are kept. With start
    // "/w/packages/app/src" and base "/w/packages/app" the chain holds both.
    std::vector<std::string> chain;
    for (std::string f = start;; f = parentFolder(f)) {
        chain.push_back(f);
        if (f == base || f == "/") break;
    }
    // Begins above the base and goes upwards, so the nearest covering folder wins. It stops before
    // the home folder, whose declarations are not read.
    for (std::string above = parentFolder(base); above != homePath && above != "/"; above = parentFolder(above)) {
        RootProbe::Declared declared;
        if (probe) {
            auto known = probe->declared.find(above);
            if (known == probe->declared.end()) known = probe->declared.emplace(above, RepoScanner::declaredWorkspaces(above, strict)).first;
            declared = known->second;
        } else {
            declared = RepoScanner::declaredWorkspaces(above, strict);
        }
        // Must come before the patterns are looked at: an unknown declaration may still carry
        // patterns from the first file, or none at all.
        if (!declared.known) return above;
        const std::string prefix = above + "/";
        for (const std::string& pattern : declared.patterns) {
            for (const std::string& folder : chain) {
                if (!folder.starts_with(prefix)) continue;
                if (WorkspacePatterns::covers(pattern, std::string_view(folder).substr(prefix.size()))) return above;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// The workspace patterns a folder declares; `known` false when a declaring
// file exists but cannot be weighed (unreadable, too large, too many
// patterns), which counts as covering every folder below.
RootProbe::Declared RepoScanner::declaredWorkspaces(const std::string& folder, bool strict) {
    RootProbe::Declared out;
    std::string text;
    switch (readDeclaration(joinPath(folder, "package.json"), strict, text)) {
        case ReadResult::missing: break;
        case ReadResult::unreadable: out.known = false; return out;
        case ReadResult::text: {
            // Text that does not parse to an object adds no patterns and leaves `known` true,
            // unlike a file that could not be read.
            const auto parsed = JSONC::parse(text, false);
            if (parsed.object) out.patterns = WorkspacePatterns::fromPackage(parsed.object->find("workspaces"));
            break;
        }
    }
    text.clear();
    switch (readDeclaration(joinPath(folder, "pnpm-workspace.yaml"), strict, text)) {
        case ReadResult::missing: break;
        case ReadResult::unreadable: out.known = false; return out;
        case ReadResult::text:
            for (auto& pattern : WorkspacePatterns::fromPnpm(text)) out.patterns.push_back(std::move(pattern));
            break;
    }
    // The limit applies to both files together: 4096 patterns are weighed, 4097 make the
    // declaration unknown.
    if (out.patterns.size() > declarationPatterns) {
        out.known = false;
        out.patterns.clear();
    }
    return out;
}

namespace {

bool isFolder(const std::string& path) {
    struct ::stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isObjectName(std::string_view text) {
    // Git writes object names as 40 hex digits for SHA-1 and 64 for SHA-256. Uppercase digits are
    // refused.
    if (text.size() != 40 && text.size() != 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// HEAD as git checks it before taking a folder as a repository: a link
// into "refs/", "ref: refs/…", or an object name.
bool validHead(const std::string& head) {
    struct ::stat st {};
    if (::lstat(head.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        std::array<char, 4096> target{};
        // `readlink` adds no terminator, so the returned length bounds the text. A longer target
        // is cut, which does no harm as just its beginning is compared.
        const ssize_t n = ::readlink(head.c_str(), target.data(), target.size() - 1);
        return n > 0 && std::string_view(target.data(), static_cast<std::size_t>(n)).starts_with("refs/");
    }
    const int fd = ::open(head.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    // The beginning of the file is enough: a reference is judged by its prefix, and the longest
    // object name has 64 characters.
    std::array<char, 256> bytes{};
    // Stays -1 when the file is not a regular one, so that case is refused together with failed
    // and empty reads.
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        do {
            n = ::read(fd, bytes.data(), bytes.size());
        } while (n < 0 && errno == EINTR);
    }
    ::close(fd);
    if (n <= 0) return false;
    std::string_view text(bytes.data(), static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // For "ref: refs/heads/main" followed by a newline, the newline is already trimmed, then
    // "ref:" and the blank go, and "refs/heads/main" passes. The branch itself need not exist.
    if (text.starts_with("ref:")) {
        text.remove_prefix(4);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        return text.starts_with("refs/");
    }
    return isObjectName(text);
}

}  // namespace

bool RepoScanner::gitStopsAt(const std::string& folder, bool strict) {
    const std::string git = joinPath(folder, ".git");
    struct ::stat st {};
    if ((strict ? ::lstat(git.c_str(), &st) : ::stat(git.c_str(), &st)) != 0) return false;
    // Under `lstat` a link is not a folder, so in strict mode any link named ".git" ends here, a
    // broken one included.
    if (!S_ISDIR(st.st_mode)) return true;
    return validHead(joinPath(git, "HEAD")) && isFolder(joinPath(git, "objects")) && isFolder(joinPath(git, "refs"));
}

void RootProbe::nextBatch() {
    // Raising the number makes all kept folder answers out of date without erasing them; each is
    // confirmed or replaced when next asked for.
    ++batch;
    roots.clear();
    declared.clear();
    weakDevices.clear();
    // Strictly more than the limit: with a limit of 2, two answers stay and three are all dropped.
    if (static_cast<std::int64_t>(answers.size()) > limit) answers.clear();
}

// The span points at an array with static lifetime, so callers may keep it.
std::span<const std::string_view> RepoScanner::projectMarkers() { return markers; }

std::optional<FileURL> RepoScanner::root(const FileURL& containing, const FileURL& home, RootProbe* probe) {
    // The key is the path as given, before it is standardized, so two spellings of one folder are
    // cached apart. A stored "no root" is also returned as an answer.
    const std::string key = containing.path();
    if (probe) {
        if (const auto known = probe->roots.find(key); known != probe->roots.end()) return known->second;
    }
    std::string current = containing.standardized().path();
    {
        struct ::stat st {};
        // For a file the walk starts at its folder. A path that does not exist stays as it is and
        // the walk simply goes up from it.
        if (::stat(current.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) current = parentFolder(current);
    }
    const std::string start = current;
    const std::string homePath = home.standardized().path();
    const bool strict = RepoOutsideReads::admissionBound();

    std::optional<std::string> found;
    std::optional<std::string> candidate;
    for (;;) {
        // Tested before measuring, so markers in the home folder have no effect and it cannot
        // become the result.
        if (current == homePath || current == "/") break;
        const Marks m = probe ? probedMarks(current, strict, *probe) : plainMarks(current, strict);
        if (m.git) {
            found = current;
            break;
        }
        // Overwriting the candidate on the way up leaves the highest folder of the run. Unmarked
        // folders are passed until a first candidate exists; after that, the next unmarked one
        // ends the walk. For "p/a/b" with markers in "p/a" and "p", the candidate goes from "p/a"
        // to "p".
        if (m.marked) {
            candidate = current;
        } else if (candidate) {
            break;
        }
        current = parentFolder(current);
    }
    if (!found) found = candidate;
    if (found) {
        // Applies to a git root as well, so a workspace member with its own repository can still
        // be assigned to the workspace above.
        if (auto workspaceRoot = enclosingWorkspaceRoot(start, *found, homePath, strict, probe)) found = std::move(workspaceRoot);
    }
    std::optional<FileURL> result = found ? FileURL::fromPath(*found, true) : std::nullopt;
    if (probe) probe->roots[key] = result;
    return result;
}

}  // namespace tarnu
