#pragma once
// The one place where a file-system event stream is created. It refuses
// roots that the event service cannot take (a root holding a NUL byte, a
// root that is no text or whose file-system form does not fit in 1024
// bytes), and logs why; otherwise it hands its arguments on unchanged.
//
// Every refusal and a failed creation answer null after one error line in
// the "folder-stream" log: "folder stream <reason> root_bytes_nul=<summaries>"
// with the reason "unrepresentablePath", "embeddedNUL" or "creationFailed",
// and each root's summary as "<utf8Length>:<1 or 0>" joined by ",".
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs_event_stream.h"

namespace tarnu::SafeFSEventStream {

struct RootSummary {
    std::int64_t utf8Length = 0;
    bool containsNUL = false;
    bool operator==(const RootSummary&) const = default;
};

// The platform's creation, with the same arguments and result.
using Creator = std::function<FileSystemEventStream*(const void* allocator, FileSystemEventStream::Callback,
                                                     const FileSystemEventStream::Context*,
                                                     const std::vector<std::string>& roots, std::uint64_t sinceWhen,
                                                     double latency, std::uint32_t flags)>;

// The new stream, owned by the caller, or null.
FileSystemEventStream* create(const void* allocator, FileSystemEventStream::Callback callback,
                              const FileSystemEventStream::Context* context, const std::vector<std::string>& roots,
                              std::uint64_t sinceWhen, double latency, std::uint32_t flags);
// The same over another creation (tests).
FileSystemEventStream* create(const Creator& creator, const void* allocator, FileSystemEventStream::Callback callback,
                              const FileSystemEventStream::Context* context, const std::vector<std::string>& roots,
                              std::uint64_t sinceWhen, double latency, std::uint32_t flags);

}  // namespace tarnu::SafeFSEventStream
