/*
 * Checks the roots in three passes and then asks the given creation for a stream. The order of the
 * passes decides which reason is logged when roots fail in several ways: invalid UTF-8 first, then
 * a NUL byte, then length. The creation is called only when all roots pass, and a null from it is
 * logged like a refusal.
 */
#include "core/file-watching/safe_fs_event_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/unicode.h"
#include "platform/log.h"

namespace tarnu::SafeFSEventStream {
namespace {

// The file-system form of a path, with its terminating NUL, must fit here.
constexpr std::size_t fileSystemBuffer = 1024;

// Built on first use, so it does not depend on the order in which static objects are initialized.
const log::Logger& logger() {
    static const log::Logger l("folder-stream");
    return l;
}

// Logs lengths and NUL flags but not the paths themselves. Roots of 4 and 5 bytes, the second with
// a NUL, give "4:0,5:1"; no summaries give an empty text.
void refuse(const char* reason, const std::vector<RootSummary>& summaries) {
    std::string text;
    for (const auto& s : summaries) {
        if (!text.empty()) text += ",";
        text += std::to_string(s.utf8Length) + ":" + (s.containsNUL ? "1" : "0");
    }
    logger().error("folder stream {} root_bytes_nul={}", log::pub(reason), log::pub(text));
}

// A closed standard input is given /dev/null, so that the descriptor a later
// open gets is never taken for it.
void keepStandardInputOpen() {
    struct stat st {};
    // Only EBADF means that the descriptor is closed; after any other failure it is left alone.
    if (::fstat(0, &st) == 0 || errno != EBADF) return;
    // `open` returns the lowest free descriptor, which is 0 while standard input is closed. A
    // higher number means that 0 was taken in the meantime, and the extra descriptor is closed
    // again.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd > 0) ::close(fd);
    if (fd == 0) ::fcntl(0, F_SETFD, 0);  // standard input stays open across exec
}

}  // namespace

FileSystemEventStream* create(const Creator& creator, const void* allocator, FileSystemEventStream::Callback callback,
                              const FileSystemEventStream::Context* context, const std::vector<std::string>& roots,
                              std::uint64_t sinceWhen, double latency, std::uint32_t flags) {
    for (const auto& root : roots) {
        // Runs over all roots before any summary is made, so this refusal logs an empty list even
        // when other roots are valid.
        if (!unicode::isValidUtf8(root)) {
            refuse("unrepresentablePath", {});
            return nullptr;
        }
    }
    std::vector<RootSummary> summaries;
    summaries.reserve(roots.size());
    bool anyNUL = false;
    for (const auto& root : roots) {
        // Searches the whole string by its stored length, so bytes after the NUL count too.
        const bool nul = root.find('\0') != std::string::npos;
        summaries.push_back({static_cast<std::int64_t>(root.size()), nul});
        anyNUL = anyNUL || nul;
    }
    if (anyNUL) {
        refuse("embeddedNUL", summaries);
        return nullptr;
    }
    for (const auto& root : roots) {
        // On Linux a path's file-system form is its bytes.
        if (root.size() + 1 > fileSystemBuffer) {
            // The added 1 is the terminating NUL: a root of 1023 bytes passes, one of 1024 is
            // refused.
            refuse("unrepresentablePath", summaries);
            return nullptr;
        }
    }
    if (auto* stream = creator(allocator, callback, context, roots, sinceWhen, latency, flags)) return stream;
    keepStandardInputOpen();
    refuse("creationFailed", summaries);
    return nullptr;
}

FileSystemEventStream* create(const void* allocator, FileSystemEventStream::Callback callback,
                              const FileSystemEventStream::Context* context, const std::vector<std::string>& roots,
                              std::uint64_t sinceWhen, double latency, std::uint32_t flags) {
    // Binds the platform's own creation; the checks and logging are those of the overload above.
    return create(&FileSystemEventStream::create, allocator, callback, context, roots, sinceWhen, latency, flags);
}

}  // namespace tarnu::SafeFSEventStream
