/*
 * Tests the paste input reader, the request that gives one answer per check, and the timer that
 * ends a late one. Scripted chunk sources play the input, and a recorder logs each callback in
 * order, so a test can compare the whole sequence and not just the last result. Deadlines are
 * measured on a manual clock. The life-cycle table calls `expire` on the test's own thread, which
 * makes its interleavings repeatable; other tests use a second thread or the real timer.
 */
#include "rules/analysis/paste_request.h"

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "rules/analysis/paste_protocol.h"

namespace tarnu {
namespace {

using End = PasteInput::End;
using Phase = PasteRequest::Phase;
using L = PasteVerdict::Level;

// ---------------------------------------------------------------------------
// Reading.

// A chunk source that plays a script of answers and records what it was asked.
struct ScriptedSource {
    // An answer is some bytes, an empty optional for the end of the input, or an error.
    std::vector<std::expected<std::optional<std::string>, std::error_code>> answers;
    std::vector<std::int64_t> asked;

    PasteInput::Chunk chunk() {
        return [this](std::int64_t wanted) -> std::expected<std::optional<std::string>, std::error_code> {
            asked.push_back(wanted);
            // A reader that asks past the script gets the end of the input, and the extra request
            // still shows in `asked`.
            if (asked.size() > answers.size()) return std::optional<std::string>{};
            return answers[asked.size() - 1];
        };
    }
};

// With n = 0 this is a present but empty string, unlike `kNone`; the reader has to take both as
// the end.
std::expected<std::optional<std::string>, std::error_code> bytes(std::size_t n, char c = 'a') {
    return std::optional<std::string>(std::string(n, c));
}
const std::expected<std::optional<std::string>, std::error_code> kNone = std::optional<std::string>{};
const std::expected<std::optional<std::string>, std::error_code> kFailure =
    std::unexpected(std::make_error_code(std::errc::io_error));

TEST(PasteInput, ReadsUntilTheSourceEndsTheCapOrAFailure) {
    struct Row {
        const char* what;
        std::int64_t limit;
        std::vector<std::expected<std::optional<std::string>, std::error_code>> answers;
        End end;
        std::size_t held;
        std::vector<std::int64_t> asked;
    };
    const std::int64_t mib = PasteProtocol::maxInputBytes;
    // `asked` shows how each request is sized: 65536 bytes or what is left up to the limit,
    // whichever is less. For 100000 that is 65536, then 34464; for 10 with chunks of 3 it is 10,
    // 7, 4, 1. Reaching the limit ends the read without a further request, so an input of exactly
    // that size counts as capped. A failure keeps the bytes read before it.
    const std::vector<Row> rows = {
        {"empty input", mib, {kNone}, End::eof, 0, {65536}},
        {"an empty buffer ends it", mib, {bytes(10), bytes(0), bytes(10)}, End::eof, 10, {65536, 65536}},
        {"exactly the cap", 100000, {bytes(65536), bytes(34464)}, End::cap, 100000, {65536, 34464}},
        {"one byte short of the cap", 10, {bytes(9), kNone}, End::eof, 9, {10, 1}},
        {"a failure after some bytes", mib, {bytes(5), kFailure}, End::readError, 5, {65536, 65536}},
        {"no limit reads nothing", 0, {bytes(5)}, End::cap, 0, {}},
        {"short chunks", 10, {bytes(3), bytes(3), bytes(3), bytes(1)}, End::cap, 10, {10, 7, 4, 1}},
    };
    for (const Row& row : rows) {
        ScriptedSource source{row.answers, {}};
        const PasteInput input = PasteInput::read(row.limit, source.chunk());
        EXPECT_EQ(input.end, row.end) << row.what;
        EXPECT_EQ(input.bytes.size(), row.held) << row.what;
        EXPECT_EQ(source.asked, row.asked) << row.what;
    }
}

TEST(PasteInput, ReadsAMebibyteInChunks) {
    // The source fills every request, so the cap is reached after sixteen chunks of 65536 bytes.
    // `served` ending equal to the cap shows that nothing beyond it was asked for.
    std::int64_t served = 0;
    const PasteInput input = PasteInput::read(PasteProtocol::maxInputBytes, [&](std::int64_t wanted) {
        EXPECT_LE(wanted, PasteInput::chunkBytes);
        served += wanted;
        return std::expected<std::optional<std::string>, std::error_code>(std::string(wanted, 'x'));
    });
    EXPECT_EQ(input.end, End::cap);
    EXPECT_EQ(static_cast<std::int64_t>(input.bytes.size()), PasteProtocol::maxInputBytes);
    EXPECT_EQ(served, PasteProtocol::maxInputBytes);
}

// ---------------------------------------------------------------------------
// The request.

// Everything the callbacks were told, in order.
struct Recorder {
    // Callbacks may come from two threads, so the lists are filled under this lock. The tests read
    // them without it, once no further callback can come.
    std::mutex lock;
    std::vector<std::string> calls;   // "write:...", "event:...", "notify:...", "exit:N"
    std::vector<std::string> writes;
    std::vector<std::int32_t> exits;
    std::vector<PasteEvent> events;

