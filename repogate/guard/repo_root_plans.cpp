// The project roots a checkup walks: projects that waited for access, then
// those the guard raised notices for, then those of the readable folders;
// each once, skipped ones set aside, cut at a limit. And the recovery grant
// with which a named folder is tested again.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "core/foundation/protected_places.h"
#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

using Paths = RepoGuardPaths;
using Plan = RepoGuard::RepoProjectRootPlan;

// Links resolved, then standardized.
std::string realPath(const std::string& url) {
    return Paths::resolvingLinks(Paths::standardized(url));
}

// Compares whole components in lower case, so /P/B/c lies inside /p/b while /p/bc does not. A
// folder lies inside itself, which lets a watched folder be a project root of its own.
bool liesInside(const std::string& url, const std::string& folder) {
    return Paths::startsWith(Paths::lowercasedComponents(url), Paths::lowercasedComponents(folder));
}

// The project root holding a folder, as the check's root finder answers
// under its outside-read admission.
std::optional<std::string> rootOf(const RepoCheck& check, const std::string& folder) {
    const auto url = FileURL::fromPath(Paths::standardized(folder), true);
    if (!url)
        return std::nullopt;
    const auto root = check.root(*url);
    if (!root)
        return std::nullopt;
    return root->path();
}

// lstat does not follow links, so a link to a directory is not one here.
bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The names in a folder, hidden ones left out; none when it cannot be
// listed.
std::optional<std::vector<std::string>> listing(const std::string& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        return std::nullopt;
    std::vector<std::string> names;
    // A failure midway ends the walk but keeps the names gathered so far; only a folder that
    // cannot be opened gives no list.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        std::string name = it->path().filename().string();
        if (!name.empty() && name.front() != '.')
            names.push_back(std::move(name));
    }
    return names;
}

// The working state of one plan.
class Planner {
  public:
    explicit Planner(const Plan::Inputs& in) : in_(in) {}

    // The order of the three sources decides who gets a place when the limit cuts the plan, since
    // each failed place() returns at once. unchecked_ starts with every raised and retried root
    // and loses those that are handled; what is left is the count reported.
    Plan run() {
        // Unique raised roots: the first spelling of a standardized path wins.
        std::vector<std::string> raised;
        std::unordered_set<std::string> seenRaised;
        for (const std::string& url : in_.raised) {
            if (seenRaised.insert(Paths::standardized(url)).second)
                raised.push_back(url);
        }
        // Raised roots past the cap are not tried by themselves, but the folder walk may still
        // reach them. With a cap of 2 and roots A, B and C, only C overflows; if the walk then
        // handles C, it no longer makes the plan count as capped.
        const auto cap = static_cast<std::size_t>(RepoGuard::maximumHeldRecoveryRoots);
        std::unordered_set<std::string> overflow;
        for (std::size_t i = cap; i < raised.size(); ++i)
            overflow.insert(Paths::standardized(raised[i]));
        unchecked_ = seenRaised;
        for (const std::string& url : in_.retryRoots)
            unchecked_.insert(Paths::standardized(url));

        if (in_.retryScope && !in_.retryRoots.empty()) {
            for (const std::string& retry : in_.retryRoots) {
                // The scope must admit the root under the very path that was asked for. A path
                // admitted as another place is passed over and stays unchecked.
                const auto item = in_.retryScope->watched(retry);
                if (item.kind != CheckupFolderScope::Item::Kind::admitted ||
                    Paths::standardized(item.url) != Paths::standardized(retry))
                    continue;
                const auto root = rootOf(*in_.check, item.url);
                if (!root)
                    continue;
                // The root found goes through the scope again and must equal the retried folder,
                // so a folder that merely lies inside a project is not planned as one.
                const auto again = in_.retryScope->watched(*root);
                if (again.kind != CheckupFolderScope::Item::Kind::admitted ||
                    Paths::standardized(again.url) != Paths::standardized(item.url))
                    continue;
                if (!place(item.url))
                    return plan_;
                unchecked_.erase(Paths::standardized(item.url));
            }
        }

        const RepoGuard::RepoRecoveryGrant grant(in_.folders, *in_.check);
        for (std::size_t i = 0; i < raised.size() && i < cap; ++i) {
            std::string url = raised[i];
            if (in_.scope) {
                const auto admitted = scopeTest(url);
                if (!admitted)
                    continue;
                url = *admitted;
            }
            const auto root = grant.recoveryRoot(url);
            if (!root)
                continue;
            if (!place(*root))
                return plan_;
            // Both spellings are removed, because the scope or the grant may have turned the
            // raised path into another one, and the leftover would be counted as unchecked.
            unchecked_.erase(Paths::standardized(*root));
            unchecked_.erase(Paths::standardized(raised[i]));
        }

        for (const std::string& folder : in_.folders) {
            if (!planFolder(folder))
                return plan_;
        }

        // Reached only when the walk ran to its end; a plan cut at the limit had its flag and
        // count set in place().
        plan_.capped = std::ranges::any_of(overflow, [&](const std::string& path) { return unchecked_.contains(path); });
        plan_.uncheckedRecoveryRoots = static_cast<std::int64_t>(unchecked_.size());
        return plan_;
    }

