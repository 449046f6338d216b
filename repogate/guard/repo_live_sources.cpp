#include "repogate/guard/repo_live_sources.h"

#include <memory>
#include <mutex>

#include "core/file-watching/safe_fs_event_stream.h"
#include "platform/log.h"
#include "platform/notify.h"
#include "repogate/guard/repo_guard_paths.h"
#include "repogate/verdicts/repo_gate_strings.h"

namespace tarnu {

namespace {

const log::Logger& logger() {
    static const log::Logger instance("repo");
    return instance;
}

using Batch = std::vector<std::string>;

// One change stream's state, owned by the stream's termination handler: it
// lives as long as the stream has a consumer. The event stream holds it
// unretained; stopping and invalidating the event stream before this goes
// means no delivery can reach it afterwards.
struct FolderStream {
    explicit FolderStream(AsyncStream<Batch>::Producer p) : producer(std::move(p)) {}

    AsyncStream<Batch>::Producer producer;
    // The watched folders, as the event stream was given them.
    std::vector<std::string> roots;
    std::mutex mutex;
    FileSystemEventStream* stream = nullptr;

    void start(const std::vector<std::string>& paths, double latency) {
        std::lock_guard lock(mutex);
        if (stream != nullptr || paths.empty())
            return;
        roots = paths;
        const FileSystemEventStream::Context context{.info = this};
        FileSystemEventStream* made =
            SafeFSEventStream::create(nullptr, &FolderStream::delivered, &context, paths,
                                      FileSystemEventStream::sinceNow, latency,
                                      FileSystemEventStream::CreateFlags::textObjects);
        if (made == nullptr) {
            logger().error("repo folder stream not created");
            return;
        }
        // Deliveries run on the stream's own thread, one at a time.
        made->setQueue([](std::function<void()> delivery) { delivery(); });
        if (!made->start()) {
            made->invalidate();
            FileSystemEventStream::release(made);
            logger().error("repo folder stream did not start");
            return;
        }
        stream = made;
    }

    void stop() {
        std::lock_guard lock(mutex);
        if (stream == nullptr)
            return;
        stream->stop();
        stream->invalidate();
        FileSystemEventStream::release(stream);
        stream = nullptr;
    }

    // One batch per delivery. Events lost in an overflow name every folder
    // under watch; the batch names the watched folders instead, whose
    // projects the intake then finds again.
    static void delivered(const FileSystemEventStream*, void* info, std::size_t count, const void* paths,
                          const std::uint32_t flags[], const std::uint64_t[]) {
        if (info == nullptr)
            return;
        auto* self = static_cast<FolderStream*>(info);
        Batch batch;
        bool overflow = false;
        if (const auto* texts = static_cast<const std::vector<std::string>*>(paths)) {
            const std::size_t kept = std::min(count, texts->size());
            batch.reserve(kept);
            for (std::size_t i = 0; i < kept; ++i) {
                if (flags != nullptr && (flags[i] & FileSystemEventStream::EventFlags::mustScanSubDirs) != 0)
                    overflow = true;
                else
                    batch.push_back((*texts)[i]);
            }
        }
        if (overflow)
            batch.insert(batch.end(), self->roots.begin(), self->roots.end());
        self->producer.yield(std::move(batch));
    }
};

}  // namespace

AsyncStream<Batch> FSEventsFolderChanges::changes(const std::vector<std::string>& under) const {
    auto made = AsyncStream<Batch>::make(Buffering::unbounded());
    auto folder = std::make_shared<FolderStream>(made.producer);
    std::vector<std::string> paths;
    paths.reserve(under.size());
    for (const auto& url : under)
        paths.push_back(RepoGuardPaths::resolvingLinks(url));
    folder->start(paths, latency_);
    made.producer.onTermination([folder] { folder->stop(); });
    return std::move(made.stream);
}

AsyncStream<std::string> DistributedRepoFlags::flagged() const {
    auto made = AsyncStream<std::string>::make(Buffering::unbounded());
    const auto producer = made.producer;
    CancelObservation cancel = observe(
        RepoGateProtocol::flaggedNotification(),
        [producer](const Notification& notification) {
            if (auto root = RepoGateProtocol::flaggedRoot(notification))
                producer.yield(std::move(*root));
        },
        address_);
    made.producer.onTermination([cancel = std::move(cancel)] { cancel(); });
    return std::move(made.stream);
}

}  // namespace tarnu
