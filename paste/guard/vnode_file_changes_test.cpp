/*
 * Tests the file watchers twice: against a fake file table, where each step is deterministic, and
 * against real kernel events in a temporary folder. Each test subscribes to a list of paths,
 * changes files, runs the executor and then compares three things: ticks received, watches armed
 * and, with the fake, sources still live. The fake does not link its table to its events, so a
 * test changes the table first and then fires the event that reports it. Delays pass only when a
 * test advances its clock.
 */
#include "paste/guard/vnode_file_changes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "core/async/task.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using tarnu::testing::TempDir;

// The device is the same for all stamps, so the inode alone decides whether two stamps are the
// same node.
FileStamp stamp(std::uint64_t inode, std::int64_t size = 1) {
    return FileStamp{.device = 7, .inode = inode, .size = size};
}

// The consumer of a stream: a task of its own that counts the ticks.
class Ticks {
public:
    // The consumer is a detached task that may still be finishing after this object is gone, so it
    // shares the counters instead of pointing into the object.
    Ticks(AsyncStream<FileChangeTick> stream, std::shared_ptr<Executor> executor)
        : consumer_(detach(consume(std::move(stream), count_, ended_), std::move(executor))) {}
    // Without a copy there is no move either; `watch` can still return one by value because it is
    // built in place.
    Ticks(const Ticks&) = delete;
    Ticks& operator=(const Ticks&) = delete;
    // The consumer stops, and with it the stream.
    ~Ticks() { consumer_.cancel(); }

    // The ticks taken since the last call.
    std::uint64_t takePending() { return count_->exchange(0); }
    int pending() const { return *count_; }
    // Takes one tick and leaves the rest. Call it only when `pending()` is above zero: a count of
    // -1 would come out of `takePending()` as a huge unsigned number.
    void take() { --*count_; }
    void terminate() { consumer_.cancel(); }
    bool ended() const { return *ended_; }

private:
    static Task<void> consume(AsyncStream<FileChangeTick> stream, std::shared_ptr<std::atomic<int>> count,
                              std::shared_ptr<std::atomic<bool>> ended) {
        for (;;) {
            auto tick = co_await stream.next();
            // An empty result is the end of the stream; only this way out sets `ended`.
            if (!tick) break;
            ++*count;
        }
        *ended = true;
    }
    // Both counters must stay declared above `consumer_`, whose initializer passes them to the
    // task; members are initialized in order of declaration.
    std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
    TaskHandle consumer_;
};

// The watchers over a fake file table, on a test executor and a test clock.
struct WatchTest : ::testing::Test {
    TestClock clock;
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    // Shared by the services of all streams in a test, so `liveCount` adds up the sources of every
    // stream.
    std::shared_ptr<FakeVnodeService::Files> files = std::make_shared<FakeVnodeService::Files>();
    // Counts over the whole test and is never reset, so later expectations include the earlier
    // armings.
    std::atomic<int> armed{0};
    VnodeFileChanges source{[this] { ++armed; },
                            {.service = [this] { return std::make_unique<FakeVnodeService>(files); },
                             .executor = executor,
                             .clock = &clock}};

    // Existing folders give the walk up from a missing file a place to stop. Their inodes, 1 to 3,
    // differ from those the tests give to files.
    WatchTest() {
        files->put("/", stamp(1));
        files->put("/home", stamp(2));
        files->put("/home/u", stamp(3));
    }

    // The streams of a test end with its body; their stop runs before the
    // clock goes away.
    ~WatchTest() override { settle(); }

    // Subscribing only posts the start to the executor; no file is opened until the test settles.
    Ticks watch(const std::vector<fs::path>& paths) { return Ticks(source.changes(paths), executor); }
    void settle() { executor->runUntilIdle(); }
    // Moves the clock first and then drains the executor, so the delayed watches that came due
    // have run on return.
    void advance(Duration d) {
        clock.advance(d);
        settle();
    }
    // Changes nothing in the table. Call `put` or `remove` beforehand, because the handler looks
    // at the path while it handles the event.
    void fire(const fs::path& p, unsigned events) {
        files->fire(p, events);
        settle();
    }
};

