#include "paste/guard/vnode_file_changes.h"

#include <map>
#include <set>

#include "core/async/task.h"

namespace tarnu {
namespace {

using Observation = VnodeFileChanges::Observation;
using Path = std::filesystem::path;

constexpr unsigned fileEvents = VnodeEvents::write | VnodeEvents::extend | VnodeEvents::delete_ | VnodeEvents::rename;
constexpr unsigned folderEvents = VnodeEvents::write | VnodeEvents::delete_ | VnodeEvents::rename;
constexpr unsigned goneEvents = VnodeEvents::delete_ | VnodeEvents::rename;

bool sameNode(const FileStamp& a, const FileStamp& b) { return a.device == b.device && a.inode == b.inode; }

// The watchers of one stream: an actor whose members are touched only on
// its serial executor. Handlers and delayed watches refer to the watchers
// weakly and to each source by its id, so a replaced or cancelled source's
// late events do nothing.
class Watchers : public std::enable_shared_from_this<Watchers> {
public:
    Watchers(std::shared_ptr<SerialExecutor> executor, TaskClock& clock, std::unique_ptr<VnodeService> service,
             std::function<void()> onChange, std::function<void()> onArmed)
        : executor_(std::move(executor)),
          clock_(clock),
          service_(std::move(service)),
          onChange_(std::move(onChange)),
          onArmed_(std::move(onArmed)) {}

    const std::shared_ptr<SerialExecutor>& executor() const { return executor_; }

    void start(const std::vector<Path>& files) {
        for (const auto& file : files) watchFile(file, std::nullopt);
    }

    void stop() {
        cancelled_ = true;
        // Destroying a source cancels it and closes its descriptor.
        sources_.clear();
        waiting_.clear();
        for (const auto& delayed : delayed_) delayed.cancel();
        delayed_.clear();
    }

private:
    struct Watch {
        std::uint64_t id;
        std::unique_ptr<VnodeSource> source;
    };

    Observation observe(const Path& path) const { return Observation{service_->stat(path)}; }

    static bool isLive(const std::map<Path, Watch>& map, const Path& url, std::uint64_t id) {
        auto it = map.find(url);
        return it != map.end() && it->second.id == id;
    }

    // Posts `step` onto the executor from a service thread, with the
    // watchers alive and the stream not ended.
    template <typename Step>
    VnodeService::Handler handler(Step step) {
        return [executor = std::weak_ptr<SerialExecutor>(executor_), self = weak_from_this(), step](unsigned events) {
            auto e = executor.lock();
            if (!e) return;
            e->post([self, step, events] {
                auto w = self.lock();
                if (w && !w->cancelled_) step(*w, events);
            });
        };
    }

    template <typename Step>
    static Task<void> delayed(TaskClock& clock, Duration delay, std::weak_ptr<Watchers> self, Step step) {
        co_await sleepFor(clock, delay);
        if (auto w = self.lock()) step(*w);
    }

    // Runs `step` on the executor once `delay` of the clock has passed: a
    // detached task that holds the watchers weakly, cancelled by the stop.
    template <typename Step>
    void later(Duration delay, Step step) {
        std::erase_if(delayed_, [](const TaskHandle& t) { return t.isFinished(); });
        delayed_.push_back(detach(delayed(clock_, delay, weak_from_this(), std::move(step)), executor_));
    }

    template <typename Step>
    void soon(Step step) {
        executor_->post([self = weak_from_this(), step] {
            auto w = self.lock();
            if (w && !w->cancelled_) step(*w);
        });
    }

    void watchFile(const Path& url, std::optional<Observation> previous) {
        if (cancelled_) return;
        const Observation prev = previous ? *previous : observe(url);
        const std::uint64_t id = nextId_++;
        auto opened = service_->watch(
            url, fileEvents, handler([url, id](Watchers& w, unsigned events) { w.fileEvent(url, id, events); }));
        if (!opened) {
            if (opened.error() == VnodeService::OpenError::openFailed && !service_->exists(url)) {
                watchAncestor(url, prev);
            } else {
                scheduleRetry(url);
            }
            return;
        }
        waiting_.erase(url);
        const FileStamp node = (*opened)->opened();
        sources_[url] = Watch{id, std::move(*opened)};
        soon([url, id, prev, node](Watchers& w) { w.fileArmed(url, id, prev, node); });
    }

    void fileEvent(const Path& url, std::uint64_t id, unsigned events) {
        if (!isLive(sources_, url, id)) return;
        const Observation now = observe(url);
        onChange_();
        if (events & goneEvents) {
            sources_.erase(url);
            later(VnodeFileChanges::rewatchDelay, [url, now](Watchers& w) {
                if (!w.cancelled_) w.watchFile(url, now);
            });
        }
    }

