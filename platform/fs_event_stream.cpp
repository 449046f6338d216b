#include "platform/fs_event_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/fs_event_records.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using Flags = FileSystemEventStream::EventFlags;

constexpr std::uint32_t folderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

int realAddWatch(int fd, const char* path, std::uint32_t mask) { return ::inotify_add_watch(fd, path, mask); }

std::atomic<FileSystemEventStream::WatchCall> watchCall{&realAddWatch};
thread_local int lastCreationErrno = 0;

bool isLimit(int error) { return error == ENOSPC || error == ENOMEM; }

using fs_events::Batch;

std::uint32_t translate(std::uint32_t mask) {
    std::uint32_t out = 0;
    if (mask & (IN_CREATE | IN_MOVED_TO)) out |= Flags::itemCreated;
    if (mask & (IN_DELETE | IN_DELETE_SELF)) out |= Flags::itemRemoved;
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) out |= Flags::itemRenamed;
    if (mask & IN_MODIFY) out |= Flags::itemModified;
    if (mask & IN_ATTRIB) out |= Flags::itemInodeMetaMod;
    out |= (mask & IN_ISDIR) ? Flags::itemIsDir : Flags::itemIsFile;
    return out;
}

// What deliveries share with the stream, so that a batch posted before the
// stream went away does nothing.
struct Delivery {
    std::recursive_mutex mutex;  // a callback may release its own stream
    bool valid = true;
};

class InotifyEventStream final : public FileSystemEventStream {
public:
    InotifyEventStream(Callback callback, void* info, double latency, std::uint32_t flags)
        : callback_(callback), info_(info), latency_(latency), flags_(flags), collector_(flags) {}

    ~InotifyEventStream() override {
        stop();
        invalidate();
        if (inotify_ >= 0) ::close(inotify_);
        if (wake_ >= 0) ::close(wake_);
    }

    // 0, or the errno that stopped it: the queue could not be opened, or a
    // watch limit stopped the walk.
    int open(const std::vector<std::string>& roots) {
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify_ < 0) return errno;
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) return errno;
        for (const auto& root : roots)
            if (const int error = watchTree(root)) return error;
        return 0;
    }

    void setQueue(Queue queue) override {
        std::lock_guard guard(mutex_);
        queue_ = std::move(queue);
    }

    bool start() override {
        std::lock_guard guard(mutex_);
        if (!queue_ || reader_.joinable()) return false;
        reader_ = std::thread([this] { run(); });
        return true;
    }

    void stop() override {
        std::thread reader;
        {
            std::lock_guard guard(mutex_);
            reader = std::move(reader_);
        }
        if (!reader.joinable()) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
        reader.join();
        std::uint64_t drained;
        [[maybe_unused]] auto m = ::read(wake_, &drained, sizeof drained);
    }

    void invalidate() override {
        std::lock_guard guard(delivery_->mutex);
        delivery_->valid = false;
    }

    int watchError() const override { return watchError_.load(); }

private:
    // Watches `root` and every folder below it: 0, or the errno of the watch
    // limit that stopped the walk.
    int watchTree(const fs::path& root) {
        if (const int error = addWatch(root)) return error;
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (!it->is_directory(typeError) || it->is_symlink(typeError)) continue;
            if (const int error = addWatch(it->path())) return error;
        }
        return 0;
    }

    // 0, or the errno of a watch limit. A folder that is gone or cannot be
    // read is no failure: there is nothing to watch.
    int addWatch(const fs::path& folder) {
        const int wd = watchCall.load()(inotify_, folder.c_str(), folderMask);
        if (wd < 0) {
            const int error = errno;
            if (!isLimit(error)) return 0;
            watchError_.store(error);
            return error;
        }
        std::lock_guard guard(watchMutex_);
        collector_.watched(wd, folder.string());
        return 0;
    }

    // A folder created or moved in is watched with all below it as soon as
    // its event is read; one that a limit refuses is marked in the batch.
    void collect(const fs_events::Record& record, Batch& batch) {
        std::optional<std::string> created;
        {
            std::lock_guard guard(watchMutex_);
            created = collector_.collect(record, batch);
        }
        if (created && watchTree(*created) != 0) batch.flags.back() |= Flags::mustScanSubDirs | Flags::notWatched;
    }

    void deliver(Batch batch) {
        if (batch.paths.empty()) return;
        Queue queue;
        {
            std::lock_guard guard(mutex_);
            queue = queue_;
        }
        if (!queue) return;
        auto shared = std::make_shared<Batch>(std::move(batch));
        queue([this, shared, delivery = delivery_] {
            std::lock_guard guard(delivery->mutex);
            if (!delivery->valid) return;
            std::vector<const char*> cPaths;
            for (const auto& p : shared->paths) cPaths.push_back(p.c_str());
            const void* paths = (flags_ & CreateFlags::textObjects) ? static_cast<const void*>(&shared->paths)
                                                                    : static_cast<const void*>(cPaths.data());
            callback_(this, info_, shared->paths.size(), paths, shared->flags.data(), shared->ids.data());
        });
    }

    void run() {
        alignas(inotify_event) char buffer[16 * 1024];
        Batch batch;
        std::optional<std::chrono::steady_clock::time_point> due;
        const auto latency = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(latency_ > 0 ? latency_ : 0));
        for (;;) {
            int timeout = -1;
            if (due) {
                const auto left = *due - std::chrono::steady_clock::now();
                timeout = static_cast<int>(std::max<std::int64_t>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
            }
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
            const int ready = ::poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (ready > 0 && fds[0].revents) {
                const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
                const bool quiet = batch.paths.empty();
                if (n > 0)
                    fs_events::forEachRecord({buffer, static_cast<std::size_t>(n)},
                                             [&](const fs_events::Record& record) { collect(record, batch); });
                if (!batch.paths.empty() && !due) {
                    if (quiet && (flags_ & CreateFlags::noDefer)) {
                        deliver(std::exchange(batch, {}));
                    } else {
                        due = std::chrono::steady_clock::now() + latency;
                    }
                }
            }
            if (due && std::chrono::steady_clock::now() >= *due) {
                deliver(std::exchange(batch, {}));
                due.reset();
            }
        }
    }

    Callback callback_;
    void* info_;
    double latency_;
    std::uint32_t flags_;
    int inotify_ = -1;
    int wake_ = -1;
    std::mutex mutex_;
    Queue queue_;
    std::thread reader_;
    std::mutex watchMutex_;  // guards the collector: the walk of a new folder adds to it
    fs_events::Collector collector_;
    std::atomic<int> watchError_{0};
    std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
};

}  // namespace