  private:
    // False when the plan ended at its limit.
    bool planFolder(const std::string& folder) {
        const std::string listed = in_.scope ? folder : realPath(folder);
        const auto names = listing(listed);
        // An unreadable folder is noted only under a scope. In both cases the folder itself
        // remains a candidate below, just without subfolders.
        if (!names && in_.scope)
            plan_.unread = true;
        std::vector<std::string> subfolders;
        for (const std::string& name : names.value_or(std::vector<std::string>{})) {
            std::string entry = Paths::standardized(listed + "/" + name);
            if (in_.scope) {
                // An entry the scope admits at a place outside this folder is dropped, since it is
                // not part of what is being walked.
                const auto admitted = scopeTest(entry);
                if (!admitted || !liesInside(*admitted, folder))
                    continue;
                entry = *admitted;
            }
            if (isDirectory(entry))
                subfolders.push_back(std::move(entry));
        }
        // Directory order is unspecified. Sorting makes it predictable which subfolders still fit
        // under the limit, and the folder itself goes first.
        std::ranges::sort(subfolders);
        std::vector<std::string> candidates{folder};
        candidates.insert(candidates.end(), subfolders.begin(), subfolders.end());
        for (const std::string& candidate : candidates) {
            // Several candidates may share one root; place() plans it once and answers true for
            // the repeats.
            const auto root = rootOf(*in_.check, candidate);
            if (!root)
                continue;
            std::string url = *root;
            if (in_.scope) {
                const auto admitted = scopeTest(*root);
                if (!admitted)
                    continue;
                if (!liesInside(*admitted, folder)) {
                    // The project reaches above the folder.
                    plan_.unread = true;
                    continue;
                }
                url = *admitted;
            }
            if (!place(url))
                return false;
            unchecked_.erase(Paths::standardized(url));
        }
        return true;
    }

    // The scope's answer for a URL: the admitted URL, or none with what it
    // left out noted.
    std::optional<std::string> scopeTest(const std::string& url) {
        const auto item = in_.scope->watched(url);
        if (item.kind == CheckupFolderScope::Item::Kind::admitted)
            return item.url;
        // Only an omission marks the plan as not fully read; other refusals drop the path without
        // a trace.
        if (item.kind == CheckupFolderScope::Item::Kind::omitted) {
            if (item.label)
                plan_.omitted.insert(*item.label);
            plan_.unread = true;
        }
        return std::nullopt;
    }

    // Plans a root once; false when the limit ends the plan, which is then
    // answered as it stands.
    bool place(const std::string& url) {
        // A retried root is judged by the retry index alone, even when that index is null, so an
        // ordinary skip does not hold it back. A skipped root is set aside without using up the
        // limit.
        const RepoSkips::Index* index = in_.retrySet.contains(url) ? in_.retrySkips : in_.skips;
        if (index && index->covers(url)) {
            plan_.kept.push_back(url);
            return true;
        }
        // Without a scope, links are resolved so that two spellings of one project count once.
        // Under a scope the admitted URL is already the key.
        std::string key = in_.scope ? url : realPath(url);
        if (seenRoots_.contains(key))
            return true;
        // Tested after the duplicate check, so a repeat never ends a full plan. With a limit of 2,
        // the roots A, B, A all pass, and only a third distinct root sets capped.
        if (static_cast<std::int64_t>(plan_.urls.size()) >= in_.limit) {
            plan_.capped = true;
            plan_.uncheckedRecoveryRoots = static_cast<std::int64_t>(unchecked_.size());
            return false;
        }
        seenRoots_.insert(std::move(key));
        plan_.urls.push_back(url);
        return true;
    }

    // Held by reference, so the inputs must outlive the planner; plan() uses it within a single
    // expression.
    const Plan::Inputs& in_;
    Plan plan_;
    std::unordered_set<std::string> unchecked_;
    std::unordered_set<std::string> seenRoots_;
};

}  // namespace

RepoGuard::RepoRecoveryGrant::RepoRecoveryGrant(std::vector<std::string> folders_, RepoCheck check_)
    : folders(std::move(folders_)), check(std::move(check_)) {
    // The parameters have been moved from by now, so the body reads the members, whose names lack
    // the trailing underscore.
    const std::string home = check.home.path();
    homes = WatchedFolder::spellingsOf(home);
    const std::string resolvedHome = ProtectedPlaces::resolve(standardized(home), "/", {}).path();
    for (const std::string& folder : folders) {
        watching.push_back(WatchedFolder::make(folder, resolvedHome));
        bases.push_back(realPath(folder));
    }
}

std::optional<std::string> RepoGuard::RepoRecoveryGrant::recoveryRoot(const std::string& folder) const {
    const auto shown = displayFolder(folder, folders, check.home.path());
    if (!shown || !admitsProject(*shown, watching, homes))
        return std::nullopt;
    // The tests above judged the displayed spelling. This one follows links, so a link inside a
    // watched folder that leads out of every base gets no grant.
    const std::string real = realPath(*shown);
    if (std::ranges::none_of(bases, [&](const std::string& base) { return liesInside(real, base); }))
        return std::nullopt;
    // The folder must be the project root itself: for a folder deeper in a project, the root found
    // resolves to a different path and nothing is returned.
    const auto root = rootOf(check, *shown);
    if (!root || realPath(*root) != real)
        return std::nullopt;
    // Keeps the caller's own spelling when it differs from the root only in form.
    if (standardized(folder) == standardized(*root))
        return folder;
    return root;
}

RepoGuard::RepoProjectRootPlan RepoGuard::RepoProjectRootPlan::plan(const Inputs& in) {
    return Planner(in).run();
}

}  // namespace tarnu
