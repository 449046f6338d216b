#pragma once
// Small helpers shared by the snapshot's operations: joining a relative path
// to a root, the parent of a relative path, and a status call that keeps
// its error number.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace tarnu::snapshot_support {

// `base` + "/" + `relative` (just `base` for the empty text), without a
// doubled "/" when `base` is "/".
inline std::string joinPath(std::string_view base, std::string_view relative) {
    std::string out(base);
    if (relative.empty()) return out;
    if (!out.ends_with('/')) out += '/';
    out.append(relative);
    return out;
}

// The text before the last "/", or the empty text.
inline std::string_view parentOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

struct Status {
    struct ::stat st {};
    int error = 0;  // 0 on success
    bool ok() const { return error == 0; }
    bool missing() const { return error == ENOENT || error == ENOTDIR; }
};

// lstat, keeping the error number.
inline Status linkStatus(const std::string& absolute) {
    Status s;
    if (::lstat(absolute.c_str(), &s.st) != 0) s.error = errno == 0 ? EIO : errno;
    return s;
}

// stat (links followed), keeping the error number.
inline Status followedStatus(const std::string& absolute) {
    Status s;
    if (::stat(absolute.c_str(), &s.st) != 0) s.error = errno == 0 ? EIO : errno;
    return s;
}

}  // namespace tarnu::snapshot_support
