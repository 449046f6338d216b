/*
 * Drives DerivedWorker against scripted host processes and a test clock, and checks how starting,
 * running, dropping and retiring a worker end. A script is the list of steps the host follows: it
 * reports ready, reads what the worker sends, writes frames back and waits. Most tests start a
 * worker through the fixture, run the one shared input with brokers supplying the answers, compare
 * the Outcome and retire the worker. The timer and the brokers share one clock that moves only
 * when a test advances it, so a time limit is reached only on purpose.
 */
#include "packs/derived/derived_worker.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "packs/derived/derived_host_fixture.h"
#include "packs/format/strict_json.h"

namespace tarnu {
namespace {

using namespace derivedtest;
using Outcome = DerivedWorker::Outcome;
using JSONValue = StrictJSON::JSONValue;

const PackKey key = *PackKey::make(CatalogID::public_(), *PackID::make("com.example.guard"));
const DerivedWorker::Authority authority{key, std::string(64, 'a'), 1, ExecutionProfile::derived};
const DerivedRun run{Uuid{}, key, std::string(64, 'a'), 1};
// Goes both into the input frame below and into perform, so the two agree. A call has to carry the
// same number: the case that sends 5 instead ends as a protocol fault.
constexpr std::uint64_t token = 77;
// The length of 4 is needed because the first byte is zero; built from the literal alone, the
// string would stop there and be empty.
const std::string module("\0asm", 4);
const std::string input = DerivedFrames::input(token, SensorID::fileSettled, {});

// What perform grants by default. A test passes a smaller set to have a call refused.
const std::set<Capability::Kind> everything{Capability::Kind::query, Capability::Kind::evidenceMint,
                                            Capability::Kind::aiClassify};

// Dereferences the parse result unchecked, so pass only text that parses.
JSONValue parsed(std::string_view text) { return *StrictJSON::parse(text, 8); }
// An answer with no rows that is still complete and fresh, so a run that gets it can end with full
// coverage.
JSONValue fullAndFresh() { return parsed(R"({"coverage":"full","freshness":{"t":"fresh"},"rows":[]})"); }

// The id is put into the JSON unescaped, so it must need no escaping. Only "q" is in the set
// perform declares by default; another id makes the query undeclared.
std::string callQuery(const std::string& id = "q") {
    return "write {\"call\":\"query\",\"run\":$RUN,\"query\":\"" + id + "\"}\n";
}
const std::string callMint = "write {\"call\":\"mint\",\"run\":$RUN,\"field\":\"f\",\"kind\":\"table\"}\n";
const std::string callClassify = "write {\"call\":\"classify\",\"run\":$RUN,\"schema\":1,\"facts\":[]}\n";
const std::string doneEmpty = "write {\"done\":{\"findings\":[]}}\n";

// Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody has
// waited for still counts as existing, so false also shows that it was reaped.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class DerivedWorkerTest : public ::testing::Test {
protected:
    // Replaces only the timer; the limits stay those of Timing::standard() until a test changes
    // one.
    DerivedWorkerTest() { timing.timer = std::make_shared<TaskClockTimer>(clockKept); }

    // Starting blocks, so it runs on its own thread and leaves the test free to advance the clock.
    // The task uses the fixture through this, and a future from std::async waits in its
    // destructor, so the task has ended before the fixture goes.
    std::future<std::expected<std::shared_ptr<DerivedWorker>, DerivedWorker::StartFailure>> starting(
        const std::string& script) {
        const std::string host = scriptedHost(freshFolder("worker"), script);
        return std::async(std::launch::async, [this, host] {
            return DerivedWorker::start(host, module, {"query"}, authority, timing);
        });
    }

    // Puts the loading steps in front, so the script passed in begins after the load. On failure
    // it records the reason and returns null, which the caller must check before using the worker.
    std::shared_ptr<DerivedWorker> started(const std::string& script) {
        auto result = starting(loads + script).get();
        EXPECT_TRUE(result) << (result ? "" : result.error().reason);
        return result ? *result : nullptr;
    }

