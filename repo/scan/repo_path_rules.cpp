/*
 * Supplies the path, status and digest primitives for repository checks. The text helpers work on
 * "/"-separated strings without touching the disk, and several of them share one walker that stops
 * at the first piece it rejects. On the disk side, `folderStat` and `contentDigest` open through
 * openat2 with links refused and then check the type on the open descriptor, so the answer belongs
 * to the object that was opened. Only two constant name sets outlive a call.
 */
#include "repo/scan/repo_path_rules.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "core/base/owned_descriptor.h"
#include "core/foundation/hex_text.h"
#include "core/foundation/volumes.h"

namespace tarnu {
namespace {

// Changing this changes the digest of every file longer than the smaller of the two sizes, so
// digests made before would no longer match.
constexpr std::size_t contentDigestBytes = 1024 * 1024;

// Calls `each` with every "/"-separated piece of `path`, in order, until it
// answers false; whether every call answered true. No piece is copied.
template <typename Each>
bool everyPiece(std::string_view path, Each&& each) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        // The last piece is passed on even when empty: "a/" gives "a" and then "", and an empty
        // path gives a single "".
        if (slash == std::string_view::npos) return each(path.substr(start));
        if (!each(path.substr(start, slash - start))) return false;
        start = slash + 1;
    }
}

}  // namespace

// The pieces are views into `path`, so the text behind it must outlive the result.
std::vector<std::string_view> RepoPathRules::splitPath(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            pieces.push_back(path.substr(start));
            return pieces;
        }
        pieces.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

bool RepoPathRules::isNormal(std::string_view path) {
    // The empty path is tested first, since the walker would hand it over as one empty piece and
    // the answer would be false.
    return path.empty() || everyPiece(path, [](std::string_view piece) { return !piece.empty() && piece != "." && piece != ".."; });
}

std::string RepoPathRules::joined(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder).append(1, '/').append(name);
    return out;
}

std::string RepoPathRules::normalize(std::string_view path) {
    // Most paths are normal already.
    if (isNormal(path)) return std::string(path);
    std::vector<std::string_view> kept;
    for (std::string_view piece : splitPath(path)) {
        // A leading "/" yields an empty piece that is dropped here, so "/a/b" comes out as the
        // relative "a/b".
        if (piece.empty() || piece == ".") continue;
        // In "a/../../b" the first ".." removes "a", the second finds nothing left and is kept,
        // and the result is "../b".
        if (piece == ".." && !kept.empty() && kept.back() != "..") {
            kept.pop_back();
            continue;
        }
        kept.push_back(piece);
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out.append(kept[i]);
    }
    return out;
}

bool RepoPathRules::isContained(std::string_view path) {
    if (path.starts_with('/')) return false;
    if (path.find('\0') != std::string_view::npos) return false;
    // Whole pieces are compared, so "a/..b" passes. Nothing is resolved first: "a/../b" is refused
    // although it would stay inside.
    return everyPiece(path, [](std::string_view piece) { return piece != ".."; });
}

std::string_view RepoPathRules::lastComponent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

const std::unordered_set<std::string_view>& RepoPathRules::fixtureFolderNames() {
    static const std::unordered_set<std::string_view> names{
        "testdata", "test-data", "test_data", "fixture", "fixtures", "__fixtures__", "json-fixture", "__tests__"};
    return names;
}

bool RepoPathRules::isFixturePath(std::string_view path) {
    std::vector<std::string_view> pieces;
    for (std::string_view piece : splitPath(path))
        if (!piece.empty()) pieces.push_back(piece);
    if (pieces.empty()) return false;
    // The last non-empty piece counts as the file's own name. Empty pieces had to go first, or
    // "fixtures/" would lose only its empty end and be taken for a path inside a fixture folder.
    pieces.pop_back();
    for (std::string_view piece : pieces)
        if (fixtureFolderNames().contains(piece)) return true;
    return false;
}

const std::unordered_set<std::string_view>& RepoScanner::walkSkippedFolders() {
    static const std::unordered_set<std::string_view> names{
        "node_modules", ".git",        ".build",     "dist",           "build",          "out",
        ".next",        ".nuxt",       ".svelte-kit", ".output",       "target",         "Pods",
        "DerivedData",  ".venv",       "venv",       "__pycache__",    ".gradle",        ".idea",
        "coverage",     ".turbo",      ".cache",     "vendor",         ".yarn",          ".pnpm-store",
        "bower_components", "jspm_packages", ".parcel-cache", ".angular"};
    return names;
}

bool RepoPathRules::isInSkippedFolder(std::string_view path) {
    const auto& skipped = RepoScanner::walkSkippedFolders();
    // The walker stops at the first skipped name, and the negation turns "no piece is skipped"
    // into "some piece is". The comparison is case-sensitive.
    return !everyPiece(path, [&skipped](std::string_view piece) { return piece.empty() || !skipped.contains(piece); });
}

bool RepoPathRules::hasWeakTimes(const std::string& absolutePath) {
    // The file system's type number, asked of the path itself: no read of
    // the mount table.
    const OwnedDescriptor d{::open(absolutePath.c_str(), O_PATH | O_CLOEXEC)};
    return hasWeakTimes(d.get());
}

