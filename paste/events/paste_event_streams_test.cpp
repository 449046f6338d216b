/*
 * Checks which stream an event reaches, how many unread ones survive, that closing runs the
 * cleanup once, and how the default source feeds its holds. The fixture sends under the storage's
 * lock and reads a stream to its end on an executor the test drives by hand, so a stream has to be
 * finished, or have a feeder that will finish it, before it is drained. A source with fixed holds
 * and an executor that completes each job inside `post` settle the feeder's timing.
 */
#include "paste/events/paste_event_streams.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/async/task.h"

namespace tarnu {
namespace {

using Reason = AnalysisIncomplete::Reason;

PasteEvent finding(RuleConcept c, RiskLevel risk = RiskLevel::high, std::optional<Reason> reason = std::nullopt) {
    return PasteEvent{PasteEvent::Finding{.concept_ = c, .risk = risk, .incompleteReason = reason}};
}

struct StreamsTest : ::testing::Test {
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();

    void send(PasteEventIngress& ingress, const PasteEvent& event) {
        std::lock_guard guard(ingress.storage()->lock);
        ingress.storage()->send(event);
    }
    // Everything a stream yields until it ends (it must end).
    template <typename T>
    std::vector<T> drain(AsyncStream<T>& stream) {
        std::vector<T> out;
        bool ended = false;
        // The lambda captures nothing and takes references as parameters, because a coroutine's
        // frame keeps its parameters but not the closure's captures.
        auto read = [](AsyncStream<T>& s, std::vector<T>& into, bool& done) -> Task<void> {
            while (true) {
                auto x = co_await s.next();
                if (!x) break;
                into.push_back(std::move(*x));
            }
            done = true;
        };
        detach(read(stream, out, ended), executor);
        executor->runUntilIdle();
        // If the stream never ends, the reader stays suspended and the executor goes idle, so the
        // test fails here instead of hanging.
        EXPECT_TRUE(ended);
        return out;
    }
};

TEST_F(StreamsTest, FindingsAndReasonsAreRoutedAndBounded) {
    PasteEventIngress ingress;
    auto streams = ingress.takeStreams();
    for (int i = 0; i < 6; ++i)
        send(ingress, PasteEvent{PasteEvent::Ran{std::string(32, 'a'), i + 1, std::string(32, 'b')}});
    send(ingress, PasteEvent{PasteEvent::Incomplete{Reason::workBudget}});
    send(ingress, PasteEvent{PasteEvent::Incomplete{Reason::nestingDepth}});
    send(ingress, PasteEvent{PasteEvent::Incomplete{Reason::inputSize}});
    // Finishing the streams lets the drains end, while events already buffered can still be read.
    streams.cancelInput();
    const auto detections = drain(streams.detections);
    ASSERT_EQ(detections.size(), 5u) << "the oldest five are kept";
    // The six events carry `at` 1 to 6; with five slots the sixth is dropped, so index 4 holds 5.
    EXPECT_EQ(std::get<PasteEvent::Ran>(detections[4].value).at, 5);
    EXPECT_EQ(drain(streams.statuses), std::vector<Reason>{Reason::inputSize}) << "only the newest";
}

TEST_F(StreamsTest, FindingsByRisk) {
    struct Case {
        const char* name;
        PasteEvent event;
        std::size_t detections;
        std::vector<Reason> statuses;
    };
    // Both work-limit rows are high: were the risk tested before the concept, each would count one
    // detection instead of none.
    const std::vector<Case> cases = {
        {"high with a reason", finding(RuleConcept::downloadAndRun, RiskLevel::high, Reason::inputSize), 1,
         {Reason::inputSize}},
        {"high without", finding(RuleConcept::downloadAndRun), 1, {}},
        {"medium with a reason", finding(RuleConcept::downloadAndRun, RiskLevel::medium, Reason::inputSize), 0,
         {Reason::inputSize}},
        {"low", finding(RuleConcept::downloadAndRun, RiskLevel::low, Reason::inputSize), 0, {}},
        {"a work limit", finding(RuleConcept::tooLongToCheck, RiskLevel::high, Reason::inputSize), 0, {}},
        {"nested too deep", finding(RuleConcept::nestedTooDeep), 0, {}},
    };
    for (const Case& c : cases) {
        // A fresh ingress for each case, as the previous one is closed and would ignore further
        // events.
        PasteEventIngress ingress;
        auto streams = ingress.takeStreams();
        send(ingress, c.event);
        streams.cancelInput();
        EXPECT_EQ(drain(streams.detections).size(), c.detections) << c.name;
        EXPECT_EQ(drain(streams.statuses), c.statuses) << c.name;
    }
}

// Round 0 cancels twice, round 1 ends the detections and then cancels, and round 2 drops the
// statuses; the cleanup count must be 1 each time.
TEST_F(StreamsTest, ClosesOnceFromEitherEnd) {
    for (int end = 0; end < 3; ++end) {
        PasteEventIngress ingress;
        auto streams = ingress.takeStreams();
        int cleanups = 0;
        {
            std::lock_guard guard(ingress.storage()->lock);
            ASSERT_TRUE(ingress.storage()->setCleanup([&] { ++cleanups; }));
        }
        if (end == 0) {
            streams.cancelInput();
            streams.cancelInput();
        } else if (end == 1) {
            streams.detections.terminate();  // the consumer stops
            streams.cancelInput();
        } else {
            // The local takes over the stream and is destroyed at the closing brace, which ends
            // the statuses and, through their handler, the whole ingress.
            auto dropped = std::move(streams.statuses);
        }
        EXPECT_EQ(cleanups, 1) << end;
        EXPECT_TRUE(ingress.storage()->isClosed());
        // A feeder that sends afterwards changes nothing.
        send(ingress, finding(RuleConcept::downloadAndRun));
        // In round 1 the consumer itself ended the detections, so they are not read again. In
        // round 2 this shows that dropping one stream finishes the other.
        if (end != 1) {
            EXPECT_TRUE(drain(streams.detections).empty());
        }
        // Taken only now, because `isClosed` and the fixture's `send` lock the same non-recursive
        // mutex themselves.
        std::lock_guard guard(ingress.storage()->lock);
        EXPECT_FALSE(ingress.storage()->setCleanup([] {}));
    }
}

// A source whose holds are given up front.
class FixedHolds final : public PasteEventSource {
public:
    explicit FixedHolds(std::vector<RuleConcept> concepts) : concepts_(std::move(concepts)) {}
    AsyncStream<RuleConcept> holds() override {
        auto made = AsyncStream<RuleConcept>::make();
        for (RuleConcept c : concepts_) made.producer.yield(c);
        // Finished before anyone reads, so the feeder gets the queued concepts, then the end, and
        // closes the ingress unaided.
        made.producer.finish();
        // The explicit move is needed, since a member of a local is not moved implicitly on
        // return.
        return std::move(made.stream);
    }

private:
    std::vector<RuleConcept> concepts_;
};

// Runs each job on a thread of its own and waits for it, so that the task
// of the default `events()` runs to its end before `detach` returns.
class RunAtOnce final : public Executor {
public:
    void post(Job job) override { std::thread([&job] { job(); }).join(); }
    bool isCurrent() const override { return false; }
};

TEST_F(StreamsTest, DefaultEventsFeedHoldsAsHighFindings) {
    FixedHolds source({RuleConcept::downloadAndRun, RuleConcept::reverseShell});
    auto streams = source.eventsFromHolds(executor);
    // The feeder was posted to the fixture's executor, so this drain runs both it and the reader.
    const auto detections = drain(streams.detections);
    ASSERT_EQ(detections.size(), 2u);
    EXPECT_EQ(detections[1], finding(RuleConcept::reverseShell));
    EXPECT_TRUE(drain(streams.statuses).empty());
}

TEST_F(StreamsTest, DefaultEventsWhoseTaskClosedFirstLeaveNoCleanup) {
    FixedHolds source({});
    // The feeder closes the storage inside `detach`, so `setCleanup` answers false and the streams
    // come back already finished.
    auto streams = source.eventsFromHolds(std::make_shared<RunAtOnce>());
    EXPECT_TRUE(drain(streams.detections).empty());
    EXPECT_TRUE(drain(streams.statuses).empty());
}

}  // namespace
}  // namespace tarnu
