#pragma once
// How the folder-event stream turns what it reads from its inotify
// descriptor into reported paths: the records of one read, the watched
// folders by watch descriptor, the roots waited for after their watch
// ended, and the batch the records add to. The stream (fs_event_stream.cpp)
// is their one user; they stand apart so that they can be fed bytes without
// a kernel.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::fs_events {

// One event record.
struct Record {
    int wd = -1;
    std::uint32_t mask = 0;
    // Ties the two halves of a rename together.
    std::uint32_t cookie = 0;
    // The entry's name up to its first NUL; empty when the record names
    // none (an event on the watched folder itself).
    std::string_view name;
};

// Calls `each` on every whole record of `bytes` (one read of the
// descriptor), in order. A record whose name would run past the bytes ends
// the walk; the names point into `bytes`.
void forEachRecord(std::string_view bytes, const std::function<void(const Record&)>& each);

// What one delivery reports: a path, its flags and its identifier each.
struct Batch {
    std::vector<std::string> paths;
    std::vector<std::uint32_t> flags;
    std::vector<std::uint64_t> ids;
    // An overflow already asks for every watched folder to be scanned again.
    bool overflowed = false;
};

// What a read asks of the stream beyond the entries it adds to the batch.
struct Actions {
    // A folder to watch with everything below it: made or moved in from
    // outside the tree, or a root that is back. `entry` is the index of the
    // batch entry naming it, which the stream marks when the watch finds
    // entries that came before it, or when a limit refuses it.
    struct Watch {
        std::string folder;
        std::size_t entry;
    };
    std::vector<Watch> watch;
    // Watches no longer in use (folders moved out of the tree, waits that
    // ended): the stream removes them.
    std::vector<int> unwatch;
    // Roots whose watch ended, or whose nearest existing ancestor changed:
    // the stream waits for each to come back.
    std::vector<std::string> await;
    // Events were lost (the queue overflowed): the stream walks every root
    // again, adds the watches missing, corrects the paths of folders moved
    // and drops the watches of folders gone (see `Collector::resynced`).
    bool resync = false;
};

// A folder's path as the stream keys it: repeated "/" are one, and a
// trailing "/" is dropped ("/" itself stays).
std::string folderPath(std::string_view path);

// The watched folders, the roots waited for, and what records add to a
// batch.
class Collector {
public:
    // `createFlags`: the stream's `FileSystemEventStream::CreateFlags`.
    explicit Collector(std::uint32_t createFlags) : createFlags_(createFlags) {}

    // A root of the stream, as its folders' paths begin (`folderPath`).
    void root(std::string path) { roots_.insert(std::move(path)); }
    const std::set<std::string>& roots() const { return roots_; }
    bool isAwaiting(const std::string& root) const;
    // The folder a watch descriptor stands for from now on.
    void watched(int wd, std::string folder) { folders_[wd] = std::move(folder); }
    // A watch on `folder`, the nearest existing ancestor of the lost `root`,
    // that waits for the root's folder to be made again.
    void awaiting(int wd, std::string folder, std::string root);
    // Stops waiting for `root`; answers the watch the stream removes when
    // nothing else uses it.
    std::optional<int> stopAwaiting(const std::string& root);
    // Adds the report of a root that is back (made again, with entries that
    // came before its watch); answers its entry's index.
    std::size_t addRootBack(Batch& batch, const std::string& root);
    // Adds the report of an entry a new folder held before its watch was
    // added, as made.
    void addFound(Batch& batch, const std::string& path, bool folder);

    // The walk below the folder of `wd` ended early (a folder on its way
    // was moved or removed while it was walked): when the folder is moved
    // again, its tree is walked again at its new place.
    void partial(int wd) { partial_.insert(wd); }
    // After every root was walked again: folders whose watch the walk did
    // not meet (`seen`) are gone or left the tree, and their watches are
    // dropped; the walk's `watched` calls set the paths of the others.
    void resynced(const std::set<int>& seen, Actions& actions);

    std::size_t folderCount() const { return folders_.size(); }
    std::size_t awaitingCount() const;
    // The folder a watch descriptor stands for, or null.
    const std::string* folderOf(int wd) const {
        const auto it = folders_.find(wd);
        return it == folders_.end() ? nullptr : &it->second;
    }

    // Adds what the records of one read report to `batch`, and what they ask
    // for to `actions`. A folder renamed away is moved with everything below
    // it when the same read holds its arrival in the tree, and dropped
    // otherwise (it left the tree).
    void collect(std::string_view bytes, Batch& batch, Actions& actions);

private:
    void collectOne(const Record& record, Batch& batch, Actions& actions);
    void collectWaiting(const Record& record, Batch& batch, Actions& actions);
    std::size_t add(Batch& batch, std::string path, std::uint32_t flags);
    // Drops `folder` and every folder below it; their watches become unused.
    void dropBelow(const std::string& folder, Actions& actions);
    // The watched folders at or below `folder`, by watch descriptor.
    std::vector<std::pair<int, std::string>> foldersBelow(const std::string& folder) const;
    // A root's watch ended: it is reported, dropped and waited for.
    void rootLost(const std::string& root, std::uint32_t flags, Batch& batch, Actions& actions);
    bool inUse(int wd) const { return folders_.contains(wd) || waiting_.contains(wd); }

    std::uint32_t createFlags_;
    std::set<std::string> roots_;
    std::map<int, std::string> folders_;
    struct Waiting {
        std::string folder;
        std::set<std::string> roots;
    };
    std::map<int, Waiting> waiting_;
    // Within one read: the cookies of folders renamed into the tree, and
    // the folders renamed away whose arrival is among them, each with the
    // watches it took along (a move re-keys those watches, by descriptor,
    // and no other: two folders swapped in one step each keep their own).
    std::set<std::uint32_t> movedIn_;
    struct Moving {
        std::string from;
        std::vector<std::pair<int, std::string>> folders;
    };
    std::map<std::uint32_t, Moving> movedFrom_;
    // Folders that were at a path when another folder was moved there:
    // gone (a rename over an empty folder) or about to move themselves (the
    // other half of a swap). Their events name no path until then.
    std::map<std::string, std::vector<std::pair<int, std::string>>> displaced_;
    std::set<int> partial_;
    std::uint64_t nextId_ = 0;
};

}  // namespace tarnu::fs_events
