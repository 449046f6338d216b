#include "platform/fs_event_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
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
    // Only folders are watched, so an event of the watched node itself
    // (which carries no IN_ISDIR) is a folder's.
    out |= (mask & (IN_ISDIR | IN_MOVE_SELF | IN_DELETE_SELF)) ? Flags::itemIsDir : Flags::itemIsFile;
    return out;
}

// The mask of a watch that waits on a lost root's nearest existing ancestor
// for the root's folder to be made again. Added to what a watch of the
// folder already asks, in case the tree watches that folder too.
constexpr std::uint32_t awaitMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                    IN_DONT_FOLLOW | IN_MASK_ADD;

bool isFolder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What deliveries share with the stream, so that a batch posted before the
// stream went away does nothing.
struct Delivery {
    std::recursive_mutex mutex;  // a callback may release its own stream
    bool valid = true;
};

// What the reader thread shares with its stream: set when the stream was
// released by a callback running on the reader thread itself, which the
// stream could not join. The reader then returns without touching it.
struct ReaderLife {
    std::atomic<bool> released{false};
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
        for (const auto& root : roots) {
            {
                std::lock_guard guard(watchMutex_);
                collector_.root(fs::path(root).string());
            }
            if (const int error = watchTree(root).error) return error;
        }
        return 0;
    }

    void setQueue(Queue queue) override {
        std::lock_guard guard(mutex_);
        queue_ = std::move(queue);
    }

    bool start() override {
        std::lock_guard guard(mutex_);
        if (!queue_ || reader_.joinable()) return false;
        reader_ = std::thread([this, life = life_] { run(*life); });
        return true;
    }

    void stop() override {
        std::thread reader;
        {
            std::lock_guard guard(mutex_);
            reader = std::move(reader_);
        }
        if (!reader.joinable()) return;
        if (reader.get_id() == std::this_thread::get_id()) {
            // A callback stops (or releases) its own stream on the reader
            // thread: that thread cannot be joined from itself. It ends as
            // soon as the callback returns, touching nothing of the stream.
            life_->released.store(true);
            reader.detach();
            life_ = std::make_shared<ReaderLife>();
            return;
        }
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
    // How many entries that a new folder held before its watch was added
    // are reported one by one; past this, the folder is to be scanned.
    static constexpr std::size_t maxFoundEntries = 64;

    struct Walk {
        int error = 0;  // the errno of the watch limit that stopped the walk
        // What the folder held when its watch was added (folder or not), up
        // to `maxFoundEntries`; `more` when it held more.
        std::vector<std::pair<std::string, bool>> found{};
        bool more = false;
    };

    // Watches `root` and every folder below it.
    Walk watchTree(const fs::path& root) {
        Walk walk;
        if ((walk.error = addWatch(root))) return walk;
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            const bool folder = it->is_directory(typeError) && !it->is_symlink(typeError);
            if (walk.found.size() < maxFoundEntries) walk.found.emplace_back(it->path().string(), folder);
            else walk.more = true;
            if (!folder) continue;
            if ((walk.error = addWatch(it->path()))) return walk;
        }
        return walk;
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

    // A folder made (or moved in, or a root back) is watched with all below
    // it. What it held before its watch was added made no event of its own:
    // a few such entries are reported as made, more mark the folder to be
    // scanned; one that a limit refuses is marked so.
    void watchNew(const std::string& folder, std::size_t entry, Batch& batch) {
        const Walk walk = watchTree(folder);
        if (walk.error != 0) {
            batch.flags[entry] |= Flags::mustScanSubDirs | Flags::notWatched;
        } else if (walk.more) {
            batch.flags[entry] |= Flags::mustScanSubDirs;
        } else if (!walk.found.empty()) {
            std::lock_guard guard(watchMutex_);
            for (const auto& [path, isFolder] : walk.found)
                collector_.addFound(batch, path, isFolder);
        }
    }

    // Waits on the nearest existing ancestor of a lost root for the root's
    // folder to be made again; one made before the wait began is back now.
    void awaitRoot(const std::string& root, Batch& batch) {
        int wd = -1;
        fs::path ancestor;
        // An ancestor removed between the look and the watch is looked
        // for again, further up.
        for (int attempt = 0; wd < 0 && attempt < 8; ++attempt) {
            ancestor = fs::path(root).parent_path();
            while (!ancestor.empty() && !isFolder(ancestor)) {
                if (ancestor == ancestor.parent_path()) return;
                ancestor = ancestor.parent_path();
            }
            if (ancestor.empty()) return;
            wd = watchCall.load()(inotify_, ancestor.c_str(), awaitMask);
            if (wd < 0 && errno != ENOENT && errno != ENOTDIR) {
                if (isLimit(errno)) watchError_.store(errno);
                return;
            }
        }
        if (wd < 0) return;
        std::optional<int> unused;
        {
            std::lock_guard guard(watchMutex_);
            collector_.awaiting(wd, ancestor.string(), root);
            if (!isFolder(root)) return;
            unused = collector_.stopAwaiting(root);
        }
        if (unused) ::inotify_rm_watch(inotify_, *unused);
        std::size_t entry;
        {
            std::lock_guard guard(watchMutex_);
            entry = collector_.addRootBack(batch, root);
        }
        watchNew(root, entry, batch);
    }

    void collect(std::string_view bytes, Batch& batch) {
        fs_events::Actions actions;
        {
            std::lock_guard guard(watchMutex_);
            collector_.collect(bytes, batch, actions);
        }
        for (const int wd : actions.unwatch) ::inotify_rm_watch(inotify_, wd);
        for (const std::string& root : actions.await) awaitRoot(root, batch);
        for (const auto& watch : actions.watch) watchNew(watch.folder, watch.entry, batch);
    }

    // False when a callback released the stream during the delivery: the
    // caller then returns at once.
    bool deliver(Batch batch, const ReaderLife& life) {
        if (batch.paths.empty()) return true;
        Queue queue;
        {
            std::lock_guard guard(mutex_);
            queue = queue_;
        }
        if (!queue) return true;
        auto shared = std::make_shared<Batch>(std::move(batch));
        queue([this, shared, delivery = delivery_] {
            std::lock_guard guard(delivery->mutex);
            if (!delivery->valid) return;
            std::vector<const char*> cPaths;
            for (const auto& p : shared->paths) cPaths.push_back(p.c_str());
            const void* paths = (flags_ & CreateFlags::textObjects) ? static_cast<const void*>(&shared->paths)
                                                                    : static_cast<const void*>(cPaths.data());
            // The stream may be gone once this returns.
            callback_(this, info_, shared->paths.size(), paths, shared->flags.data(), shared->ids.data());
        });
        return !life.released.load();
    }

    // `life` outlives the stream: the thread holds it.
    void run(const ReaderLife& life) {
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
                if (n > 0) collect({buffer, static_cast<std::size_t>(n)}, batch);
                if (!batch.paths.empty() && !due) {
                    if (quiet && (flags_ & CreateFlags::noDefer)) {
                        if (!deliver(std::exchange(batch, {}), life)) return;
                    } else {
                        due = std::chrono::steady_clock::now() + latency;
                    }
                }
            }
            if (due && std::chrono::steady_clock::now() >= *due) {
                if (!deliver(std::exchange(batch, {}), life)) return;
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
    std::shared_ptr<ReaderLife> life_ = std::make_shared<ReaderLife>();
    std::mutex watchMutex_;  // guards the collector: the walk of a new folder adds to it
    fs_events::Collector collector_;
    std::atomic<int> watchError_{0};
    std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
};

}  // namespace

