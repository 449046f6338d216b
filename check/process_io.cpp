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
    std::string buffer(count, '\0');
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }
}

void endProcess(std::int32_t status) {
    static std::mutex ending;
    ending.lock();  // never unlocked: the process ends below
    ::_exit(status);
}

}  // namespace tarnu::CheckIO
