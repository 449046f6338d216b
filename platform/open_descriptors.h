#pragma once
// The open descriptors of this process, read from /proc/self/fd with
// getdents64 (no allocation by the C library's directory stream, so it works
// in a helper that has not yet confined itself), without the descriptor the
// listing itself holds; absent when the folder cannot be read. Header only:
// the helpers' start-up and runtime share it below every other library.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include <dirent.h>

namespace tarnu::platform {

inline std::optional<std::vector<int>> openDescriptors() {
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::nullopt;
    std::vector<int> out;
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n < 0) {
            ::close(dir);
            return std::nullopt;
        }
        if (n == 0) break;
        for (long at = 0; at < n;) {
            auto* entry = reinterpret_cast<struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || *end != '\0') continue;
            if (fd != dir) out.push_back(static_cast<int>(fd));
        }
    }
    ::close(dir);
    return out;
}

}  // namespace tarnu::platform
