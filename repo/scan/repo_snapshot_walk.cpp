// The one listing of the project tree a scan makes: breadth first, folders
// in the order reached, names within a folder in ascending order; bounded by
// its deadline, the entry budget, the depth limit and the link budget; never
// out of the project, never into the skipped folders, never round a loop.
#include <sys/stat.h>

#include <algorithm>

#include "core/base/canonical_path.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/scan/repo_snapshot_support.h"

namespace tarnu {

using namespace snapshot_support;
namespace T = RepoGapTokens;

namespace {

// A folder waiting to be listed. path is the way the walk reached it and the name it is reported
// under; target is where its contents really lie. They differ below a followed link: "docs/latest"
// may have the target "docs/next". chain holds the target of the folder in which each link on the
// way was followed.
struct Folder {
    std::string path;
    std::string target;
    std::int64_t depth = 0;
    std::vector<std::string> chain;
};

bool ordinaryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

void RepoSnapshot::walk(Instant until) {
    const auto& skip = RepoScanner::walkSkippedFolders();
    std::vector<Folder> queue;
    queue.push_back({});
    for (std::size_t next = 0; next < queue.size(); ++next) {
        // Checked ahead of the deadline, so a cancelled walk that is also late notes just the
        // cancellation.
        if (cancelledNow()) {
            noteGap(std::string(T::cancelled));
            break;
        }
        if (pastDeadline(until)) {
            noteGap(std::string(T::walk));
            break;
        }
        // Taken out of the queue, which appending may move and which never
        // looks back.
        const Folder folder = std::move(queue[next]);
        auto entries = listDirectory(folder.path, folder.target, ListingMode::walk, false, until);
        // A folder that gave no listing is passed over, and the walk goes on with the next one.
        if (!entries) continue;
        // The file order, and which links get the link budget, would otherwise depend on the order
        // the disk returns.
        std::sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

        // Records a link that cannot be followed but leads to something. One whose target is
        // missing is dropped; other errors, such as a ring of links, still count as refused.
        const auto refuse = [this](const std::string& child) {
            if (!RepoPathRules::isContained(child)) {
                refusedLinks.insert(child);
                return;
            }
            const auto status = followedStatus(joinPath(rootPath, child));
            if (status.ok() || !status.missing()) refusedLinks.insert(child);
        };
        // Queues a link's folder, or drops it without a gap if it is skipped, too deep or would
        // loop. A loop is a target equal to, or above, a folder on the chain: from "a/b" a link to
        // "a" matches because "a/b" starts with "a/". The added slash keeps "a" from matching
        // "ab".
        const auto follow = [&](const std::string& name, const std::string& child, const std::string& target) {
            if (skip.contains(name)) return;
            if (RepoPathRules::isInSkippedFolder(target)) return;
            std::vector<std::string> chain = folder.chain;
            chain.push_back(folder.target);
            // The root lies above everything, so a link to it is a loop; the prefix test below
            // would miss it, as "/" begins no relative path.
            if (target.empty()) return;
            const std::string below = target + "/";
            for (const std::string& on : chain)
                if (on == target || on.starts_with(below)) return;
            if (folder.depth + 1 >= caps.depth) return;
            queue.push_back({child, target, folder.depth + 1, std::move(chain)});
        };

        // Below a normal target an ordinary name needs no normalising.
        const bool normalTarget = RepoPathRules::isNormal(folder.target);
        for (const Entry& entry : *entries) {
            const bool ordinary = ordinaryName(entry.name);
            std::string child = RepoPathRules::joined(folder.path, entry.name);
            if (!ordinary) child = RepoPathRules::normalize(child);
            switch (entry.type) {
                case EntryType::file: files.push_back(std::move(child)); break;
                case EntryType::dir: {
                    if (skip.contains(entry.name)) break;
                    // With a depth of 3, folders at depths 0, 1 and 2 are listed and one at depth
                    // 3 is not queued.
                    if (folder.depth + 1 >= caps.depth) break;
                    std::string target = RepoPathRules::joined(folder.target, entry.name);
                    if (!ordinary || !normalTarget) target = RepoPathRules::normalize(target);
                    queue.push_back({std::move(child), std::move(target), folder.depth + 1, folder.chain});
                    break;
                }
                case EntryType::link: {
                    // Each link is charged before it is resolved. Once the budget is spent, links
                    // are left out, while plain files and folders are still taken.
                    if (discoveryLinks <= 0) {
                        noteGap(std::string(T::walk));
                        break;
                    }
                    --discoveryLinks;
                    if (resolvedFile(child)) {
                        files.push_back(std::move(child));
                        break;
                    }
                    if (child.find('\0') != std::string::npos || !RepoPathRules::isContained(child)) {
                        refuse(child);
                        break;
                    }
                    if (child.empty() || isSafeDirectory(child)) {
                        follow(entry.name, child, child);
                        break;
                    }
                    // Resolves the whole chain of links, then expresses the result relative to the
                    // real root; a target outside has no such form and is refused.
                    const auto canonical = CanonicalPath::real(joinPath(rootPath, child));
                    const auto relative = canonical ? relativeToRealRoot(*canonical) : std::nullopt;
                    if (!relative) {
                        refuse(child);
                    } else if (relative->empty() || isSafeDirectory(*relative)) {
                        follow(entry.name, child, *relative);
                    } else {
                        refuse(child);
                    }
                    break;
                }
                case EntryType::other: break;
            }
        }
        // A cut listing can still return entries, so they are taken in first and the walk ends
        // afterwards. Other failures do not end it.
        if (const auto failed = failures.find(folder.path); failed != failures.end()) {
            if (failed->second == Failure::overCap || failed->second == Failure::budget ||
                failed->second == Failure::cancelled)
                break;
        }
    }
    // Reached after an early end too, so the derived file data matches a shortened list.
    finishFileList();
}

}  // namespace tarnu