    // Blocks until the run ends. The deadline lies six seconds ahead on the test clock, and no
    // test that calls this advances that clock, so the deadline ends none of these runs.
    DerivedWorker::Performed perform(DerivedWorker& worker, const std::set<Capability::Kind>& granted = everything,
                                     const std::set<std::string>& queries = {"q"}) {
        return worker.perform(input, token, run, granted, queries, brokers, clock.now() + seconds(6), timing);
    }

    // Must stay declared before clock and brokers, which are both initialised from it.
    std::shared_ptr<TestClock> clockKept = std::make_shared<TestClock>();
    TestClock& clock = *clockKept;
    DerivedWorker::Timing timing = DerivedWorker::Timing::standard();
    std::shared_ptr<Brokers> brokers = std::make_shared<Brokers>(clockKept);
};

TEST_F(DerivedWorkerTest, NoReadyFrameFailsTheStartAtTwoSecondsOfItsClock) {
    auto start = starting("wait\n");
    // The step has to wait for the timer. If the clock moved first, the limit would be counted
    // from the later time, and 1999 + 1 ms would no longer reach it.
    ASSERT_TRUE(eventually([&] { return clock.pendingTimers() > 0; }));
    clock.advance(milliseconds(1999));
    // A wait of zero only polls: at 1999 ms the start must still be going on, and the next
    // millisecond makes it the full 2000.
    EXPECT_EQ(start.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock.advance(milliseconds(1));
    const auto result = start.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().reason, "startup");
}

TEST_F(DerivedWorkerTest, OnlyTheExactAcknowledgementStartsAWorker) {
    struct Case {
        std::string reply;
        std::optional<std::string> failure;
    };
    // The reply has to match as a whole, so an added key fails it as surely as a false value. The
    // last one is 311 bytes long, 300 blanks and 11 of JSON.
    const std::vector<Case> cases = {
        {R"({"ok":true})", std::nullopt},
        {R"({"ok":true,"x":1})", "startup"},
        {R"({"ok":false})", "startup"},
        {std::string(300, ' ') + R"({"ok":true})", "startup"},  // over the reply's cap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // The host reads twice before it replies. The final wait keeps it running, so the reply
        // and not an exit decides the result.
        const auto result = starting("ready\nread\nread\nwrite " + c.reply + "\nwait\n").get();
        if (!c.failure) {
            ASSERT_TRUE(result);
            EXPECT_TRUE((*result)->usable());
            // Taken before the worker is retired, for the check afterwards that the process is
            // gone.
            const pid_t pid = (*result)->pid();
            (*result)->retire();
            (*result)->retire();  // a second retire does nothing
            EXPECT_FALSE((*result)->usable());
            // Checked without polling: the process must be gone by the time retire returns.
            EXPECT_FALSE(alive(pid));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().reason, *c.failure);
        }
    }
    // A host that ends before it is loaded.
    const auto gone = starting("ready\nexit 3\n").get();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().reason, "startup");
}

TEST_F(DerivedWorkerTest, AFootprintOverTheLimitDuringTheLoadFailsWithFootprint) {
    const auto folder = freshFolder("footprint");
    // The host creates the file "held" only after its allocation, which tells the test that the
    // memory is in use.
    const std::string host = scriptedHost(folder, "ready\nread\nread\nalloc 260\ntouch " +
                                                      (folder / "held").string() + "\nwait\n");
    // Touching 260 MiB can take longer than the standard start-up under a
    // sanitizer; only the footprint may end this load.
    timing.startup = std::chrono::seconds(60);
    // The lambda refers to host, so start must stay declared after it: it is then destroyed first,
    // and its destructor waits for the task even when an assertion returns early.
    auto start = std::async(std::launch::async,
                            [&] { return DerivedWorker::start(host, module, {}, authority, timing); });
    // On a loaded machine the first sample may already come after the
    // allocation and end the host before it says so; either way the load
    // fails with the footprint.
    const auto ended = [&] { return start.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder / "held") || ended(); }));
    // Skipped when the start is over, as there is no sample left to bring about.
    if (!ended()) clock.advance(milliseconds(20));  // one sample
    const auto result = start.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().reason, "footprint");
}