TEST_F(WatchTest, FirstArmingOfEveryFileTicksOnce) {
    files->put("/home/u/.zshrc", stamp(10));
    files->put("/home/u/.zprofile", stamp(11));
    auto stream = watch({"/home/u/.zshrc", "/home/u/.zprofile"});
    settle();
    // Neither file changed between opening and arming; the ticks come from each path being
    // registered for the first time.
    EXPECT_EQ(stream.takePending(), 2u);
    EXPECT_EQ(armed, 2);
    EXPECT_EQ(files->liveCount(), 2u);
    advance(std::chrono::hours(1));
    EXPECT_EQ(stream.takePending(), 0u) << "nothing changed";
}

TEST_F(WatchTest, EveryWriteOrExtendTicks) {
    files->put("/home/u/.zshrc", stamp(10));
    auto stream = watch({"/home/u/.zshrc"});
    settle();
    stream.takePending();
    // The stamp stays the same through all three events: a live file's event ticks without
    // comparing observations.
    fire("/home/u/.zshrc", VnodeEvents::extend);
    fire("/home/u/.zshrc", VnodeEvents::write);
    fire("/home/u/.zshrc", VnodeEvents::write);
    EXPECT_EQ(stream.takePending(), 3u) << "ticks are not coalesced";
    EXPECT_EQ(files->liveCount("/home/u/.zshrc"), 1u);
}

TEST_F(WatchTest, ReplacedByRenameIsWatchedAgainAfterAPause) {
    const fs::path rc = "/home/u/.zshrc";
    files->put(rc, stamp(10));
    auto stream = watch({rc});
    settle();
    stream.takePending();

    files->put(rc, stamp(20));  // another file renamed over it
    fire(rc, VnodeEvents::delete_);
    EXPECT_EQ(stream.takePending(), 1u);
    EXPECT_EQ(files->liveCount(rc), 0u);

    // 199 ms and then 1 ms add up to the 200 ms of `rewatchDelay`, which pins the re-watch to that
    // exact instant.
    advance(std::chrono::milliseconds(199));
    EXPECT_EQ(files->liveCount(rc), 0u);
    advance(std::chrono::milliseconds(1));
    ASSERT_EQ(files->liveCount(rc), 1u);
    // The event handler observed inode 20 and handed it to the re-watch as the previous
    // observation. Arming finds the same stamp on a path already registered, so it stays silent.
    EXPECT_EQ(stream.takePending(), 0u) << "the new file was already seen at the event";
    EXPECT_EQ(armed, 2);

    fire(rc, VnodeEvents::write);
    EXPECT_EQ(stream.takePending(), 1u);
}

TEST_F(WatchTest, DeletedFileIsWaitedForAndItsReturnTicks) {
    const fs::path rc = "/home/u/.zshrc";
    files->put(rc, stamp(10));
    auto stream = watch({rc});
    settle();
    stream.takePending();

    files->remove(rc);
    fire(rc, VnodeEvents::delete_);
    EXPECT_EQ(stream.takePending(), 1u);
    // The re-watch fails to open the missing file and falls back to its folder. The file was
    // absent at the event and still is, so no tick follows.
    advance(VnodeFileChanges::rewatchDelay);
    EXPECT_EQ(files->liveCount("/home/u"), 1u);
    EXPECT_EQ(stream.takePending(), 0u);

    fire("/home/u", VnodeEvents::write);  // another entry: still waiting
    EXPECT_EQ(files->liveCount("/home/u"), 1u);
    EXPECT_EQ(stream.takePending(), 0u);

    files->put(rc, stamp(30));
    // The folder's event finds the file, drops the folder watch and opens the file. The previous
    // observation was absent and the new one has inode 30, hence one tick.
    fire("/home/u", VnodeEvents::write);
    EXPECT_EQ(files->liveCount("/home/u"), 0u);
    EXPECT_EQ(files->liveCount(rc), 1u);
    EXPECT_EQ(stream.takePending(), 1u);
}

