/*
 * Finds the git work tree of a project folder by working on open descriptors rather than on path
 * text alone. relativeComponents turns the project path into names below the watched folder;
 * worktreeMembership opens these one by one, then climbs the same descriptors back to the nearest
 * ".git". gitMarkerIsSound judges that entry, and opensAsNode confirms that the paths still lead
 * to the folders held open. A step that fails or disagrees yields nullopt or false.
 */
#include "repogate/verdicts/repo_worktree_membership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/unicode.h"

namespace tarnu {

namespace {

std::string lower(std::string_view text) { return unicode::caseFold(text); }

// O_NOFOLLOW refuses a link in the last component alone, so callers pass one name per openat
// instead of a whole path.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Descriptors {
    std::vector<int> fds;
    ~Descriptors() {
        for (const int fd : fds) ::close(fd);
    }
};

// Works on decoded scalars because some breaks take several bytes in UTF-8: U+2028, for one, is E2
// 80 A8.
bool holdsLineBreak(std::string_view text) {
    for (const char32_t scalar : unicode::scalars(text)) {
        if (scalar == 0x0A || scalar == 0x0B || scalar == 0x0C || scalar == 0x0D || scalar == 0x85 ||
            scalar == 0x2028 || scalar == 0x2029) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> RepoWorktreeProbe::pathComponents(const std::string& path) {
    std::vector<std::string> out;
    // The first character is dropped unseen, so callers check for the leading "/" beforehand. An
    // empty path needs offset 0, since substr(1) on an empty view throws.
    const std::string_view rest = std::string_view(path).substr(path.empty() ? 0 : 1);
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = rest.find('/', start);
        out.push_back(unicode::repairUtf8(rest.substr(start, slash == std::string_view::npos ? rest.npos : slash - start)));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

std::optional<std::vector<std::string>> RepoWorktreeProbe::relativeComponents(const std::string& project,
                                                                              const std::string& watched) {
    if (watched == "/") return std::nullopt;
    for (const auto* path : {&project, &watched}) {
        if (!path->starts_with('/') || path->find('\0') != std::string::npos) return std::nullopt;
    }
    const auto p = pathComponents(project);
    const auto w = pathComponents(watched);
    // The size test comes first: it keeps the unsigned subtraction from wrapping and the index
    // below within p.
    if (p.size() < w.size() || p.size() - w.size() > maxComponents) return std::nullopt;
    // Checking the project is enough, as a watched component has to match one of these to get
    // through.
    for (const auto& component : p) {
        if (component.empty() || component == "." || component == "..") return std::nullopt;
    }
    for (std::size_t index = 0; index < w.size(); ++index) {
        if (lower(w[index]) != lower(p[index])) return std::nullopt;
    }
    return std::vector<std::string>(p.begin() + static_cast<std::ptrdiff_t>(w.size()), p.end());
}

bool RepoWorktreeProbe::opensAsNode(const std::string& path, std::uint64_t device, std::uint64_t inode,
                                    std::uint16_t type) {
    if (!path.starts_with('/') || path.find('\0') != std::string::npos) return false;
    Descriptors held;
    int current = ::open("/", folderFlags);
    if (current < 0) return false;
    held.fds.push_back(current);
    for (const auto& component : pathComponents(path)) {
        if (component.empty()) continue;
        const int next = ::openat(current, component.c_str(), folderFlags);
        if (next < 0) return false;
        held.fds.push_back(next);
        current = next;
    }
    const auto node = NodeIdentity::of(current);
    return node && node->device == device && node->inode == inode && node->type == type;
}

bool RepoWorktreeProbe::gitMarkerIsSound(int folder, std::uint64_t device, std::uint64_t inode, std::uint16_t type) {
    if (type == S_IFDIR) {
        const int git = ::openat(folder, ".git", folderFlags);
        if (git < 0) return false;
        Descriptors held{{git}};
        const auto node = NodeIdentity::of(git);
        // The entry may have been replaced between the caller's fstatat and this open, so both
        // must show the same node.
        if (!node || node->device != device || node->inode != inode || node->type != type) return false;
        struct stat head {};
        return ::fstatat(git, "HEAD", &head, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(head.st_mode) &&
               static_cast<std::uint64_t>(head.st_dev) == device;
    }
    if (type != S_IFREG) return false;
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    const int git = ::openat(folder, ".git", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (git < 0) return false;
    Descriptors held{{git}};
    struct stat status {};
    if (::fstat(git, &status) != 0) return false;
    if (NodeIdentity::make(status) != NodeIdentity{device, inode, type}) return false;
    if (status.st_size < 1 || status.st_size > maxGitFile) return false;
    // One spare byte reveals growth since fstat: a 28-byte file is read into 29 bytes, and a
    // result of 29 no longer equals st_size. A short read is refused likewise.
    std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t got = ::pread(git, bytes.data(), bytes.size(), 0);
    if (got != status.st_size) return false;
    bytes.resize(static_cast<std::size_t>(got));
    if (!unicode::isValidUtf8(bytes) || !bytes.starts_with("gitdir: ")) return false;
    // Trimming comes before the line-break test so that the closing newline passes while a second
    // line does not. The target is judged as text and not opened.
    const std::string_view target = unicode::trimWhitespace(std::string_view(bytes).substr(8));
    return !target.empty() && target.find('\0') == std::string_view::npos && !holdsLineBreak(target);
}

std::optional<RepoWorktreeMembership> RepoWorktreeProbe::worktreeMembership(
    const std::string& project, const ShownFile::ID& expected, const std::string& base,
    const std::vector<std::string>& components, int descriptor, std::uint64_t device) {
    // Holds what is opened here; the caller's descriptor sits in stack alone and so stays open.
    Descriptors pushed;
    std::vector<int> stack{descriptor};
    for (const auto& component : components) {
        const int next = ::openat(stack.back(), component.c_str(), folderFlags);
        if (next < 0) return std::nullopt;
        pushed.fds.push_back(next);
        stack.push_back(next);
        const auto node = NodeIdentity::of(next);
        if (!node || node->device != device) return std::nullopt;
    }
    const auto projectNode = NodeIdentity::of(stack.back());
    if (!projectNode || expected.content || expected.device != projectNode->device ||
        expected.inode != projectNode->inode) {
        return std::nullopt;
    }

    std::optional<std::size_t> level;
    struct stat marker {};
    // Goes from the project, the last entry, to the watched folder at index 0. The index equals
    // the number of components leading to the root: with "repo", "pkg", "web" and a ".git" in
    // repo, level is 1.
    for (std::size_t index = stack.size(); index-- > 0;) {
        if (::fstatat(stack[index], ".git", &marker, AT_SYMLINK_NOFOLLOW) == 0) {
            level = index;
            break;
        }
        // After any other error a nearer ".git" may exist unseen, so going on could name an outer
        // work tree.
        if (errno != ENOENT) return std::nullopt;
    }
    if (!level) return std::nullopt;
    const NodeIdentity markerNode = NodeIdentity::make(marker);
    if (markerNode.device != device ||
        !gitMarkerIsSound(stack[*level], markerNode.device, markerNode.inode, markerNode.type)) {
        return std::nullopt;
    }
    const auto folderNode = NodeIdentity::of(stack[*level]);
    if (!folderNode) return std::nullopt;

    std::string rootPath = base;
    for (std::size_t index = 0; index < *level; ++index) rootPath += "/" + components[index];

    const auto canonicalProject = CanonicalPath::real(project);
    const auto canonicalRoot = CanonicalPath::real(rootPath);
    if (!canonicalProject || !canonicalRoot) return std::nullopt;
    const auto& p = *projectNode;
    const auto& f = *folderNode;
    // Both spellings are checked, so a path that passes through a link is refused even when its
    // canonical form leads to the same node.
    if (!opensAsNode(*canonicalProject, p.device, p.inode, p.type) || !opensAsNode(project, p.device, p.inode, p.type) ||
        !opensAsNode(*canonicalRoot, f.device, f.inode, f.type) || !opensAsNode(rootPath, f.device, f.inode, f.type)) {
        return std::nullopt;
    }
    // The marker is looked at again after the path checks, so one replaced meanwhile is not
    // reported.
    struct stat again {};
    if (::fstatat(stack[*level], ".git", &again, AT_SYMLINK_NOFOLLOW) != 0 || NodeIdentity::make(again) != markerNode) {
        return std::nullopt;
    }
    const auto rootURL = FileURL::fromPath(*canonicalRoot, true);
    const auto projectURL = FileURL::fromPath(*canonicalProject, true);
    if (!rootURL || !projectURL) return std::nullopt;
    return RepoWorktreeMembership::make(RepoWorktreeIdentity(*rootURL, f, markerNode, expected.volume), *projectURL);
}

}  // namespace tarnu
