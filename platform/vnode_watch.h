#pragma once
// Vnode event sources: a watch on one open file or folder that reports
// writes, extensions, deletion and renaming of that node.
//
// Linux: the path is opened with O_PATH and the inotify watch is added
// through /proc/self/fd/N, so the watch is on the very inode that was opened
// and checked with fstat, not on whatever the path names a moment later.
// A file's descriptor is kept while the watch lives (an unlink shows as an
// attribute event with no links left); a folder's is closed once the watch is
// added, because a held reference keeps the kernel from reporting rmdir.
// A file's name is watched in its folder as well (deleted: delete; moved
// from or to: rename), because a file with another hard link keeps its node,
// and sees no event of its own, when that name is unlinked or renamed over.
//
// `VnodeService` is the interface; `VnodeService::makeSystem()` the inotify
// implementation (one inotify instance and one reader thread per service);
// `FakeVnodeService` the test double.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace tarnu {

// What `stat` tells about a node; the change-detection fields of a file.
struct FileStamp {
    std::uint64_t device = 0;  // dev_t, never truncated
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

// A set of vnode events.
struct VnodeEvents {
    static constexpr unsigned write = 1;   // data written (or, for a folder, its entries changed)
    static constexpr unsigned extend = 2;  // data appended
    static constexpr unsigned delete_ = 4; // the node lost its last link
    static constexpr unsigned rename = 8;  // the node was moved
};

// One armed watch. Destroying it cancels it: no handler call is running or
// starts after the destructor returns, and its descriptor is closed.
class VnodeSource {
public:
    virtual ~VnodeSource() = default;
    // fstat of the opened descriptor.
    virtual const FileStamp& opened() const = 0;
};

class VnodeService {
public:
    // Called on a thread of the service with the events that happened; it
    // must not block and must not destroy a source.
    using Handler = std::function<void(unsigned events)>;
    enum class OpenError { openFailed, statFailed };

    virtual ~VnodeService() = default;

    // Opens `path` for events only (following links) and watches it for
    // `events`.
    virtual std::expected<std::unique_ptr<VnodeSource>, OpenError> watch(const std::filesystem::path& path,
                                                                         unsigned events, Handler handler) = 0;
    // stat of the path, following links; absent when it fails.
    virtual std::optional<FileStamp> stat(const std::filesystem::path& path) const = 0;
    // False only when nothing is at the path (ENOENT, ENOTDIR); a path that
    // cannot be reached for another reason counts as existing.
    virtual bool exists(const std::filesystem::path& path) const = 0;

    // The inotify service. When inotify cannot be set up (instance limits),
    // every watch fails to open.
    static std::unique_ptr<VnodeService> makeSystem();
};

// The test double: a file table of the test's making. Watches open on any
// path with a stamp that is not marked unopenable; the test fires events at
// the live watches of a path.
class FakeVnodeService final : public VnodeService {
public:
    // Shared so that a test can keep it while the code under test owns the
    // service.
    struct Files {
        std::mutex mutex;
        std::map<std::filesystem::path, FileStamp> stamps;
        std::set<std::filesystem::path> unopenable;
        std::set<std::filesystem::path> statFails;  // fstat of an opened descriptor fails
        struct Live {
            std::filesystem::path path;
            FileStamp opened;
            unsigned events;
            Handler handler;
        };
        std::map<std::uint64_t, Live> live;
        std::uint64_t nextId = 1;
        std::uint64_t opens = 0;
        // Called after every successful open, outside the lock: a test can
        // change the files between an open and the watch's arming.
        std::function<void(const std::filesystem::path&)> afterOpen;

        void put(const std::filesystem::path& path, FileStamp stamp);
        void remove(const std::filesystem::path& path);
        // Calls the handler of every live watch of `path` that asked for
        // any of `events`, with those events; answers how many were called.
        int fire(const std::filesystem::path& path, unsigned events);
        std::size_t liveCount();
        std::size_t liveCount(const std::filesystem::path& path);
    };

    explicit FakeVnodeService(std::shared_ptr<Files> files) : files_(std::move(files)) {}

    std::expected<std::unique_ptr<VnodeSource>, OpenError> watch(const std::filesystem::path& path, unsigned events,
                                                                 Handler handler) override;
    std::optional<FileStamp> stat(const std::filesystem::path& path) const override;
    bool exists(const std::filesystem::path& path) const override;

private:
    std::shared_ptr<Files> files_;
};

}  // namespace tarnu
