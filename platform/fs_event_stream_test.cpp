/*
 * Tests a stream that watches folder trees through inotify, first against real temporary folders
 * and the running kernel, then by feeding hand-built inotify records to the code that turns them
 * into paths and flags. In the live tests the callback appends paths, flags and ids to a collector
 * under its mutex, and the test thread waits on that collector's condition variable. A stream is
 * created, given a queue, started and finally released, and the collector has to outlive it. An
 * event's absence is checked after a later change has been reported, because the records arrive in
 * order. Counts of the kernel's own watches show whether watches are given back as folders come
 * and go.
 */
#include "platform/fs_event_stream.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <unistd.h>

#include "platform/fs_event_records.h"

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using Flags = FileSystemEventStream::EventFlags;
using tarnu::testing::TempDir;

// What the callback received; the kernel delivers on the stream's thread.
struct Received {
    // Guards events and ids, which the stream's thread fills while the test thread reads them.
    std::mutex mutex;
    std::condition_variable cv;
    // Path and flags in the order of delivery. Nothing is taken out during a test, so an index
    // noted earlier keeps its meaning and WatchedTree can use it to split old events from new
    // ones.
    std::vector<std::pair<std::string, std::uint32_t>> events;
    std::vector<std::uint64_t> ids;

    static void callback(const FileSystemEventStream*, void* info, std::size_t count, const void* paths,
                         const std::uint32_t flags[], const std::uint64_t ids[]) {
        auto* self = static_cast<Received*>(info);
        // The paths come as a vector of strings, which goes with the textObjects flag that the
        // streams started with this callback are created with. Without that flag this cast has
        // nothing to rest on.
        const auto& texts = *static_cast<const std::vector<std::string>*>(paths);
        std::lock_guard guard(self->mutex);
        for (std::size_t i = 0; i < count; ++i) {
            self->events.emplace_back(texts[i], flags[i]);
            self->ids.push_back(ids[i]);
        }
        self->cv.notify_all();
    }
    // Until an event for `path` carries every bit of `flags` (any event for
    // it when `flags` is 0), at most five seconds.
    bool waitFor(const std::string& path, std::uint32_t flags) {
        std::unique_lock lock(mutex);
        // The predicate goes over the whole history on each wake-up, so an event that came before
        // the call also satisfies it. To wait for something new, use a path not seen before or
        // look from a noted index. Extra bits in an event do no harm; the asked ones must be
        // there.
        return cv.wait_for(lock, std::chrono::seconds(5), [&] {
            for (const auto& [p, f] : events)
                if (p == path && (f & flags) == flags) return true;
            return false;
        });
    }
    // Looks once and does not wait. A false result means something only after the test has waited
    // for a change made later than the one it asks about.
    bool named(const std::string& path) {
        std::lock_guard lock(mutex);
        for (const auto& [p, f] : events)
            if (p == path) return true;
        return false;
    }
};

// The caller owns the stream returned and must release it while received still exists, since the
// callback writes there. On null there is nothing to release: either creation failed, or start did
// and the stream is released here.
FileSystemEventStream* started(const fs::path& root, Received& received, std::uint32_t flags) {
    FileSystemEventStream::Context context{&received};
    auto* stream = FileSystemEventStream::create(nullptr, &Received::callback, &context, {root.string()},
                                                 FileSystemEventStream::sinceNow, 0.01,
                                                 FileSystemEventStream::CreateFlags::textObjects | flags);
    if (stream == nullptr) return nullptr;
    // This queue runs the job at once on the thread that hands it over, so the callback runs there
    // and no second thread has to be drained.
    stream->setQueue([](std::function<void()> job) { job(); });
    if (!stream->start()) {
        FileSystemEventStream::release(stream);
        return nullptr;
    }
    return stream;
}

TEST(FileSystemEventStream, ReportsEventsBelowItsRootsAlsoInNewFolders) {
    TempDir temp;
    fs::create_directories(temp / "root" / "old");
    Received received;
    FileSystemEventStream::Context context{&received};
    auto* stream = FileSystemEventStream::create(nullptr, &Received::callback, &context, {(temp / "root").string()},
                                                 FileSystemEventStream::sinceNow, 0.01,
                                                 FileSystemEventStream::CreateFlags::textObjects);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(stream->start()) << "no queue yet";
    // The refused start does not spoil the stream; the same one starts once it has a queue.
    stream->setQueue([](std::function<void()> job) { job(); });
    ASSERT_TRUE(stream->start());

    // Folder-level: a file's change names its folder.
    std::ofstream(temp / "root" / "old" / "f") << "x";
    EXPECT_TRUE(received.waitFor((temp / "root" / "old").string(), 0));
    fs::create_directories(temp / "root" / "new");
    EXPECT_TRUE(received.waitFor((temp / "root" / "new").string(), Flags::itemCreated | Flags::itemIsDir));
    // The two file changes come before the folder "deeper" is made. Once deeper has been reported,
    // the records for g and f have been read too, and the checks that neither is named cannot pass
    // just by being early.
    std::ofstream(temp / "root" / "new" / "g") << "y";
    fs::remove(temp / "root" / "old" / "f");
    fs::create_directories(temp / "root" / "new" / "deeper");
    EXPECT_TRUE(received.waitFor((temp / "root" / "new" / "deeper").string(), Flags::itemIsDir));
    EXPECT_FALSE(received.named((temp / "root" / "new" / "g").string()));
    EXPECT_FALSE(received.named((temp / "root" / "old" / "f").string()));

    stream->stop();
    stream->invalidate();
    {
        std::lock_guard guard(received.mutex);
        // Ids rise strictly over the whole run, across separate callbacks and not just inside one.
        // An equal pair would fail as well.
        for (std::size_t i = 1; i < received.ids.size(); ++i) EXPECT_LT(received.ids[i - 1], received.ids[i]);
    }
    FileSystemEventStream::release(stream);
}

