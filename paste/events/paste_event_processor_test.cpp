/*
 * Drives a processor through its ingress and checks what reaches the sink, the sensor and the log,
 * and what its memory holds. The fixture runs the processor on a test executor: `post` sends an
 * event and runs the queue until idle, so assertions see the finished result, and its clocks move
 * only when a test moves them. A hold goes in as a spool record followed by a finding; later posts
 * carry proofs made with `PasteHeldSeal`. The last tests leave the fixture out and call `Memory`
 * and `heldLimitKey` directly.
 */
#include "paste/events/paste_event_processor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "core/async/continuation.h"
#include "core/guard/guard_id.h"
#include "paste/events/paste_columns.h"
#include "paste/seals/held_seal.h"
#include "platform/log.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace std::chrono_literals;
using Reason = AnalysisIncomplete::Reason;

// Every call a sink got, in order.
struct SinkCall {
    std::string kind;  // "notice", "update", "recount", "settle", "incomplete"
    // Set for every kind but "incomplete".
    std::optional<GuardNotice> notice;
    // Set only by the `notice` overload that takes a lane, so an empty lane tells the two
    // overloads apart.
    std::optional<NoticeLane> lane;
    std::optional<AnalysisIncomplete> incomplete;
};

// Records each call before any wait, so a test can see a notice that the sink is still holding
// back.
class RecordingSink final : public GuardSink {
public:
    // Tests take references into this vector; they hold only until the next recorded call, which
    // may move the elements.
    std::vector<SinkCall> calls;
    // While set, `notice` waits here until the test resumes it.
    bool holdNotices = false;
    // Filled once `notice` waits; a test asserts that before it resumes.
    std::optional<Continuation<void>> pending;

    // The processor has no call to `report`, so nothing is recorded here.
    Task<void> report(const ScanReport&, const GuardID&) override { co_return; }
    Task<void> notice(const GuardNotice& n) override {
        calls.push_back({"notice", n, std::nullopt, std::nullopt});
        co_return;
    }
    Task<void> notice(const GuardNotice& n, const NoticeLane& lane) override {
        calls.push_back({"notice", n, lane, std::nullopt});
        if (holdNotices) {
            auto wait = [this](Continuation<void> c) { pending.emplace(c); };
            co_await withContinuation<void>(std::move(wait));
        }
    }
    Task<void> update(const GuardNotice& n) override {
        calls.push_back({"update", n, std::nullopt, std::nullopt});
        co_return;
    }
    Task<void> recount(const GuardNotice& n) override {
        calls.push_back({"recount", n, std::nullopt, std::nullopt});
        co_return;
    }
    Task<void> settle(const GuardNotice& n) override {
        calls.push_back({"settle", n, std::nullopt, std::nullopt});
        co_return;
    }
    Task<void> incomplete(AnalysisIncomplete a) override {
        calls.push_back({"incomplete", std::nullopt, std::nullopt, a});
        co_return;
    }

    // Comparing the whole list checks order and number at once: a missing or an extra call fails
    // the test.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.kind);
        return out;
    }
};

// Two different digests: a proof made from one must not match a hold that has the other.
const std::string digestA = "00112233445566778899aabbccddeeff";
const std::string digestB = "ffeeddccbbaa99887766554433221100";

// Writes the number into the first two hex digits, low digit first: 1 starts with "10", 16 with
// "01" and 100 with "46". References are distinct for 0 to 255 and repeat after that.
std::string refNumber(int i) {
    std::string r = "0123456789abcdef0123456789abcdef";
    r[0] = "0123456789abcdef"[i % 16];
    r[1] = "0123456789abcdef"[(i / 16) % 16];
    return r;
}

// The defaults match the concept of `held` and give one limit key, so two records that differ only
// in reference and digest are two pastes that fold into one notice.
PasteHeldRecord recordOf(const std::string& ref, const std::string& digest,
                         std::optional<std::string> terminal = "terminal", std::string concept_ = "downloadAndRun",
                         std::optional<std::string> host = "dl.example.org") {
    return PasteHeldRecord::make(ref, digest, std::move(concept_), std::move(host), std::move(terminal),
                                 {"curl", "\u2026", "host", "|", "sh"});
}

