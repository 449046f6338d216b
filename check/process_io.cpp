#include "check/process_io.h"

#include <cerrno>
#include <mutex>

#include <unistd.h>

namespace tarnu::CheckIO {

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void writeStandardOutput(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void writeStandardError(std::string_view text) { writeAll(STDERR_FILENO, text); }

std::optional<std::string> readStandardInput(std::size_t count) {
    // The buffer is not filled before the read: a paste is most often a few
    // bytes, and zeroing a whole chunk would touch every page of it.
    std::string buffer;
    bool failed = false;
    buffer.resize_and_overwrite(count, [&](char* data, std::size_t size) -> std::size_t {
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, data, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) {
                failed = true;
                return 0;
            }
        }
    });
    if (failed) return std::nullopt;
    return buffer;
}

void endProcess(std::int32_t status) {
    static std::mutex ending;
    ending.lock();  // never unlocked: the process ends below
    ::_exit(status);
}

}  // namespace tarnu::CheckIO
