/*
 * Tests the folder watch in steps, from the merging of batches to the coverage the sensor reports.
 * The first test drives coalescedChanges without a guard, and the second puts a hand-fed source
 * under a real guard. The last two use the live folder stream on real directories, so they wait
 * for events with a time limit where the others just run the executor until it is idle. The limit
 * test also replaces the call that adds inotify watches, to make the table run full after two.
 */
#include "repogate/guard/repo_watch.h"

#include <sys/inotify.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>

#include "platform/fs_event_stream.h"
#include "platform/log.h"
#include "repogate/guard/repo_live_sources.h"
#include "repogate/guard/repo_watch_test_support.h"

namespace tarnu {
namespace {

using namespace watching_test;
using Access = RepoWatchingTestAccess;
using Batch = std::vector<std::string>;

// The pending folders come out of an unordered map, so a comparison needs an order of its own.
std::vector<std::string> sorted(std::vector<std::string> items) {
    std::ranges::sort(items);
    return items;
}

TEST(RepoWatchCoalescing, BatchesMergeByPathUntilTaken) {
    auto executor = std::make_shared<TestExecutor>();
    auto made = AsyncStream<Batch>::make(Buffering::unbounded());
    auto coalesced = RepoWatch::coalescedChanges(std::move(made.stream));
    const TaskHandle pump = detach(std::move(coalesced.pump), executor);
    // No consumer runs yet, so everything piles up: the pending map ends with /w/a and /w/b, and
    // the empty third batch adds no folder but still signals.
    made.producer.yield({"/w/a", "/w/b"});
    made.producer.yield({"/w/a"});
    made.producer.yield({});
    executor->runUntilIdle();
    // Three signals collapse into one; each path once.
    EXPECT_EQ(sorted(coalesced.take()), (Batch{"/w/a", "/w/b"}));
    EXPECT_TRUE(coalesced.take().empty());
    std::vector<int> woken;
    // Started only after the three signals, so it sees the one the buffer kept. The lambda
    // captures nothing and takes references as parameters, because the closure is gone after this
    // statement while the coroutine goes on.
    const TaskHandle consumer = detach(
        [](AsyncStream<std::monostate>& wake, std::vector<int>& out) -> Task<void> {
            while (auto signal = co_await wake.next())
                out.push_back(1);
        }(coalesced.wake, woken),
        executor);
    executor->runUntilIdle();
    EXPECT_EQ(woken.size(), 1u);
    // The change stream's end ends the wake-up stream and its consumer.
    made.producer.finish();
    executor->runUntilIdle();
    EXPECT_TRUE(pump.isFinished());
    EXPECT_TRUE(consumer.isFinished());
}

// A change source the test feeds by hand.
class FedChanges final : public FolderChangeSource {
  public:
    // Notes which folders were asked for and keeps a producer for each request, so a test can push
    // batches later. The members are mutable because this method is const.
    AsyncStream<Batch> changes(const std::vector<std::string>& under) const override {
        auto made = AsyncStream<Batch>::make(Buffering::unbounded());
        asked.push_back(under);
        producers.push_back(made.producer);
        return std::move(made.stream);
    }
    mutable std::vector<std::vector<std::string>> asked;
    mutable std::vector<AsyncStream<Batch>::Producer> producers;
};

TEST_F(RepoFolderConsentTest, WatchHandsMergedBatchesToTheIntake) {
    choose({home + "/Code"});
    auto fed = std::make_shared<FedChanges>();
    auto made = init();
    made.changes = fed;
    const auto guard = RepoGuard::make(std::move(made));
    auto& state = Access::state(*guard);
    state.sink = std::make_shared<NullSink>();
    guard->beginWatching();
    // Stops the test unless there was exactly one request, since producers[0] is used below.
    ASSERT_EQ(fed->asked, (std::vector<std::vector<std::string>>{{home + "/Code"}}));
    ASSERT_EQ(state.watching.size(), 1u);
    // The pump, the batch consumer and the flag consumer.
    EXPECT_EQ(state.tasks.size(), 3u);
    // A change reaches the intake (the fixture's check finds no project, so
    // nothing is recorded, but the root probe is spent on the batch).
    fed->producers[0].yield({home + "/Code/app"});
    executor->runUntilIdle();
    // Shows that the batch went the whole way through pump, wake-up signal and take into
    // handleChangedFolders.
    EXPECT_TRUE(state.probe);

    // After a reset the old stream is abandoned: its producer is terminated.
    Access::resetWatchState(*guard);
    executor->runUntilIdle();
    EXPECT_TRUE(fed->producers[0].isTerminated());
    EXPECT_TRUE(state.tasks.empty());
}

// Asks for a folder through a symbolic link and expects events under the link's target. It then
// covers how a reader ends on cancel, and a request without folders.
TEST_F(RepoFolderConsentTest, LiveFolderStreamOverLinkedFolder) {
    fs::create_symlink(home + "/Code", home + "/linked");
    FSEventsFolderChanges source(0.05);
    auto stream = source.changes({home + "/linked"});
    std::vector<Batch> batches;
    bool ended = false;
    const TaskHandle reader = detach(
        [](AsyncStream<Batch> s, std::vector<Batch>& out, bool& end) -> Task<void> {
            while (auto batch = co_await s.next())
                out.push_back(*batch);
            end = true;
        }(std::move(stream), batches, ended),
        executor);
    // Lets the reader reach its first wait before anything changes on disk.
    executor->runUntilIdle();
    fs::create_directories(home + "/Code/app/src");
    // Searches every batch so far, because the live stream may split the new folders over several
    // or report others first.
    ASSERT_TRUE(executor->runUntil(
        [&] {
            return std::ranges::any_of(batches, [&](const Batch& b) {
                return std::ranges::any_of(b, [&](const std::string& p) { return p.find("/Code/app") != std::string::npos; });
            });
        },
        std::chrono::seconds(10)));
    // Watched at its resolved path.
    EXPECT_TRUE(batches.back().front().starts_with(home + "/Code"));
    // Cancelling makes next() return nothing, so the reader leaves its loop and sets the flag
    // awaited below.
    reader.cancel();
    executor->runUntil([&] { return ended; }, std::chrono::seconds(10));
    EXPECT_TRUE(ended);

    // No folders: a stream that yields nothing and stays open.
    auto silent = source.changes({});
    bool yielded = false;
    const TaskHandle quiet = detach(
        [](AsyncStream<Batch> s, bool& any) -> Task<void> {
            while (auto batch = co_await s.next())
                any = true;
        }(std::move(silent), yielded),
        executor);
    executor->runUntilIdle();
    EXPECT_FALSE(yielded);
    // Tells an open stream from an ended one: had it ended, the loop would have finished the task
    // without yielding either.
    EXPECT_FALSE(quiet.isFinished());
    quiet.cancel();
    executor->runUntil([&] { return quiet.isFinished(); }, std::chrono::seconds(10));
}

// A watch table with room for two folders: every watch after the second is
// refused as a full table refuses it.
std::atomic<int> watchCalls{0};
// Calls one and two reach the kernel; the third and later return -1 with ENOSPC, as
// inotify_add_watch does at the user's watch limit. It counts calls, not distinct folders. The
// counter is atomic, so calls from a stream's thread and resets by the test do not race.
int roomForTwo(int fd, const char* path, std::uint32_t mask) {
    if (++watchCalls > 2) {
        errno = ENOSPC;
        return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
}

// Reaches the limit in two ways. Hit by folders made while the stream runs, it costs only those
// folders and coverage is partial; hit while the stream starts, it leaves no watch at all and
// coverage is unavailable.
TEST_F(RepoFolderConsentTest, FoldersBeyondTheWatchLimitAreCoverageGaps) {
    sensor = std::make_shared<PushSensor>(SensorID::repoSnapshot);
    // Rooted at "/", so a gap anywhere under the test's home falls within the question.
    const SensorScope everywhere{.roots = {*CanonicalPath::make("/")}, .columns = {}};
    // Keeps only the folder watch's own messages, so the line counts below do not depend on what
    // else is logged.
    const auto limitLines = [](const log::Capture& capture) {
        std::vector<std::string> out;
        for (const auto& entry : capture.entries())
            if (entry.category == "repo" && entry.message.starts_with("repo folder"))
                out.push_back(entry.message);
        return out;
    };
    // Until the sensor's coverage is accepted, for at most 10 s of events.
    const auto coverageBecomes = [&](const std::function<bool(const Coverage&)>& accept) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (accept(runToEnd(executor, sensor->coverage(everywhere))))
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            // The condition is never true, so this simply runs the executor for 20 ms, letting gap
            // reports reach the sensor before the next look.
            executor->runUntil([] { return false; }, std::chrono::milliseconds(20));
        }
    };
    // In force for both blocks, up to the end of the test.
    const FileSystemEventStream::WatchCallOverride limit(&roomForTwo);

