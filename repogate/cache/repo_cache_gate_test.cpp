/*
 * Runs the gate against real files in a temporary folder, covering names, locking, refused files
 * and token contents. Contention is made inside one process by opening the lock file a second
 * time, since flock treats separately opened descriptors as rivals. Long waits run on hand-driven
 * clocks, with one short real wait to check the default sleep. Log capture checks that a failure
 * writes a single notice or error.
 */
#include "repogate/cache/repo_cache_gate.h"

#include <atomic>

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/log.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Gate : public ::testing::Test {
protected:
    // Must stay declared before `gate`, whose initializer uses it. "Caches" is not created here,
    // so tests that write there make it first.
    testing::TempDir dir;
    RepoCacheGate gate = RepoCacheGate::forFolder(dir / "Caches" / "repo");
};

TEST_F(Gate, NamesFollowTheFolder) {
    EXPECT_EQ(gate.lock(), dir / "Caches" / "repo.lock");
    EXPECT_EQ(gate.token(), dir / "Caches" / "repo.gate");
}

TEST_F(Gate, SharedNeedsAnExistingLockFileAndCreatesNothing) {
    EXPECT_EQ(gate.shared(), nullptr);
    // The missing folder shows that shared() did not go through the creating branch of openLock.
    EXPECT_FALSE(fs::exists(gate.lock().parent_path()));
}

TEST_F(Gate, ExclusiveCreatesThePrivateLockFile) {
    auto held = blockingWait(gate.exclusive(2s));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(testing::modeOf(gate.lock()), 0600u);
    EXPECT_EQ(testing::modeOf(gate.lock().parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(gate.lock()), 0u);
    // Kept before the release, because fd() is empty afterwards and the number is needed to ask
    // the system whether it was closed.
    const int fd = *held->fd();
    held->release();
    EXPECT_FALSE(held->fd());
    held->release();  // a second release closes nothing
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_NE(gate.shared(), nullptr);
}

TEST_F(Gate, SharedGivesUpAfterItsWindowWhileAnotherHoldsTheLock) {
    // Creates the lock file; the returned Held is a temporary, so the lock is free again after
    // this statement.
    ASSERT_NE(blockingWait(gate.exclusive(1s)), nullptr);
    const int other = ::open(gate.lock().c_str(), O_RDWR);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);  // another open file holds it

    ManualClock clock;
    const Instant start = clock.now();
    int sleeps = 0;
    EXPECT_EQ(gate.shared(clock, [&](Duration d) {
        ++sleeps;
        clock.advance(d);
    }),
              nullptr);
    EXPECT_GE(clock.now() - start, 200ms);
    EXPECT_LT(clock.now() - start, 210ms);
    // Tries fall at 0, 5, ... 200 ms. The one at 200 meets the deadline and ends the wait, which
    // leaves 200 / 5 = 40 sleeps.
    EXPECT_EQ(sleeps, 40);

    // A short real run.
    const auto began = ContinuousClock::now();
    EXPECT_EQ(gate.shared(), nullptr);
    const auto took = ContinuousClock::now() - began;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 2s);

    // Shared holders together; exclusive waits for them and logs once.
    ::flock(other, LOCK_UN);
    auto first = gate.shared();
    auto second = gate.shared();
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    log::Capture capture;
    TestClock testClock;
    // Captures nothing and takes its inputs as parameters, so the coroutine does not depend on the
    // lambda object.
    auto run = [](const RepoCacheGate& g, TaskClock& c) -> Task<std::shared_ptr<RepoCacheGate::Held>> {
        co_return co_await g.exclusive(2s, c);
    };
    // Starts as non-null, so the nullptr expected below can only come from the waiter's result.
    std::shared_ptr<RepoCacheGate::Held> result = std::make_shared<RepoCacheGate::Held>(-1);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        result = blockingWait(run(gate, testClock));
        done = true;
    });
    // Time moves only when the waiter has a timer pending. At 10 ms a step, the 2 s limit takes
    // about 200 steps, while `first` and `second` keep their shared locks.
    while (!done) {
        if (testClock.pendingTimers() > 0) testClock.advance(10ms);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(result, nullptr);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message, "repo cache lock not taken; going on without it");
    ::close(other);
}

TEST_F(Gate, LinksAndOtherFilesAreRefused) {
    fs::create_directories(gate.lock().parent_path());
    // An ordinary file of the same user, so the link alone is the ground for refusal.
    const fs::path real = dir.write("real", "");
    fs::create_symlink(real, gate.lock());
    EXPECT_EQ(gate.shared(), nullptr);
    EXPECT_EQ(blockingWait(gate.exclusive(0s)), nullptr);
    // The content would pass as a token, so again only the link can cause the refusal.
    const fs::path token = dir.write("token", std::string(32, 'a'));
    fs::create_symlink(token, gate.token());
    EXPECT_FALSE(gate.current());
}

TEST_F(Gate, TokenForms) {
    fs::create_directories(gate.token().parent_path());
    const std::string good = "0123456789abcdef0123456789abcdef";
    struct C {
        std::string body;
        bool accepted;
    };
    // Beside the good token: 33 characters, uppercase digits, 31 characters, 64 characters and an
    // empty file.
    for (const C& c : {C{good, true}, C{good + "\n", false}, C{"0123456789ABCDEF0123456789abcdef", false},
                       C{good.substr(1), false}, C{good + good, false}, C{"", false}}) {
        dir.write("Caches/repo.gate", c.body);
        EXPECT_EQ(gate.current().has_value(), c.accepted) << c.body;
    }
}

TEST_F(Gate, MintingWritesAFreshPrivateToken) {
    fs::create_directories(gate.token().parent_path());
    // Carries the prefix of temporary token files, so the sweep at the start of mintToken must
    // remove it.
    dir.write("Caches/.repo.gate-stale", "x");
    gate.mintToken();
    const auto token = gate.current();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 32u);
    EXPECT_EQ(testing::readFile(gate.token()), *token);
    EXPECT_EQ(testing::modeOf(gate.token()), 0600u);
    for (const auto& name : testing::namesIn(gate.token().parent_path())) EXPECT_FALSE(name.starts_with(".repo.gate-")) << name;
    gate.mintToken();
    EXPECT_NE(gate.current(), token);

    log::Capture capture;
    // The token minted above still exists here, so the next check shows that a failed draw removes
    // it.
    gate.setRandomForTesting([](unsigned char*, int) { return false; });
    gate.mintToken();
    EXPECT_FALSE(fs::exists(gate.token()));
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message, "repo cache gate token not made");
}

}  // namespace
}  // namespace tarnu
