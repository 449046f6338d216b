// Batches of changed folders turned into the project roots they touched,
// with the instants the drain judges them by.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_set>

#include "repo/scanner/repo_scanner.h"
#include "repogate/guard/repo_event_filter.h"
#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

// `probe` is a bare pointer into the frame of handleChangedFolders(), which must wait for this
// task before it lets the probe go. The other arguments are owned here.
Task<RepoGuard::Touched> touchedTask(std::vector<std::string> admitted, RepoCheck check, RootProbe* probe,
                                     std::shared_ptr<StampedMemo> memo, double since,
                                     RepoGuard::ChangeAdmission admit, RepoSkips::Index skips) {
    co_return RepoGuard::touchedRoots(admitted, check, *probe, *memo, since, admit, skips);
}

std::string lastComponent(const std::string& path) {
    // "/a/b" gives "b"; a path without a slash is returned whole.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool RepoGuard::holdsOpenTimeFolder(const std::string& root) {
    const std::string base = standardized(root);
    for (const auto& name : RepoScanner::openTimeFolders()) {
        struct stat status {};
        // The root folder is joined without a second slash. stat() follows links, so a link to an
        // existing target counts; any failure counts as absent.
        if (::stat((base == "/" ? base + name : base + "/" + name).c_str(), &status) == 0)
            return true;
    }
    return false;
}

// Maps changed folders to project roots. A group inside a project passes through the event filter;
// a group outside is searched for new projects, which count as touched without that filter. It
// works from its arguments alone, so it can run off the guard.
RepoGuard::Touched RepoGuard::touchedRoots(const std::vector<std::string>& admitted, const RepoCheck& check,
                                           RootProbe& probe, StampedMemo& memo, double since,
                                           const ChangeAdmission& admit, const RepoSkips::Index& skips) {
    const auto access = memo.access();
    RepoEventFilter::Decisions decisions([&](const std::string& root) {
        return RepoEventFilter::currentStamped(root, check.cache, access);
    });
    const auto rootOf = [&](const std::string& folder) -> std::optional<std::string> {
        const auto url = FileURL::fromPath(folder, true);
        if (!url)
            return std::nullopt;
        const auto root = check.root(*url, probe);
        if (!root)
            return std::nullopt;
        return standardized(root->path());
    };

    // Groups by the folder cut at its first noisy folder, in batch order.
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& url : admitted)
        groups[cutAtNoisyFolder(url)].push_back(url);

    std::set<std::string> touched;
    std::set<std::string> appeared;
    for (const auto& [key, events] : groups) {
        if (const auto root = rootOf(key)) {
            if (decisions.passes(*root, events))
                touched.insert(*root);
            // A group inside a project ends here even when the filter turned it down; the search
            // below is for folders in no project.
            continue;
        }
        // In no project: projects that just appeared below it.
        for (const auto& fresh : candidateFolders(key, true, 64, admit, since)) {
            // A candidate that is no project itself is searched one level further, and no deeper.
            if (const auto root = rootOf(fresh)) {
                appeared.insert(*root);
                continue;
            }
            for (const auto& inner : candidateFolders(fresh, false, 64, admit, since))
                if (const auto root = rootOf(inner))
                    appeared.insert(*root);
        }
    }

    Touched out;
    for (const auto& root : appeared)
        if (holdsOpenTimeFolder(root))
            out.openRoots.push_back(root);  // the set's order is the paths' order
    touched.insert(appeared.begin(), appeared.end());
    // Skips thin out `touched` alone; `openRoots` was filled before and is not filtered.
    for (const auto& root : touched)
        if (!skips.covers(root))
            out.touched.insert(root);
    return out;
}

// Reduces a batch to admitted folders, has their roots worked out on another executor, then notes
// the change times, raises the open-time roots and starts the drain if none is set. After each
// wait the generation is compared, and an outdated batch stops there.
Task<void> RepoGuard::handleChangedFolders(std::vector<std::string> batch) {
    co_await enter();
    const auto homes = WatchedFolder::spellingsOf(home_);
    const auto scope = approvalScope();
    // The closure holds copies of the scope, the watched folders and the homes, because the worker
    // calls it while the guard goes on changing its own.
    ChangeAdmission admit = [scope, watching = state_.watching, homes](const std::string& url) {
        return scopeAdmits(scope, url) && admitsProject(url, watching, homes);
    };
    // A change through a link is a change of the real folder that holds
    // the link: the link's target is no folder the user chose.
    std::vector<std::string> admitted;
    std::unordered_set<std::string> seen;
    for (const auto& url : batch) {
        std::string folder = linkFreeChange(url, state_.watching);
        // Duplicates are judged after links are resolved, so two spellings that lead to one folder
        // count once.
        if (admit(folder) && seen.insert(folder).second)
            admitted.push_back(std::move(folder));
    }
    if (admitted.empty())
        co_return;

    RepoCheck copy = checkCopy(scope);
    // Wall-clock seconds since the epoch, unlike `now` further down, which comes from the guard's
    // clock; the two must not be mixed. With a window of 10 seconds, 1000 becomes 990.
    const double since =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
        std::chrono::duration<double>(timing_.arrivalWindow).count();
    // Moving the probe out leaves the state empty, so a batch that arrives during the wait makes
    // its own instead of sharing this one between threads.
    std::unique_ptr<RootProbe> probe =
        state_.probe ? std::move(state_.probe) : std::make_unique<RootProbe>(rootProbeLimit);
    probe->nextBatch();
    const std::int64_t generation = state_.generation;

    // The probe leaves the guard for the computation; a stale answer drops
    // it with the frame.
    auto pending = PendingAnswer<Touched>::start(
        touchedTask(admitted, std::move(copy), probe.get(), stampedMemo_, since, admit, state_.skipIDs),
        executor()->targetExecutor());
    const Touched answer = co_await pending->value();
    co_await enter();
    if (state_.generation != generation)
        co_return;
    state_.probe = std::move(probe);
    const Instant now = clock_.now();
    for (const auto& root : answer.touched) {
        // Approvals and skips are checked again because the worker used copies and either may have
        // changed during the wait.
        if (folderApprovals_ && !scopeAdmits(approvalScope(), root))
            continue;
        if (state_.skipIDs.covers(root))
            continue;
        // The last change moves on with each batch while the first one stays: changes at 10 and 14
        // leave first 10 and last 14.
        state_.lastChange.insert_or_assign(root, now);
        state_.firstChange.try_emplace(root, now);
    }

    std::set<std::string> openTime(answer.openRoots.begin(), answer.openRoots.end());
    for (const auto& url : admitted) {
        const std::string path = standardized(url);
        // A change to an open-time folder itself concerns its parent: "/p/NAME" raises "/p". For
        // "/NAME" the last slash is at 0, and the minimum of 1 keeps "/" instead of an empty path.
        if (path != "/" && RepoScanner::openTimeFolders().contains(lastComponent(path)))
            openTime.insert(standardized(path.substr(0, std::max<std::size_t>(path.rfind('/'), 1))));
    }
    const auto raise = drainSteps().openTime;
    for (const auto& root : openTime) {
        co_await raise(root);
        // Raising may suspend, so the guard is entered again and the generation checked before the
        // next root.
        co_await enter();
        if (state_.generation != generation)
            co_return;
    }

    // A drain already set is left in place, and the times noted above stay in the state it shares.
    // If every root was skipped and no earlier change is waiting, none is started.
    if (!state_.drain && !state_.lastChange.empty())
        state_.drain = detach(drainChanges(generation), executor());
}

}  // namespace tarnu