    // Code and Code/app fill the table; folders made later go unwatched.
    {
        log::Capture capture;
        // Reset before the guard starts, because the start itself uses up calls.
        watchCalls = 0;
        choose({home + "/Code"});
        auto made = init();
        made.changes = std::make_shared<FSEventsFolderChanges>(0.01);
        const auto guard = RepoGuard::make(std::move(made));
        started(*guard);
        // Two folders fit the two allowed calls, so nothing is missing yet. This also proves that
        // the gaps below come from the folders made next.
        EXPECT_EQ(runToEnd(executor, sensor->coverage(everywhere)), Coverage::full());
        fs::create_directories(home + "/Code/late");
        fs::create_directories(home + "/Code/later");
        const Coverage both = Coverage::partial(
            {CoverageGap::make(CanonicalPath::make(home + "/Code/late"), CoverageGap::Reason::tooLarge),
             CoverageGap::make(CanonicalPath::make(home + "/Code/later"), CoverageGap::Reason::tooLarge)});
        // The same two gaps the other way round: the comparison minds their order, and the test
        // does not fix which folder is reported first.
        const Coverage swapped = Coverage::partial(
            {CoverageGap::make(CanonicalPath::make(home + "/Code/later"), CoverageGap::Reason::tooLarge),
             CoverageGap::make(CanonicalPath::make(home + "/Code/late"), CoverageGap::Reason::tooLarge)});
        ASSERT_TRUE(coverageBecomes([&](const Coverage& now) { return now == both || now == swapped; }));
        const auto lines = limitLines(capture);
        // Two folders were refused, yet the limit is logged once for the watch.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("repo folder watch limit reached: fs.inotify.max_user_watches="))
            << lines[0];
        finish(executor, guard->stop());
    }