TEST(FileSystemEventStream, ALinkPlacedInAWatchedFolderNamesTheFolder) {
    TempDir temp;
    fs::create_directories(temp / "root");
    fs::create_directories(temp / "elsewhere" / "proj");
    struct Case {
        const char* name;
        std::uint32_t flags;
        // The path of the link's event: the folder, or the link itself
        // when file events were asked for.
        bool namesLink;
    };
    const std::vector<Case> cases = {
        {"folder-level", FileSystemEventStream::CreateFlags::none, false},
        {"file events", FileSystemEventStream::CreateFlags::fileEvents, true},
    };
    for (const auto& c : cases) {
        // Both cases work in the same root, so each link gets its own name, link-d or link-f. With
        // one name the second case would fail to create its link.
        const fs::path link = temp / "root" / (std::string("link-") + (c.namesLink ? "f" : "d"));
        Received received;
        auto* stream = started(temp / "root", received, c.flags);
        ASSERT_NE(stream, nullptr) << c.name;
        fs::create_directory_symlink(temp / "elsewhere" / "proj", link);
        // A folder made afterwards marks the end of the link's events.
        fs::create_directories(temp / "root" / (std::string("mark-") + c.name));
        EXPECT_TRUE(received.waitFor((temp / "root" / (std::string("mark-") + c.name)).string(), Flags::itemIsDir));
        // Checked in both directions: with file events the link's path must appear, and without
        // them it must not, in which case the root is expected in its place.
        EXPECT_EQ(received.named(link.string()), c.namesLink) << c.name;
        if (!c.namesLink) {
            EXPECT_TRUE(received.named((temp / "root").string())) << c.name;
        }
        // Released inside the loop, before this round's collector goes out of scope.
        FileSystemEventStream::release(stream);
    }
}

// Refuses the third watch, and every one after it, as a full watch table does.
std::atomic<int> watchCalls{0};
// Calls one and two go to the kernel, and from the third on the caller sees -1 with ENOSPC. The
// counter is raised before the comparison, so a test must set it to 0 before each stream it wants
// limited.
int failingFromTheThird(int fd, const char* path, std::uint32_t mask) {
    if (++watchCalls >= 3) {
        errno = ENOSPC;
        return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
}

TEST(FileSystemEventStream, AFolderBeyondTheWatchLimitIsReported) {
    TempDir temp;
    fs::create_directories(temp / "root" / "a");
    // The replacement lasts as long as this object, here to the end of the test, so it also covers
    // the second stream created below.
    const FileSystemEventStream::WatchCallOverride limit(&failingFromTheThird);
    watchCalls = 0;
    Received received;
    auto* stream = started(temp / "root", received, FileSystemEventStream::CreateFlags::none);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(watchCalls, 2) << "the root and a";
    // The root and a have used up the two calls, so the watch for b is the third and is refused.
    // Its event has to say both that b is new and that nothing below it is being watched, which
    // leaves the scan to the receiver.
    fs::create_directories(temp / "root" / "b" / "c");
    EXPECT_TRUE(received.waitFor((temp / "root" / "b").string(),
                                 Flags::itemCreated | Flags::mustScanSubDirs | Flags::notWatched));
    FileSystemEventStream::release(stream);

    // At creation the limit fails the stream, and says which limit it was.
    watchCalls = 0;
    Received none;
    // The tree now holds root, a, b and b/c. That is four folders against two permitted watches,
    // so creation runs into the limit in whatever order they are walked. A folder refused later is
    // reported by an event, whereas here the caller gets no stream and asks for the error number.
    EXPECT_EQ(started(temp / "root", none, FileSystemEventStream::CreateFlags::none), nullptr);
    EXPECT_EQ(FileSystemEventStream::takeCreationError(), ENOSPC);
    EXPECT_TRUE(FileSystemEventStream::watchLimitText(ENOSPC).starts_with("fs.inotify.max_user_watches="));
    EXPECT_EQ(FileSystemEventStream::watchLimitText(ENOMEM), "kernel memory");
    EXPECT_EQ(FileSystemEventStream::watchLimitText(ENOENT), "");
}

// The inotify watches this process holds in the kernel, over every inotify
// descriptor it has open (one stream at a time in these tests).
std::size_t kernelWatches() {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream in(entry.path());
        // The kernel prints one line of this form for each watch of an inotify descriptor, so
        // counting lines counts watches. Other descriptors add nothing. The count covers the whole
        // process, and a stream left over from elsewhere would shift the exact numbers the tests
        // expect.
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("inotify wd:")) ++n;
    }
    return n;
}

// A tree under a temporary folder watched at `root`, with a way to wait
// until the stream has read everything done so far: a folder made in the
// root is reported only after every earlier event was taken in.
struct WatchedTree {
    // Must stay declared before root, whose initial value is built from it.
    TempDir temp;
    fs::path root = temp / "root";
    Received received;
    FileSystemEventStream* stream = nullptr;
    // Number of marks made so far. Each mark is a folder in the root and gets a watch of its own,
    // so the expected watch counts add this number.
    int marks = 0;

    explicit WatchedTree(const std::vector<std::string>& folders) {
        for (const auto& f : folders) fs::create_directories(root / f);
        fs::create_directories(root);
        // Lies beside the root in the same temporary folder, so a rename into it takes a folder
        // out of the watched tree in one step and without copying.
        fs::create_directories(temp / "outside");
    }
    ~WatchedTree() {
        // The destructor's body runs before the members are destroyed, so the stream is released
        // while received and the folders are still there.
        if (stream) FileSystemEventStream::release(stream);
    }
    bool start() {
        // Reads root at this moment. A test that wants another root has to change it before
        // calling this.
        stream = started(root, received, FileSystemEventStream::CreateFlags::none);
        return stream != nullptr;
    }
    // Makes a fresh folder in the root and waits for its report.
    bool settle() {
        // The number makes each name new: mark-1, mark-2 and so on. A reused name would be found
        // in the history at once and the wait would prove nothing. The root has to exist, so this
        // cannot be used while a test has it removed or moved away.
        const fs::path mark = root / ("mark-" + std::to_string(++marks));
        fs::create_directory(mark);
        return received.waitFor(mark.string(), Flags::itemCreated);
    }
    std::size_t eventCount() {
        std::lock_guard lock(received.mutex);
        return received.events.size();
    }
    // The events from index `from` on.
    std::vector<std::pair<std::string, std::uint32_t>> eventsFrom(std::size_t from) {
        std::lock_guard lock(received.mutex);
        // The copy is made while the lock is held, so the caller can go through it freely. An
        // index past the end is cut to the end and gives an empty list.
        return {received.events.begin() + static_cast<std::ptrdiff_t>(std::min(from, received.events.size())),
                received.events.end()};
    }
};

