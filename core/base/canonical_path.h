#pragma once
// Which file-system object a path or descriptor means.
//
//   CanonicalPath  an absolute path with every symbolic link resolved; the one
//                  form in which folders and files are compared and stored, so
//                  containment is a prefix test.
//   FilePresence   present, certainly gone, or not judgeable (for example on a
//                  volume that is not mounted), decided without touching what
//                  is not there.
//   NodeIdentity   device, inode and file type of a node.
//   ChangeTime     the status-change time of a file on the home device; it
//                  rides in records without taking part in their equality.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu {

class CanonicalPath {
public:
    // From path text: realpath's result (a relative path resolves against the
    // current folder); absent when realpath fails (missing object, no search
    // permission on the way, a link loop).
    static std::optional<CanonicalPath> make(std::string_view path);
    // From a URL: absent unless it is a file URL whose path resolves.
    static std::optional<CanonicalPath> fromUrl(std::string_view url);

    const std::string& path() const { return path_; }
    const std::string& description() const { return path_; }
    // A file URL of the path ("file://" and the percent-encoded path).
    std::string url() const;

    // True when `other` is this path or lies below it: /a/b contains /a/b and
    // /a/b/c but not /a/bc; the root contains every path.
    bool contains(const CanonicalPath& other) const;

    // realpath of `path`, or absent.
    static std::optional<std::string> real(std::string_view path);
    // The canonical folder of `path` joined with its last component, which
    // need not exist; absent when the folder does not resolve.
    static std::optional<std::string> realFolderOf(std::string_view path);
    // One key for every spelling of an existing place, also for paths that do
    // not exist: the existing leading part is resolved, the rest is kept
    // (with "." and ".." pieces removed). Never fails.
    static std::string linkFreeKey(std::string_view path);

    // Equality, hashing and ordering are by the path's bytes: on Linux a file
    // name is bytes, so a composed and a decomposed spelling of one name are
    // two files and must stay two roots, cache keys and watch targets.
    bool operator==(const CanonicalPath& other) const { return path_ == other.path_; }
    bool operator<(const CanonicalPath& other) const { return path_ < other.path_; }

private:
    explicit CanonicalPath(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// Decodes a file URL's path; absent for anything but "file://" URLs with an
// empty or "localhost" host.
std::optional<std::string> filePathOfUrl(std::string_view url);
// The file URL of an absolute path: every byte but letters, digits and
// "/-._~" percent-encoded.
std::string fileUrlOfPath(std::string_view path);

class FilePresence {
public:
    enum Case : std::uint8_t { present, gone, unknown };

    constexpr FilePresence(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    // The presence of a path (see the .cpp for the walk).
    static FilePresence of(std::string_view path);
    // True when the presence is `unknown` because the path lies on a volume
    // folder that is not mounted.
    static bool onMissingVolume(std::string_view path);
    // True when the presence is `gone`.
    static bool isKnownGone(std::string_view path);

    // The lexical pieces of a path: split at "/", empty pieces and "." dropped,
    // ".." removing the last piece taken. No file-system access.
    static std::vector<std::string> lexical(std::string_view path);

    // The file-system calls of the judgement, replaceable in tests: each
    // answers 0 or an errno value, and `isLink` says whether lstat saw a link.
    struct FileSystem {
        std::function<int(const std::string& path, bool& isLink)> lstat;
        std::function<int(const std::string& path)> stat;
        static const FileSystem& real();
    };
    struct Judgement {
        Case presence;
        bool onMissingVolume;
    };
    static Judgement judge(std::string_view path, const FileSystem& fs);

private:
    Case value_;
};

struct NodeIdentity {
    // Device numbers are kept whole (64-bit dev_t), never truncated.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The file-type bits of the mode (S_IFMT); permission bits are dropped.
    std::uint16_t type = 0;

    static NodeIdentity make(std::uint64_t device, std::uint64_t inode, std::uint32_t mode);
    static NodeIdentity make(const struct ::stat& status);
    static std::optional<NodeIdentity> of(int fd);
    static std::optional<NodeIdentity> of(const std::string& path, bool followLinks);

    bool operator==(const NodeIdentity&) const = default;
};

struct ChangeTime {
    std::optional<std::chrono::system_clock::time_point> at;

    // The status-change time of `path` when it lies on the same device as
    // `home` (both followed through links); otherwise no time. Never fails.
    static ChangeTime of(const std::string& path, const std::string& home);

    // Every two values are equal: a record holding one compares as if the
    // change time were not there.
    bool operator==(const ChangeTime&) const { return true; }
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::CanonicalPath> {
    std::size_t operator()(const tarnu::CanonicalPath& p) const noexcept {
        return std::hash<std::string>{}(p.path());
    }
};

template <>
struct std::hash<tarnu::NodeIdentity> {
    std::size_t operator()(const tarnu::NodeIdentity& n) const noexcept {
        std::size_t h = std::hash<std::uint64_t>{}(n.device);
        h ^= std::hash<std::uint64_t>{}(n.inode) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<std::uint16_t>{}(n.type) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

// A change time feeds nothing into a hash.
template <>
struct std::hash<tarnu::ChangeTime> {
    std::size_t operator()(const tarnu::ChangeTime&) const noexcept { return 0; }
};

template <>
struct std::hash<tarnu::FilePresence> {
    std::size_t operator()(tarnu::FilePresence p) const noexcept {
        return std::hash<int>{}(static_cast<int>(static_cast<tarnu::FilePresence::Case>(p)));
    }
};