namespace fs_events {

namespace {

// `folder` + "/" + `name`, the root folder "/" included.
std::string joined(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

bool isAtOrBelow(const std::string& path, const std::string& folder) {
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

void forEachRecord(std::string_view bytes, const std::function<void(const Record&)>& each) {
    std::size_t at = 0;
    while (bytes.size() - at >= sizeof(inotify_event)) {
        // Copied out: the bytes need not be aligned for the record's fields.
        inotify_event header{};
        std::memcpy(&header, bytes.data() + at, sizeof header);
        const std::size_t nameAt = at + sizeof header;
        if (header.len > bytes.size() - nameAt) return;
        const std::string_view field = bytes.substr(nameAt, header.len);
        each(Record{.wd = header.wd, .mask = header.mask, .cookie = header.cookie, .name = field.substr(0, field.find('\0'))});
        at = nameAt + header.len;
    }
}

std::size_t Collector::add(Batch& batch, std::string path, std::uint32_t flags) {
    batch.paths.push_back(std::move(path));
    batch.flags.push_back(flags);
    batch.ids.push_back(++nextId_);
    return batch.paths.size() - 1;
}

void Collector::awaiting(int wd, std::string folder, std::string root) {
    Waiting& w = waiting_[wd];
    w.folder = std::move(folder);
    w.roots.insert(std::move(root));
}

std::optional<int> Collector::stopAwaiting(const std::string& root) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->second.roots.erase(root) == 0 || !it->second.roots.empty()) continue;
        const int wd = it->first;
        waiting_.erase(it);
        if (folders_.contains(wd)) return std::nullopt;
        return wd;
    }
    return std::nullopt;
}

void Collector::addFound(Batch& batch, const std::string& path, bool folder) {
    add(batch, path, Flags::itemCreated | (folder ? Flags::itemIsDir : Flags::itemIsFile));
}

std::size_t Collector::addRootBack(Batch& batch, const std::string& root) {
    return add(batch, root, Flags::itemCreated | Flags::itemIsDir | Flags::mustScanSubDirs);
}

std::size_t Collector::awaitingCount() const {
    std::size_t n = 0;
    for (const auto& [wd, w] : waiting_) n += w.roots.size();
    return n;
}

void Collector::dropBelow(const std::string& folder, Actions& actions) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (!isAtOrBelow(it->second, folder)) {
            ++it;
            continue;
        }
        const int wd = it->first;
        it = folders_.erase(it);
        if (!waiting_.contains(wd)) actions.unwatch.push_back(wd);
    }
}