// The slash in the prefix keeps siblings apart: for the folder /r/a, the path /r/a/sub counts but
// /r/ab does not.
bool anyAtOrBelow(const std::vector<std::pair<std::string, std::uint32_t>>& events, const fs::path& folder) {
    const std::string f = folder.string();
    for (const auto& [p, flags] : events)
        if (p == f || p.starts_with(f + "/")) return true;
    return false;
}

TEST(FileSystemEventStream, AFolderMovedOutOfTheTreeIsNoLongerWatched) {
    WatchedTree tree({"a/sub"});
    ASSERT_TRUE(tree.start());
    EXPECT_EQ(kernelWatches(), 3u);  // root, a, a/sub
    fs::rename(tree.root / "a", tree.temp / "outside" / "a");
    ASSERT_TRUE(tree.settle());
    // Taken after the settle, so the event for the move itself, which may well name the old path,
    // lies before this index and does not count.
    const std::size_t after = tree.eventCount();
    // What happens where it went is not reported under its old path.
    std::ofstream(tree.temp / "outside" / "a" / "f") << "x";
    std::ofstream(tree.temp / "outside" / "a" / "sub" / "g") << "y";
    fs::create_directory(tree.temp / "outside" / "a" / "newdir");
    ASSERT_TRUE(tree.settle());
    EXPECT_FALSE(anyAtOrBelow(tree.eventsFrom(after), tree.root / "a"));
    // The number is the same as at the start, but for other folders: 3 less a and a/sub leaves 1,
    // and the two marks make 3 again. Had the moved folders kept their watches, it would be 5.
    EXPECT_EQ(kernelWatches(), 3u);  // root and the two marks

    // Many folders made and moved out leave no watches behind.
    for (int i = 0; i < 100; ++i) fs::create_directories(tree.root / ("d" + std::to_string(i)) / "inner");
    ASSERT_TRUE(tree.received.waitFor((tree.root / "d99").string(), Flags::itemCreated));
    ASSERT_TRUE(tree.settle());
    for (int i = 0; i < 100; ++i)
        fs::rename(tree.root / ("d" + std::to_string(i)), tree.temp / "outside" / ("d" + std::to_string(i)));
    ASSERT_TRUE(tree.settle());
    // The 100 folders and their 100 inner folders are all gone from the count. Four settles have
    // been made by now, so root and marks come to 5.
    EXPECT_EQ(kernelWatches(), 1u + static_cast<std::size_t>(tree.marks));
}

TEST(FileSystemEventStream, AFolderMovedWithinTheTreeIsReportedAtItsNewPlace) {
    WatchedTree tree({"a/sub/deep", "b"});
    ASSERT_TRUE(tree.start());
    const std::size_t watches = kernelWatches();
    fs::rename(tree.root / "a", tree.root / "b" / "moved");
    ASSERT_TRUE(tree.settle());
    const std::size_t after = tree.eventCount();
    std::ofstream(tree.root / "b" / "moved" / "sub" / "deep" / "f") << "x";
    fs::create_directory(tree.root / "b" / "moved" / "sub" / "new");
    ASSERT_TRUE(tree.received.waitFor((tree.root / "b" / "moved" / "sub" / "new").string(), Flags::itemCreated));
    ASSERT_TRUE(tree.settle());
    const auto events = tree.eventsFrom(after);
    EXPECT_FALSE(anyAtOrBelow(events, tree.root / "a"));
    // The whole pair is compared, so the flags must be exactly 0: a file made in a folder is
    // reported as a change of the folder, with no bit that says more. The path has to be the new
    // one, three levels below the folder that was renamed.
    EXPECT_TRUE(std::count(events.begin(), events.end(),
                           std::pair<std::string, std::uint32_t>{(tree.root / "b/moved/sub/deep").string(), 0u}));
    // The same folders, one new and two marks more.
    EXPECT_EQ(kernelWatches(), watches + 3u);
}

TEST(FileSystemEventStream, AFoldersOwnRemovalOrMoveIsAFolderEvent) {
    WatchedTree tree({"gone", "moving"});
    ASSERT_TRUE(tree.start());
    fs::remove(tree.root / "gone");
    fs::rename(tree.root / "moving", tree.root / "moved");
    ASSERT_TRUE(tree.settle());
    // By the time the records are read, the folder may no longer be at the path named, so looking
    // at the disk could not tell a folder from a file. The flags must be right all the same.
    for (const auto& [path, flags] : tree.eventsFrom(0)) {
        if (path.ends_with("/gone") || path.ends_with("/moving") || path.ends_with("/moved")) {
            EXPECT_EQ(flags & Flags::itemIsFile, 0u) << path;
            EXPECT_NE(flags & Flags::itemIsDir, 0u) << path;
        }
    }
}

