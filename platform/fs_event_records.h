#pragma once
// How the folder-event stream turns what it reads from its inotify
// descriptor into reported paths: the records of one read, the watched
// folders by watch descriptor, and the batch the records add to. The stream
// (fs_event_stream.cpp) is their one user; they stand apart so that they can
// be fed bytes without a kernel.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::fs_events {

// One event record.
struct Record {
    int wd = -1;
    std::uint32_t mask = 0;
    // The entry's name up to its first NUL; empty when the record names
    // none (an event on the watched folder itself).
    std::string_view name;
};

// Calls `each` on every whole record of `bytes` (one read of the
// descriptor), in order. A record whose name would run past the bytes ends
// the walk; the names point into `bytes`.
void forEachRecord(std::string_view bytes, const std::function<void(const Record&)>& each);

// What one delivery reports: a path, its flags and its identifier each.
struct Batch {
    std::vector<std::string> paths;
    std::vector<std::uint32_t> flags;
    std::vector<std::uint64_t> ids;
    // An overflow already asks for every watched folder to be scanned again.
    bool overflowed = false;
};

// The watched folders, and what a record adds to a batch.
class Collector {
public:
    // `createFlags`: the stream's `FileSystemEventStream::CreateFlags`.
    explicit Collector(std::uint32_t createFlags) : createFlags_(createFlags) {}

    // The folder a watch descriptor stands for from now on.
    void watched(int wd, std::string folder) { folders_[wd] = std::move(folder); }
    std::size_t folderCount() const { return folders_.size(); }

    // Adds what `record` reports to `batch`. When it names a folder created
    // or moved in, answers that folder's path: the caller watches it, and
    // marks the batch's last entry when it cannot.
    std::optional<std::string> collect(const Record& record, Batch& batch);

private:
    void add(Batch& batch, std::string path, std::uint32_t flags);

    std::uint32_t createFlags_;
    std::map<int, std::string> folders_;
    std::uint64_t nextId_ = 0;
};

}  // namespace tarnu::fs_events