// By default a high finding that passes the gate in `handle`; tests change one argument to see it
// refused or marked incomplete.
PasteEvent held(std::optional<std::string> ref, RuleConcept concept_ = RuleConcept::downloadAndRun,
                std::optional<Reason> reason = std::nullopt, RiskLevel risk = RiskLevel::high) {
    return PasteEvent{PasteEvent::Finding{.concept_ = concept_, .risk = risk, .incompleteReason = reason, .ref = ref}};
}

// The processor on the test's thread: a test executor, a manual continuous
// clock and a wall clock that moves with it, a spool in a temporary folder,
// a recording sink and a collecting sensor.
struct ProcessorTest : ::testing::Test {
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    ManualClock clock;
    // Floored to whole seconds because posts carry whole seconds. With a fraction left in, a post
    // for `now - 15` would be more than 15 s old and the exact limit could not be tested.
    Date wall = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    testing::TempDir temp;
    // Declared after `temp`, whose path it needs.
    PasteHeldSpool spool{temp.path() / "paste-held"};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<PushSensor> sensor = std::make_shared<PushSensor>(SensorID::pasteCommand);
    std::vector<SensorEvent> rows;
    std::shared_ptr<PasteEventProcessor> processor;
    PasteEventIngress ingress;
    std::function<void()> cancelInput;
    TaskHandle running;
    log::Capture logs;

    void SetUp() override {
        // The collector is attached before the processor starts, so no row is missed.
        sensor->collect(std::set<CanonicalPath>{}, [this](SensorEvent e) { rows.push_back(std::move(e)); });
        // The clocks read the fixture on each call, so `advance` takes effect at once. They also
        // capture `this`, so the processor must not use them after the fixture is gone.
        processor = PasteEventProcessor::make(
            sink, sensor, spool, [this] { return clock.now(); }, [this] { return wall; }, executor);
        auto streams = ingress.takeStreams();
        // Copied out before the streams are moved into `run`.
        cancelInput = streams.cancelInput;
        running = detach(processor->run(std::move(streams)), executor);
        // Lets both loops reach their first wait before the test posts anything.
        settle();
    }
    // Ends both loops while the clocks, sink and sensor they use still exist.
    void TearDown() override {
        cancelInput();
        settle();
    }
    void settle() { executor->runUntilIdle(); }
    // Moves both clocks together, since the limits use one and the ages of holds and posts the
    // other. A test that needs them to part changes `wall` directly.
    void advance(Duration d) {
        clock.advance(d);
        wall += std::chrono::duration_cast<Date::duration>(d);
    }
    void post(const PasteEvent& event) {
        {
            // Held for the send only; the block ends before `settle`, so the loops do not run
            // under this lock.
            std::lock_guard guard(ingress.storage()->lock);
            ingress.storage()->send(event);
        }
        settle();
    }
    // A failed `ASSERT_TRUE` leaves only this helper, not the test that called it.
    void spoolRecord(const PasteHeldRecord& record) { ASSERT_TRUE(spool.write(record, wall)); }
    // The checker's hold: the record in the spool, then the finding.
    void holdPaste(const PasteHeldRecord& record) {
        // The record has to be there first, because `hold` takes it at the moment the finding
        // arrives.
        spoolRecord(record);
        post(held(record.ref));
    }
    std::int64_t wallSeconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
    }
    // The proof covers the same seconds as the post, so the post is valid unless a test passes a
    // wrong digest, reference or time. Posts with a mismatched proof are built by hand instead.
    PasteEvent ranPost(const std::string& ref, const std::string& digest, std::int64_t at) const {
        return PasteEvent{PasteEvent::Ran{ref, at, PasteHeldSeal::proof(digest, at)}};
    }
    PasteEvent clearedPost(const std::string& ref, const std::string& digest, std::int64_t at) const {
        return PasteEvent{PasteEvent::Cleared{ref, at, PasteHeldSeal::clearedProof(digest, at)}};
    }
    // Keeps lines of other categories out, so tests can compare the whole list.
    std::vector<std::string> logLines() const {
        std::vector<std::string> out;
        for (const auto& e : logs.entries())
            if (e.category == "paste") out.push_back(e.message);
        return out;
    }
    // Asks the processor for its copy as any caller would. The final dereference relies on
    // `settle` having run the task to its end.
    PasteEventProcessor::Memory memory() {
        std::optional<PasteEventProcessor::Memory> out;
        // A coroutine without captures: the processor is passed by value and kept in the frame,
        // and `out` outlives the task because `settle` runs before the return.
        auto take = [](std::shared_ptr<PasteEventProcessor> p,
                       std::optional<PasteEventProcessor::Memory>& into) -> Task<void> {
            into = co_await p->memory();
        };
        detach(take(processor, out), executor);
        settle();
        return *out;
    }
};