    void fileArmed(const Path& url, std::uint64_t id, const Observation& prev, const FileStamp& node) {
        if (!isLive(sources_, url, id)) return;
        const Observation now = observe(url);
        if (now.stamp && sameNode(*now.stamp, node)) {
            const bool first = registered_.insert(url).second;
            if (first || now != prev) onChange_();
            if (onArmed_) onArmed_();
            return;
        }
        // Replaced or removed between the open and the arming.
        if (now != prev) onChange_();
        sources_.erase(url);
        watchFile(url, now);
    }

    // The first folder above `url` that exists.
    Path nearestAncestor(const Path& url) const {
        Path folder = url.parent_path();
        while (!folder.empty() && !service_->exists(folder)) {
            Path up = folder.parent_path();
            if (up == folder) break;
            folder = std::move(up);
        }
        return folder.empty() ? Path(".") : folder;
    }

    void watchAncestor(const Path& url, const Observation& prev) {
        if (cancelled_) return;
        const Path folder = nearestAncestor(url);
        const std::uint64_t id = nextId_++;
        auto opened = service_->watch(folder, folderEvents,
                                      handler([url, id, folder, prev](Watchers& w, unsigned events) {
                                          w.folderEvent(url, id, folder, prev, events);
                                      }));
        if (!opened) {
            scheduleRetry(url);
            return;
        }
        const FileStamp node = (*opened)->opened();
        waiting_[url] = Watch{id, std::move(*opened)};
        soon([url, id, folder, node, prev](Watchers& w) { w.folderArmed(url, id, folder, node, prev); });
    }

    void rewatchFromFolder(const Path& url, std::uint64_t id, const Observation& prev) {
        if (cancelled_ || !isLive(waiting_, url, id)) return;
        waiting_.erase(url);
        watchFile(url, prev);
    }

    void folderEvent(const Path& url, std::uint64_t id, const Path& folder, const Observation& prev,
                     unsigned events) {
        if (!isLive(waiting_, url, id)) return;
        // A folder deleted or moved: the walk up starts afresh. A new entry
        // moves the wait only when it is the file, or a folder on the way to
        // it: the file may be created inside that folder before anyone looks,
        // and the wait here would never hear of it.
        if ((events & goneEvents) || service_->exists(url) || nearestAncestor(url) != folder) {
            rewatchFromFolder(url, id, prev);
        }
    }

    void folderArmed(const Path& url, std::uint64_t id, const Path& folder, const FileStamp& node,
                     const Observation& prev) {
        if (!isLive(waiting_, url, id)) return;
        const Observation folderNow = observe(folder);
        // As with events: a folder that appeared on the way to the file
        // before this watch was armed moves the wait down.
        if (!folderNow.stamp || !sameNode(*folderNow.stamp, node) || service_->exists(url) ||
            nearestAncestor(url) != folder) {
            rewatchFromFolder(url, id, prev);
            return;
        }
        const Observation now = observe(url);
        const bool first = registered_.insert(url).second;
        if (first || now != prev) onChange_();
        if (onArmed_) onArmed_();
    }

    void scheduleRetry(const Path& url) {
        later(VnodeFileChanges::retryDelay, [url](Watchers& w) { w.watchFile(url, std::nullopt); });
    }

    // Destroyed last: the service (and with it every source) goes first.
    std::shared_ptr<SerialExecutor> executor_;
    TaskClock& clock_;
    std::unique_ptr<VnodeService> service_;
    std::function<void()> onChange_;
    std::function<void()> onArmed_;
    std::map<Path, Watch> sources_;
    std::map<Path, Watch> waiting_;
    std::set<Path> registered_;
    std::vector<TaskHandle> delayed_;
    bool cancelled_ = false;
    std::uint64_t nextId_ = 1;
};

}  // namespace

AsyncStream<FileChangeTick> VnodeFileChanges::changes(const std::vector<std::filesystem::path>& files) const {
    auto [stream, producer] = AsyncStream<FileChangeTick>::make(Buffering::unbounded());
    auto executor = SerialExecutor::make(executorLabel, platform.executor);
    TaskClock& clock = platform.clock ? *platform.clock : TaskClock::continuous();
    auto service = platform.service ? platform.service() : VnodeService::makeSystem();
    auto watchers = std::make_shared<Watchers>(
        executor, clock, std::move(service), [producer] { producer.yield(FileChangeTick{}); }, onArmed);
    // The stream's end owns the watchers; it stops them on their executor,
    // and the stop lets them go.
    producer.onTermination([watchers] { watchers->executor()->post([watchers] { watchers->stop(); }); });
    executor->post([weak = std::weak_ptr<Watchers>(watchers), files] {
        if (auto w = weak.lock()) w->start(files);
    });
    return std::move(stream);
}

}  // namespace tarnu