bool Collector::rekey(const std::string& from, const std::string& to) {
    bool found = false;
    for (auto& [wd, folder] : folders_) {
        if (!isAtOrBelow(folder, from)) continue;
        found = found || folder.size() == from.size();
        folder = to + folder.substr(from.size());
    }
    return found;
}

void Collector::rootLost(const std::string& root, std::uint32_t flags, Batch& batch, Actions& actions) {
    add(batch, root, flags | Flags::itemIsDir | Flags::mustScanSubDirs);
    dropBelow(root, actions);
    actions.await.push_back(root);
}

void Collector::collect(std::string_view bytes, Batch& batch, Actions& actions) {
    movedIn_.clear();
    movedFrom_.clear();
    forEachRecord(bytes, [&](const Record& record) {
        if ((record.mask & IN_MOVED_TO) && (record.mask & IN_ISDIR) && folders_.contains(record.wd))
            movedIn_.insert(record.cookie);
    });
    forEachRecord(bytes, [&](const Record& record) { collectOne(record, batch, actions); });
}

void Collector::collectWaiting(const Record& record, Batch& batch, Actions& actions) {
    const auto it = waiting_.find(record.wd);
    if (it == waiting_.end()) return;
    if (record.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        // The ancestor itself went: its roots are waited for further up.
        for (const std::string& root : it->second.roots) actions.await.push_back(root);
        const int wd = it->first;
        waiting_.erase(it);
        if (!(record.mask & IN_IGNORED) && !folders_.contains(wd)) actions.unwatch.push_back(wd);
        return;
    }
    if (!(record.mask & IN_ISDIR) || !(record.mask & (IN_CREATE | IN_MOVED_TO)) || record.name.empty()) return;
    const std::string made = joined(it->second.folder, record.name);
    for (auto root = it->second.roots.begin(); root != it->second.roots.end();) {
        if (*root == made) {
            actions.watch.push_back({*root, addRootBack(batch, *root)});
        } else if (isAtOrBelow(*root, made)) {
            // A folder on the way to the root: wait there, or further down.
            actions.await.push_back(*root);
        } else {
            ++root;
            continue;
        }
        root = it->second.roots.erase(root);
    }
    if (it->second.roots.empty()) {
        const int wd = it->first;
        waiting_.erase(it);
        if (!folders_.contains(wd)) actions.unwatch.push_back(wd);
    }
}

void Collector::collectOne(const Record& record, Batch& batch, Actions& actions) {
    if (record.mask & IN_Q_OVERFLOW) {
        // Every watched folder is to be scanned again with all below it, so
        // a second overflow before the batch goes adds nothing: a folder
        // watched since lies below one the first named.
        if (batch.overflowed) return;
        batch.overflowed = true;
        for (const auto& [wd, folder] : folders_) add(batch, folder, Flags::mustScanSubDirs);
        return;
    }
    // No entry name is longer than a file name can be: such a record is
    // not the kernel's.
    if (record.name.size() > NAME_MAX) return;
    // A watch may wait for a root and watch a folder of the tree at once.
    collectWaiting(record, batch, actions);
    const auto it = folders_.find(record.wd);
    if (it == folders_.end()) return;
    const std::string folder = it->second;
    if (record.mask & IN_IGNORED) {
        // The watch ended (its folder was deleted, or its file system went).
        folders_.erase(it);
        if (roots_.contains(folder)) rootLost(folder, Flags::itemRemoved, batch, actions);
        return;
    }
    if ((record.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && roots_.contains(folder)) {
        // A root deleted or moved away: what it held is no longer under the
        // root's path, and its watches are dropped until it is back.
        rootLost(folder, translate(record.mask), batch, actions);
        return;
    }
    // Folder-level: an entry that is no folder (a file, a link) names the
    // folder it changed in.
    if (!record.name.empty() && !(record.mask & IN_ISDIR) &&
        !(createFlags_ & FileSystemEventStream::CreateFlags::fileEvents)) {
        if (batch.paths.empty() || batch.paths.back() != folder || batch.flags.back() != 0) add(batch, folder, 0);
        return;
    }
    std::string path = record.name.empty() ? folder : joined(folder, record.name);
    const bool isFolder = (record.mask & IN_ISDIR) != 0;
    if (isFolder && (record.mask & IN_MOVED_FROM)) {
        if (movedIn_.contains(record.cookie))
            movedFrom_[record.cookie] = path;
        else
            dropBelow(path, actions);  // moved out of the tree
        add(batch, std::move(path), translate(record.mask));
        return;
    }
    if (isFolder && (record.mask & IN_MOVED_TO)) {
        // A cookie ties one departure to one arrival; a folder is never
        // moved into itself.
        bool moved = false;
        if (const auto from = movedFrom_.find(record.cookie); from != movedFrom_.end()) {
            if (!isAtOrBelow(path, from->second)) moved = rekey(from->second, path);
            movedFrom_.erase(from);
        }
        const std::size_t entry = add(batch, path, translate(record.mask));
        if (!moved) actions.watch.push_back({std::move(path), entry});
        return;
    }
    const std::size_t entry = add(batch, path, translate(record.mask));
    if (isFolder && (record.mask & IN_CREATE)) actions.watch.push_back({std::move(path), entry});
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