// ---- Statuses --------------------------------------------------------------

TEST_F(ProcessorTest, IncompleteReasonsAreLimitedPerReasonAndPerMinute) {
    // The first is admitted and the other five fall within 30 s of it under the same key.
    for (int i = 0; i < 6; ++i) post(PasteEvent{PasteEvent::Incomplete{Reason::workBudget}});
    EXPECT_EQ(sink->kinds(), std::vector<std::string>{"incomplete"});
    EXPECT_EQ(sink->calls[0].incomplete, (AnalysisIncomplete{AnalysisIncomplete::Scope::pasteCommand, Reason::workBudget}));

    // Past both the 30 s of the reason and the minute of the total, so the earlier post no longer
    // weighs on the next ones.
    advance(61s);
    sink->calls.clear();
    // Each reason is a key of its own, so only the limit of five a minute can refuse one here.
    for (Reason r : AnalysisIncomplete::allReasons) post(PasteEvent{PasteEvent::Incomplete{r}});
    ASSERT_EQ(sink->calls.size(), 5u);
    EXPECT_EQ(sink->calls[4].incomplete->reason, Reason::partial);
}

TEST_F(ProcessorTest, OnlyHighFindingsOfRiskyConceptsReachTheHeldPath) {
    // A medium finding sends only its reason; a work-limit concept nothing.
    post(held(std::nullopt, RuleConcept::downloadAndRun, Reason::inputSize, RiskLevel::medium));
    post(held(std::nullopt, RuleConcept::tooLongToCheck));
    EXPECT_EQ(sink->kinds(), std::vector<std::string>{"incomplete"});
    // The reason of a high finding travels twice, inside the notice and as a call of its own. That
    // call is admitted because the earlier one had another reason.
    post(held(std::nullopt, RuleConcept::downloadAndRun, Reason::workBudget));
    EXPECT_EQ(sink->kinds(), (std::vector<std::string>{"incomplete", "notice", "incomplete"}));
    EXPECT_EQ(sink->calls[1].notice->analysisIncomplete,
              (AnalysisIncomplete{AnalysisIncomplete::Scope::pasteCommand, Reason::workBudget}));
}

// ---- Held pastes --------------------------------------------------------------

TEST_F(ProcessorTest, AHoldWithoutRecordRaisesAConceptOnlyNoticeOnce) {
    post(held(std::nullopt));
    post(held(std::nullopt));  // within 30 s: refused, and nothing to fold into
    ASSERT_EQ(sink->kinds(), std::vector<std::string>{"notice"});
    const GuardNotice& n = *sink->calls[0].notice;
    EXPECT_EQ(sink->calls[0].lane, NoticeLane::external());
    EXPECT_EQ(n.guardID, GuardID::paste());
    EXPECT_EQ(n.kind, FindingKind::suspiciousPaste);
    EXPECT_EQ(n.risk, RiskLevel::high);
    EXPECT_EQ(n.title, "Risky command held in Terminal");
    EXPECT_FALSE(n.detail);
    EXPECT_EQ(n.subject, NoticeSubject::shell());
    EXPECT_TRUE(n.occurrence.isSpecified());
    // Comparing all facts at once also proves that no host, terminal, shape or outcome was set.
    FindingFactsFields only;
    only.concept_ = "downloadAndRun";
    EXPECT_EQ(n.facts, FindingFacts(only));
    EXPECT_FALSE(n.analysisIncomplete);
    // One row for two holds: the refused one publishes nothing.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].subject());
    EXPECT_EQ(rows[0].columns(), PasteColumns::columns(RuleConcept::downloadAndRun));
}

