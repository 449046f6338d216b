#pragma once
// File-system event streams: events under a set of root folders, delivered
// in batches on the caller's queue with the paths, flags and increasing
// event identifiers.
//
// Linux: recursive inotify, one watch per folder, with an event counter of
// our own for the identifiers. Creation fails (answers null) when inotify
// cannot be set up or a watch limit is reached while the roots are walked.
// A root that does not exist is waited for on its nearest existing
// ancestor, as one lost later is, and reported when it is made; a root
// that is no folder (a file, a link) or cannot be read is reported as soon
// as the stream starts, with `EventFlags::mustScanSubDirs |
// EventFlags::notWatched`. Roots are taken with repeated and trailing "/"
// dropped, and named so in events. Only "from now on" is offered as the
// starting point.
//
// Watches are keyed by their descriptor: a folder moved within the tree
// keeps its watches under its new path, also when two folders are swapped
// in one step (renameat2 with RENAME_EXCHANGE). A folder whose walk ended
// early (moved again while it was walked) is marked to be scanned and
// walked again at its new place. A file system unmounted from a watched
// folder leaves that folder watched again, and marked to be scanned.
//
// When events are lost (the kernel's queue overflowed), every root is
// walked again: watches missing are added, those of folders moved get
// their new paths, those of folders gone are dropped; each root is
// reported once with `EventFlags::mustScanSubDirs`.
//
// Without `CreateFlags::fileEvents` events are folder-level: a change to a
// file, a link or any other entry that is not a folder names the folder it
// is in (no item flags); a folder created, removed or renamed names that
// folder. So an event path never ends in a link.
//
// A folder created while the stream runs whose watch a limit refuses is
// reported with `EventFlags::mustScanSubDirs | EventFlags::notWatched`:
// nothing that happens below it is reported until the stream has room
// again. It tries again after it gave watches back, and every second;
// once the folder is watched whole it is reported again, to be scanned.
//
// The caller owns the stream: it sets a queue, starts, stops, invalidates
// and releases it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tarnu {

class FileSystemEventStream {
public:
    // With `CreateFlags::textObjects` the paths are a
    // `const std::vector<std::string>*`, otherwise `const char* const*`.
    using Callback = void (*)(const FileSystemEventStream* stream, void* info, std::size_t count, const void* paths,
                              const std::uint32_t flags[], const std::uint64_t ids[]);
    struct Context {
        void* info = nullptr;
    };
    // Runs a batch's delivery; it may run it on any thread, once.
    using Queue = std::function<void(std::function<void()>)>;

    static constexpr std::uint64_t sinceNow = std::numeric_limits<std::uint64_t>::max();

    struct CreateFlags {
        static constexpr std::uint32_t none = 0;
        static constexpr std::uint32_t textObjects = 0x1;  // paths as texts
        static constexpr std::uint32_t noDefer = 0x2;      // deliver the first event of a quiet period at once
        static constexpr std::uint32_t fileEvents = 0x10;  // events about files, not only their folders
    };
    struct EventFlags {
        static constexpr std::uint32_t mustScanSubDirs = 0x1;  // events were lost below the path
        static constexpr std::uint32_t itemCreated = 0x100;
        static constexpr std::uint32_t itemRemoved = 0x200;
        static constexpr std::uint32_t itemInodeMetaMod = 0x400;
        static constexpr std::uint32_t itemRenamed = 0x800;
        static constexpr std::uint32_t itemModified = 0x1000;
        static constexpr std::uint32_t itemIsFile = 0x10000;
        static constexpr std::uint32_t itemIsDir = 0x20000;
        // The folder named, and what lies below it, could not be watched: a
        // watch limit was reached (`watchError`, `watchLimitText`), or a
        // root is no folder or cannot be read (`watchError` is then 0).
        static constexpr std::uint32_t notWatched = 0x40000000;
    };

    // The system stream; the allocator is ignored. Null on failure.
    static FileSystemEventStream* create(const void* allocator, Callback callback, const Context* context,
                                         const std::vector<std::string>& roots, std::uint64_t sinceWhen,
                                         double latency, std::uint32_t flags);
    // Destroys a stream made by `create` (stopping it first).
    static void release(FileSystemEventStream* stream);

    // The errno of the last `create` on this thread that answered null,
    // once: taking it clears it (0 when it succeeded or was taken). ENOSPC or
    // ENOMEM when a watch limit stopped it, EMFILE when no more event queues
    // could be opened.
    static int takeCreationError();
    // The limit behind a watch failure `error`, named with its current
    // value: "fs.inotify.max_user_watches=8192" for ENOSPC,
    // "fs.inotify.max_user_instances=128" for EMFILE, "kernel memory" for
    // ENOMEM; empty for any other error.
    static std::string watchLimitText(int error);

    // The call that adds one folder's watch (inotify_add_watch's shape);
    // tests put a double in its place, the previous call comes back when the
    // returned guard goes.
    using WatchCall = int (*)(int fd, const char* path, std::uint32_t mask);
    class WatchCallOverride {
    public:
        explicit WatchCallOverride(WatchCall call);
        ~WatchCallOverride();
        WatchCallOverride(const WatchCallOverride&) = delete;
        WatchCallOverride& operator=(const WatchCallOverride&) = delete;

    private:
        WatchCall previous_;
    };

    virtual ~FileSystemEventStream() = default;
    virtual void setQueue(Queue queue) = 0;
    // False without a queue, or when already started.
    virtual bool start() = 0;
    virtual void stop() = 0;
    // No batch is delivered after this returns.
    virtual void invalidate() = 0;
    // The errno of the last watch a limit refused (ENOSPC, ENOMEM), 0 while
    // every folder is watched. Callable from any thread.
    virtual int watchError() const = 0;
};

}  // namespace tarnu
