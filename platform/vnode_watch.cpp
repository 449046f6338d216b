/*
 * Turns inotify records into vnode events for registered handlers, and supplies an in-memory
 * double that follows the same interface. Opening a watch registers subscribers under a kernel
 * watch descriptor; a reader thread polls, reads batches of records, translates each one per
 * subscriber and calls the handlers. One mutex guards the registrations and stays held while
 * handlers run, so cancelling a source waits for a running handler, and a handler that opens or
 * destroys a watch would lock it twice. Sources share ownership of that state with the service, so
 * they may outlive it. The double keeps the same locking around a table of stamps.
 */
#include "platform/vnode_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnu {
namespace {

FileStamp stampOf(const struct stat& st) {
    return FileStamp{.device = static_cast<std::uint64_t>(st.st_dev),
                     .inode = static_cast<std::uint64_t>(st.st_ino),
                     .size = static_cast<std::int64_t>(st.st_size),
                     .modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     .modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                     .changedSeconds = static_cast<std::int64_t>(st.st_ctim.tv_sec),
                     .changedNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

std::optional<FileStamp> statPath(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stampOf(st);
}

bool pathExists(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    // Only these two errors prove absence. EACCES from a folder that may not be searched, for
    // instance, answers true, while a dangling link gives ENOENT and so false.
    return errno != ENOENT && errno != ENOTDIR;
}

// State shared by the service, its reader thread and its sources. The
// inotify instance can be shared by several sources on one inode (inotify
// gives them one watch descriptor), so subscribers are counted per
// descriptor and the kernel watch is removed with the last of them.
struct InotifyShared {
    struct Subscriber {
        unsigned events;
        VnodeService::Handler handler;
        int fd;  // kept O_PATH descriptor of a file; -1 for a folder
        std::int64_t lastSize;
        // Set for the watch on a file's folder that follows the file's name:
        // only entry events for that name count.
        std::string name{};
    };

    // Guards byWatch, nextId and every Subscriber. The descriptors below are set before the reader
    // starts and closed only with this object, so they are read without it.
    std::mutex mutex;
    int inotify = -1;
    int wake = -1;
    // Watch descriptor, then subscriber id. The ids let sources on one inode leave in any order
    // without disturbing each other.
    std::map<int, std::map<std::uint64_t, Subscriber>> byWatch;
    std::uint64_t nextId = 1;

    // Takes no lock: it runs once the service, the reader's own reference and the last source are
    // gone, so nobody else can reach the state.
    ~InotifyShared() {
        for (auto& [wd, subscribers] : byWatch)
            for (auto& [id, s] : subscribers)
                if (s.fd >= 0) ::close(s.fd);
        if (inotify >= 0) ::close(inotify);
        if (wake >= 0) ::close(wake);
    }

    // The events of one inotify record for one subscriber.
    static unsigned translate(const inotify_event& e, Subscriber& s) {
        unsigned out = 0;
        // A record about the watched node itself carries no name; one about an entry of a watched
        // folder does.
        const bool self = e.len == 0;
        if (!s.name.empty()) {
            // A file with another hard link keeps its node when this name is
            // unlinked or renamed over; only its folder tells.
            if (self || std::string_view(e.name) != s.name) return 0;
            if (e.mask & IN_DELETE) out |= VnodeEvents::delete_;
            if (e.mask & (IN_MOVED_FROM | IN_MOVED_TO)) out |= VnodeEvents::rename;
            return out & s.events;
        }
        if (s.fd >= 0) {
            if (self && (e.mask & IN_MODIFY)) {
                struct stat st {};
                // Growth since the last look counts as extend, anything else as write. With
                // lastSize 100, an append to 140 gives extend and stores 140; a later truncation
                // to 0 gives write and stores 0, so the next append is again measured from the
                // real size.
                if (::fstat(s.fd, &st) == 0 && st.st_size > s.lastSize) {
                    out |= VnodeEvents::extend;
                } else {
                    out |= VnodeEvents::write;
                }
                if (::fstat(s.fd, &st) == 0) s.lastSize = st.st_size;
            }
            if (self && (e.mask & IN_ATTRIB)) {
                // An unlink, or a rename over the file, drops a link; while
                // we hold the node open that is all the kernel reports.
                struct stat st {};
                // IN_ATTRIB also comes for changes of mode, owner or times, so the link count
                // decides: it is 0 only when no name is left.
                if (::fstat(s.fd, &st) == 0 && st.st_nlink == 0) out |= VnodeEvents::delete_;
            }
        } else if (e.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
            out |= VnodeEvents::write;
        }
        // The kernel sends IN_IGNORED and IN_UNMOUNT whether or not the mask asked for them. A
        // removed folder can report delete_ twice, for IN_DELETE_SELF and then for the IN_IGNORED
        // after it.
        if (e.mask & (IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT)) out |= VnodeEvents::delete_;
        if (e.mask & IN_MOVE_SELF) out |= VnodeEvents::rename;
        // Subscribers on one inode share a merged kernel mask, so a record may be one that this
        // subscriber never asked for.
        return out & s.events;
    }

    // The caller holds the mutex. Handlers must leave byWatch alone, since they are called in the
    // middle of iterating it.
    void dispatch(const inotify_event& e) {
        // Must come before the lookup, because an overflow record belongs to no watch and its
        // descriptor is -1.
        if (e.mask & IN_Q_OVERFLOW) {
            // Events were lost: every watch is told its node may have moved,
            // which makes the watcher look again.
            for (auto& [wd, subscribers] : byWatch)
                for (auto& [id, s] : subscribers) {
                    if (!s.name.empty()) continue;  // its file's own watch is told
                    // A subscriber to delete_ and rename (4 + 8 = 12) is told rename (8) here, as
                    // write was not asked for.
                    const unsigned ev = s.events & (VnodeEvents::rename | VnodeEvents::write);
                    if (ev) s.handler(ev);
                }
            return;
        }
        auto it = byWatch.find(e.wd);
        // Records can still be queued when their last source is cancelled, and inotify_rm_watch
        // itself queues an IN_IGNORED; both end here.
        if (it == byWatch.end()) return;
        for (auto& [id, s] : it->second) {
            const unsigned ev = translate(e, s);
            if (ev) s.handler(ev);
        }
        if (e.mask & IN_IGNORED) {
            // The kernel dropped the watch; the sources stay until cancelled
            // but their descriptor number is no longer ours.
            for (auto& [id, s] : it->second)
                if (s.fd >= 0) ::close(s.fd);
            // Closing the descriptors and erasing the entry go together: the source's destructor
            // then finds no entry and does not close them a second time.
            byWatch.erase(it);
        }
    }
};

class InotifySource final : public VnodeSource {
public:
    // A file source can hold two of these, one for its name in the folder and one for its node; a
    // folder source holds one.
    struct Registration {
        int wd;
        std::uint64_t id;
    };

    InotifySource(std::shared_ptr<InotifyShared> shared, std::vector<Registration> registrations, FileStamp opened)
        : shared_(std::move(shared)), registrations_(std::move(registrations)), opened_(opened) {}

    // Waiting for the mutex is what guarantees that no handler is running or will start
    // afterwards.
    ~InotifySource() override {
        std::lock_guard guard(shared_->mutex);
        for (const auto& r : registrations_) {
            auto it = shared_->byWatch.find(r.wd);
            if (it == shared_->byWatch.end()) continue;
            auto sub = it->second.find(r.id);
            if (sub == it->second.end()) continue;
            if (sub->second.fd >= 0) ::close(sub->second.fd);
            it->second.erase(sub);
            // While others remain, the kernel watch stays with its merged mask; translate filters
            // out what they did not ask for.
            if (it->second.empty()) {
                ::inotify_rm_watch(shared_->inotify, r.wd);
                shared_->byWatch.erase(it);
            }
        }
    }

    const FileStamp& opened() const override { return opened_; }

private:
    std::shared_ptr<InotifyShared> shared_;
    std::vector<Registration> registrations_;
    FileStamp opened_;
};

class InotifyService final : public VnodeService {
public:
    InotifyService() : shared_(std::make_shared<InotifyShared>()) {
        shared_->inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        shared_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // The reader starts only when both descriptors exist, so a joinable reader_ is the sign
        // that the service works. The lambda holds its own reference to the shared state.
        if (shared_->inotify >= 0 && shared_->wake >= 0) reader_ = std::thread([s = shared_] { run(*s); });
    }

    ~InotifyService() override {
        if (reader_.joinable()) {
            const std::uint64_t one = 1;
            // The write has to precede the join, since the reader sleeps in poll without a
            // timeout. Sources still alive afterwards hear nothing more but can be destroyed
            // normally.
            [[maybe_unused]] auto n = ::write(shared_->wake, &one, sizeof one);
            reader_.join();
        }
    }

    std::expected<std::unique_ptr<VnodeSource>, OpenError> watch(const std::filesystem::path& path, unsigned events,
                                                                 Handler handler) override {
        if (!reader_.joinable()) return std::unexpected(OpenError::openFailed);
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) return std::unexpected(OpenError::openFailed);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return std::unexpected(OpenError::statFailed);
        }
        const bool folder = S_ISDIR(st.st_mode);
        // Without IN_MASK_ADD, a second watch on the same inode would replace the first one's
        // mask. With it, a source wanting IN_MODIFY and another wanting IN_MOVE_SELF leave both
        // bits set.
        std::uint32_t mask = IN_MASK_ADD;
        if (folder) {
            if (events & VnodeEvents::write) mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
            if (events & VnodeEvents::delete_) mask |= IN_DELETE_SELF;
        } else {
            if (events & (VnodeEvents::write | VnodeEvents::extend)) mask |= IN_MODIFY;
            // IN_ATTRIB is needed because the kept descriptor holds the inode, so IN_DELETE_SELF
            // does not come at the unlink; translate checks the link count instead.
            if (events & VnodeEvents::delete_) mask |= IN_ATTRIB | IN_DELETE_SELF;
        }
        if (events & VnodeEvents::rename) mask |= IN_MOVE_SELF;

        // The watch goes on the node behind the descriptor, the one fstat
        // just described.
        const std::string node = "/proc/self/fd/" + std::to_string(fd);
        // Held from adding the kernel watch until the subscribers are stored. Otherwise the reader
        // could take an early record, find no entry for it and drop it.
        std::lock_guard guard(shared_->mutex);
        const int wd = ::inotify_add_watch(shared_->inotify, node.c_str(), mask);
        if (wd < 0) {
            ::close(fd);
            return std::unexpected(OpenError::openFailed);
        }
        // From here the subscriber owns a file's descriptor, and whoever removes the subscriber
        // closes it.
        int kept = fd;
        if (folder) {
            ::close(fd);
            kept = -1;
        }
        std::vector<InotifySource::Registration> registrations;
        // Events of 13 (write, delete_, rename) leave 12 for the name watch. Both subscribers call
        // the same handler, so one unlink of a last name can be reported twice, through the folder
        // and through the node.
        const unsigned nameEvents = events & (VnodeEvents::delete_ | VnodeEvents::rename);
        if (!folder && nameEvents) {
            // The file's name in its folder: an unlink or a rename over it
            // that leaves the node another link shows only there.
            const int nameWd = watchName(path);
            // Failing to watch the folder does not fail the call; the file is then followed by its
            // node alone.
            if (nameWd >= 0) {
                const std::uint64_t id = shared_->nextId++;
                // The handler is copied here and moved only into the node's subscriber below, so
                // this one has to be stored first.
                shared_->byWatch[nameWd].emplace(
                    id, InotifyShared::Subscriber{nameEvents, handler, -1, 0, path.filename().string()});
                registrations.push_back({nameWd, id});
            }
        }
        const std::uint64_t id = shared_->nextId++;
        shared_->byWatch[wd].emplace(id, InotifyShared::Subscriber{events, std::move(handler), kept,
                                                                    static_cast<std::int64_t>(st.st_size)});
        registrations.push_back({wd, id});
        // The stamp is from the fstat of the opened descriptor, so comparing it with a later stat
        // of the path shows whether the name now leads to another node.
        return std::make_unique<InotifySource>(shared_, std::move(registrations), stampOf(st));
    }

    std::optional<FileStamp> stat(const std::filesystem::path& path) const override { return statPath(path); }
    bool exists(const std::filesystem::path& path) const override { return pathExists(path); }

private:
    // Watches the entries of the folder that holds `path`'s last name;
    // under the shared lock. Answers the watch descriptor, or -1.
    int watchName(const std::filesystem::path& path) {
        std::filesystem::path folder = path.parent_path();
        // A bare name such as "notes.txt" has an empty parent path, which open would reject.
        if (folder.empty()) folder = ".";
        const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        const std::string node = "/proc/self/fd/" + std::to_string(fd);
        const int wd = ::inotify_add_watch(shared_->inotify, node.c_str(),
                                           IN_MASK_ADD | IN_ONLYDIR | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
        ::close(fd);
        return wd;
    }

    static void run(InotifyShared& shared) {
        // Records are read in place through a cast pointer, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            pollfd fds[2] = {{shared.inotify, POLLIN, 0}, {shared.wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Looked at before the inotify descriptor, so stopping does not wait for pending
            // records to be handled.
            if (fds[1].revents) return;
            const ssize_t n = ::read(shared.inotify, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return;
            }
            // Locked for one batch and never while waiting in poll, so watches can be opened and
            // cancelled in between.
            std::lock_guard guard(shared.mutex);
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                shared.dispatch(*e);
                // Records vary in length: a 16-byte header plus len bytes of padded name. In a
                // 48-byte read, a record without a name moves at from 0 to 16, and one with len 16
                // moves it to 48, where the loop ends.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

    std::shared_ptr<InotifyShared> shared_;
    std::thread reader_;
};

class FakeSource final : public VnodeSource {
public:
    FakeSource(std::shared_ptr<FakeVnodeService::Files> files, std::uint64_t id, FileStamp opened)
        : files_(std::move(files)), id_(id), opened_(opened) {}
    // Shares its mutex with fire, so the double also keeps the promise that no handler runs after
    // cancelling.
    ~FakeSource() override {
        std::lock_guard guard(files_->mutex);
        files_->live.erase(id_);
    }
    const FileStamp& opened() const override { return opened_; }

private:
    std::shared_ptr<FakeVnodeService::Files> files_;
    std::uint64_t id_;
    FileStamp opened_;
};

}  // namespace

std::unique_ptr<VnodeService> VnodeService::makeSystem() { return std::make_unique<InotifyService>(); }

void FakeVnodeService::Files::put(const std::filesystem::path& path, FileStamp stamp) {
    std::lock_guard guard(mutex);
    stamps[path] = stamp;
}

// Live watches on the path stay registered and can still be fired at; only later opens and stats
// fail.
void FakeVnodeService::Files::remove(const std::filesystem::path& path) {
    std::lock_guard guard(mutex);
    stamps.erase(path);
}

// Handlers run under the mutex, so one that calls stat, exists or watch on this double would lock
// it twice.
int FakeVnodeService::Files::fire(const std::filesystem::path& path, unsigned events) {
    std::lock_guard guard(mutex);
    int called = 0;
    for (auto& [id, w] : live) {
        // Paths are compared by their elements, not resolved: "a/./b" does not match "a/b". Firing
        // 5 at a watch that asked for 12 passes it 4.
        if (w.path != path || (w.events & events) == 0) continue;
        w.handler(w.events & events);
        ++called;
    }
    return called;
}

std::size_t FakeVnodeService::Files::liveCount() {
    std::lock_guard guard(mutex);
    return live.size();
}

std::size_t FakeVnodeService::Files::liveCount(const std::filesystem::path& path) {
    std::lock_guard guard(mutex);
    std::size_t n = 0;
    for (const auto& [id, w] : live) n += w.path == path;
    return n;
}

std::expected<std::unique_ptr<VnodeSource>, VnodeService::OpenError> FakeVnodeService::watch(
    const std::filesystem::path& path, unsigned events, Handler handler) {
    std::unique_ptr<VnodeSource> source;
    std::function<void(const std::filesystem::path&)> afterOpen;
    {
        std::lock_guard guard(files_->mutex);
        // Counts attempts, including those that fail below.
        ++files_->opens;
        auto it = files_->stamps.find(path);
        if (it == files_->stamps.end() || files_->unopenable.contains(path)) {
            return std::unexpected(OpenError::openFailed);
        }
        if (files_->statFails.contains(path)) return std::unexpected(OpenError::statFailed);
        const std::uint64_t id = files_->nextId++;
        files_->live.emplace(id, Files::Live{path, it->second, events, std::move(handler)});
        source = std::make_unique<FakeSource>(files_, id, it->second);
        // Copied under the lock and called after it is released, so the hook may use put, remove
        // or fire. The new watch is already live by then and keeps the stamp from before the hook.
        afterOpen = files_->afterOpen;
    }
    if (afterOpen) afterOpen(path);
    return source;
}

// Consults the stamps alone, so a path marked unopenable or statFails still has a stat and exists.
std::optional<FileStamp> FakeVnodeService::stat(const std::filesystem::path& path) const {
    std::lock_guard guard(files_->mutex);
    auto it = files_->stamps.find(path);
    if (it == files_->stamps.end()) return std::nullopt;
    return it->second;
}

bool FakeVnodeService::exists(const std::filesystem::path& path) const { return stat(path).has_value(); }

}  // namespace tarnu