    void add(std::string call) {
        std::lock_guard guard(lock);
        calls.push_back(std::move(call));
    }
    PasteRequest::Write write() {
        return [this](const std::string& text) {
            // `add` takes and releases the lock itself, so it must come before the guard: this
            // mutex cannot be locked twice by one thread.
            add("write");
            std::lock_guard guard(lock);
            writes.push_back(text);
        };
    }
    PasteRequest::Notify notify() {
        return [this](RuleConcept concept_) { add("notify:" + std::string(toString(concept_))); };
    }
    PasteRequest::Exit exit() {
        return [this](std::int32_t status) {
            add("exit:" + std::to_string(status));
            std::lock_guard guard(lock);
            exits.push_back(status);
        };
    }
    PasteRequest::NotifyEvent event() {
        return [this](const PasteEvent& e) {
            add("event");
            std::lock_guard guard(lock);
            events.push_back(e);
        };
    }
    // The callbacks point back to this recorder, so it has to outlive the request. Without events
    // the last callback is an empty function, which makes the request fall back to notify.
    std::unique_ptr<PasteRequest> request(bool withEvents = true, Language language = Language::en) {
        return std::make_unique<PasteRequest>(language, write(), notify(), exit(),
                                              withEvents ? event() : PasteRequest::NotifyEvent{});
    }
};

const PasteVerdict kHold{.level = L::hold,
                         .hits = {PasteHit{.concept_ = RuleConcept::reverseShell,
                                           .risk = RiskLevel::high,
                                           .range = PasteHit::Range{0, 4}}},
                         .hosts = {}};
// Has a hit, but at caution level; the tests below expect no event for it.
const PasteVerdict kCaution{.level = L::caution,
                            .hits = {PasteHit{.concept_ = RuleConcept::downloadAndRun, .risk = RiskLevel::medium}}};

// The checker's life cycle on the test clock: the deadline timer fires
// whenever a step of reading or analysis moves the clock past the deadline.
struct Check {
    ManualClock clock;
    // Members are initialised in this order: the deadline reads the clock and the request uses the
    // recorder, so those two must be declared earlier.
    Instant deadline = PasteRequest::deadline(clock.now());
    Recorder recorder;
    std::unique_ptr<PasteRequest> request = recorder.request();
    bool fired = false;
    int analyses = 0;