TEST_F(WatchTest, MissingFolderIsWaitedForOnTheNearestAncestor) {
    // The walk up passes `conf.d`, `fish` and `.config`, none of which exist, and stops at
    // `/home/u`.
    const fs::path file = "/home/u/.config/fish/conf.d/tarnu.fish";
    auto stream = watch({file});
    settle();
    EXPECT_EQ(files->liveCount("/home/u"), 1u);
    EXPECT_EQ(stream.takePending(), 1u) << "the first arming ticks even for a missing file";
    EXPECT_EQ(armed, 1);

    const auto opens = files->opens;
    files->put("/home/u/.cache", stamp(40));
    fire("/home/u", VnodeEvents::write);
    EXPECT_EQ(files->opens, opens) << "an unrelated entry keeps the wait where it is";

    // A folder on the way to the file moves the wait down, without a tick;
    // the file may be created in it before anyone looks.
    files->put("/home/u/.config", stamp(41));
    fire("/home/u", VnodeEvents::write);
    EXPECT_EQ(files->liveCount("/home/u"), 0u);
    EXPECT_EQ(files->liveCount("/home/u/.config"), 1u);
    // The wait moved, but the file is as absent as before and its path is already registered.
    EXPECT_EQ(stream.takePending(), 0u);

    // Both folders go before the event is fired, so the new walk up has to pass them and reach
    // `/home`.
    files->remove("/home/u");
    files->remove("/home/u/.config");
    fire("/home/u/.config", VnodeEvents::delete_);
    EXPECT_EQ(files->liveCount("/home"), 1u) << "the walk up starts afresh";
    EXPECT_EQ(files->liveCount(), 1u);
    EXPECT_EQ(stream.takePending(), 0u);

    // Adding the path length gives each folder its own inode: 57, 65, 70 and 77, none equal to the
    // file's 60.
    for (const char* p : {"/home/u", "/home/u/.config", "/home/u/.config/fish", "/home/u/.config/fish/conf.d"})
        files->put(p, stamp(50 + std::string_view(p).size()));
    files->put(file, stamp(60));
    // One event is enough to jump from `/home` to the file, since the handler checks for the file
    // itself and not just the next folder.
    fire("/home", VnodeEvents::write);
    EXPECT_EQ(files->liveCount(file), 1u);
    EXPECT_EQ(files->liveCount(), 1u);
    EXPECT_EQ(stream.takePending(), 1u);
}

TEST_F(WatchTest, UnopenableFileIsRetriedEveryThirtySeconds) {
    const fs::path rc = "/home/u/.zshrc";
    files->put(rc, stamp(10));
    // The file exists but does not open, so it is retried by time; waiting on an ancestor is for
    // missing files.
    files->unopenable.insert(rc);
    files->put("/home/u/.zprofile", stamp(11));
    files->statFails.insert("/home/u/.zprofile");
    auto stream = watch({rc, "/home/u/.zprofile"});
    settle();
    // Failed attempts count too. Two files with one attempt each per round give 2, 4 and 6.
    EXPECT_EQ(files->opens, 2u);
    advance(VnodeFileChanges::retryDelay - Duration(1));
    EXPECT_EQ(files->opens, 2u);
    advance(Duration(1));
    EXPECT_EQ(files->opens, 4u);
    advance(VnodeFileChanges::retryDelay);
    EXPECT_EQ(files->opens, 6u);
    EXPECT_EQ(stream.takePending(), 0u) << "nothing is yielded meanwhile";

    files->unopenable.clear();
    advance(VnodeFileChanges::retryDelay);
    EXPECT_EQ(files->liveCount(rc), 1u);
    // Failed opens never registered the path, so this first success still yields the first tick.
    // The other file keeps failing and adds none.
    EXPECT_EQ(stream.takePending(), 1u);
}

TEST_F(WatchTest, SameFileListedTwiceHasOneWatch) {
    files->put("/home/u/.zshrc", stamp(10));
    auto stream = watch({"/home/u/.zshrc", "/home/u/.zshrc"});
    settle();
    // The second watch replaces the first under the same path with a new id. The first one's
    // arming step then finds its id no longer live and does nothing, which leaves one tick.
    EXPECT_EQ(files->liveCount(), 1u);
    EXPECT_EQ(stream.takePending(), 1u);
    fire("/home/u/.zshrc", VnodeEvents::write);
    EXPECT_EQ(stream.takePending(), 1u);
}

TEST_F(WatchTest, NodeReplacedBeforeArmingIsWatchedAgainAtOnce) {
    const fs::path rc = "/home/u/.zshrc";
    files->put(rc, stamp(10));
    bool swapped = false;
    // The hook swaps the node after the open and before the arming step, so the source holds inode
    // 10 while the path already leads to 11.
    files->afterOpen = [&](const fs::path& p) {
        if (p == rc && !swapped) {
            swapped = true;
            files->put(rc, stamp(11));
        }
    };
    auto stream = watch({rc});
    settle();
    EXPECT_EQ(files->opens, 2u);
    EXPECT_EQ(files->liveCount(rc), 1u);
    EXPECT_EQ(armed, 1) << "only the consistent watch counts as armed";
    // One tick for the changed observation, one for the first registration.
    EXPECT_EQ(stream.takePending(), 2u);
}

