// The one listing of the project tree a scan makes: breadth first, folders
// in the order reached, names within a folder in ascending order; bounded by
// its deadline, the entry budget, the depth limit and the link budget; never
// out of the project, never into the skipped folders, never round a loop.
#include <sys/stat.h>

#include <algorithm>
#include <deque>

#include "core/base/canonical_path.h"
#include "core/base/owned_descriptor.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/scan/repo_snapshot_support.h"

namespace tarnu {

using namespace snapshot_support;
namespace T = RepoGapTokens;

namespace {

constexpr std::size_t noParent = static_cast<std::size_t>(-1);

struct Folder {
    std::string path;
    std::string target;
    std::int64_t depth = 0;
    std::vector<std::string> chain;
    // The queue place of the folder that listed this one as a folder of its
    // own, its target this one's target less the last name; none for the
    // root and for folders reached through links.
    std::size_t parent = noParent;
};

// Listed folders held open, in queue order, while the folders listed in them
// wait in the queue, so those are opened by their last name below them
// rather than by their whole path. At most `most` are held: past that a
// folder is opened by its whole path, as every folder once was.
class HeldFolders {
public:
    static constexpr std::size_t most = 128;

    // The open folder at queue place `parent`, or -1; closes those before it,
    // whose waiting folders are all passed (the queue meets its folders in
    // the order of their parents).
    int at(std::size_t parent) {
        if (parent == noParent) return -1;
        while (!held_.empty() && held_.front().place < parent) held_.pop_front();
        return !held_.empty() && held_.front().place == parent ? held_.front().fd.get() : -1;
    }
    bool room() const { return held_.size() < most; }
    void hold(std::size_t place, OwnedDescriptor fd) { held_.push_back({place, std::move(fd)}); }

private:
    struct Held {
        std::size_t place;
        OwnedDescriptor fd;
    };
    std::deque<Held> held_;
};

bool ordinaryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

void RepoSnapshot::walk(Instant until) {
    const auto& skip = RepoScanner::walkSkippedFolders();
    std::vector<Folder> queue;
    queue.push_back({});
    HeldFolders held;
    for (std::size_t next = 0; next < queue.size(); ++next) {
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
        Opening opening{.parent = held.at(folder.parent), .keep = held.room()};
        auto entries = listDirectory(folder.path, folder.target, ListingMode::walk, false, until, &opening);
        if (!entries) continue;
        bool listsBelow = false;  // whether a folder waits to be opened below this one
        std::sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

        const auto refuse = [this](const std::string& child) {
            if (!RepoPathRules::isContained(child)) {
                refusedLinks.insert(child);
                return;
            }
            const auto status = followedStatus(joinPath(rootPath, child));
            if (status.ok() || !status.missing()) refusedLinks.insert(child);
        };
        const auto follow = [&](const std::string& name, const std::string& child, const std::string& target) {
            if (skip.contains(name)) return;
            if (RepoPathRules::isInSkippedFolder(target)) return;
            std::vector<std::string> chain = folder.chain;
            chain.push_back(folder.target);
            if (target.empty()) return;
            const std::string below = target + "/";
            for (const std::string& on : chain)
                if (on == target || on.starts_with(below)) return;
            if (folder.depth + 1 >= caps.depth) return;
            queue.push_back({child, target, folder.depth + 1, std::move(chain)});
        };

        for (const Entry& entry : *entries) {
            std::string child = folder.path.empty() ? entry.name : folder.path + "/" + entry.name;
            if (!ordinaryName(entry.name)) child = RepoPathRules::normalize(child);
            switch (entry.type) {
                case EntryType::file: files.push_back(std::move(child)); break;
                case EntryType::dir: {
                    if (skip.contains(entry.name)) break;
                    if (folder.depth + 1 >= caps.depth) break;
                    std::string target = RepoPathRules::normalize(
                        folder.target.empty() ? entry.name : folder.target + "/" + entry.name);
                    const bool plain = parentOf(target) == folder.target &&
                                       RepoPathRules::lastComponent(target) == entry.name;
                    listsBelow = listsBelow || plain;
                    queue.push_back({std::move(child), std::move(target), folder.depth + 1, folder.chain,
                                     plain ? next : noParent});
                    break;
                }
                case EntryType::link: {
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
        if (opening.kept.get() >= 0 && listsBelow && held.room())
            held.hold(next, std::move(opening.kept));
        if (const auto failed = failures.find(folder.path); failed != failures.end()) {
            if (failed->second == Failure::overCap || failed->second == Failure::budget ||
                failed->second == Failure::cancelled)
                break;
        }
    }
    finishFileList();
}

}  // namespace tarnu