    // A stream the limit stops at its start watches nothing.
    {
        log::Capture capture;
        watchCalls = 0;
        // With src there are at least three folders under the chosen one's tree, itself included,
        // so the third call is refused during the start. The late folders of the first block are
        // still on disk as well.
        fs::create_directories(home + "/Code/app/src");
        auto made = init();
        made.changes = std::make_shared<FSEventsFolderChanges>(0.01);
        const auto guard = RepoGuard::make(std::move(made));
        started(*guard);
        ASSERT_TRUE(coverageBecomes(
            [](const Coverage& now) { return now == Coverage::unavailable(CoverageGap::Reason::tooLarge); }));
        const auto lines = limitLines(capture);
        // A failed start logs two lines in this order: the stream that was not created, then the
        // limit that caused it.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "repo folder stream not created");
        EXPECT_TRUE(lines[1].starts_with("repo folder watch limit reached: ")) << lines[1];
        finish(executor, guard->stop());
        // Once the guard has stopped, the reason becomes notRunning; the limit's gap does not
        // outlast the watch it belonged to.
        EXPECT_EQ(runToEnd(executor, sensor->coverage(everywhere)),
                  Coverage::unavailable(CoverageGap::Reason::notRunning));
    }
}

}  // namespace
}  // namespace tarnu
