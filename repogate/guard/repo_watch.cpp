// The watch of the chosen folders: the folder stream's pump, the batch
// consumer and the flag consumer.
#include "repogate/guard/repo_watch.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

// Shared by the pump and the take function through a shared pointer, so it lives until both have
// let go. The mutex is needed because take may be called from another thread than the pump's.
struct Pending {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> folders;
};

// Stores a batch before signalling it. The other way round, a consumer could wake, find nothing
// and leave the folders waiting until some later batch. When the changes end, finishing the
// wake-up stream lets the consumer's loop end too.
Task<void> pumpChanges(AsyncStream<std::vector<std::string>> changes, std::shared_ptr<Pending> pending,
                       AsyncStream<std::monostate>::Producer wake) {
    while (auto batch = co_await changes.next()) {
        {
            std::lock_guard lock(pending->mutex);
            for (auto& folder : *batch)
                pending->folders.insert_or_assign(folder, folder);
        }
        wake.yield(std::monostate{});
    }
    wake.finish();
}

// Holds only a weak reference while it waits, so a running watch does not keep the guard alive.
// The strong one lasts for a single batch.
Task<void> consumeBatches(AsyncStream<std::monostate> wake, std::function<std::vector<std::string>()> take,
                          std::weak_ptr<RepoGuard> weak) {
    while (auto signal = co_await wake.next()) {
        auto folders = take();
        // A signal can find nothing to take: its batch was empty, or its folders already went out
        // with an earlier take that ran between the insert and the signal.
        if (folders.empty())
            continue;
        const auto guard = weak.lock();
        if (!guard)
            continue;
        co_await guard->handleChangedFolders(std::move(folders));
    }
}

// Flagged roots are not merged as folders are: each is handled in turn, and the next waits until
// the guard is done with it.
Task<void> consumeFlags(AsyncStream<std::string> flags, std::weak_ptr<RepoGuard> weak) {
    while (auto root = co_await flags.next()) {
        const auto guard = weak.lock();
        if (!guard)
            continue;
        co_await guard->handleExternalFlag(std::move(*root));
    }
}

}  // namespace

RepoWatch::Coalesced RepoWatch::coalescedChanges(AsyncStream<std::vector<std::string>> changes) {
    auto pending = std::make_shared<Pending>();
    // One buffered signal is enough, because a single take empties the whole map however many
    // batches filled it.
    auto made = AsyncStream<std::monostate>::make(Buffering::keepingNewest(1));
    auto take = [pending] {
        std::vector<std::string> out;
        std::lock_guard lock(pending->mutex);
        out.reserve(pending->folders.size());
        // The values can be moved from because the map is cleared under the same lock. The result
        // has no set order.
        for (auto& [path, folder] : pending->folders)
            out.push_back(std::move(folder));
        pending->folders.clear();
        return out;
    };
    return Coalesced{
        .wake = std::move(made.stream),
        .take = std::move(take),
        .pump = pumpChanges(std::move(changes), pending, made.producer),
    };
}

void RepoGuard::beginWatching() {
    const std::string resolved = resolvedHome();
    // Set first: the skip index, the watched folders and the change stream below are all built
    // from this list.
    state_.watchedList = watchableFolders();
    if (folderApprovals_) {
        const CheckupFolderScope scope(home_, folderApprovals_());
        state_.skipIDs = RepoSkips::Index(RepoSkips::scoped(RepoSkips::load(*defaults_), &scope, std::nullopt),
                                          state_.watchedList);
    }
    state_.watching.clear();
    for (const auto& folder : state_.watchedList)
        state_.watching.push_back(WatchedFolder::make(folder, resolved));
    withdrawUnwatchedFromAgents();

    const auto target = executor()->targetExecutor();
    // Gaps come from the stream's own thread; the guard records them on its
    // executor, for this watch only.
    state_.watchGaps = {};
    // The weak reference keeps the change source from owning the guard through its callback.
    FolderChangeSource::GapReport report = [weak = weak_from_this(), generation = state_.generation,
                                            self = executor()](const FolderWatchGap& gap) {
        if (const auto guard = weak.lock())
            detach(guard->noteWatchGap(gap, generation), self);
    };
    // The gaps were cleared before this call, so one reported while the stream starts is not
    // wiped.
    auto coalesced = RepoWatch::coalescedChanges(changes_->watch(state_.watchedList, std::move(report)));
    state_.tasks.push_back(detach(std::move(coalesced.pump), target));
    state_.tasks.push_back(
        detach(consumeBatches(std::move(coalesced.wake), std::move(coalesced.take), weak_from_this()), target));
    state_.tasks.push_back(detach(consumeFlags(flags_->flagged(), weak_from_this()), target));
}

}  // namespace tarnu
