/*
 * Drives the event source through an in-process notification center and a test executor, so
 * posting, delivery and reading all happen in a fixed order on one thread. The tests post by name,
 * end the input or the stream, then drain what was buffered. The center's count of live
 * registrations shows whether the observers were removed.
 */
#include "paste/events/distributed_paste_events.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/async/task.h"
#include "paste/events/paste_observers.h"
#include "rules/analysis/paste_protocol.h"

namespace tarnu {
namespace {

using Reason = AnalysisIncomplete::Reason;

// An in-process notification center: handlers by name, called at once.
class FakeCenter {
public:
    DistributedPasteEvents::Observe observer() {
        // The lambdas keep a pointer to this center, so it must outlive the source and each cancel
        // function. Cancelling erases by id, so a repeated cancel does nothing.
        return [this](const std::string& name, NotificationHandler handler) -> CancelObservation {
            const int id = next_++;
            registrations_.emplace(id, std::make_pair(name, std::move(handler)));
            order_.push_back(name);
            return [this, id] { registrations_.erase(id); };
        };
    }
    void post(const std::string& name, NotificationInfo info) {
        // The handlers are copied out first because one of them may end its stream, and the
        // cleanup would then erase registrations during the walk over the map.
        std::vector<NotificationHandler> handlers;
        for (const auto& [id, r] : registrations_)
            if (r.first == name) handlers.push_back(r.second);
        for (auto& h : handlers) h(Notification{name, info});
    }
    std::size_t live() const { return registrations_.size(); }
    const std::vector<std::string>& order() const { return order_; }

private:
    int next_ = 0;
    std::map<int, std::pair<std::string, NotificationHandler>> registrations_;
    std::vector<std::string> order_;
};

const std::string& heldName() { return PasteProtocol::heldNotification(); }
const std::string& eventName() { return PasteEventCodec::notificationName(); }

NotificationInfo findingInfo(const char* concept_, const char* risk, std::optional<const char*> reason = std::nullopt) {
    NotificationInfo info{{"kind", std::string("finding")}, {"concept", std::string(concept_)}, {"risk", std::string(risk)}};
    // Without a reason the key is left out altogether, not sent as an empty text.
    if (reason) info["reason"] = std::string(*reason);
    return info;
}

struct DistributedTest : ::testing::Test {
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    // Declared before `source`, whose observe function points into it, so it is built first and
    // destroyed last.
    FakeCenter center;
    DistributedPasteEvents source{center.observer()};

