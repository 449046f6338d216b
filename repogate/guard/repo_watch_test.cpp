#include "repogate/guard/repo_watch.h"

#include <algorithm>

#include "repogate/guard/repo_live_sources.h"
#include "repogate/guard/repo_watch_test_support.h"

namespace tarnu {
namespace {

using namespace watching_test;
using Access = RepoWatchingTestAccess;
using Batch = std::vector<std::string>;

std::vector<std::string> sorted(std::vector<std::string> items) {
    std::ranges::sort(items);
    return items;
}

TEST(RepoWatchCoalescing, BatchesMergeByPathUntilTaken) {
    auto executor = std::make_shared<TestExecutor>();
    auto made = AsyncStream<Batch>::make(Buffering::unbounded());
    auto coalesced = RepoWatch::coalescedChanges(std::move(made.stream));
    const TaskHandle pump = detach(std::move(coalesced.pump), executor);
    made.producer.yield({"/w/a", "/w/b"});
    made.producer.yield({"/w/a"});
    made.producer.yield({});
    executor->runUntilIdle();
    // Three signals collapse into one; each path once.
    EXPECT_EQ(sorted(coalesced.take()), (Batch{"/w/a", "/w/b"}));
    EXPECT_TRUE(coalesced.take().empty());
    std::vector<int> woken;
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
    ASSERT_EQ(fed->asked, (std::vector<std::vector<std::string>>{{home + "/Code"}}));
    ASSERT_EQ(state.watching.size(), 1u);
    EXPECT_EQ(state.tasks.size(), 3u);
    // A change reaches the intake (the fixture's check finds no project, so
    // nothing is recorded, but the root probe is spent on the batch).
    fed->producers[0].yield({home + "/Code/app"});
    executor->runUntilIdle();
    EXPECT_TRUE(state.probe);

    // After a reset the old stream is abandoned: its producer is terminated.
    Access::resetWatchState(*guard);
    executor->runUntilIdle();
    EXPECT_TRUE(fed->producers[0].isTerminated());
    EXPECT_TRUE(state.tasks.empty());
}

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
    executor->runUntilIdle();
    fs::create_directories(home + "/Code/app/src");
    ASSERT_TRUE(executor->runUntil(
        [&] {
            return std::ranges::any_of(batches, [&](const Batch& b) {
                return std::ranges::any_of(b, [&](const std::string& p) { return p.find("/Code/app") != std::string::npos; });
            });
        },
        std::chrono::seconds(10)));
    // Watched at its resolved path.
    EXPECT_TRUE(batches.back().front().starts_with(home + "/Code"));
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
    EXPECT_FALSE(quiet.isFinished());
    quiet.cancel();
    executor->runUntil([&] { return quiet.isFinished(); }, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tarnu
