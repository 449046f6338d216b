// The user's skips as the desktop application changes them: listing, adding
// (the folder's identity, or the project roots one walk of it finds),
// removing, the notices of skipped projects, and the rebuild of the skip
// index after every change.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>

#include "core/base/unicode.h"
#include "repogate/guard/repo_event_filter.h"
#include "repogate/guard/repo_guard.h"
#include "repogate/guard/repo_off_actor.h"

namespace tarnu {

namespace {

// Every stored skip but those of `folder` (exact spelling).
std::vector<RepoSkip> without(std::vector<RepoSkip> list, const std::string& folder) {
    // Both callers pass a standardized path, the form addSkip stores, so plain equality is enough.
    // A folder that is not in the list leaves it unchanged.
    std::erase_if(list, [&](const RepoSkip& skip) { return skip.folder == folder; });
    return list;
}

// Closes the stream on each way out of its scope. closedir also closes the descriptor that dirfd
// gives, so that one must not be closed on its own.
struct Directory {
    DIR* handle = nullptr;
    ~Directory() {
        if (handle)
            ::closedir(handle);
    }
};

}  // namespace

// Tests the folder as given and with links resolved, so a link to the home folder is refused like
// the home itself. The home test comes first: a home that also holds a watched folder is reported
// as homeOrTop.
std::optional<RepoSkip::Refusal> RepoGuard::skipRefusal(const std::string& folder, const std::string& home,
                                                        const std::vector<std::string>& folders) {
    const std::string standard = standardized(folder);
    const std::string resolved = resolvingLinks(standard);
    const auto homes = WatchedFolder::spellingsOf(home);
    for (const std::string& spelling : {standard, resolved}) {
        if (spelling == "/" || std::ranges::find(homes, spelling) != homes.end())
            return RepoSkip::Refusal::homeOrTop;
    }
    if (holdsWatched(standard, folders))
        return RepoSkip::Refusal::holdsWatched;
    return std::nullopt;
}

// True when the folder is a watched folder or lies above one. With /home/u/Code watched, /home/u
// and /home/u/CODE hold it, while /home/u/Code/app does not. Components are compared in lower
// case, so a folder is not taken for the parent of one that merely begins with the same letters.
bool RepoGuard::holdsWatched(const std::string& folder, const std::vector<std::string>& folders) {
    const std::vector<std::vector<std::string>> mine = {lowercasedComponents(folder),
                                                        lowercasedComponents(resolvingLinks(folder))};
    for (const std::string& watched : folders) {
        const std::string standard = standardized(watched);
        for (const std::string& spelling : {standard, resolvingLinks(standard)}) {
            const auto components = lowercasedComponents(spelling);
            if (std::ranges::any_of(mine, [&](const auto& own) { return startsWith(components, own); }))
                return true;
        }
    }
    return false;
}

// Lists the plain subfolders the walk may enter. A folder that cannot be opened gives an empty
// list, so the walk goes on with its other folders.
std::vector<std::string> RepoGuard::skipChildFolders(const std::string& folder) {
    Directory opened{::opendir(folder.c_str())};
    if (!opened.handle)
        return {};
    const int descriptor = ::dirfd(opened.handle);
    const auto& noisy = RepoEventFilter::noisyFolders();
    std::vector<std::string> out;
    while (const dirent* entry = ::readdir(opened.handle)) {
        // Some file systems report no entry type; those entries pass here and the status below
        // decides.
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        const std::string name = unicode::repairUtf8(entry->d_name);
        if (name.empty() || name.front() == '.' || noisy.contains(name))
            continue;
        struct stat status {};
        // Uses the raw entry name, as the repaired one may not exist on disk. Links are not
        // followed, which keeps the walk inside the tree and out of loops.
        if (::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
            continue;
        out.push_back(standardized(folder + "/" + name));
    }
    // readdir promises no order. Sorting makes the walk repeatable, including which roots are
    // found before a limit is reached.
    std::ranges::sort(out);
    return out;
}

// Walks breadth first, so shallow projects are found before deep ones when the limit on roots or
// visits ends the walk. The start has depth 0 and folders of depth 0 to 2 are expanded: from /c
// the walk looks at /c/x/y/z but not below it.
std::vector<RepoSkip::Root> RepoGuard::skipProjectRoots(const std::string& folder, const RootOf& rootOf) {
    struct Queued {
        std::string folder;
        int depth = 0;
    };
    std::deque<Queued> queue{{standardized(folder), 0}};
    std::vector<RepoSkip::Root> found;
    std::size_t visits = 0;
    while (!queue.empty() && found.size() < maximumSkipRoots && visits < maximumSkipVisits) {
        Queued next = std::move(queue.front());
        queue.pop_front();
        ++visits;
        const auto root = rootOf(next.folder);
        // rootOf may name a folder further up; only a folder that is its own root is recorded.
        if (root && standardized(*root) == next.folder) {
            if (const auto id = RepoSkip::Identity::make(next.folder)) {
                found.push_back(RepoSkip::Root{.path = next.folder, .id = *id});
                // Skips the subfolders of a recorded root. A root without an identity does not get
                // here, and its children are still searched.
                continue;
            }
        }
        if (next.depth <= 2) {
            for (std::string& child : skipChildFolders(next.folder))
                queue.push_back({std::move(child), next.depth + 1});
        }
    }
    return found;
}

std::vector<RepoSkip> RepoGuard::skips() const {
    return RepoSkips::load(*defaults_);
}

// Checks for a refusal first, then either records the folder itself by its identity or records the
// project roots found below it. An empty result means the skip was stored.
Task<std::optional<RepoSkip::Refusal>> RepoGuard::addSkip(std::string folder, bool coversNew) {
    co_await enter();
    if (const auto refusal = skipRefusal(folder, home_, folders()))
        co_return refusal;
    const std::string path = standardized(folder);
    // Named: g++ 12 destroys a temporary inside `co_await` twice.
    const std::shared_ptr<Executor> pool = concurrentBase(executor());
    if (coversNew) {
        // A skip that takes in later projects is tied to the folder's identity, which needs a
        // birth time from the file system. Without one the request is refused and nothing is
        // stored.
        const auto id = RepoSkip::Identity::make(path);
        if (!id)
            co_return RepoSkip::Refusal::cannotCoverNew;
        // Dropping the old entry first keeps one skip per folder, so adding again replaces it.
        auto list = without(RepoSkips::load(*defaults_), path);
        list.push_back(RepoSkip{.folder = path, .roots = {}, .coversNew = true, .folderID = id});
        storeSkips(list);
        co_return std::nullopt;
    }
    // The walk runs off the guard with its own copy of the check.
    std::function<std::vector<RepoSkip::Root>()> walk = [check = check_, path] {
        return skipProjectRoots(path, [&check](const std::string& at) -> std::optional<std::string> {
            const auto url = FileURL::fromPath(at, true);
            // A path that makes no file URL counts as having no project root, so the walk goes on.
            const auto root = url ? check.root(*url) : std::nullopt;
            if (!root)
                return std::nullopt;
            return root->path();
        });
    };
    std::vector<RepoSkip::Root> roots = co_await repo_guard::offActor(pool, std::move(walk));
    // Enters the guard again after the wait, before the stored list and the index are touched.
    co_await enter();
    // A skip with neither roots nor coversNew would be dropped by the next load, so the caller
    // gets a reason instead.
    if (roots.empty())
        co_return RepoSkip::Refusal::noProjects;
    // Read again: adds and removes made during the walk stay.
    auto list = without(RepoSkips::load(*defaults_), path);
    list.push_back(RepoSkip{.folder = path, .roots = std::move(roots), .coversNew = false, .folderID = std::nullopt});
    storeSkips(list);
    co_return std::nullopt;
}

// Stores the list even when no entry matched, so the index is rebuilt either way.
void RepoGuard::removeSkip(const std::string& folder) {
    storeSkips(without(RepoSkips::load(*defaults_), standardized(folder)));
}

// The order matters: skipIndexNow reads the list back from the defaults, so it must be saved
// first, and the withdrawal runs once list and index are both new.
void RepoGuard::storeSkips(const std::vector<RepoSkip>& list) {
    RepoSkips::save(list, *defaults_);
    state_.skipIDs = skipIndexNow();
    withdrawFromAgents([this](const std::string& root) { return isSkipped(root); });
}

// With approvals, the list is narrowed to their scope before the index is built. The empty label
// argument means no limit by location label.
RepoSkips::Index RepoGuard::skipIndexNow() const {
    auto list = RepoSkips::load(*defaults_);
    if (folderApprovals_) {
        const CheckupFolderScope scope(home_, folderApprovals_());
        // The watchable folders are those the approvals admit.
        return RepoSkips::Index(RepoSkips::scoped(list, &scope, std::nullopt), watchableFolders());
    }
    return RepoSkips::Index(list, folders());
}

// Builds a new index from the stored skips instead of using the one kept in state_, and returns
// the ids of the matching notices.
std::unordered_set<Uuid> RepoGuard::skippedRows(const std::vector<GuardNotice>& notices) const {
    const RepoSkips::Index index = skipIndexNow();
    std::unordered_set<Uuid> out;
    if (index.empty())
        return out;
    for (const GuardNotice& notice : notices) {
        // Notices of another guard and those with a check scope are left out even when their
        // project is skipped.
        if (!(notice.guardID == id_) || notice.checkScope)
            continue;
        // Null for a notice about something other than a project, such as a file.
        const auto* project = std::get_if<NoticeSubject::Project>(&notice.subject.value);
        if (project && index.covers(project->root.path()))
            out.insert(notice.id);
    }
    return out;
}

}  // namespace tarnu