TEST_F(WatchTest, AncestorReplacedBeforeArmingIsWalkedAgain) {
    const fs::path file = "/home/u/missing";
    bool swapped = false;
    // The folder watch is left on inode 3 while the path now leads to 99. Arming notices the
    // difference and starts again from the file.
    files->afterOpen = [&](const fs::path& p) {
        if (p == "/home/u" && !swapped) {
            swapped = true;
            files->put("/home/u", stamp(99));
        }
    };
    auto stream = watch({file});
    settle();
    EXPECT_EQ(files->opens, 4u) << "file, folder, then the file and folder again";
    EXPECT_EQ(files->liveCount("/home/u"), 1u);
    EXPECT_EQ(armed, 1);
}

TEST_F(WatchTest, FolderOnTheWayThatAppearsBeforeArmingMovesTheWait) {
    const fs::path file = "/home/u/.config/fish/tarnu.fish";
    files->afterOpen = [&](const fs::path& p) {
        // The folder keeps its own inode here, so the node check passes; only the repeated walk up
        // reveals that `.config` is now nearer.
        if (p == "/home/u") files->put("/home/u/.config", stamp(41));
    };
    auto stream = watch({file});
    settle();
    EXPECT_EQ(files->liveCount("/home/u/.config"), 1u);
    EXPECT_EQ(files->liveCount(), 1u);
    // The abandoned arming on `/home/u` returns before it registers the path, so only the arming
    // on `.config` ticks.
    EXPECT_EQ(stream.takePending(), 1u) << "one first arming";
}

TEST_F(WatchTest, EndingTheStreamCancelsEverything) {
    files->put("/home/u/.zshrc", stamp(10));
    files->put("/home/u/locked", stamp(12));
    files->unopenable.insert("/home/u/locked");
    auto stream = watch({"/home/u/.zshrc", "/home/u/missing", "/home/u/locked"});
    settle();
    // One source is on `.zshrc` and one on `/home/u` for the missing file; the locked file has
    // only a retry timer.
    EXPECT_EQ(files->liveCount(), 2u);
    files->remove("/home/u/.zshrc");
    fire("/home/u/.zshrc", VnodeEvents::delete_);  // a re-watch is pending
    stream.terminate();
    settle();
    EXPECT_EQ(files->liveCount(), 0u);
    const auto opens = files->opens;
    // 60 s is past both the 200 ms re-watch and the 30 s retry that were pending at the end of the
    // stream.
    advance(VnodeFileChanges::retryDelay * 2);
    EXPECT_EQ(files->opens, opens) << "timers that run later do nothing";
    EXPECT_EQ(clock.pendingTimers(), 0u) << "the stop cancelled the delayed watches";
    EXPECT_TRUE(stream.ended());
}

TEST_F(WatchTest, EachStreamHasItsOwnWatchers) {
    files->put("/home/u/.zshrc", stamp(10));
    auto a = watch({"/home/u/.zshrc"});
    auto b = watch({"/home/u/.zshrc"});
    settle();
    EXPECT_EQ(files->liveCount(), 2u);
    EXPECT_EQ(a.takePending(), 1u);
    EXPECT_EQ(b.takePending(), 1u);
    b.terminate();
    settle();
    // Ending `b` stopped only its own watchers, so the source of `a` on the same path must still
    // deliver.
    fire("/home/u/.zshrc", VnodeEvents::write);
    EXPECT_EQ(a.takePending(), 1u);
}

// The same watchers on the kernel's events. Delays still follow the test
// clock; the waits below are for the kernel's delivery only.
struct KernelWatchTest : ::testing::Test {
    TempDir temp;
    TestClock clock;
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    std::atomic<int> armed{0};
    // No service is given, so the watchers use the system one.
    VnodeFileChanges source{[this] { ++armed; }, {.executor = executor, .clock = &clock}};

    ~KernelWatchTest() override { executor->runUntilIdle(); }

