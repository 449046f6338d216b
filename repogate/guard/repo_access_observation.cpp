// What the guard can see of its chosen folders: looks run off the guard,
// shared while in flight, reused for a short while, recorded by revision
// and published as the sensor's coverage.
#include <algorithm>
#include <utility>

#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

// One look, on a worker: reads only what it was given.
Task<RepoAccess::UnseenMap> look(std::vector<std::string> saved, bool downloads,
                                 std::optional<std::set<CheckupLocationLabel>> approvals, std::string home,
                                 std::string resolvedHome, std::map<std::string, bool> answers,
                                 RepoAccess::Lister lister) {
    // The parameters are values because the coroutine runs on another executor: its frame owns the
    // copies, and later changes to the guard's state can't reach them.
    co_return RepoGuard::unseenFolders(saved, downloads, approvals, home, resolvedHome, answers, lister);
}

Task<std::map<std::string, bool>> probeAnswers(std::vector<std::string> folders, std::string resolvedHome,
                                               RepoAccess::Lister lister) {
    co_return FolderAccessRules::answers(folders, resolvedHome, lister);
}

}  // namespace

RepoAccess::UnseenMap RepoGuard::unseenFolders(const std::vector<std::string>& saved, bool downloads,
                                               const std::optional<std::set<CheckupLocationLabel>>& approvals,
                                               const std::string& home, const std::string& resolvedHome,
                                               const std::map<std::string, bool>& answers,
                                               const RepoAccess::Lister& lister) {
    // With approvals, the plan settles some folders without listing them and planUnseen() adds
    // what the lister finds for the rest; `downloads`, `resolvedHome` and `answers` play no part.
    // Without approvals, those three decide.
    if (approvals) {
        const CheckupFolderScope scope(home, *approvals);
        auto plan = FolderAccessRules::plan(saved, scope, std::nullopt);
        return FolderAccessRules::planUnseen(plan.folders, std::move(plan.unseen), lister);
    }
    return FolderAccessRules::unseen(saved, resolvedHome, downloads, answers, lister);
}

// Answers from the last look if it is recent, joins a look in flight for the same key, or starts a
// new one. After the wait the guard is entered again and its state compared with the key, since it
// may have changed meanwhile. The caller gets the look's answer even when that answer is too old
// to be recorded.
Task<RepoAccess::UnseenMap> RepoGuard::recheckAccess() {
    co_await enter();
    if (!state_.sink)
        co_return RepoAccess::UnseenMap{};
    // Done before the key is built, so that the key carries the generation as the restart leaves
    // it.
    if (watchableFolders() != state_.watchedList) {
        resetWatchState();
        beginWatching();
    }
    // Two looks are interchangeable when these four agree. The stored access answers are not part
    // of the key, which is why probeAdded() drops the kept sight itself.
    const Sight key{
        .saved = folders(),
        .downloads = downloadsGranted_ && downloadsGranted_(),
        .generation = state_.generation,
        .approvals = folderApprovals_ ? std::optional(folderApprovals_()) : std::nullopt,
    };
    // An answer exactly `accessDebounce` old is no longer reused.
    if (state_.sight && state_.sight->key == key && clock_.now() - state_.sight->at < timing_.accessDebounce)
        co_return state_.sight->unseen;
    const std::string resolved = resolvedHome();
    std::shared_ptr<PendingAnswer<RepoAccess::UnseenMap>> pending;
    std::uint64_t revision = 0;
    if (state_.looking && state_.looking->key == key) {
        pending = state_.looking->task;
        // Joined callers share the revision, so the first one back records the answer and
        // recordAccess() turns the others away, leaving the sight's time as it was.
        revision = state_.looking->revision;
    } else {
        pending = PendingAnswer<RepoAccess::UnseenMap>::start(
            look(key.saved, key.downloads, key.approvals, home_, resolved, accessAnswers(), lister_),
            executor()->targetExecutor());
        // Numbers follow the order of starting, not of ending. If look 5 is recorded before look 4
        // ends, 4 is refused as older.
        revision = ++state_.accessRevision;
        // A look with another key is replaced, not cancelled: it still
        // answers its own callers.
        state_.looking = State::Look{.key = key, .revision = revision, .task = pending};
    }
    auto unseen = co_await pending->value();
    co_await enter();
    // Another look may have taken the place during the wait; comparing the pointers leaves that
    // one registered.
    if (state_.looking && state_.looking->task == pending)
        state_.looking.reset();
    if (!state_.sink)
        co_return unseen;
    const auto approvalsNow = folderApprovals_ ? std::optional(folderApprovals_()) : std::nullopt;
    // Each part of the key is read anew, because an answer for other folders, approvals or another
    // generation must not become the guard's current view.
    const bool fresh = state_.generation == key.generation && folders() == key.saved &&
                       approvalsNow == key.approvals &&
                       (downloadsGranted_ && downloadsGranted_()) == key.downloads;
    if (fresh && recordAccess(unseen, key.saved, key.approvals, revision)) {
        state_.sight = State::SightAnswer{.key = key, .at = clock_.now(), .unseen = unseen};
        state_.accessCoverage = FolderAccessRules::coverage(unseen, resolved);
        publishCoverage();
    }
    co_return unseen;
}

