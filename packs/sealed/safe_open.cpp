/*
 * Wraps the Linux calls for opening a path without following links, asking which path a descriptor
 * has, and asking whether a folder ignores case. The functions keep no state and report failure
 * through their return values. The caller owns the descriptor that openNoLinks() returns.
 */
#include "packs/sealed/safe_open.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/unicode.h"

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

namespace tarnu::SafeOpen {

int openNoLinks(const std::string& path, int& error) {
    // Zeroed because the kernel rejects an open_how with stray values, such as a mode without a
    // create flag.
    open_how how{};
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    error = 0;
    return static_cast<int>(fd);
}

std::optional<std::string> descriptorPath(int fd) {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink cuts long targets without saying so; a full buffer may hold half a path and is
    // refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    std::string text(buffer, static_cast<std::size_t>(n));
    if (text.empty() || text.front() != '/') return std::nullopt;  // "pipe:[…]", "anon_inode:…"
    constexpr std::string_view deleted = " (deleted)";
    if (text.size() > deleted.size() && text.ends_with(deleted)) return std::nullopt;
    return unicode::repairUtf8(text);
}

std::optional<bool> caseSensitive(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    int flags = 0;
    const int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    // Saved first, since close() may overwrite errno.
    const int saved = errno;
    ::close(fd);
    if (rc != 0) {
        // File systems without these flags (tmpfs, overlay, ...) compare with case.
        if (saved == ENOTTY || saved == EOPNOTSUPP || saved == EINVAL) return true;
        return std::nullopt;
    }
    return (flags & FS_CASEFOLD_FL) == 0;
}

}  // namespace tarnu::SafeOpen