TEST_F(DerivedWorkerTest, TheNinthQueryCallEndsTheRunAsAProtocolFault) {
    brokers->answers = [](const BrokerRequest&) { return fullAndFresh(); };
    // The host repeats the query and the read of its reply nine times. It would then report an
    // empty result, but the ninth call has already ended the run.
    auto worker = started("run\nrepeat 9\n" + callQuery() + "read\nend\n" + doneEmpty + "wait\n");
    ASSERT_TRUE(worker);
    EXPECT_EQ(perform(*worker).outcome, Outcome::didNotRun("protocol"));
    // Eight and not nine: the call over the limit is refused before the broker is asked.
    EXPECT_EQ(brokers->askedCount(), 8u);
    worker->retire();
}

TEST_F(DerivedWorkerTest, CallsThatEndTheRunOrGoUnanswered) {
    brokers->answers = [](const BrokerRequest&) { return fullAndFresh(); };
    using Coverage = DerivedWorker::Coverage;
    const Outcome full{Outcome::Findings{{}, Coverage::full}};
    const Outcome partial{Outcome::Findings{{}, Coverage::partial}};
    struct Case {
        const char* name;
        std::string script;
        std::set<Capability::Kind> granted;
        Outcome outcome;
        std::size_t asked;
    };
    // The cases fall into two groups. An undeclared query or the unanswered flag lets the run
    // finish, but with partial coverage. A kind not granted, a wrong token, a malformed message, a
    // trap or an exit ends it without findings. Only the first case reaches the broker.
    const std::vector<Case> cases = {
        {"answered query", callQuery() + "read\n" + doneEmpty, everything, full, 1},
        {"undeclared query", callQuery("other") + "read\n" + doneEmpty, everything, partial, 0},
        {"the detector's own flag", "write {\"done\":{\"findings\":[],\"unanswered\":true}}\n", everything, partial, 0},
        {"classify not granted", callClassify + "read\n" + doneEmpty, {Capability::Kind::query},
         Outcome::didNotRun("protocol"), 0},
        {"another run's token", "write {\"call\":\"query\",\"run\":5,\"query\":\"q\"}\nread\n", everything,
         Outcome::didNotRun("protocol"), 0},
        {"a message out of shape", "write {\"done\":{}}\n", everything, Outcome::didNotRun("protocol"), 0},
        {"a trap", "write {\"trap\":\"fuel\"}\n", everything, Outcome::didNotRun("trap: fuel"), 0},
        {"the host exits", "exit 0\n", everything, Outcome::didNotRun("exited"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The brokers serve all the cases, so their record is emptied under its lock each
            // time; otherwise the second case would count 1 where it expects 0.
            std::lock_guard lock(brokers->mutex);
            brokers->asked.clear();
        }
        auto worker = started("run\n" + c.script + "wait\n");
        ASSERT_TRUE(worker);
        EXPECT_EQ(perform(*worker, c.granted).outcome, c.outcome);
        EXPECT_EQ(brokers->askedCount(), c.asked);
        worker->retire();
    }
}

TEST_F(DerivedWorkerTest, OnlyWellFormedMintAnswersAreKeptAndMinted) {
    const std::string good(32, 'c');
    struct Case {
        std::string answer;
        bool kept;
    };
    // A token is kept only as exactly 32 characters of the accepted form, as a string, with no
    // other key beside it. The refused answers each break one of these: capitals, 31 characters,
    // an added key, a number.
    const std::vector<Case> cases = {
        {R"({"token":")" + good + "\"}", true},
        {R"({"token":")" + std::string(32, 'C') + "\"}", false},
        {R"({"token":")" + std::string(31, 'c') + "\"}", false},
        {R"({"token":")" + good + R"(","x":1})", false},
        {R"({"token":1})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Holds the case by reference, which is enough because the next round replaces the
        // function before another worker runs.
        brokers->answers = [&](const BrokerRequest&) { return parsed(c.answer); };
        const auto folder = freshFolder("mint");
        // The read step is given a path here, so the host saves the reply it got and the test can
        // compare it byte for byte.
        const std::string host =
            scriptedHost(folder, loads + "run\n" + callMint + "read " + (folder / "replies").string() + "\n" +
                                     doneEmpty + "wait\n");
        auto worker = *DerivedWorker::start(host, module, {}, authority, timing);
        const auto performed = perform(*worker);
        // Full in every case: a refused mint answer does not lower the coverage as an unanswered
        // query does.
        EXPECT_EQ(performed.outcome, (Outcome{Outcome::Findings{{}, DerivedWorker::Coverage::full}}));
        std::vector<std::string> replies;
        lines(folder / "replies", replies);
        // Must stop the test on a mismatch, since replies[0] is read next.
        ASSERT_EQ(replies.size(), 1u);
        if (c.kept) {
            EXPECT_EQ(replies[0], R"({"reply":{"token":")" + good + "\"}}");
            EXPECT_EQ(performed.minted, std::set<std::string>{good});
        } else {
            EXPECT_EQ(replies[0], R"({"reply":null})");
            EXPECT_TRUE(performed.minted.empty());
        }
        worker->retire();
    }
}