    Ticks watch(const std::vector<fs::path>& paths) { return Ticks(source.changes(paths), executor); }
    // `count` is the total since the test began, not the number of new armings. The limit of 5 s
    // is real time.
    bool waitArmed(int count) {
        return executor->runUntil([&] { return armed >= count; }, std::chrono::seconds(5));
    }
    // Uses up one tick per call, because a single edit may give several; tests clear leftovers
    // with `takePending()` where the next tick must come from the next step.
    bool tick(Ticks& s) {
        if (!executor->runUntil([&] { return s.pending() > 0; }, std::chrono::seconds(5))) return false;
        s.take();
        return true;
    }
    // Call it once the deletion or rename has ticked. The re-watch itself runs later, while the
    // executor is driven by `waitArmed`.
    void passRewatchDelay() {
        executor->runUntilIdle();  // the event that schedules the re-watch has run
        clock.advance(VnodeFileChanges::rewatchDelay);
    }
};

TEST_F(KernelWatchTest, EditsReplacementsAndDeletionsTick) {
    const fs::path rc = temp.write(".zshrc", "one\n");
    const fs::path profile = temp.write(".zprofile", "two\n");
    auto stream = watch({rc, profile});
    // Two files arm once each, and each first arming ticks, hence the two ticks expected next.
    ASSERT_TRUE(waitArmed(2));
    EXPECT_TRUE(tick(stream));
    EXPECT_TRUE(tick(stream));

    // The temporary stream closes at the end of the statement, so the text has reached the file
    // before the wait starts.
    std::ofstream(rc, std::ios::app) << "appended\n";
    EXPECT_TRUE(tick(stream)) << "append";

    temp.write(".zshrc.new", "replaced\n");
    fs::rename(temp / ".zshrc.new", rc);
    EXPECT_TRUE(tick(stream)) << "replace by rename";
    passRewatchDelay();
    // The third arming is the new `.zshrc`, after the two initial ones.
    ASSERT_TRUE(waitArmed(3));
    // Drops what the replacement left over, so the next tick can only come from the edit.
    stream.takePending();
    std::ofstream(rc, std::ios::app) << "edit of the new file\n";
    EXPECT_TRUE(tick(stream)) << "edit after the replacement";

    fs::remove(profile);
    EXPECT_TRUE(tick(stream)) << "delete";
    passRewatchDelay();
    ASSERT_TRUE(waitArmed(4));  // now waiting on the folder
    stream.takePending();
    temp.write(".zprofile", "back\n");
    EXPECT_TRUE(tick(stream)) << "created again";
}

// A start-up file with a second hard link keeps its node when its name goes:
// the node's own events say nothing of it, so the name is watched too.
TEST_F(KernelWatchTest, FileWithASecondHardLinkIsFollowedThroughItsName) {
    const fs::path rc = temp.write(".zshrc", "one\n");
    fs::create_hard_link(rc, temp / "zshrc.backup");
    auto stream = watch({rc});
    ASSERT_TRUE(waitArmed(1));
    EXPECT_TRUE(tick(stream));

    temp.write(".zshrc.new", "replaced\n");
    fs::rename(temp / ".zshrc.new", rc);
    EXPECT_TRUE(tick(stream)) << "replace by rename";
    passRewatchDelay();
    ASSERT_TRUE(waitArmed(2));
    stream.takePending();
    std::ofstream(rc, std::ios::app) << "edit of the new file\n";
    EXPECT_TRUE(tick(stream)) << "edit after the replacement";

    // The first backup still names the old node, so the replacement needs a second link of its own
    // for its node to outlive the removal.
    fs::create_hard_link(rc, temp / "zshrc.second");
    fs::remove(rc);
    EXPECT_TRUE(tick(stream)) << "unlink of one of two names";
    passRewatchDelay();
    ASSERT_TRUE(waitArmed(3));  // waiting on the folder
    stream.takePending();
    temp.write(".zshrc", "back\n");
    EXPECT_TRUE(tick(stream)) << "created again";

    // This time the node keeps a name and only the watched path loses it.
    fs::rename(rc, temp / "moved-away");
    EXPECT_TRUE(tick(stream)) << "moved away";
}

TEST_F(KernelWatchTest, FileUnderMissingFoldersIsSeenWhenCreated) {
    const fs::path file = temp / "a" / "b" / "f";
    auto stream = watch({file});
    ASSERT_TRUE(waitArmed(1));
    EXPECT_TRUE(tick(stream));
    // The wait starts on the temporary folder. As it moves down, the watchers carry the first
    // observation, absent, along with it, so arming on the created file finds a difference and
    // ticks.
    fs::create_directories(temp / "a" / "b");
    std::ofstream(file) << "x";
    // However quickly the file follows its folders, its creation is seen.
    EXPECT_TRUE(tick(stream));
}

}  // namespace
}  // namespace tarnu
