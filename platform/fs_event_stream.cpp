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
#include <set>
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
    // watch limit stopped the walk. A root that does not exist is waited
    // for on its nearest existing ancestor; one that is no folder or cannot
    // be watched is reported as not watched at the start.
    int open(const std::vector<std::string>& roots) {
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify_ < 0) return errno;
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) return errno;
        for (const auto& given : roots) {
            const std::string root = fs_events::folderPath(given);
            {
                std::lock_guard guard(watchMutex_);
                collector_.root(root);
            }
            const Walk walk = watchTree(root);
            if (walk.error != 0) return walk.error;
            if (walk.rootError == ENOENT) {
                if (!awaitRoot(root, pending_)) notWatched(root, pending_);
            } else if (walk.rootError != 0) {
                notWatched(root, pending_);
            }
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
        reader_ = std::thread([this, life = life_, pending = std::exchange(pending_, {})]() mutable {
            run(*life, std::move(pending));
        });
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
        // The errno of the root's own watch when it was not added for
        // another reason than a limit: ENOENT when it does not exist.
        int rootError = 0;
        int rootWd = -1;
        // A folder on the way was moved or removed while it was walked, or
        // the walk could not go on: what lies below is not all watched.
        bool partial = false;
        // What the folder held when its watch was added (folder or not), up
        // to `maxFoundEntries`; `more` when it held more.
        std::vector<std::pair<std::string, bool>> found{};
        bool more = false;
    };

    // Watches `root` and every folder below it; the watch descriptors met
    // go to `seen` when it is given.
    Walk watchTree(const std::string& root, std::set<int>* seen = nullptr) {
        Walk walk;
        const int error = addWatch(root, &walk.rootWd);
        if (isLimit(error)) walk.error = error;
        else walk.rootError = error;
        if (error != 0) return walk;
        if (seen) seen->insert(walk.rootWd);
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            const bool folder = it->is_directory(typeError) && !it->is_symlink(typeError);
            if (walk.found.size() < maxFoundEntries) walk.found.emplace_back(it->path().string(), folder);
            else walk.more = true;
            if (!folder) continue;
            int wd = -1;
            const int failed = addWatch(it->path().string(), &wd);
            if (isLimit(failed)) {
                walk.error = failed;
                return walk;
            }
            // Gone, or no folder any more, since the walk listed it.
            if (failed == ENOENT || failed == ENOTDIR) walk.partial = true;
            if (failed == 0 && seen) seen->insert(wd);
        }
        if (ec) walk.partial = true;
        return walk;
    }

    // 0 when the folder is watched (its descriptor in `wd`), else the
    // errno of the watch: ENOSPC or ENOMEM for a limit (kept for
    // `watchError`), ENOENT when it does not exist, ENOTDIR when it is no
    // folder, EACCES when it cannot be read.
    int addWatch(const std::string& folder, int* wd) {
        *wd = watchCall.load()(inotify_, folder.c_str(), folderMask);
        if (*wd < 0) {
            const int error = errno != 0 ? errno : EINVAL;
            if (isLimit(error)) watchError_.store(error);
            return error;
        }
        std::lock_guard guard(watchMutex_);
        collector_.watched(*wd, folder);
        return 0;
    }

    // Reports `folder` as not watched, and what lies below it.
    void notWatched(const std::string& folder, Batch& batch) {
        std::lock_guard guard(watchMutex_);
        const std::size_t entry = collector_.addRootBack(batch, folder);
        batch.flags[entry] = Flags::mustScanSubDirs | Flags::notWatched | Flags::itemIsDir;
    }

    // A folder made (or moved in, or a root back) is watched with all below
    // it. What it held before its watch was added made no event of its own:
    // a few such entries are reported as made, more mark the folder to be
    // scanned; one that a limit refuses is marked so, and tried again once
    // there may be room.
    void watchNew(const std::string& folder, std::size_t entry, Batch& batch) {
        const Walk walk = watchTree(folder);
        if (walk.error != 0) {
            batch.flags[entry] |= Flags::mustScanSubDirs | Flags::notWatched;
            refused_.insert(folder);
            return;
        }
        if (walk.rootError != 0) {
            // Gone again (its removal is reported), or no folder now.
            if (walk.rootError != ENOENT) batch.flags[entry] |= Flags::mustScanSubDirs | Flags::notWatched;
            return;
        }
        if (walk.partial || walk.more) {
            batch.flags[entry] |= Flags::mustScanSubDirs;
            if (walk.partial) {
                std::lock_guard guard(watchMutex_);
                collector_.partial(walk.rootWd);
            }
        } else if (!walk.found.empty()) {
            std::lock_guard guard(watchMutex_);
            for (const auto& [path, isFolder] : walk.found)
                collector_.addFound(batch, path, isFolder);
        }
    }

    // Waits on the nearest existing ancestor of a lost root for the root's
    // folder to be made again; one made before the wait began is back now.
    // False when no wait could be set (a limit, no ancestor to watch).
    bool awaitRoot(const std::string& root, Batch& batch) {
        int wd = -1;
        fs::path ancestor;
        // An ancestor removed between the look and the watch is looked
        // for again, further up.
        for (int attempt = 0; wd < 0 && attempt < 8; ++attempt) {
            ancestor = fs::path(root).parent_path();
            while (!ancestor.empty() && !isFolder(ancestor)) {
                if (ancestor == ancestor.parent_path()) return false;
                ancestor = ancestor.parent_path();
            }
            if (ancestor.empty()) return false;
            wd = watchCall.load()(inotify_, ancestor.c_str(), awaitMask);
            if (wd < 0 && errno != ENOENT && errno != ENOTDIR) {
                if (isLimit(errno)) watchError_.store(errno);
                return false;
            }
        }
        if (wd < 0) return false;
        std::optional<int> unused;
        {
            std::lock_guard guard(watchMutex_);
            collector_.awaiting(wd, ancestor.string(), root);
            if (!isFolder(root)) return true;
            unused = collector_.stopAwaiting(root);
        }
        if (unused) ::inotify_rm_watch(inotify_, *unused);
        std::size_t entry;
        {
            std::lock_guard guard(watchMutex_);
            entry = collector_.addRootBack(batch, root);
        }
        watchNew(root, entry, batch);
        return true;
    }

    // After lost events: every root is walked again. The walk adds the
    // watches missing (a folder already watched keeps its descriptor, and
    // its path is set to where the walk met it); watches the walk did not
    // meet are of folders gone or moved out, and are dropped. A root gone
    // is waited for. Each root is already in the batch, to be scanned.
    void resync(Batch& batch) {
        std::set<int> seen;
        std::vector<std::string> roots;
        {
            std::lock_guard guard(watchMutex_);
            roots.assign(collector_.roots().begin(), collector_.roots().end());
        }
        std::vector<std::string> missing;
        for (const std::string& root : roots) {
            const Walk walk = watchTree(root, &seen);
            if (walk.error != 0) {
                refused_.insert(root);
                markRoot(batch, root, Flags::notWatched);
            } else if (walk.rootError == ENOENT) {
                missing.push_back(root);
            } else if (walk.rootError != 0) {
                markRoot(batch, root, Flags::notWatched);
            } else if (walk.partial) {
                refused_.insert(root);  // walked again soon, as a refused one is
            }
        }
        fs_events::Actions actions;
        {
            std::lock_guard guard(watchMutex_);
            collector_.resynced(seen, actions);
        }
        for (const int wd : actions.unwatch) ::inotify_rm_watch(inotify_, wd);
        for (const std::string& root : missing) {
            bool awaiting;
            {
                std::lock_guard guard(watchMutex_);
                awaiting = collector_.isAwaiting(root);
            }
            if (!awaiting && !awaitRoot(root, batch)) markRoot(batch, root, Flags::notWatched);
        }
    }

    // Adds `flags` to the batch's entry of `root`.
    static void markRoot(Batch& batch, const std::string& root, std::uint32_t flags) {
        for (std::size_t i = 0; i < batch.paths.size(); ++i)
            if (batch.paths[i] == root) batch.flags[i] |= flags;
    }

    // Folders a limit refused (or a root whose walk ended early) are walked
    // again once there may be room: each that is watched whole now is
    // reported once, to be scanned.
    void retryRefused(Batch& batch) {
        const auto folders = std::exchange(refused_, {});
        for (const std::string& folder : folders) {
            if (!isFolder(folder)) continue;  // gone: its removal was reported
            const Walk walk = watchTree(folder);
            if (walk.error != 0 || walk.partial) {
                refused_.insert(folder);
                continue;
            }
            if (walk.rootError != 0) continue;
            std::lock_guard guard(watchMutex_);
            const std::size_t entry = collector_.addRootBack(batch, folder);
            batch.flags[entry] = Flags::mustScanSubDirs | Flags::itemIsDir;
        }
        if (refused_.empty()) watchError_.store(0);
        nextRetry_ = std::chrono::steady_clock::now() + retryPeriod;
    }

    void collect(std::string_view bytes, Batch& batch) {
        fs_events::Actions actions;
        {
            std::lock_guard guard(watchMutex_);
            collector_.collect(bytes, batch, actions);
        }
        for (const int wd : actions.unwatch) ::inotify_rm_watch(inotify_, wd);
        if (actions.resync) resync(batch);
        for (const std::string& root : actions.await)
            if (!awaitRoot(root, batch)) notWatched(root, batch);
        for (const auto& watch : actions.watch) watchNew(watch.folder, watch.entry, batch);
        // Watches given back leave room for those refused before.
        if (!refused_.empty() && !actions.unwatch.empty()) retryRefused(batch);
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

    // `life` outlives the stream: the thread holds it. `pending` is what
    // the stream found to tell when it was made.
    void run(const ReaderLife& life, Batch pending) {
        alignas(inotify_event) char buffer[16 * 1024];
        if (!deliver(std::move(pending), life)) return;
        Batch batch;
        std::optional<std::chrono::steady_clock::time_point> due;
        const auto latency = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(latency_ > 0 ? latency_ : 0));
        const auto until = [](std::chrono::steady_clock::time_point at) {
            const auto left = at - std::chrono::steady_clock::now();
            return static_cast<int>(
                std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
        };
        for (;;) {
            int timeout = -1;
            if (due) timeout = until(*due);
            if (!refused_.empty()) timeout = timeout < 0 ? until(nextRetry_) : std::min(timeout, until(nextRetry_));
            if (!refused_.empty() && std::chrono::steady_clock::now() >= nextRetry_) {
                retryRefused(batch);
                if (!batch.paths.empty() && !due) due = std::chrono::steady_clock::now() + latency;
                continue;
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
    // What `open` found to report at the start (roots not watched, roots
    // back before their wait began); handed to the reader when it starts.
    Batch pending_;
    // Folders a limit refused, walked again once there may be room: after
    // the stream gave watches back, or every `retryPeriod`. Reader thread
    // only, once started.
    static constexpr auto retryPeriod = std::chrono::seconds(1);
    std::set<std::string> refused_;
    std::chrono::steady_clock::time_point nextRetry_{};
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
           (path.size() == folder.size() || path[folder.size()] == '/' || folder.ends_with('/'));
}

}  // namespace

std::string folderPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out.push_back(c);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

bool Collector::isAwaiting(const std::string& root) const {
    for (const auto& [wd, w] : waiting_)
        if (w.roots.contains(root)) return true;
    return false;
}

std::vector<std::pair<int, std::string>> Collector::foldersBelow(const std::string& folder) const {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& [wd, path] : folders_)
        if (isAtOrBelow(path, folder)) out.emplace_back(wd, path);
    return out;
}

void Collector::resynced(const std::set<int>& seen, Actions& actions) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (seen.contains(it->first)) {
            ++it;
            continue;
        }
        const int wd = it->first;
        it = folders_.erase(it);
        if (!waiting_.contains(wd)) actions.unwatch.push_back(wd);
    }
    for (const auto& [path, folders] : displaced_)
        for (const auto& [wd, folder] : folders)
            if (!seen.contains(wd) && !waiting_.contains(wd) && !folders_.contains(wd)) actions.unwatch.push_back(wd);
    displaced_.clear();
    partial_.clear();
}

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
    // A departure whose arrival found no watched folder: out of the tree.
    for (const auto& [cookie, moving] : movedFrom_)
        for (const auto& [wd, f] : moving.folders)
            if (!waiting_.contains(wd)) actions.unwatch.push_back(wd);
    movedFrom_.clear();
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
        // Events were lost anywhere: every root is walked again and to be
        // scanned again with all below it, so a second overflow before the
        // batch goes adds nothing.
        if (batch.overflowed) return;
        batch.overflowed = true;
        actions.resync = true;
        for (const std::string& root : roots_) add(batch, root, Flags::mustScanSubDirs | Flags::itemIsDir);
        return;
    }
    // No entry name is longer than a file name can be: such a record is
    // not the kernel's.
    if (record.name.size() > NAME_MAX) return;
    if (record.mask & (IN_IGNORED | IN_DELETE_SELF)) {
        // A folder displaced by a move is gone: nothing moves it any more.
        for (auto d = displaced_.begin(); d != displaced_.end();) {
            std::erase_if(d->second, [&](const auto& entry) { return entry.first == record.wd; });
            d = d->second.empty() ? displaced_.erase(d) : std::next(d);
        }
    }
    // A watch may wait for a root and watch a folder of the tree at once.
    collectWaiting(record, batch, actions);
    const auto it = folders_.find(record.wd);
    if (it == folders_.end()) return;
    const std::string folder = it->second;
    if (record.mask & IN_UNMOUNT) {
        // The file system mounted on the folder went, with every watch on
        // it: the folder it covered is watched now, and to be scanned.
        dropBelow(folder, actions);
        actions.watch.push_back({folder, add(batch, folder, Flags::mustScanSubDirs | Flags::itemIsDir)});
        return;
    }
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
        // What leaves the path: a folder displaced there by an earlier move
        // of this swap, else the folders watched at and below it.
        std::vector<std::pair<int, std::string>> leaving;
        if (const auto d = displaced_.find(path); d != displaced_.end()) {
            leaving = std::move(d->second);
            displaced_.erase(d);
        } else {
            leaving = foldersBelow(path);
            for (const auto& [wd, f] : leaving) folders_.erase(wd);
        }
        if (movedIn_.contains(record.cookie)) {
            movedFrom_[record.cookie] = Moving{path, std::move(leaving)};
        } else {
            // Moved out of the tree.
            for (const auto& [wd, f] : leaving)
                if (!waiting_.contains(wd)) actions.unwatch.push_back(wd);
        }
        add(batch, std::move(path), translate(record.mask));
        return;
    }
    if (isFolder && (record.mask & IN_MOVED_TO)) {
        // A cookie ties one departure to one arrival; a folder is never
        // moved into itself.
        bool moved = false;
        bool walkAgain = false;
        if (auto from = movedFrom_.find(record.cookie); from != movedFrom_.end()) {
            Moving moving = std::move(from->second);
            movedFrom_.erase(from);
            // What is at the destination is displaced: it is gone, or the
            // other half of a swap moves it next.
            auto here = foldersBelow(path);
            for (const auto& [wd, f] : here) folders_.erase(wd);
            if (!here.empty()) {
                auto& d = displaced_[path];
                d.insert(d.end(), here.begin(), here.end());
            }
            for (const auto& [wd, old] : moving.folders) {
                folders_[wd] = path + old.substr(moving.from.size());
                moved = moved || old.size() == moving.from.size();
                walkAgain = walkAgain || partial_.erase(wd) > 0;
            }
        }
        const std::size_t entry = add(batch, path, translate(record.mask));
        if (!moved || walkAgain) actions.watch.push_back({std::move(path), entry});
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