// A negative descriptor, as left by a failed open, counts as weak, so doubt never ends in trusting
// the times.
bool RepoPathRules::hasWeakTimes(int fd) { return fd < 0 || !MountTable::hasTrustedChangeTimes(fd); }

std::string RepoPathRules::stampLine(std::string_view path, const std::optional<struct ::stat>& status,
                                     const std::optional<std::string>& digest) {
    std::string line;
    // The reservation only saves allocations and does not limit the line; 3 is the length of
    // "|-\n".
    line.reserve(path.size() + (status ? 112 + (digest ? digest->size() + 1 : 0) : 3));
    appendStampLine(line, path, status ? &*status : nullptr, digest ? &*digest : nullptr);
    return line;
}

void RepoPathRules::appendStampLine(std::string& line, std::string_view path, const struct ::stat* status,
                                    const std::string* digest) {
    line.append(path);
    if (!status) {
        line.append("|-\n");
        return;
    }
    // The fields are written into one buffer and appended at once: a check
    // from the cache writes a line for every watched path.
    // Each number takes at most 20 characters (the widest 64-bit values),
    // the whole at most 152.
    constexpr std::ptrdiff_t widestNumber = 20;
    // The 152 are 26 for "|dir:", the device number and "|", then six numbers of 20, five
    // separators between them and the newline. A new field needs this sum done again.
    char fields[160];
    char* at = fields;
    // The error code is not looked at because 20 characters hold any 64-bit value, the sign of the
    // lowest one included. No NUL is written; `at` marks the end.
    const auto put = [&at](auto value) { at = std::to_chars(at, at + widestNumber, value).ptr; };
    *at++ = '|';
    if (S_ISDIR(status->st_mode)) {
        // The whole device number: never narrowed.
        at = std::copy_n("dir:", 4, at);
        put(static_cast<std::uint64_t>(status->st_dev));
        *at++ = '|';
    }
    put(static_cast<std::int64_t>(status->st_size));
    *at++ = '|';
    put(static_cast<std::int64_t>(status->st_mtim.tv_sec));
    *at++ = '.';
    put(static_cast<std::int64_t>(status->st_mtim.tv_nsec));
    *at++ = '|';
    put(static_cast<std::int64_t>(status->st_ctim.tv_sec));
    *at++ = '.';
    put(static_cast<std::int64_t>(status->st_ctim.tv_nsec));
    *at++ = '|';
    put(static_cast<std::uint64_t>(status->st_ino));
    // With a digest the newline has to wait, because the digest has no fixed length and is
    // appended outside the buffer.
    if (!digest) *at++ = '\n';
    line.append(fields, at);
    if (digest) {
        line += '|';
        line += *digest;
        line += '\n';
    }
}

int RepoPathRules::openRefusingLinks(const std::string& absolutePath, int flags) {
    // AT_FDCWD plays no part for an absolute path; a relative one would be looked up from the
    // working directory.
    return openBelowRefusingLinks(AT_FDCWD, absolutePath.c_str(), flags);
}

int RepoPathRules::openBelowRefusingLinks(int folder, const char* path, int flags) {
    // Zeroed because openat2 rejects a mode other than 0 when the flags create no file.
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // The raw call reports failure as -1 with errno set. It leaves here as a negated error number,
    // so callers must test for below 0, not for -1.
    const long fd = ::syscall(SYS_openat2, folder, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // Without openat2 the links cannot be refused: the open fails.
    return errno == 0 ? -EIO : -errno;
}

std::optional<struct ::stat> RepoPathRules::folderStat(const std::string& absolutePath) {
    // O_DIRECTORY makes the open itself fail on anything but a folder.
    const OwnedDescriptor d{openRefusingLinks(absolutePath, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (d.get() < 0) return std::nullopt;
    struct ::stat status {};
    if (::fstat(d.get(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    return status;
}

std::optional<std::size_t> RepoPathRules::defaultRead(int fd, std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        // `done` is both the place in the buffer and the file offset. pread leaves the
        // descriptor's own position alone, so a caller's earlier or later reads are not disturbed.
        const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // End of file before the buffer is full is a success with a smaller count, not an error.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::optional<std::string> RepoPathRules::contentDigest(const std::string& absolutePath) {
    // Without O_NONBLOCK the open of a FIFO could wait for a writer before the type check gets to
    // reject it.
    const OwnedDescriptor d{openRefusingLinks(absolutePath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (d.get() < 0) return std::nullopt;
    return contentDigest(d.get());
}

std::optional<std::string> RepoPathRules::contentDigest(int fd) {
    struct ::stat status {};
    // No file on Linux is a dataless placeholder, so a regular file is read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // The full 1 MiB is allocated even for a small file, and only the first `count` bytes are
    // hashed, so the zero filling never enters the digest.
    std::vector<std::uint8_t> buffer(contentDigestBytes);
    const auto count = defaultRead(fd, buffer);
    if (!count) return std::nullopt;
    const std::string hex =
        PartsDigest::sha256Hex(std::string_view(reinterpret_cast<const char*>(buffer.data()), *count));
    return hex.substr(0, 16);
}

}  // namespace tarnu