TEST(FileSystemEventStream, ARootRemovedOrMovedAndMadeAgainIsWatchedAgain) {
    struct Case {
        const char* name;
        // Each case is a pair of steps: one that makes the watched root disappear and one that
        // puts a folder back at the same path.
        std::function<void(WatchedTree&)> lose;
        std::function<void(WatchedTree&)> makeAgain;
    };
    const std::vector<Case> cases = {
        {"removed", [](WatchedTree& t) { fs::remove_all(t.root); },
         [](WatchedTree& t) { fs::create_directory(t.root); }},
        {"moved away", [](WatchedTree& t) { fs::rename(t.root, t.temp / "outside" / "was-root"); },
         [](WatchedTree& t) { fs::create_directory(t.root); }},
        {"removed with its parent", [](WatchedTree& t) { fs::remove_all(t.temp / "parent"); },
         [](WatchedTree& t) { fs::create_directories(t.root); }},
        {"moved back in", [](WatchedTree& t) { fs::rename(t.root, t.temp / "outside" / "was-root"); },
         [](WatchedTree& t) { fs::rename(t.temp / "outside" / "was-root", t.root); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedTree tree({"a"});
        // Here the root is moved one level down before the start, so that removing the parent
        // takes the root and the folder above it together. The stream then has more than one
        // missing level to wait through.
        if (std::string_view(c.name) == "removed with its parent") {
            tree.root = tree.temp / "parent" / "root";
            fs::create_directories(tree.root / "a");
        }
        ASSERT_TRUE(tree.start());
        c.lose(tree);
        // The lost root has to be reported before the folder is made again. Done at once, the two
        // steps could run into each other and the stream's state in between would go untested.
        ASSERT_TRUE(tree.received.waitFor(tree.root.string(), Flags::mustScanSubDirs | Flags::itemIsDir));
        c.makeAgain(tree);
        ASSERT_TRUE(tree.received.waitFor(tree.root.string(),
                                          Flags::itemCreated | Flags::itemIsDir | Flags::mustScanSubDirs));
        // Watched again, and only the new tree.
        ASSERT_TRUE(tree.settle());
        const std::size_t after = tree.eventCount();
        std::ofstream(tree.root / "f") << "x";
        ASSERT_TRUE(tree.received.waitFor(tree.root.string(), 0));
        ASSERT_TRUE(tree.settle());
        EXPECT_TRUE(anyAtOrBelow(tree.eventsFrom(after), tree.root));
        // Holds for "moved away" alone, since "moved back in" has returned the folder and the
        // removals never made it. The new root has no folder a, so an event at root/a could come
        // only from a watch still held on the old tree under its old path.
        if (fs::exists(tree.temp / "outside" / "was-root")) {
            std::ofstream(tree.temp / "outside" / "was-root" / "a" / "g") << "y";
            ASSERT_TRUE(tree.settle());
            EXPECT_FALSE(anyAtOrBelow(tree.eventsFrom(after), tree.root / "a"));
        }
    }
}

TEST(FileSystemEventStream, AFolderTreeMadeAtOnceIsToBeScanned) {
    WatchedTree tree({});
    ASSERT_TRUE(tree.start());
    // What a new folder held before its watch was added is reported: entry
    // by entry while they are few, by a scan of the folder past that.
    const fs::path staged = tree.root.parent_path() / "staged";
    fs::create_directories(staged / "n" / "a" / "b" / "c");
    std::ofstream(staged / "n" / "a" / "b" / "c" / "file") << "x";
    // The tree is built outside the root and renamed in, so the stream gets one record, for n
    // itself. Whatever it knows of a, b, c and the file it must find by walking n.
    fs::rename(staged / "n", tree.root / "n");
    fs::create_directories(staged / "big");
    for (int i = 0; i < 100; ++i) std::ofstream(staged / "big" / ("f" + std::to_string(i))) << "x";
    fs::rename(staged / "big", tree.root / "big");
    fs::create_directory(tree.root / "empty");
    // The file is named here although the stream was not asked for file events: what a new folder
    // already held is listed entry by entry. The 100 files in big are too many for that, and the
    // single event for big asks for a scan.
    ASSERT_TRUE(tree.received.waitFor((tree.root / "n/a/b/c/file").string(), Flags::itemCreated | Flags::itemIsFile));
    ASSERT_TRUE(tree.received.waitFor((tree.root / "n/a").string(), Flags::itemCreated | Flags::itemIsDir));
    ASSERT_TRUE(tree.received.waitFor((tree.root / "big").string(), Flags::mustScanSubDirs));
    ASSERT_TRUE(tree.received.waitFor((tree.root / "empty").string(), Flags::itemCreated));
    ASSERT_TRUE(tree.settle());
    // Its folders are watched: what happens deep inside is reported.
    std::ofstream(tree.root / "n" / "a" / "b" / "c" / "later") << "y";
    EXPECT_TRUE(tree.received.waitFor((tree.root / "n/a/b/c").string(), 0));
}

// Releases its own stream from the callback, on the stream's thread.
struct SelfReleasing {
    FileSystemEventStream* stream = nullptr;
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;

    static void callback(const FileSystemEventStream*, void* info, std::size_t, const void*, const std::uint32_t[],
                         const std::uint64_t[]) {
        auto* self = static_cast<SelfReleasing*>(info);
        std::lock_guard lock(self->mutex);
        // More than one delivery may be under way; the flag keeps the stream from being released
        // twice.
        if (self->released) return;
        // This runs on the thread that delivers the events, so a release that waited for that
        // thread to end would never come back. The flag is set after it returns, which makes the
        // test's wait a proof that it did.
        FileSystemEventStream::release(self->stream);
        self->released = true;
        self->cv.notify_all();
    }
};

TEST(FileSystemEventStream, ACallbackMayReleaseItsOwnStream) {
    TempDir temp;
    fs::create_directories(temp / "root");
    for (const bool stopFirst : {false, true}) {
        SelfReleasing self;
        FileSystemEventStream::Context context{&self};
        // The pointer is stored before start, because the callback reads it from the stream's
        // thread as soon as an event comes.
        self.stream = FileSystemEventStream::create(nullptr, &SelfReleasing::callback, &context,
                                                    {(temp / "root").string()}, FileSystemEventStream::sinceNow,
                                                    0.0, FileSystemEventStream::CreateFlags::noDefer);
        ASSERT_NE(self.stream, nullptr);
        // The repository guard's queue: the delivery runs on the reader.
        self.stream->setQueue([](std::function<void()> job) { job(); });
        ASSERT_TRUE(self.stream->start());
        if (stopFirst) {
            // Stopped from outside, started again: still releasable inside.
            self.stream->stop();
            ASSERT_TRUE(self.stream->start());
        }
        std::ofstream(temp / "root" / (stopFirst ? "g" : "f")) << "x";
        // No release follows here, since the callback has already made it and the pointer must not
        // be used again.
        std::unique_lock lock(self.mutex);
        EXPECT_TRUE(self.cv.wait_for(lock, std::chrono::seconds(5), [&] { return self.released; }));
    }
}

TEST(FileSystemEventStream, TwoFoldersSwappedInOneStepKeepTheirOwnPaths) {
    WatchedTree tree({"a/x", "b/y"});
    ASSERT_TRUE(tree.start());
    ASSERT_EQ(::renameat2(AT_FDCWD, (tree.root / "a").c_str(), AT_FDCWD, (tree.root / "b").c_str(), RENAME_EXCHANGE),
              0);
    ASSERT_TRUE(tree.settle());
    const std::size_t after = tree.eventCount();
    // x now lies in b, y in a.
    std::ofstream(tree.root / "b" / "x" / "f") << "x";
    std::ofstream(tree.root / "a" / "y" / "g") << "y";
    ASSERT_TRUE(tree.received.waitFor((tree.root / "b/x").string(), 0));
    ASSERT_TRUE(tree.received.waitFor((tree.root / "a/y").string(), 0));
    ASSERT_TRUE(tree.settle());
    const auto events = tree.eventsFrom(after);
    // A watch that had kept its path through the swap would report f under a/x and g under b/y,
    // two places that no longer exist.
    EXPECT_FALSE(anyAtOrBelow(events, tree.root / "a/x"));
    EXPECT_FALSE(anyAtOrBelow(events, tree.root / "b/y"));
}

TEST(FileSystemEventStream, ARootMissingAtTheStartIsAwaitedAndOneThatIsNoFolderIsReported) {
    TempDir temp;
    fs::create_directories(temp / "there");
    temp.write("a-file", "x");
    fs::create_directories(temp / "closed");
    ::chmod((temp / "closed").c_str(), 0);
    // A process that bypasses file permissions can open the folder with mode 0, and the event
    // expected for it below would not come.
    const bool permissionsBind = !testing::bypassesFilePermissions();
    fs::create_symlink(temp / "there", temp / "a-link");
    Received received;
    FileSystemEventStream::Context context{&received};
    // One root of each kind: missing by two levels, a plain file, a folder without permissions, a
    // link to a folder, and an ordinary folder. The ones that cannot be watched must not keep the
    // others from working.
    const std::vector<std::string> roots = {(temp / "later/deeper").string(), (temp / "a-file").string(),
                                            (temp / "closed").string(), (temp / "a-link").string(),
                                            (temp / "there").string()};
    auto* stream = FileSystemEventStream::create(nullptr, &Received::callback, &context, roots,
                                                 FileSystemEventStream::sinceNow, 0.01,
                                                 FileSystemEventStream::CreateFlags::textObjects);
    ASSERT_NE(stream, nullptr);
    stream->setQueue([](std::function<void()> job) { job(); });
    ASSERT_TRUE(stream->start());
    const std::uint32_t notWatched = Flags::notWatched | Flags::mustScanSubDirs;
    EXPECT_TRUE(received.waitFor((temp / "a-file").string(), notWatched));
    EXPECT_TRUE(received.waitFor((temp / "a-link").string(), notWatched));
    if (permissionsBind) {
        EXPECT_TRUE(received.waitFor((temp / "closed").string(), notWatched));
    }
    // Roots that are no folder or cannot be opened are told by events and leave this at 0. Running
    // into the watch limit does set it, as AFolderRefusedAtTheLimitIsWatchedOnceThereIsRoom shows.
    EXPECT_EQ(stream->watchError(), 0);
    // The missing root is watched once it is made, and what it holds then.
    fs::create_directories(temp / "later/deeper/inner");
    EXPECT_TRUE(received.waitFor((temp / "later/deeper").string(), Flags::itemCreated | Flags::mustScanSubDirs));
    fs::create_directory(temp / "later/deeper/inner/new");
    EXPECT_TRUE(received.waitFor((temp / "later/deeper/inner/new").string(), Flags::itemCreated));
    EXPECT_FALSE(received.named((temp / "there").string()));
    FileSystemEventStream::release(stream);
    ::chmod((temp / "closed").c_str(), 0700);
}

TEST(FileSystemEventStream, ARootSpelledWithATrailingSlashDropsItsWatchesWhenMovedAway) {
    WatchedTree tree({"a/sub"});
    Received& received = tree.received;
    FileSystemEventStream::Context context{&received};
    // Created here and not through start(), which would pass the root without the extra slashes.
    // Events are still expected under the plain path, and storing the pointer in the tree leaves
    // the release to its destructor.
    tree.stream = FileSystemEventStream::create(nullptr, &Received::callback, &context,
                                                {tree.root.string() + "//"}, FileSystemEventStream::sinceNow, 0.01,
                                                FileSystemEventStream::CreateFlags::textObjects);
    ASSERT_NE(tree.stream, nullptr);
    tree.stream->setQueue([](std::function<void()> job) { job(); });
    ASSERT_TRUE(tree.stream->start());
    ASSERT_TRUE(tree.settle());
    fs::rename(tree.root, tree.temp / "outside" / "was-root");
    ASSERT_TRUE(received.waitFor(tree.root.string(), Flags::mustScanSubDirs | Flags::itemIsDir));
    // Noted without a settle, which would need the root to exist. The wait above has already shown
    // that the stream knows the root is gone.
    const std::size_t after = tree.eventCount();
    std::ofstream(tree.temp / "outside" / "was-root" / "a" / "sub" / "f") << "x";
    fs::create_directory(tree.root);
    ASSERT_TRUE(received.waitFor(tree.root.string(), Flags::itemCreated | Flags::mustScanSubDirs));
    ASSERT_TRUE(tree.settle());
    EXPECT_FALSE(anyAtOrBelow(tree.eventsFrom(after), tree.root / "a"));
    // The new root and its mark; the moved tree and the wait are given back.
    EXPECT_EQ(kernelWatches(), 2u);
}

// The kernel's bound on events queued for one stream.
std::size_t queuedEventsBound() {
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    std::size_t n = 0;
    in >> n;
    return n;
}

TEST(FileSystemEventStream, AfterLostEventsEveryRootIsWalkedAgainAndReportedOnce) {
    const std::size_t bound = queuedEventsBound();
    if (bound == 0 || bound > 200000) GTEST_SKIP() << "a queue of " << bound << " events is not filled here";
    WatchedTree tree({"old/sub", "flood"});
    Received& received = tree.received;
    FileSystemEventStream::Context context{&received};
    // Made but not started: nothing reads its queue yet.
    tree.stream = FileSystemEventStream::create(nullptr, &Received::callback, &context, {tree.root.string()},
                                                FileSystemEventStream::sinceNow, 0.01,
                                                FileSystemEventStream::CreateFlags::textObjects);
    ASSERT_NE(tree.stream, nullptr);
    // Makes one file more than the queue can hold, so 16385 for a bound of 16384. The names differ
    // because the kernel merges identical records that follow one another, and merged ones would
    // not fill the queue.
    for (std::size_t i = 0; i <= bound; ++i) {
        const int fd = ::open((tree.root / "flood" / std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Lost with the overflow: a folder made, one renamed, one removed.
    fs::create_directories(tree.root / "made/deep");
    fs::rename(tree.root / "old", tree.root / "renamed");
    fs::remove_all(tree.root / "flood");
    // Taken before the start, while the stream has read nothing, so the count shows what the
    // kernel did by itself: of root, old, old/sub and flood it dropped the watch of the deleted
    // folder.
    const std::size_t before = kernelWatches();
    tree.stream->setQueue([](std::function<void()> job) { job(); });
    ASSERT_TRUE(tree.stream->start());
    ASSERT_TRUE(received.waitFor(tree.root.string(), Flags::mustScanSubDirs));
    ASSERT_TRUE(tree.settle());
    {
        std::lock_guard lock(received.mutex);
        std::size_t scans = 0;
        // Adds 1 for each event that asks for a scan. One overflow must ask once for the one root,
        // and the folders found while walking again must not ask on their own.
        for (const auto& [p, f] : received.events) scans += (f & Flags::mustScanSubDirs) != 0;
        EXPECT_EQ(scans, 1u);
    }
    const std::size_t after = tree.eventCount();
    std::ofstream(tree.root / "made" / "deep" / "f") << "x";
    std::ofstream(tree.root / "renamed" / "sub" / "g") << "y";
    EXPECT_TRUE(received.waitFor((tree.root / "made/deep").string(), 0));
    EXPECT_TRUE(received.waitFor((tree.root / "renamed/sub").string(), 0));
    ASSERT_TRUE(tree.settle());
    EXPECT_FALSE(anyAtOrBelow(tree.eventsFrom(after), tree.root / "old"));
    // The root, old and old/sub were watched (flood's watch went with it);
    // made and made/deep are added, and the marks.
    EXPECT_EQ(before, 3u);
    // The five are root, made, made/deep, renamed and renamed/sub. With the two marks that gives
    // 7.
    EXPECT_EQ(kernelWatches(), 5u + static_cast<std::size_t>(tree.marks));
}

// Refuses every watch of the tree's folder "b", or below it, while the
// table is full.
std::atomic<bool> tableFull{false};
int refusingWhileFull(int fd, const char* path, std::uint32_t mask) {
    const std::string_view p(path);
    // Matches b itself or anything under it, but not a sibling such as /root/big. It relies on the
    // tree's root being named "root", as WatchedTree names it.
    if (tableFull && (p.ends_with("/root/b") || p.find("/root/b/") != std::string_view::npos)) {
        errno = ENOSPC;
        return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
}

TEST(FileSystemEventStream, AFolderRefusedAtTheLimitIsWatchedOnceThereIsRoom) {
    // Declared before the tree and so destroyed after it: the stream is released while the
    // replacement is still in place.
    const FileSystemEventStream::WatchCallOverride limit(&refusingWhileFull);
    tableFull = true;
    WatchedTree tree({"other"});
    ASSERT_TRUE(tree.start());
    fs::create_directories(tree.root / "b" / "c");
    ASSERT_TRUE(tree.received.waitFor((tree.root / "b").string(), Flags::mustScanSubDirs | Flags::notWatched));
    EXPECT_EQ(tree.stream->watchError(), ENOSPC);
    // Room again: a watch given back (a folder removed) lets it in.
    tableFull = false;
    fs::remove(tree.root / "other");
    {
        std::unique_lock lock(tree.received.mutex);
        // waitFor cannot be used here. It has no way to ask for a missing bit, and the earlier
        // event for b, with mustScanSubDirs and notWatched, would satisfy it at once. The event
        // wanted is the second one, which asks for a scan but no longer says that b is unwatched.
        ASSERT_TRUE(tree.received.cv.wait_for(lock, std::chrono::seconds(5), [&] {
            for (const auto& [p, f] : tree.received.events)
                if (p == (tree.root / "b").string() && (f & Flags::mustScanSubDirs) && !(f & Flags::notWatched))
                    return true;
            return false;
        }));
    }
    EXPECT_EQ(tree.stream->watchError(), 0);
    // The folder c was made while b had no watch, so it can be known only from the walk of b that
    // followed the retry.
    std::ofstream(tree.root / "b" / "c" / "f") << "x";
    EXPECT_TRUE(tree.received.waitFor((tree.root / "b/c").string(), 0));
}

// Moves the folder "n" to "m" when the walk of n reaches n/a, as a folder
// moved again while its tree is walked.
int movingDuringTheWalk(int fd, const char* path, std::uint32_t mask) {
    const std::string_view p(path);
    if (p.ends_with("/n/a")) {
        const fs::path n = fs::path(path).parent_path();
        // The rename comes before the kernel call, which then fails because n/a is no longer
        // there, and the walk of n ends early. A later walk meets the path as m/a, which does not
        // match, so the move happens once.
        fs::rename(n, n.parent_path() / "m");
    }
    return ::inotify_add_watch(fd, path, mask);
}

TEST(FileSystemEventStream, AFolderMovedWhileItsTreeIsWalkedIsWalkedAgainWhereItWent) {
    WatchedTree tree({});
    ASSERT_TRUE(tree.start());
    const fs::path staged = tree.temp / "staged";
    fs::create_directories(staged / "n" / "a" / "b");
    {
        const FileSystemEventStream::WatchCallOverride moving(&movingDuringTheWalk);
        fs::rename(staged / "n", tree.root / "n");
        ASSERT_TRUE(tree.received.waitFor((tree.root / "n").string(), Flags::mustScanSubDirs));
        ASSERT_TRUE(tree.received.waitFor((tree.root / "m").string(), Flags::itemCreated));
        // Settled inside the block, so the walks are over before the real call is put back.
        ASSERT_TRUE(tree.settle());
    }
    // The first walk stopped at a, so a/b can have its watch only from a second walk that began at
    // m.
    std::ofstream(tree.root / "m" / "a" / "b" / "f") << "x";
    EXPECT_TRUE(tree.received.waitFor((tree.root / "m/a/b").string(), 0));
}

TEST(FileSystemEventStream, AMissingRootIsNoFailure) {
    TempDir temp;
    Received received;
    FileSystemEventStream::Context context{&received};
    auto* stream = FileSystemEventStream::create(nullptr, &Received::callback, &context, {(temp / "absent").string()},
                                                 FileSystemEventStream::sinceNow, 1.0, 0);
    ASSERT_NE(stream, nullptr);
    // This stream was given no queue and was not started; release alone ends it.
    FileSystemEventStream::release(stream);
    EXPECT_EQ(FileSystemEventStream::create(nullptr, nullptr, &context, {temp.path().string()},
                                            FileSystemEventStream::sinceNow, 1.0, 0),
              nullptr)
        << "no callback";
}

// One record as the kernel writes it, its name padded with NULs to `field`
// bytes (the name's length and one NUL when 0).
std::string record(int wd, std::uint32_t mask, std::string_view name = {}, std::size_t field = 0) {
    // The length field counts the padding: "ok" with no field gives 3, and no name gives 0. A
    // field given by the caller is kept, so "abcd" with 4 makes a name that fills its field
    // without a closing NUL.
    if (!name.empty() && field == 0) field = name.size() + 1;
    inotify_event header{};
    header.wd = wd;
    header.mask = mask;
    header.len = static_cast<std::uint32_t>(field);
    std::string bytes(sizeof header, '\0');
    std::memcpy(bytes.data(), &header, sizeof header);
    std::string padded(name);
    // The longer of the two lengths is used, so a field set too small gives a header that claims
    // too little but does not cut the name.
    padded.resize(std::max(field, name.size()), '\0');
    return bytes + padded;
}

TEST(FileSystemEventRecords, ARecordThatRunsPastTheReadEndsTheWalk) {
    std::string header(sizeof(inotify_event), '\0');
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> names;  // of the records read, in order
    };
    // The header takes 16 bytes. In the third case the second record claims 64 bytes of name while
    // 5 were read, so it is dropped whole and not returned as "short". In the last case the name
    // ends where its field of 4 does, so the reader has to stop by length and find the next record
    // 20 bytes on.
    const std::vector<Case> cases = {
        {"padded names", record(1, IN_MODIFY, "a.txt", 16) + record(1, IN_CREATE, "b", 32), {"a.txt", "b"}},
        {"no name", record(1, IN_DELETE_SELF) + record(1, IN_IGNORED), {"", ""}},
        {"a name that claims more than was read",
         record(1, IN_MODIFY, "ok") + record(1, IN_MODIFY, "short", 64).substr(0, sizeof(inotify_event) + 5),
         {"ok"}},
        {"half a header after a record", record(1, IN_MODIFY, "ok") + header.substr(0, 6), {"ok"}},
        {"a name without its NUL", record(1, IN_CREATE, "abcd", 4) + record(2, IN_MODIFY, "next"), {"abcd", "next"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        // Read at an odd address: the bytes need not be aligned for the header.
        const std::string shifted = "x" + c.bytes;
        fs_events::forEachRecord(std::string_view(shifted).substr(1),
                                 [&](const fs_events::Record& r) { names.emplace_back(r.name); });
        EXPECT_EQ(names, c.names) << c.name;
    }
}

TEST(FileSystemEventRecords, AnOverflowNamesEachRootOnceAndAsksForTheTreesToBeWalkedAgain) {
    fs_events::Collector collector(FileSystemEventStream::CreateFlags::none);
    collector.root("/w");
    collector.root("/v");
    for (int wd = 1; wd <= 50; ++wd) collector.watched(wd, "/w/" + std::to_string(wd));
    fs_events::Batch batch;
    fs_events::Actions actions;
    // The kernel reports a full queue with the descriptor -1, which belongs to no folder. All 100
    // records go into one batch, and each root must still appear in it once, while the 50 watched
    // folders are not named.
    for (int i = 0; i < 100; ++i) collector.collect(record(-1, IN_Q_OVERFLOW), batch, actions);
    EXPECT_EQ(batch.paths, (std::vector<std::string>{"/v", "/w"}));
    for (const auto flags : batch.flags) EXPECT_EQ(flags, Flags::mustScanSubDirs | Flags::itemIsDir);
    EXPECT_TRUE(actions.resync);
    // The walk met some watches again; the others are dropped.
    collector.resynced({1, 2, 3}, actions);
    EXPECT_EQ(collector.folderCount(), 3u);
    EXPECT_EQ(actions.unwatch.size(), 47u);
    // The next batch reports an overflow again.
    fs_events::Batch next;
    fs_events::Actions more;
    collector.collect(record(-1, IN_Q_OVERFLOW), next, more);
    EXPECT_EQ(next.paths.size(), 2u);
    // The first batch used ids 1 and 2 for its two roots, and the numbering goes on from there in
    // a new batch.
    EXPECT_EQ(next.ids.front(), 3u);
}

// One record of a rename half, with its cookie.
std::string moveRecord(int wd, std::uint32_t mask, std::string_view name, std::uint32_t cookie) {
    // IN_ISDIR marks the thing renamed as a folder. The cookie set below is what joins the two
    // halves: the kernel gives both the same number.
    std::string bytes = record(wd, mask | IN_ISDIR, name);
    inotify_event header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    header.cookie = cookie;
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

TEST(FileSystemEventRecords, WatchesFollowTheirFoldersByDescriptor) {
    // /w (1) holds a (2) with a/x (3), b (4) with b/y (5), and e (6), empty.
    const auto tree = [] {
        // Built anew for each case, because collecting records changes which path a descriptor
        // stands for.
        fs_events::Collector c(FileSystemEventStream::CreateFlags::none);
        c.root("/w");
        c.watched(1, "/w");
        c.watched(2, "/w/a");
        c.watched(3, "/w/a/x");
        c.watched(4, "/w/b");
        c.watched(5, "/w/b/y");
        c.watched(6, "/w/e");
        return c;
    };
    struct Case {
        std::string name;
        std::string bytes;
        std::map<int, std::string> after;  // "" for a watch no longer held
        std::vector<std::string> walked;   // folders the stream is asked to walk
    };
    // After the first pair of the swap, descriptors 2 and 4 both stand at /w/b. The next pair,
    // from b to a, means 4, so looking folders up by path alone would move the wrong one. In the
    // third case the folder at /w/a is then moved into descriptor 2, which by now is /w/b, so 4
    // ends at /w/b/z and its child 5 at /w/b/z/y.
    const std::vector<Case> cases = {
        {"a swap in one step (RENAME_EXCHANGE)",
         moveRecord(1, IN_MOVED_FROM, "a", 7) + moveRecord(1, IN_MOVED_TO, "b", 7) + record(2, IN_MOVE_SELF) +
             moveRecord(1, IN_MOVED_FROM, "b", 8) + moveRecord(1, IN_MOVED_TO, "a", 8) + record(4, IN_MOVE_SELF),
         {{2, "/w/b"}, {3, "/w/b/x"}, {4, "/w/a"}, {5, "/w/a/y"}, {6, "/w/e"}},
         {}},
        {"a rename over an empty folder",
         moveRecord(1, IN_MOVED_FROM, "a", 7) + moveRecord(1, IN_MOVED_TO, "e", 7) + record(2, IN_MOVE_SELF) +
             record(6, IN_DELETE_SELF) + record(6, IN_IGNORED),
         {{2, "/w/e"}, {3, "/w/e/x"}, {4, "/w/b"}, {6, ""}},
         {}},
        {"a swap, then one of them moved on",
         moveRecord(1, IN_MOVED_FROM, "a", 7) + moveRecord(1, IN_MOVED_TO, "b", 7) +
             moveRecord(1, IN_MOVED_FROM, "b", 8) + moveRecord(1, IN_MOVED_TO, "a", 8) +
             moveRecord(1, IN_MOVED_FROM, "a", 9) + moveRecord(2, IN_MOVED_TO, "z", 9),
         {{2, "/w/b"}, {3, "/w/b/x"}, {4, "/w/b/z"}, {5, "/w/b/z/y"}},
         {}},
        {"moved out of the tree", moveRecord(1, IN_MOVED_FROM, "a", 7), {{2, ""}, {3, ""}, {4, "/w/b"}}, {}},
        {"a file system unmounted from a folder",
         record(2, IN_UNMOUNT) + record(3, IN_UNMOUNT) + record(2, IN_IGNORED) + record(3, IN_IGNORED),
         {{2, ""}, {3, ""}, {4, "/w/b"}},
         {"/w/a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto collector = tree();
        fs_events::Batch batch;
        fs_events::Actions actions;
        // One call gets the whole case. In "moved out of the tree" the first half has no partner
        // by the end of it, and that must be enough to drop a and a/x. After the unmount both are
        // dropped too, but /w/a is to be walked, as the path can still hold a folder.
        collector.collect(c.bytes, batch, actions);
        for (const auto& [wd, path] : c.after) {
            const std::string* folder = collector.folderOf(wd);
            // A null pointer, for a descriptor no longer held, becomes the empty string used in
            // the table.
            EXPECT_EQ(folder ? *folder : std::string(), path) << wd;
        }
        std::vector<std::string> walked;
        for (const auto& w : actions.watch) {
            walked.push_back(w.folder);
            // entry is an index into the same batch and has to lead to the event that names the
            // folder to be walked.
            EXPECT_EQ(batch.paths.at(w.entry), w.folder);
        }
        EXPECT_EQ(walked, c.walked);
        // What happens in a folder afterwards names it where it is now.
        for (const auto& [wd, path] : c.after) {
            if (path.empty()) continue;
            fs_events::Batch later;
            fs_events::Actions none;
            // A record without a name concerns the folder itself, so the path reported shows
            // directly where the collector places this descriptor.
            collector.collect(record(wd, IN_ATTRIB), later, none);
            EXPECT_EQ(later.paths, std::vector<std::string>{path});
        }
    }
}

TEST(FileSystemEventRecords, AFolderWhoseWalkEndedEarlyIsWalkedAgainWhereItMoved) {
    fs_events::Collector collector(FileSystemEventStream::CreateFlags::none);
    collector.root("/w");
    collector.watched(1, "/w");
    collector.watched(2, "/w/n");
    // Notes that the walk below n was not finished, the state that movingDuringTheWalk brings
    // about with real folders.
    collector.partial(2);
    fs_events::Batch batch;
    fs_events::Actions actions;
    collector.collect(moveRecord(1, IN_MOVED_FROM, "n", 7) + moveRecord(1, IN_MOVED_TO, "m", 7), batch, actions);
    ASSERT_EQ(actions.watch.size(), 1u);
    EXPECT_EQ(actions.watch[0].folder, "/w/m");
    // Once only.
    fs_events::Actions again;
    // The first move has already asked for the missing walk. Moving on from m to k must not ask
    // again, so the mark has to be cleared when the request is made.
    collector.collect(moveRecord(1, IN_MOVED_FROM, "m", 8) + moveRecord(1, IN_MOVED_TO, "k", 8), batch, again);
    EXPECT_TRUE(again.watch.empty());
}

TEST(FileSystemEventRecords, FolderPathsDropRepeatedAndTrailingSlashes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b/", "/a/b"}, {"/a/b//", "/a/b"}, {"//a//b", "/a/b"}, {"/", "/"}, {"//", "/"}, {"a/", "a"}, {"/a", "/a"}};
    // A path of slashes alone keeps one, since dropping it would leave nothing, and a relative
    // path stays relative. Different spellings of a folder thus give the same key, which the live
    // test with a root ending in "//" depends on.
    for (const auto& [given, keyed] : cases) EXPECT_EQ(fs_events::folderPath(given), keyed) << given;
}

}  // namespace
}  // namespace tarnu
