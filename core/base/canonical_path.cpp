/*
 * Answers what a path refers to on disk: its link-free form, whether it is there, which node it is
 * and when that node's status changed. Path resolution rests on realpath, while presence is judged
 * with lstat on the path and then on its ancestors, nearest first. The lexical splitter serves
 * both the presence walk and the building of link-free keys, and a URL is decoded to a plain path
 * before it is resolved. A failing system call leads to an absent value, a judgement or a
 * fallback.
 */
#include "core/base/canonical_path.h"
#include "core/base/ascii_case.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>


namespace tarnu {
namespace {

// Joins the first `count` pieces into an absolute path; a count of zero gives the root. `count`
// must not exceed the number of pieces.
std::string joinPieces(const std::vector<std::string>& pieces, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += '/';
        out += pieces[i];
    }
    return out.empty() ? std::string("/") : out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::chrono::system_clock::time_point fromTimespec(const struct timespec& ts) {
    using namespace std::chrono;
    // The explicit cast is needed where the clock ticks more coarsely than a nanosecond, because
    // chrono does not convert to a coarser unit by itself.
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

}  // namespace

// ---- CanonicalPath ---------------------------------------------------------

std::optional<std::string> CanonicalPath::real(std::string_view path) {
    const std::string text(path);
    // A zero byte would end the C string early, and realpath would then resolve a shorter path
    // than the one given.
    if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::optional<CanonicalPath> CanonicalPath::make(std::string_view path) {
    auto resolved = real(path);
    if (!resolved) return std::nullopt;
    return CanonicalPath(std::move(*resolved));
}

std::optional<CanonicalPath> CanonicalPath::fromUrl(std::string_view url) {
    auto path = filePathOfUrl(url);
    if (!path) return std::nullopt;
    return make(*path);
}

std::string CanonicalPath::url() const { return fileUrlOfPath(path_); }

bool CanonicalPath::contains(const CanonicalPath& other) const {
    // By bytes, like equality: /a/café (decomposed) does not hold the files
    // of /a/café (composed).
    if (path_ == other.path_) return true;
    std::string prefix = path_;
    // The root already ends in a slash; a second one would make the prefix "//", which no resolved
    // path below the root starts with.
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return other.path_.starts_with(prefix);
}

// The last component is joined on without being looked up, so a link there keeps its own name and
// is not replaced by its target.
std::optional<std::string> CanonicalPath::realFolderOf(std::string_view path) {
    std::string text(path);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text == "/") return real("/");
    const auto slash = text.rfind('/');
    std::string folder;
    std::string name;
    if (slash == std::string::npos) {
        name = text;  // no slash: the folder is the empty text, which fails
    } else {
        folder = slash == 0 ? std::string("/") : text.substr(0, slash);
        name = text.substr(slash + 1);
    }
    auto resolved = real(folder);
    if (!resolved) return std::nullopt;
    // Joining with another slash would give "//name" for an entry of the root.
    if (*resolved == "/") return "/" + name;
    return *resolved + "/" + name;
}

std::string CanonicalPath::linkFreeKey(std::string_view path) {
    std::string absolute(path);
    if (absolute.empty() || absolute.front() != '/') {
        std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
        absolute = std::string(cwd ? cwd.get() : "/") + "/" + absolute;
    }
    // The ".." pieces are taken out as text before links are resolved, so "/a/link/../b" is looked
    // up as "/a/b" wherever the link leads.
    const auto pieces = FilePresence::lexical(absolute);
    // The longest leading part that resolves, then the rest as written.
    for (std::size_t count = pieces.size() + 1; count-- > 0;) {
        auto resolved = real(joinPieces(pieces, count));
        if (!resolved) continue;
        std::string key = *resolved;
        for (std::size_t i = count; i < pieces.size(); ++i) {
            if (key.empty() || key.back() != '/') key += '/';
            key += pieces[i];
        }
        return key;
    }
    // Reached only when not even the root resolves.
    return joinPieces(pieces, pieces.size());
}

std::string fileUrlOfPath(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "file://";
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 0x80 up; 0xC3 becomes "%C3".
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

std::optional<std::string> filePathOfUrl(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size() || asciiLower(url.substr(0, scheme.size())) != scheme) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string host = asciiLower(rest.substr(0, slash));
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest = rest.substr(slash);
    // The cut comes before decoding, so an encoded "%3F" or "%23" stays part of the file name.
    if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            // An escape cut off by the end of the text is treated like one with a wrong digit:
            // both give -1.
            const int high = i + 1 < rest.size() ? hexValue(rest[i + 1]) : -1;
            const int low = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
            if (high < 0 || low < 0) return std::nullopt;
            const char byte = static_cast<char>(high * 16 + low);
            if (byte == '\0') return std::nullopt;
            path += byte;
            // Together with the loop's own step this passes all three characters of the escape.
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

// ---- FilePresence ------------------------------------------------------------

std::vector<std::string> FilePresence::lexical(std::string_view path) {
    std::vector<std::string> taken;
    std::size_t start = 0;
    // An end at path.size() sets start one beyond it, which ends the loop. An empty path runs once
    // and yields an empty piece, which is dropped.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(start, end - start);
        if (piece == "..") {
            // With nothing left to remove, ".." has no effect, so the result cannot climb above
            // the start.
            if (!taken.empty()) taken.pop_back();
        } else if (!piece.empty() && piece != ".") {
            taken.emplace_back(piece);
        }
        start = end + 1;
    }
    return taken;
}

const FilePresence::FileSystem& FilePresence::FileSystem::real() {
    static const FileSystem fs{
        [](const std::string& path, bool& isLink) {
            struct ::stat st {};
            if (::lstat(path.c_str(), &st) != 0) return errno;
            isLink = S_ISLNK(st.st_mode);
            return 0;
        },
        [](const std::string& path) {
            struct ::stat st {};
            return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
        }};
    return fs;
}

// Decides from the error of the path itself and, if it is missing, from the nearest ancestor that
// lstat can see. The calls come from `fs`, so the walk can run on an invented file system.
FilePresence::Judgement FilePresence::judge(std::string_view path, const FileSystem& fs) {
    const std::string text(path);
    bool isLink = false;
    // A final link is not followed: a dangling link is present.
    const int rc = text.empty() ? ENOENT : fs.lstat(text, isLink);
    if (rc == 0) return {present, false};
    // Only these two errors mean that nothing is there; others, such as EACCES, leave the question
    // open.
    if (rc != ENOENT && rc != ENOTDIR) return {unknown, false};

    // Walk up to the first ancestor that exists, and judge by what it is.
    auto pieces = lexical(text);
    while (!pieces.empty()) {
        pieces.pop_back();
        const std::string ancestor = joinPieces(pieces, pieces.size());
        bool ancestorIsLink = false;
        if (fs.lstat(ancestor, ancestorIsLink) != 0) continue;
        const std::string lower = asciiLower(ancestor);
        // Stopping here means the volume's own entry is missing: for "/Volumes/USB/a", lstat fails
        // on "/Volumes/USB" and succeeds on "/Volumes".
        if (lower == "/volumes" || lower == "/system/volumes/data/volumes") return {unknown, true};
        // If the link's target can be reached, the name below it is really missing; if not, the
        // target may just be away for now.
        if (ancestorIsLink) return {fs.stat(ancestor) == 0 ? gone : unknown, false};
        return {gone, false};
    }
    // Covers the empty path, which has no ancestors, and a walk in which not even the root
    // answered.
    return {gone, false};
}

FilePresence FilePresence::of(std::string_view path) { return judge(path, FileSystem::real()).presence; }

bool FilePresence::onMissingVolume(std::string_view path) { return judge(path, FileSystem::real()).onMissingVolume; }

bool FilePresence::isKnownGone(std::string_view path) { return of(path) == gone; }

// ---- NodeIdentity ------------------------------------------------------------

NodeIdentity NodeIdentity::make(std::uint64_t device, std::uint64_t inode, std::uint32_t mode) {
    return NodeIdentity{device, inode, static_cast<std::uint16_t>(mode & S_IFMT)};
}

NodeIdentity NodeIdentity::make(const struct ::stat& status) {
    return make(static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), status.st_mode);
}

std::optional<NodeIdentity> NodeIdentity::of(int fd) {
    struct ::stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return make(st);
}

std::optional<NodeIdentity> NodeIdentity::of(const std::string& path, bool followLinks) {
    struct ::stat st {};
    const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return std::nullopt;
    return make(st);
}

// ---- ChangeTime ----------------------------------------------------------------

ChangeTime ChangeTime::of(const std::string& path, const std::string& home) {
    struct ::stat file {};
    struct ::stat homeStatus {};
    if (::stat(path.c_str(), &file) != 0 || ::stat(home.c_str(), &homeStatus) != 0) return ChangeTime{};
    // A time is given only for a file on the home device; otherwise the result is the same empty
    // value as after a failed stat.
    if (file.st_dev != homeStatus.st_dev) return ChangeTime{};
    return ChangeTime{fromTimespec(file.st_ctim)};
}

}  // namespace tarnu