    void pass(Duration d) {
        clock.advance(d);
        // `fired` makes this one-shot like the real timer. `expire` runs inside the step that
        // crosses the deadline, so the outcome does not depend on thread timing.
        if (!fired && clock.now() >= deadline) {
            fired = true;
            request->expire();
        }
    }
};

TEST(PasteRequest, ExactlyOneAnswerOnEveryPath) {
    struct Row {
        const char* what;
        Duration readTime;                 // spent by the input source
        std::optional<std::error_code> readFailure;
        std::size_t inputBytes;
        Duration analysisTime;
        PasteVerdict verdict;
        std::vector<std::string> calls;    // in order
        std::vector<std::int32_t> exits;
        int analyses;
    };
    // Read and analysis times add up on one clock: 5 + 20 ms stays under 400, 401 ms passes it
    // before the analysis starts, and 5 + 500 ms passes it during the analysis. In that last case
    // the analysis counts as run, but its caution is dropped and the timeout answer exits with 4.
    // The capped row also exits with 4 despite its caution verdict, because its analysis is never
    // called.
    const std::vector<Row> rows = {
        {"input, then analysis, then the deadline", milliseconds(5), std::nullopt, 12, milliseconds(20), kCaution,
         {"write", "exit:3"}, {3}, 1},
        {"an ok paste", milliseconds(5), std::nullopt, 2, milliseconds(1), PasteVerdict::ok,
         {"write", "exit:0"}, {0}, 1},
        {"a hold reports its finding", milliseconds(5), std::nullopt, 4, milliseconds(1), kHold,
         {"write", "event", "exit:4"}, {4}, 1},
        {"deadline while reading", milliseconds(401), std::nullopt, 12, milliseconds(1), kCaution, {"exit:5"}, {5}, 0},
        {"deadline during the analysis", milliseconds(5), std::nullopt, 12, milliseconds(500), kCaution,
         {"write", "exit:4"}, {4}, 1},
        {"read error", milliseconds(5), std::make_error_code(std::errc::io_error), 12, milliseconds(1), kCaution,
         {"exit:5"}, {5}, 0},
        {"input at the cap", milliseconds(5), std::nullopt, static_cast<std::size_t>(PasteProtocol::maxInputBytes),
         milliseconds(1), kCaution, {"write", "event", "exit:4"}, {4}, 0},
    };
    for (const Row& row : rows) {
        Check check;
        std::size_t remaining = row.inputBytes;
        const PasteInput::Chunk counted =
            [&](std::int64_t wanted) -> std::expected<std::optional<std::string>, std::error_code> {
            // The bytes are handed out first; time passes, and a failure is reported, only on the
            // request after them. The capped input never gets that far, since the reader stops at
            // the limit.
            if (remaining > 0) {
                const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(wanted), remaining);
                remaining -= n;
                return std::optional<std::string>(std::string(n, 'x'));
            }
            check.pass(row.readTime);
            if (row.readFailure) return std::unexpected(*row.readFailure);
            return std::optional<std::string>{};
        };
        check.request->run(counted, [&](std::string_view text) {
            ++check.analyses;
            EXPECT_EQ(text.size(), row.inputBytes) << row.what;
            // This may call `expire` from within the analysis, which works because `run` holds no
            // lock while it analyses.
            check.pass(row.analysisTime);
            return PasteRequest::Answer{row.verdict, false};
        });
        // The timer fires at its instant if nothing answered before.
        check.pass(seconds(1));
        // Whatever comes later changes nothing.
        check.request->expire();
        check.request->complete(row.verdict, Scalars(12), false);
        EXPECT_FALSE(check.request->inputEnded(End::eof)) << row.what;

        EXPECT_EQ(check.recorder.calls, row.calls) << row.what;
        EXPECT_EQ(check.recorder.exits, row.exits) << row.what;
        EXPECT_EQ(check.analyses, row.analyses) << row.what;
        EXPECT_EQ(check.request->phase(), Phase::terminal) << row.what;
        for (const std::string& written : check.recorder.writes) EXPECT_TRUE(written.ends_with("\n")) << row.what;
    }
}

TEST(PasteRequest, LinesItWrites) {
    {
        Recorder r;
        auto request = r.request();
        ASSERT_TRUE(request->inputEnded(End::eof));
        // The phase is already analyzing, so the deadline writes a line instead of just exiting
        // with 5; it reports no event.
        request->expire();
        EXPECT_EQ(r.writes, std::vector<std::string>{PasteProtocol::timeoutLine(Language::en) + "\n"});
        EXPECT_TRUE(r.events.empty());
    }
    {
        Recorder r;
        auto request = r.request(true, Language::vi);
        EXPECT_FALSE(request->inputEnded(End::cap));
        const PasteVerdict tooLong{.level = L::hold, .incompleteReason = AnalysisIncomplete::Reason::inputSize};
        EXPECT_EQ(r.writes, std::vector<std::string>{PasteProtocol::line(tooLong, Scalars(0), Language::vi, false) + "\n"});
        EXPECT_TRUE(r.writes[0].starts_with("hold\t\t"));
        EXPECT_EQ(r.events, std::vector<PasteEvent>{PasteEvent{PasteEvent::Incomplete{AnalysisIncomplete::Reason::inputSize}}});
    }
    {
        Recorder r;
        auto request = r.request();
        ASSERT_TRUE(request->inputEnded(End::eof));
        request->complete(kCaution, Scalars(17), true);
        EXPECT_EQ(r.writes, std::vector<std::string>{PasteProtocol::line(kCaution, Scalars(17), Language::en, true) + "\n"});
        EXPECT_EQ(r.calls, (std::vector<std::string>{"write", "exit:3"}));
    }
    {
        Recorder r;
        auto request = r.request();
        ASSERT_TRUE(request->inputEnded(End::eof));
        request->complete(kHold, Scalars(4), false);
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0], *PasteEvent::completion(kHold));
    }
}

TEST(PasteRequest, NotifyOnlyWithoutAnEventCallback) {
    Recorder r;
    auto request = r.request(false);
    ASSERT_TRUE(request->inputEnded(End::eof));
    request->complete(kHold, Scalars(4), false);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"write", "notify:reverseShell", "exit:4"}));

    // An incomplete event has no concept to notify.
    Recorder capped;
    auto second = capped.request(false);
    // The cap reports only through the event callback, so with none given just the write and the
    // exit remain.
    EXPECT_FALSE(second->inputEnded(End::cap));
    EXPECT_EQ(capped.calls, (std::vector<std::string>{"write", "exit:4"}));
}