namespace fs_events {

void forEachRecord(std::string_view bytes, const std::function<void(const Record&)>& each) {
    std::size_t at = 0;
    while (bytes.size() - at >= sizeof(inotify_event)) {
        // Copied out: the bytes need not be aligned for the record's fields.
        inotify_event header{};
        std::memcpy(&header, bytes.data() + at, sizeof header);
        const std::size_t nameAt = at + sizeof header;
        if (header.len > bytes.size() - nameAt) return;
        const std::string_view field = bytes.substr(nameAt, header.len);
        each(Record{.wd = header.wd, .mask = header.mask, .name = field.substr(0, field.find('\0'))});
        at = nameAt + header.len;
    }
}

void Collector::add(Batch& batch, std::string path, std::uint32_t flags) {
    batch.paths.push_back(std::move(path));
    batch.flags.push_back(flags);
    batch.ids.push_back(++nextId_);
}

std::optional<std::string> Collector::collect(const Record& record, Batch& batch) {
    if (record.mask & IN_Q_OVERFLOW) {
        // Every watched folder is to be scanned again with all below it, so
        // a second overflow before the batch goes adds nothing: a folder
        // watched since lies below one the first named.
        if (batch.overflowed) return std::nullopt;
        batch.overflowed = true;
        for (const auto& [wd, folder] : folders_) add(batch, folder, Flags::mustScanSubDirs);
        return std::nullopt;
    }
    const auto it = folders_.find(record.wd);
    if (it == folders_.end()) return std::nullopt;
    if (record.mask & IN_IGNORED) {
        folders_.erase(it);
        return std::nullopt;
    }
    const std::string& folder = it->second;
    // Folder-level: an entry that is no folder (a file, a link) names the
    // folder it changed in.
    if (!record.name.empty() && !(record.mask & IN_ISDIR) &&
        !(createFlags_ & FileSystemEventStream::CreateFlags::fileEvents)) {
        if (batch.paths.empty() || batch.paths.back() != folder || batch.flags.back() != 0) add(batch, folder, 0);
        return std::nullopt;
    }
    std::string path = record.name.empty() ? folder : folder + "/" + std::string(record.name);
    const bool createdFolder = (record.mask & (IN_CREATE | IN_MOVED_TO)) && (record.mask & IN_ISDIR);
    add(batch, path, translate(record.mask));
    if (createdFolder) return path;
    return std::nullopt;
}

}  // namespace fs_events

FileSystemEventStream* FileSystemEventStream::create(const void*, Callback callback, const Context* context,
                                                     const std::vector<std::string>& roots, std::uint64_t, double latency,
                                                     std::uint32_t flags) {
    lastCreationErrno = 0;
    if (!callback) {
        lastCreationErrno = EINVAL;
        return nullptr;
    }
    auto stream = std::make_unique<InotifyEventStream>(callback, context ? context->info : nullptr, latency, flags);
    if (const int error = stream->open(roots)) {
        lastCreationErrno = error;
        return nullptr;
    }
    return stream.release();
}

void FileSystemEventStream::release(FileSystemEventStream* stream) { delete stream; }

int FileSystemEventStream::takeCreationError() { return std::exchange(lastCreationErrno, 0); }

std::string FileSystemEventStream::watchLimitText(int error) {
    const auto named = [](const char* name, const char* file) {
        std::string value;
        std::ifstream in(file);
        if (!(in >> value)) value = "unknown";
        return std::string(name) + "=" + value;
    };
    switch (error) {
        case ENOSPC:
            return named("fs.inotify.max_user_watches", "/proc/sys/fs/inotify/max_user_watches");
        case EMFILE:
            return named("fs.inotify.max_user_instances", "/proc/sys/fs/inotify/max_user_instances");
        case ENOMEM:
            return "kernel memory";
        default:
            return {};
    }
}

FileSystemEventStream::WatchCallOverride::WatchCallOverride(WatchCall call) : previous_(watchCall.exchange(call)) {}

FileSystemEventStream::WatchCallOverride::~WatchCallOverride() { watchCall.store(previous_); }

}  // namespace tarnu
