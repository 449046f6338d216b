// The grant registry: scopes per guard, the order of one guard's callbacks,
// superseded publishes, failing binds and withdrawals.
#include "query/session/query_grants.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/async/continuation.h"

namespace tarnu {
namespace {

const GuardID pack{"plugin.bundled.a"};
const GuardID other{"plugin.bundled.b"};
const std::set<TableColumn> columns{{"agents", *ColumnID::make("label")}};

struct BindFailure : std::exception {};

// A gate a callback waits on until the test opens it.
class Gate {
public:
    // Hands the callback's continuation to the gate. An open gate resumes it at once, a closed one
    // keeps it until open(). There is room for a single waiter.
    Task<void> wait() {
        auto self = this;
        auto start = [self](Continuation<void> c) {
            std::unique_lock guard(self->mutex_);
            if (self->open_) {
                guard.unlock();
                c.resume();
            } else {
                self->waiter_.emplace(std::move(c));
            }
            self->entered_ = true;
        };
        co_await withContinuation<void>(std::move(start));
    }
    void open() {
        std::optional<Continuation<void>> waiter;
        {
            std::lock_guard guard(mutex_);
            open_ = true;
            waiter = std::move(waiter_);
        }
        // Resumed after the lock is released, since the continuation may run further code on this
        // thread.
        if (waiter) waiter->resume();
    }
    bool entered() const {
        std::lock_guard guard(mutex_);
        return entered_;
    }

private:
    mutable std::mutex mutex_;
    bool open_ = false;
    bool entered_ = false;
    std::optional<Continuation<void>> waiter_;
};

// What the callbacks did, in order.
struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard guard(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> get() {
        std::lock_guard guard(mutex);
        return lines;
    }
};

// Logs before the gate and again at the end, so a line such as bind 2 without bound 2 shows a bind
// that is waiting or failed. The log and the gate are held by reference and must outlive the
// callback.
QueryGrants::Bind binding(Log& log, Gate* gate = nullptr, bool fails = false) {
    return [&log, gate, fails](std::uint64_t scope) -> Task<void> {
        log.add("bind " + std::to_string(scope));
        if (gate) co_await gate->wait();
        if (fails) throw BindFailure();
        log.add("bound " + std::to_string(scope));
    };
}
QueryGrants::Unbind unbinding(Log& log, std::string name = "unbind") {
    return [&log, name]() -> Task<void> {
        log.add(name);
        co_return;
    };
}

template <typename P>
void waitFor(P predicate) {
    // Polls for up to 2000 rounds of at least 1 ms, so about two seconds at the least before the
    // assertion fails.
    for (int i = 0; i < 2000 && !predicate(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(predicate());
}

// Starts a task on the pool and answers a flag set when it ended (with its error).
struct Running {
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::exception_ptr> error = std::make_shared<std::exception_ptr>();
};
Running start(Task<void> task) {
    Running r;
    // The lambda captures nothing and takes its data as parameters: those are kept in the
    // coroutine's frame, whereas the closure is gone once start returns.
    auto body = [](Task<void> t, Running r) -> Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            *r.error = std::current_exception();
        }
        // Stored last, so a test that sees done may read error.
        r.done->store(true);
    };
    detach(body(std::move(task), r));
    return r;
}

TEST(QueryGrantsTest, ScopesCountPerGuardFromOne) {
    auto grants = QueryGrants::make();
    Log log;
    EXPECT_EQ(blockingWait(grants->grant(pack)), std::nullopt);
    blockingWait(grants->publish({pack, 7}, columns, binding(log), unbinding(log)));
    EXPECT_EQ(blockingWait(grants->grant(pack)), (QueryGrant{.generation = 7, .scope = 1, .columns = columns}));
    blockingWait(grants->publish({other, 1}, {}, binding(log), unbinding(log)));
    EXPECT_EQ(blockingWait(grants->grant(other))->scope, 1u);
    blockingWait(grants->withdraw(pack, unbinding(log)));
    EXPECT_EQ(blockingWait(grants->grant(pack)), std::nullopt);
    blockingWait(grants->publish({pack, 8}, columns, binding(log), unbinding(log)));
    // The withdrawal took epoch 2, hence 3 here and not 2.
    EXPECT_EQ(blockingWait(grants->grant(pack))->scope, 3u);
    // The second pair of bind 1 and bound 1 belongs to the other guard, which counts for itself.
    EXPECT_EQ(log.get(), (std::vector<std::string>{"bind 1", "bound 1", "bind 1", "bound 1", "unbind", "bind 3",
                                                   "bound 3"}));
}

TEST(QueryGrantsTest, APublishOvertakenBeforeItsWorkStartsNeitherBindsNorStores) {
    auto grants = QueryGrants::make();
    Log log;
    Gate gate;
    // A first publish holds the guard's queue, so the next two wait behind it.
    auto holder = start(grants->publish({pack, 1}, columns, binding(log, &gate), unbinding(log)));
    waitFor([&] { return gate.entered(); });
    // Epochs are 1 for holder, 2 for first and 3 for second. When the gate opens, first finds 3 in
    // place of its 2 and ends without a bind.
    auto first = start(grants->publish({pack, 1}, columns, binding(log), unbinding(log)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // accepted before the next one
    auto second = start(grants->publish({pack, 2}, columns, binding(log), unbinding(log)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.open();
    waitFor([&] { return holder.done->load() && first.done->load() && second.done->load(); });
    // Being overtaken is a normal end for the publisher, not an error.
    EXPECT_FALSE(*first.error);
    EXPECT_EQ(log.get(), (std::vector<std::string>{"bind 1", "bound 1", "bind 3", "bound 3"}));
    // The holder's bind succeeded under epoch 1, but the latest was already 3, so only the second
    // publish is stored.
    EXPECT_EQ(blockingWait(grants->grant(pack)), (QueryGrant{.generation = 2, .scope = 3, .columns = columns}));
}

TEST(QueryGrantsTest, AWithdrawalDuringABindWinsAndItsUnbindFollowsTheBind) {
    auto grants = QueryGrants::make();
    Log log;
    blockingWait(grants->publish({pack, 1}, columns, binding(log), unbinding(log)));
    Gate gate;
    auto publishing = start(grants->publish({pack, 1}, columns, binding(log, &gate), unbinding(log)));
    waitFor([&] { return gate.entered(); });
    auto withdrawing = start(grants->withdraw(pack, unbinding(log, "withdrawn")));
    // The grant of epoch 1 stays visible until the withdrawal removes it. Seeing it gone proves
    // that the withdrawal was accepted while the bind still waits, and that the registry answers
    // meanwhile.
    waitFor([&] { return blockingWait(grants->grant(pack)) == std::nullopt; });
    gate.open();
    waitFor([&] { return publishing.done->load() && withdrawing.done->load(); });
    EXPECT_EQ(blockingWait(grants->grant(pack)), std::nullopt);
    // The bind of epoch 2 runs to its end, yet its grant is dropped because the withdrawal took
    // epoch 3.
    EXPECT_EQ(log.get(), (std::vector<std::string>{"bind 1", "bound 1", "bind 2", "bound 2", "withdrawn"}));
}

TEST(QueryGrantsTest, AFailingBindUnbindsOnlyWhileCurrentAndReachesThePublisher) {
    auto grants = QueryGrants::make();
    Log log;
    blockingWait(grants->publish({pack, 1}, columns, binding(log), unbinding(log)));
    EXPECT_THROW(blockingWait(grants->publish({pack, 1}, columns, binding(log, nullptr, true), unbinding(log))),
                 BindFailure);
    // The failed publish also removes the earlier grant of epoch 1, since the unbind has run.
    EXPECT_EQ(blockingWait(grants->grant(pack)), std::nullopt);
    EXPECT_EQ(log.get(), (std::vector<std::string>{"bind 1", "bound 1", "bind 2", "unbind"}));

    // Overtaken while failing: no unbind, the newer call is in charge.
    Log later;
    Gate gate;
    auto failing = start(grants->publish({pack, 1}, columns, binding(later, &gate, true), unbinding(later)));
    waitFor([&] { return gate.entered(); });
    auto newer = start(grants->publish({pack, 1}, columns, binding(later), unbinding(later)));
    // Gives newer time to take epoch 4 before the failing bind is let go; otherwise epoch 3 would
    // still be current and unbind.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.open();
    waitFor([&] { return failing.done->load() && newer.done->load(); });
    EXPECT_TRUE(*failing.error);
    EXPECT_EQ(later.get(), (std::vector<std::string>{"bind 3", "bind 4", "bound 4"}));
    EXPECT_EQ(blockingWait(grants->grant(pack))->scope, 4u);
}

TEST(QueryGrantsTest, AScopedWithdrawalOfAStaleScopeOrUnknownGuardDoesNothing) {
    auto grants = QueryGrants::make();
    Log log;
    // No epoch is known for this guard, so the call returns before it takes one or queues
    // anything.
    blockingWait(grants->withdraw(other, 1, unbinding(log)));
    blockingWait(grants->publish({pack, 1}, columns, binding(log), unbinding(log)));
    blockingWait(grants->publish({pack, 1}, columns, binding(log), unbinding(log)));
    // Two publishes put the latest epoch at 2, so scope 1 no longer matches.
    blockingWait(grants->withdraw(pack, 1, unbinding(log, "stale")));
    EXPECT_EQ(blockingWait(grants->grant(pack))->scope, 2u);
    blockingWait(grants->withdraw(pack, 2, unbinding(log, "current")));
    EXPECT_EQ(blockingWait(grants->grant(pack)), std::nullopt);
    EXPECT_EQ(log.get(), (std::vector<std::string>{"bind 1", "bound 1", "bind 2", "bound 2", "current"}));
    // A plain withdrawal of a guard without a grant still unbinds.
    blockingWait(grants->withdraw(other, unbinding(log, "plain")));
    // Unlike the scoped form, the plain one does not compare epochs first.
    EXPECT_EQ(log.get().back(), "plain");
}

}  // namespace
}  // namespace tarnu