// Stores an observation if its revision is newer than the stored one and says whether it did.
// Without `partial`, `unseen` replaces everything; with it, only the folders named in `partial`
// are updated and the others keep their earlier entry.
bool RepoGuard::recordAccess(const RepoAccess::UnseenMap& unseen, const std::vector<std::string>& saved,
                             const std::optional<std::set<CheckupLocationLabel>>& approvals,
                             std::uint64_t revision, const std::optional<std::set<std::string>>& partial) {
    const auto& stored = state_.accessObservation;
    // An equal revision is refused too; with nothing stored yet, just revision 0 is.
    if (!stored ? revision == 0 : revision <= stored->value.revision)
        return false;
    RepoAccess::Observation value{.revision = revision, .savedPaths = {}, .approvals = approvals, .unseen = {}};
    for (const auto& folder : saved)
        value.savedPaths.push_back(standardized(folder));
    if (!partial) {
        for (const auto& [folder, why] : unseen)
            value.unseen.insert_or_assign(standardized(folder), why);
    } else {
        if (stored) {
            // Entries for folders no longer chosen are dropped here instead of being carried
            // along.
            const std::set<std::string> paths(value.savedPaths.begin(), value.savedPaths.end());
            for (const auto& [path, why] : stored->value.unseen)
                if (paths.contains(path))
                    value.unseen.insert_or_assign(path, why);
        }
        // Compared as standardized paths, so that the order of two spellings
        // of one folder in `partial` cannot undo an entry.
        std::map<std::string, RepoAccess::Unseen> now;
        for (const auto& [folder, why] : unseen)
            now.insert_or_assign(standardized(folder), why);
        // A folder looked at and missing from `unseen` is now seen, so its entry goes. With /a and
        // /b stored, `partial` {/a} and an empty `unseen`, /b remains. Entries of `unseen` outside
        // `partial` are ignored.
        for (const auto& folder : *partial) {
            const std::string path = standardized(folder);
            if (const auto found = now.find(path); found != now.end())
                value.unseen.insert_or_assign(path, found->second);
            else
                value.unseen.erase(path);
        }
    }
    state_.accessObservation = State::ObservationAnswer{.generation = state_.generation, .value = std::move(value)};
    return true;
}

void RepoGuard::publishCoverage() {
    if (!sensor_ || !state_.sink)
        return;
    // A gap that leaves nothing watched outranks the folder gaps and the access coverage.
    if (state_.watchGaps.nothing) {
        sensor_->update(tarnu::Coverage::unavailable(*state_.watchGaps.nothing));
        return;
    }
    std::vector<CoverageGap> gaps;
    for (const auto& folder : state_.watchGaps.folders)
        gaps.push_back(CoverageGap::make(CanonicalPath::make(folder), CoverageGap::Reason::tooLarge));
    // Until a look has been recorded, the watch gaps are added to full coverage.
    sensor_->update(state_.accessCoverage.value_or(tarnu::Coverage::full()).adding(gaps));
}

Task<void> RepoGuard::noteWatchGap(FolderWatchGap gap, std::int64_t generation) {
    co_await enter();
    // A report from an earlier watch is dropped, so it can't mark the present one.
    if (generation != state_.generation || !state_.sink)
        co_return;
    auto& gaps = state_.watchGaps;
    // A gap without a folder concerns the whole watch; one with a folder is listed once, and a
    // repeat publishes nothing.
    if (!gap.folder) {
        gaps.nothing = gap.limit ? CoverageGap::Reason::tooLarge : CoverageGap::Reason::unreadable;
    } else {
        const std::string folder = standardized(*gap.folder);
        if (std::ranges::find(gaps.folders, folder) != gaps.folders.end())
            co_return;
        gaps.folders.push_back(folder);
    }
    publishCoverage();
}

std::optional<RepoAccess::Observation> RepoGuard::currentAccessObservation() const {
    if (!state_.sink || !state_.accessObservation || state_.accessObservation->generation != state_.generation)
        return std::nullopt;
    const auto& value = state_.accessObservation->value;
    // With folder approvals, the observation must have been made under exactly the present set;
    // without them, it must have been made without any.
    if (folderApprovals_ ? value.approvals != std::optional(folderApprovals_()) : value.approvals.has_value())
        return std::nullopt;
    return value;
}

std::map<std::string, bool> RepoGuard::accessAnswers(const UserDefaults& defaults) {
    const auto stored = defaults.value(accessKey);
    if (!stored || !stored->is_object())
        return {};
    std::map<std::string, bool> out;
    for (const auto& [path, answer] : stored->items()) {
        // One entry that is not a boolean voids the whole record: {"/a": true, "/b": 1} gives an
        // empty map, not just /a.
        if (!answer.is_boolean())
            return {};
        out.insert_or_assign(path, answer.get<bool>());
    }
    return out;
}

Task<void> RepoGuard::probeAdded(std::vector<std::string> added) {
    co_await enter();
    if (folderApprovals_)
        co_return;
    auto pending = PendingAnswer<std::map<std::string, bool>>::start(
        probeAnswers(std::move(added), resolvedHome(), lister_), executor()->targetExecutor());
    const auto answers = co_await pending->value();
    co_await enter();
    if (answers.empty())
        co_return;
    // Read after the wait, with no suspension before the write below, so answers stored while the
    // probe ran are merged and not overwritten.
    auto merged = accessAnswers();
    for (const auto& [path, answer] : answers)
        merged.insert_or_assign(path, answer);
    defaults_->set(accessKey, nlohmann::json(merged));
    // The kept sight was made under the old answers and its key wouldn't show the difference, so
    // the next recheck could return it.
    state_.sight.reset();
}

}  // namespace tarnu