TEST_F(ProcessorTest, AHoldWithItsRecordCarriesTheRecordsFacts) {
    // A host with three dots, to show that each is replaced and not just the first.
    const auto record = recordOf(refNumber(1), digestA, "iterm", "downloadAndRun", "a.b.example.org");
    holdPaste(record);
    ASSERT_EQ(sink->kinds(), std::vector<std::string>{"notice"});
    const FindingFacts& f = sink->calls[0].notice->facts;
    EXPECT_EQ(f.concept_, "downloadAndRun");
    EXPECT_EQ(f.host, "a[.]b[.]example[.]org");
    EXPECT_EQ(f.terminalApp, "iterm");
    EXPECT_EQ(f.shape, record.shape);
    EXPECT_EQ(f.outcome, "held");
    EXPECT_FALSE(std::filesystem::exists(spool.directory / (record.ref + ".json"))) << "the record is taken";

    // A record without host gives no host fact.
    advance(31s);
    // The missing host also gives another limit key, so this is a second notice and not a fold.
    holdPaste(recordOf(refNumber(2), digestB, "iterm", "downloadAndRun", std::nullopt));
    ASSERT_EQ(sink->calls.size(), 2u);
    EXPECT_FALSE(sink->calls[1].notice->facts.host);
    EXPECT_EQ(sink->calls[1].notice->facts.outcome, "held");
}

TEST_F(ProcessorTest, ARecordOfAnotherConceptIsDropped) {
    // The finding posted for it says `downloadAndRun`, so the two disagree.
    const auto record = recordOf(refNumber(1), digestA, "terminal", "reverseShell");
    holdPaste(record);
    ASSERT_EQ(sink->kinds(), std::vector<std::string>{"notice"});
    EXPECT_FALSE(sink->calls[0].notice->facts.outcome) << "admitted as a hold without record";
    // Taking the record removes it from the spool even when it turns out to be of no use.
    EXPECT_FALSE(std::filesystem::exists(spool.directory / (record.ref + ".json")));
    // Without an entry here, no ran or cleared post could act on this hold.
    EXPECT_TRUE(memory().held.empty());
}

TEST_F(ProcessorTest, RepeatedHoldsFoldIntoOneNotice) {
    // The same paste three times in one terminal: one notice, nothing more.
    const auto first = recordOf(refNumber(1), digestA);
    // Held at 0, 5 and 10 s, all within 30 s of the first. The record is written anew each time
    // because every hold takes it from the spool.
    for (int i = 0; i < 3; ++i) {
        holdPaste(first);
        advance(5s);
    }
    EXPECT_EQ(sink->kinds(), std::vector<std::string>{"notice"});

    // Another paste of the concept in that terminal: the count goes to 2.
    holdPaste(recordOf(refNumber(2), digestB));
    // It comes 15 s after the first notice with the same key, so the limit refuses it and it
    // folds.
    ASSERT_EQ(sink->kinds(), (std::vector<std::string>{"notice", "recount"}));
    const GuardNotice& recounted = *sink->calls[1].notice;
    EXPECT_EQ(recounted.id, sink->calls[0].notice->id);
    EXPECT_EQ(recounted.facts.count, 2);
    EXPECT_EQ(memory().held.at(refNumber(1)).notice.facts.count, 2) << "earlier holds see the new version";

    // The same concept in another terminal is a notice of its own; the first
    // paste pasted there adds nothing and is remembered without terminal.
    holdPaste(recordOf(refNumber(3), digestA, "wezterm"));
    // Still within 30 s of its first hold, so it takes the repeat path and the limit is not asked.
    holdPaste(recordOf(refNumber(1), digestA, "wezterm"));
    EXPECT_EQ(sink->kinds(), (std::vector<std::string>{"notice", "recount", "notice"}));
    EXPECT_FALSE(memory().held.at(refNumber(1)).record.terminal);
}

TEST_F(ProcessorTest, AClearedHoldHeldAgainCountsAgain) {
    const auto record = recordOf(refNumber(1), digestA);
    holdPaste(record);
    // The only hold of the notice, so one clear settles it.
    post(clearedPost(record.ref, digestA, wallSeconds()));
    ASSERT_EQ(sink->kinds(), (std::vector<std::string>{"notice", "settle"}));
    EXPECT_EQ(memory().clearedHolds.at(0).second, 1);

    advance(3s);
    // Comes 3 s after the first hold, so it is a repeat; a repeat of an uncleared paste would send
    // nothing.
    holdPaste(record);
    ASSERT_EQ(sink->kinds(), (std::vector<std::string>{"notice", "settle", "recount"}));
    EXPECT_EQ(sink->calls[2].notice->id, sink->calls[0].notice->id);
    const auto known = memory();
    // The clear was taken back, so the notice needs another one to settle.
    EXPECT_EQ(known.clearedHolds.at(0).second, 0);
    EXPECT_FALSE(known.cleared.contains(record.ref));
}