    template <typename T>
    std::vector<T> drain(AsyncStream<T>& stream) {
        std::vector<T> out;
        // The lambda captures nothing and takes references as parameters, because a coroutine's
        // frame keeps its parameters but not the lambda's captures. The stream must already be
        // ended when drain is called: otherwise the reader would stay suspended, still referring
        // to `out` after it is returned.
        auto read = [](AsyncStream<T>& s, std::vector<T>& into) -> Task<void> {
            while (true) {
                auto x = co_await s.next();
                if (!x) break;
                into.push_back(std::move(*x));
            }
        };
        detach(read(stream, out), executor);
        executor->runUntilIdle();
        return out;
    }
};

// The five posts leave one detection, from the first post with its extra key ignored, and one
// inputSize status. The finding without a risk and the post whose kind is a number add no
// detection.
TEST_F(DistributedTest, EventsDecodeBothNamesAndDropTheRest) {
    auto streams = source.events();
    EXPECT_EQ(center.order(), (std::vector<std::string>{heldName(), eventName()}));
    center.post(heldName(), {{"concept", std::string("downloadAndRun")}, {"extra", std::int64_t{1}}});
    center.post(heldName(), {{"concept", std::string("tooLongToCheck")}});
    center.post(eventName(), findingInfo("reverseShell", "medium", "inputSize"));
    center.post(eventName(), {{"kind", std::string("finding")}, {"concept", std::string("x")}});
    center.post(eventName(), {{"kind", std::int64_t{1}}});
    // Ends the input, which removes the observers, but what was buffered can still be read; drain
    // relies on both.
    streams.cancelInput();
    EXPECT_EQ(drain(streams.detections),
              std::vector<PasteEvent>{PasteEvent{PasteEvent::Finding{.concept_ = RuleConcept::downloadAndRun}}});
    EXPECT_EQ(drain(streams.statuses), std::vector<Reason>{Reason::inputSize});
    EXPECT_EQ(center.live(), 0u);
}

TEST_F(DistributedTest, ObserversGoWhenTheConsumerStops) {
    auto streams = source.events();
    ASSERT_EQ(center.live(), 2u);
    // Ending one of the two streams is enough to remove the observers of both names.
    streams.detections.terminate();
    EXPECT_EQ(center.live(), 0u);
    center.post(heldName(), {{"concept", std::string("downloadAndRun")}});  // reaches no handler
}

TEST_F(DistributedTest, TwoCallsAreIndependent) {
    auto first = source.events();
    auto second = source.events();
    // Two calls with two names each give four registrations. The single post reaches both calls,
    // and ending the first leaves the second's two in place.
    EXPECT_EQ(center.live(), 4u);
    center.post(eventName(), findingInfo("downloadAndRun", "high"));
    first.cancelInput();
    EXPECT_EQ(center.live(), 2u);
    second.cancelInput();
    EXPECT_EQ(drain(first.detections).size(), 1u);
    EXPECT_EQ(drain(second.detections).size(), 1u);
}

TEST_F(DistributedTest, EventsFromACancelledTaskRegisterNothing) {
    std::optional<PasteEventStreams> streams;
    auto call = [](DistributedPasteEvents& s, std::optional<PasteEventStreams>& out) -> Task<void> {
        out.emplace(s.events());
        co_return;
    };
    const TaskHandle task = detach(call(source, streams), executor);
    // Cancelled before the executor runs the task, so events() already sees the cancellation at
    // its first name. The body still runs, which is why the streams exist and are merely finished.
    task.cancel();
    executor->runUntilIdle();
    ASSERT_TRUE(streams);
    EXPECT_EQ(center.live(), 0u);
    EXPECT_TRUE(drain(streams->detections).empty());
    EXPECT_TRUE(drain(streams->statuses).empty());
}

TEST_F(DistributedTest, HoldsYieldHighConceptsOnly) {
    auto holds = source.holds();
    center.post(eventName(), findingInfo("reverseShell", "medium"));
    for (const char* c : {"downloadAndRun", "reverseShell", "appleScript", "persistence", "background", "obfuscated"})
        center.post(heldName(), {{"concept", std::string(c)}});
    center.post(eventName(), findingInfo("inlineCode", "high"));  // the buffer is full
    std::vector<RuleConcept> got;
    auto read = [](AsyncStream<RuleConcept>& s, std::vector<RuleConcept>& into) -> Task<void> {
        // Reads exactly five: the stream is still open, so a sixth read would suspend instead of
        // ending the loop.
        for (int i = 0; i < 5; ++i) {
            auto c = co_await s.next();
            if (!c) break;
            into.push_back(*c);
        }
    };
    detach(read(holds, got), executor);
    executor->runUntilIdle();
    EXPECT_EQ(got, (std::vector<RuleConcept>{RuleConcept::downloadAndRun, RuleConcept::reverseShell,
                                             RuleConcept::appleScript, RuleConcept::persistence,
                                             RuleConcept::background}));
    // Neither dropping on a full buffer nor reading it empty ends the stream, so both observers
    // are still registered.
    EXPECT_EQ(center.live(), 2u);
    holds.terminate();
    EXPECT_EQ(center.live(), 0u);
}

TEST(PasteObservers, EachCancelRunsOnceAndLateOnesAtOnce) {
    PasteObservers observers;
    std::vector<int> ran;
    observers.add([&] { ran.push_back(1); });
    observers.add([&] { ran.push_back(2); });
    observers.close();
    // The second close must run nothing again, and the cancel added after it runs inside add()
    // itself.
    observers.close();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    observers.add([&] { ran.push_back(3); });
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace tarnu