TEST(PasteRequest, CallsOutOfOrderHaveNoEffect) {
    Recorder r;
    auto request = r.request();
    // The input has not ended yet, so the verdict is dropped. The phase must not move either, or
    // the real end of the input would be refused.
    request->complete(kCaution, Scalars(3), false);
    EXPECT_EQ(request->phase(), Phase::receiving);
    EXPECT_TRUE(r.calls.empty());
    ASSERT_TRUE(request->inputEnded(End::eof));
    EXPECT_EQ(request->phase(), Phase::analyzing);
    // A second end returns false, which keeps a caller from analysing twice.
    EXPECT_FALSE(request->inputEnded(End::eof));
    EXPECT_FALSE(request->inputEnded(End::cap));
    request->complete(kCaution, Scalars(3), false);
    // The stronger verdict comes too late: the first answer stands and the exit status stays 3.
    request->complete(kHold, Scalars(3), false);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"write", "exit:3"}));
}

// The deadline's thread and the main thread race; one of them answers.
TEST(PasteRequest, RacingThreadsAnswerOnce) {
    for (int round = 0; round < 300; ++round) {
        Recorder r;
        auto request = r.request();
        ASSERT_TRUE(request->inputEnded(End::eof));
        // The thread spins on this flag, so its start-up time does not hand the race to
        // `complete`.
        std::atomic<bool> go{false};
        std::thread timer([&] {
            while (!go.load()) std::this_thread::yield();
            request->expire();
        });
        go.store(true);
        request->complete(kCaution, Scalars(3), false);
        // Joined before the recorder is read, since these reads take no lock.
        timer.join();
        ASSERT_EQ(r.writes.size(), 1u);
        ASSERT_EQ(r.exits.size(), 1u);
        // 3 means that `complete` won, 4 that the deadline did. 5 cannot occur, because the input
        // ended before the race.
        EXPECT_TRUE(r.exits[0] == 3 || r.exits[0] == 4);
    }
}

TEST(PasteDeadlineTimer, FiresWhenTheClockReachesItsInstant) {
    ManualClock clock;
    const Instant start = clock.now();
    std::promise<Instant> firedAt;
    std::atomic<int> fires{0};
    {
        PasteDeadlineTimer timer(clock, PasteRequest::deadline(start), [&] {
            // A promise can be set only once, so a second firing is just counted.
            if (fires.fetch_add(1) == 0) firedAt.set_value(clock.now());
        });
        clock.advance(milliseconds(399));
        timer.wake();
        // The timer's thread may not have read the clock yet. The instant compared below is what
        // rules out a firing at 399 ms.
        EXPECT_EQ(fires.load(), 0);
        clock.advance(milliseconds(1));
        timer.wake();
        auto future = firedAt.get_future();
        // This limit is real time, so a timer that never fires fails the test instead of hanging
        // it.
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(future.get(), start + milliseconds(400));
    }
    // The destructor has joined the thread, so the count is final.
    EXPECT_EQ(fires.load(), 1);
}

TEST(PasteDeadlineTimer, DestroyedBeforeItsInstantNeverFires) {
    ManualClock clock;
    std::atomic<int> fires{0};
    {
        PasteDeadlineTimer timer(clock, clock.now() + milliseconds(400), [&] { fires.fetch_add(1); });
        timer.wake();
    }
    // The instant passes only now, when the timer's thread is already gone.
    clock.advance(seconds(1));
    EXPECT_EQ(fires.load(), 0);
}

// A request driven by the real timer on the test clock: the deadline passes
// while the input is still being read.
TEST(PasteDeadlineTimer, EndsARequestStillReading) {
    ManualClock clock;
    Recorder r;
    std::promise<void> exited;
    std::atomic<bool> once{false};
    PasteRequest timed(Language::en, r.write(), r.notify(),
                       [&](std::int32_t status) {
                           r.exit()(status);
                           if (!once.exchange(true)) exited.set_value();
                       },
                       r.event());
    // Declared after the request, so it is destroyed first and its thread cannot call into a
    // request that is gone.
    PasteDeadlineTimer timer(clock, PasteRequest::deadline(clock.now()), [&] { timed.expire(); });
    bool analysed = false;
    timed.run(
        [&](std::int64_t) -> std::expected<std::optional<std::string>, std::error_code> {
            clock.advance(milliseconds(450));
            timer.wake();
            // The read returns only after the deadline has answered. Without this wait the input
            // could end first and the analysis would run.
            exited.get_future().wait();
            return std::optional<std::string>{};
        },
        [&](std::string_view) {
            analysed = true;
            return PasteRequest::Answer{PasteVerdict::ok, false};
        });
    EXPECT_FALSE(analysed);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"exit:5"}));
}

}  // namespace
}  // namespace tarnu