TEST_F(ProcessorTest, CancelledWhileTheSinkTakesTheNoticeNoRowIsPublished) {
    sink->holdNotices = true;
    // Stops inside the sink: the call is recorded, but `hold` has not gone on to the sensor.
    post(held(std::nullopt));
    ASSERT_TRUE(sink->pending);
    // Cancelled before the resume, so the check after the wait sees it.
    running.cancel();
    sink->pending->resume();
    settle();
    EXPECT_EQ(sink->kinds(), std::vector<std::string>{"notice"});
    EXPECT_TRUE(rows.empty());
}

TEST_F(ProcessorTest, RunEndsOnceTheInputIsCancelled) {
    EXPECT_FALSE(running.isFinished());
    // Both are needed as the owner would do it: one cancels the task, the other ends streams that
    // are still being waited on.
    running.cancel();
    cancelInput();
    settle();
    EXPECT_TRUE(running.isFinished());
    EXPECT_TRUE(ingress.storage()->isClosed());
}

// ---- Ran and cleared posts -------------------------------------------------------

TEST_F(ProcessorTest, RanPostsAreJudgedByFreshnessReplayRecordAndProof) {
    const auto record = recordOf(refNumber(1), digestA);
    holdPaste(record);
    advance(20s);
    const std::int64_t now = wallSeconds();
    struct Case {
        const char* name;
        Duration wallOffset;  // the wall clock's fraction past `now`
        PasteEvent post;
        const char* log;
    };
    // Named strings, because `Case` keeps only a pointer to the text.
    const std::string ranStale = "paste ran: stale or replayed post, dropped";
    const std::string ranNoRecord = "paste ran: no held record for this ref, dropped";
    const std::string ranDigest = "paste ran: digest does not match the held record, dropped";
    // Each post is wrong in one respect. The first passes the coarse bound and fails the exact
    // one, at 15.5 s; 16 s ahead also sits on the coarse bound and fails the exact check; the
    // 12-digit time is refused before any exact arithmetic.
    const std::vector<Case> refused = {
        {"15.5 s in the past", 500ms, ranPost(record.ref, digestA, now - 15), ranStale.c_str()},
        {"16 s in the future", 0s, ranPost(record.ref, digestA, now + 16), ranStale.c_str()},
        {"a 12-digit time", 0s, ranPost(record.ref, digestA, 999'999'999'999), ranStale.c_str()},
        {"an unknown reference", 0s, ranPost(refNumber(9), digestA, now), ranNoRecord.c_str()},
        {"the cleared proof", 0s, PasteEvent{PasteEvent::Ran{record.ref, now, PasteHeldSeal::clearedProof(digestA, now)}},
         ranDigest.c_str()},
        {"a proof for other seconds", 0s, PasteEvent{PasteEvent::Ran{record.ref, now, PasteHeldSeal::proof(digestA, now - 1)}},
         ranDigest.c_str()},
        {"another digest", 0s, ranPost(record.ref, digestB, now), ranDigest.c_str()},
    };
    for (const Case& c : refused) {
        // Only the wall clock moves, and it is put back below, so all cases share the same `now`.
        wall += std::chrono::duration_cast<Date::duration>(c.wallOffset);
        logs.clear();
        post(c.post);
        EXPECT_EQ(logLines(), std::vector<std::string>{c.log}) << c.name;
        wall -= std::chrono::duration_cast<Date::duration>(c.wallOffset);
    }
    // The refused posts left the hold in place, which the valid post below depends on.
    EXPECT_EQ(sink->kinds(), std::vector<std::string>{"notice"});

    // Exactly 15 s old is fresh; the same post again is a replay.
    logs.clear();
    post(ranPost(record.ref, digestA, now - 15));
    EXPECT_TRUE(logLines().empty());
    ASSERT_EQ(sink->kinds(), (std::vector<std::string>{"notice", "update"}));
    // The hold is gone by now as well. The stale or replayed line, not the one about a missing
    // record, shows that the replay check comes first.
    post(ranPost(record.ref, digestA, now - 15));
    EXPECT_EQ(logLines(), std::vector<std::string>{ranStale});
}

TEST_F(ProcessorTest, HoldsTooOldOrInTheFutureHaveNoRecord) {
    const auto old = recordOf(refNumber(1), digestA);
    holdPaste(old);
    // Beyond the 7 days. No hold has been written since, so the old one is still in memory and is
    // refused by its age alone.
    advance(8 * 24h);
    post(ranPost(old.ref, digestA, wallSeconds()));
    EXPECT_EQ(logLines(), std::vector<std::string>{"paste ran: no held record for this ref, dropped"});

    // The wall clock set back behind a hold.
    const auto later = recordOf(refNumber(2), digestB);
    holdPaste(later);
    wall -= std::chrono::hours(1);
    logs.clear();
    // The post is fresh by the clock set back; it is the hold that now lies an hour ahead.
    post(clearedPost(later.ref, digestB, wallSeconds()));
    EXPECT_EQ(logLines(), std::vector<std::string>{"paste cleared: no held record for this ref, dropped"});
}

TEST_F(ProcessorTest, RanAfterClearedTurnsTheNoticeIntoRunAnyway) {
    const auto record = recordOf(refNumber(1), digestA, "iterm", "downloadAndRun", "dl.example.org");
    holdPaste(record);
    // Settles the notice but keeps the hold, so the ran post that follows is still accepted.
    post(clearedPost(record.ref, digestA, wallSeconds()));
    advance(2s);
    post(ranPost(record.ref, digestA, wallSeconds()));
    ASSERT_EQ(sink->kinds(), (std::vector<std::string>{"notice", "settle", "update"}));
    const GuardNotice& first = *sink->calls[0].notice;
    const GuardNotice& ran = *sink->calls[2].notice;
    EXPECT_EQ(ran.id, first.id);
    // The id stays and the occurrence is new: the same notice, raised once more.
    EXPECT_NE(ran.occurrence, first.occurrence);
    EXPECT_EQ(ran.title, "Held command run anyway");
    EXPECT_EQ(ran.createdAt, first.createdAt);
    EXPECT_EQ(ran.facts.outcome, "ranAnyway");
    EXPECT_EQ(ran.facts.ranAt, wall);
    EXPECT_EQ(ran.facts.host, "dl[.]example[.]org");
    EXPECT_EQ(ran.facts.terminalApp, "iterm");
    const auto known = memory();
    EXPECT_FALSE(known.held.contains(record.ref));
    EXPECT_FALSE(known.cleared.contains(record.ref));
}

TEST_F(ProcessorTest, ANoticeOfThreeHoldsSettlesOnTheThirdClear) {
    std::vector<PasteHeldRecord> records;
    for (int i = 0; i < 3; ++i) {
        // The middle paste has its own digest, so its clear needs a proof of its own.
        records.push_back(recordOf(refNumber(i), i == 1 ? digestB : digestA));
        holdPaste(records.back());
        advance(1s);
    }
    ASSERT_EQ(sink->kinds(), (std::vector<std::string>{"notice", "recount", "recount"}));
    EXPECT_EQ(sink->calls[2].notice->facts.count, 3);

    post(clearedPost(records[0].ref, digestA, wallSeconds()));
    post(clearedPost(records[1].ref, digestB, wallSeconds()));
    EXPECT_EQ(sink->calls.size(), 3u) << "two of three cleared: still open";
    // A second clear of a cleared hold, with new seconds, counts nothing.
    advance(1s);
    // The new seconds make this a valid post and not a replay; it is the cleared mark that keeps
    // it from counting.
    post(clearedPost(records[1].ref, digestB, wallSeconds()));
    EXPECT_EQ(sink->calls.size(), 3u);
    // No line, as the post was accepted and not dropped.
    EXPECT_TRUE(logLines().empty());
    // The third distinct clear reaches the count of 3.
    post(clearedPost(records[2].ref, digestA, wallSeconds()));
    ASSERT_EQ(sink->kinds(), (std::vector<std::string>{"notice", "recount", "recount", "settle"}));
    EXPECT_EQ(sink->calls[3].notice->facts.count, 3);
}

// ---- Bookkeeping -------------------------------------------------------------------

GuardNotice noticeWithTitle(std::string title) {
    // Every call makes a new id, so two versions of one notice must be made by copying, not by
    // calling this twice.
    return GuardNotice(GuardNotice::Init{.id = *GuardNoticeOccurrence::issue().value,
                                         .guardID = GuardID::paste(),
                                         .title = std::move(title),
                                         .subject = NoticeSubject::shell()});
}

TEST(PasteEventMemory, RememberHeldEvictsTheEarliestAtTheCap) {
    PasteEventProcessor::Memory m;
    const Date start = std::chrono::system_clock::now();
    const GuardNotice n = noticeWithTitle("n");
    // Stored one second apart, so reference 0 is the earliest.
    for (int i = 0; i < 64; ++i) m.rememberHeld(recordOf(refNumber(i), digestA), n, start + std::chrono::seconds(i));
    m.rememberHeld(recordOf(refNumber(100), digestA), n, start + 100s);
    EXPECT_EQ(m.held.size(), 64u);
    EXPECT_FALSE(m.held.contains(refNumber(0)));
    // A reference already present still evicts the earliest first.
    m.rememberHeld(recordOf(refNumber(5), digestB), n, start + 101s);
    // The map was full, so reference 1 went first; reference 5 was then overwritten in place,
    // which leaves 63.
    EXPECT_EQ(m.held.size(), 63u);
    EXPECT_FALSE(m.held.contains(refNumber(1)));
    EXPECT_EQ(m.held.at(refNumber(5)).record.digest, digestB);
    // Holds more than 7 days older than the write go.
    m.cleared[refNumber(7)] = start;
    // The latest earlier hold is from 101 s and is now 7 days and 1 s old, so all of them go and
    // only this one stays.
    m.rememberHeld(recordOf(refNumber(7), digestA), n, start + 101s + 604'800s + 1s);
    EXPECT_EQ(m.held.size(), 1u);
    EXPECT_FALSE(m.cleared.contains(refNumber(7)));
}

TEST(PasteEventMemory, CountsAndTheLatestVersion) {
    PasteEventProcessor::Memory m;
    const Date start = std::chrono::system_clock::now();
    const GuardNotice first = noticeWithTitle("first");
    // Copies keep the id, so `counted` and `raised` are versions of `first`, told apart by title.
    GuardNotice counted = first;
    counted.title = "counted";
    GuardNotice raised = first;
    raised.title = "raised";

    m.rememberCounted("r", first, start);
    m.rememberCounted("r", counted, start + 10s);
    EXPECT_EQ(m.counted.at("r").card.title, "first") << "a young count stays";
    m.refreshCounted(counted);
    EXPECT_EQ(m.latestNotice(first).title, "counted");
    // The instant can be empty because `latestNotice` looks at ids and never at age.
    m.lastNotice.emplace("k", PasteEventProcessor::Raised{raised, Instant{}});
    EXPECT_EQ(m.latestNotice(first).title, "raised");
    // An id found nowhere gives back the notice passed in.
    EXPECT_EQ(m.latestNotice(noticeWithTitle("other")).title, "other");
    // Exactly 30 s after the count of "r", which is already too old: the window excludes its end.
    m.rememberCounted("s", first, start + 30s);
    EXPECT_FALSE(m.counted.contains("r")) << "30 s old counts go";
}

TEST(PasteEventMemory, ClearedHoldsKeepTheNewest64) {
    PasteEventProcessor::Memory m;
    std::vector<Uuid> ids;
    // One more than the cap, so the first id is pushed out by the last.
    for (int i = 0; i < 65; ++i) {
        ids.push_back(*GuardNoticeOccurrence::issue().value);
        m.setClearedHolds(ids.back(), i);
    }
    EXPECT_EQ(m.clearedHolds.size(), 64u);
    EXPECT_FALSE(m.clearedHoldsOf(ids[0]));
    // The list is full, but a known id is changed in place, so nothing is evicted.
    m.setClearedHolds(ids[1], 7);
    EXPECT_EQ(m.clearedHoldsOf(ids[1]), 7);
    EXPECT_EQ(m.clearedHolds.size(), 64u);
}

TEST(PasteEventProcessorKeys, HeldLimitKey) {
    EXPECT_EQ(PasteEventProcessor::heldLimitKey(RuleConcept::downloadAndRun, std::nullopt), "downloadAndRun");
    // The literal is split after each `\x1f` because a hex escape takes every hex digit that
    // follows, and the "d" of the host would become part of it.
    EXPECT_EQ(PasteEventProcessor::heldLimitKey(RuleConcept::downloadAndRun, recordOf(refNumber(1), digestA)),
              "downloadAndRun\x1f" "dl.example.org\x1f" "terminal");
    // Host and terminal are both missing, yet both separators stay, so the key differs from that
    // of a hold without a record.
    EXPECT_EQ(PasteEventProcessor::heldLimitKey(RuleConcept::reverseShell,
                                                recordOf(refNumber(1), digestA, std::nullopt, "reverseShell",
                                                         std::nullopt)),
              "reverseShell\x1f\x1f");
}

}  // namespace
}  // namespace tarnu