TEST_F(DerivedWorkerTest, RepliesUpToTheBudgetAreSentAndOneByteMoreEndsTheRun) {
    // {"reply":"x…x"} of 1,000 bytes; three of them.
    brokers->answers = [](const BrokerRequest&) { return JSONValue::string(std::string(988, 'x')); };
    // The wrapper takes 12 bytes and the text 988, which makes 1,000 for each reply.
    const std::string three = "repeat 3\n" + callQuery() + "read\nend\n" + doneEmpty;
    // With a budget of 2999 the first two replies bring the total to 2000 and the third would make
    // it 3000, so the run traps. With 3000 all fit, yet the run ends partial, because the answers
    // are bare strings that state no coverage.
    for (const auto& [budget, outcome] :
         std::vector<std::pair<std::int64_t, Outcome>>{
             {3000, Outcome{Outcome::Findings{{}, DerivedWorker::Coverage::partial}}},
             {2999, Outcome::didNotRun("trap: replies")}}) {
        SCOPED_TRACE(budget);
        // Set before the worker is started, because both start and perform are handed this timing.
        timing.replies = budget;
        auto worker = started("run\n" + three + "wait\n");
        ASSERT_TRUE(worker);
        EXPECT_EQ(perform(*worker).outcome, outcome);
        worker->retire();
    }
}

TEST_F(DerivedWorkerTest, ADropEndsAClassificationWaitAtOnce) {
    // No answer function: the classification waits for its 2 s cap, which
    // the test clock never reaches.
    auto worker = started("run\n" + callClassify + "read\n" + doneEmpty + "wait\n");
    ASSERT_TRUE(worker);
    auto running = std::async(std::launch::async, [&] { return perform(*worker); });
    // Without this wait the drop could come before the classification has begun, and the test
    // would not show that it ends a wait.
    ASSERT_TRUE(eventually([&] { return brokers->waiting.load() == 1; }));
    const pid_t pid = worker->pid();
    worker->drop();
    // Returns although the clock has not moved, so the drop itself ended the wait.
    EXPECT_EQ(running.get().outcome, Outcome::didNotRun("dropped"));
    // Retiring is still allowed after a drop, and once it returns the process is gone.
    worker->retire();
    EXPECT_FALSE(alive(pid));
}

TEST_F(DerivedWorkerTest, AWorkerServesRunAfterRun) {
    // One process serves both runs: the host repeats its run steps twice and waits only after the
    // second.
    auto worker = started("repeat 2\nrun\n" + doneEmpty + "end\nwait\n");
    ASSERT_TRUE(worker);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(perform(*worker).outcome, (Outcome{Outcome::Findings{{}, DerivedWorker::Coverage::full}}));
    worker->retire();
}

TEST(DerivedWorkerInput, LeavesOutTheNeverColumns) {
    const auto col = [](std::string_view name) { return *ColumnID::make(name); };
    const SensorEvent event(SensorID::fileSettled, std::nullopt,
                            {{col("path"), SensorValue::text("/a")}, {col("size"), SensorValue::integer(3)}}, {});
    // Compares whole frames, so both the column left out and the one kept are checked. With "path"
    // in the set only "size" remains; with an empty set, below, both columns stay.
    EXPECT_EQ(DerivedWorker::input(event, 1, {col("path")}),
              DerivedFrames::input(1, SensorID::fileSettled, {{col("size"), SensorValue::integer(3)}}));
    EXPECT_EQ(DerivedWorker::input(event, 1, {}), DerivedFrames::input(1, SensorID::fileSettled, event.columns()));
}

}  // namespace
}  // namespace tarnu
