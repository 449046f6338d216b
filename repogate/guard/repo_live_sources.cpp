#include "repogate/guard/repo_live_sources.h"

#include <memory>
#include <mutex>
#include <utility>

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
    FolderStream(AsyncStream<Batch>::Producer p, FolderChangeSource::GapReport g)
        : producer(std::move(p)), gaps(std::move(g)) {}

    AsyncStream<Batch>::Producer producer;
    FolderChangeSource::GapReport gaps;
    // The watch limit was named in the log (once per stream).
    bool limitLogged = false;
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
        (void)FileSystemEventStream::takeCreationError();
        FileSystemEventStream* made =
            SafeFSEventStream::create(nullptr, &FolderStream::delivered, &context, paths,
                                      FileSystemEventStream::sinceNow, latency,
                                      FileSystemEventStream::CreateFlags::textObjects);
        if (made == nullptr) {
            const int error = FileSystemEventStream::takeCreationError();
            logger().error("repo folder stream not created");
            const std::string limit = FileSystemEventStream::watchLimitText(error);
            if (!limit.empty())
                logLimit(limit);
            report(FolderWatchGap{.folder = std::nullopt, .limit = !limit.empty()});
            return;
        }
        // Deliveries run on the stream's own thread, one at a time.
        made->setQueue([](std::function<void()> delivery) { delivery(); });
        if (!made->start()) {
            made->invalidate();
            FileSystemEventStream::release(made);
            logger().error("repo folder stream did not start");
            report(FolderWatchGap{});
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

    void report(const FolderWatchGap& gap) const {
        if (gaps)
            gaps(gap);
    }

    void logLimit(const std::string& limit) {
        if (std::exchange(limitLogged, true))
            return;
        logger().error("repo folder watch limit reached: {}", log::pub(limit));
    }

    // One batch per delivery. Events lost in an overflow name every folder
    // under watch; the batch names the watched folders instead, whose
    // projects the intake then finds again. A folder a watch limit left
    // unwatched is in the batch as itself and reported as a gap.
    static void delivered(const FileSystemEventStream* stream, void* info, std::size_t count, const void* paths,
                          const std::uint32_t flags[], const std::uint64_t[]) {
        if (info == nullptr)
            return;
        using Flags = FileSystemEventStream::EventFlags;
        auto* self = static_cast<FolderStream*>(info);
        Batch batch;
        bool overflow = false;
        if (const auto* texts = static_cast<const std::vector<std::string>*>(paths)) {
            const std::size_t kept = std::min(count, texts->size());
            batch.reserve(kept);
            for (std::size_t i = 0; i < kept; ++i) {
                const std::uint32_t flag = flags == nullptr ? 0 : flags[i];
                if ((flag & Flags::notWatched) != 0) {
                    // Not watched for a limit, or a root that is no folder
                    // or cannot be read (no limit is in force then).
                    const int error = stream ? stream->watchError() : 0;
                    if (error != 0)
                        self->logLimit(FileSystemEventStream::watchLimitText(error));
                    self->report(FolderWatchGap{.folder = (*texts)[i], .limit = error != 0});
                    batch.push_back((*texts)[i]);
                } else if ((flag & Flags::mustScanSubDirs) != 0) {
                    overflow = true;
                } else {
                    batch.push_back((*texts)[i]);
                }
            }
        }
        if (overflow)
            batch.insert(batch.end(), self->roots.begin(), self->roots.end());
        self->producer.yield(std::move(batch));
    }
};

}  // namespace

AsyncStream<Batch> FSEventsFolderChanges::changes(const std::vector<std::string>& under) const {
    return watch(under, nullptr);
}

AsyncStream<Batch> FSEventsFolderChanges::watch(const std::vector<std::string>& under, GapReport gaps) const {
    auto made = AsyncStream<Batch>::make(Buffering::unbounded());
    auto folder = std::make_shared<FolderStream>(made.producer, std::move(gaps));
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
