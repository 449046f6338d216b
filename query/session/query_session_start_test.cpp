// Opening a session: the checks of the specs, the grant before and after
// the reads, shared tables, planning refusals, the snapshot, the slot, the
// deadline and the still-wanted test, and the bounded wait itself.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "query/session/query_runner.h"
#include "query/session/session_test_support.h"
#include "query/session/within.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace sessiontest;
using NC = QueryResult::NotChecked;
using Begin = QuerySession::Begin;

// Generation 1 matches the fixture's `grantOf(1, 1)`, whose second number is the scope.
const SubscriberID subscriber{packGuard(), 1};

// Gives nothing for a `Ready`, so comparing with a reason also fails when a session was opened by
// mistake.
std::optional<NC> failure(const Begin& b) {
    if (const auto* f = std::get_if<Begin::Failed>(&b.value)) return f->reason;
    return std::nullopt;
}
// Null for a failure, so tests assert on it before use. The returned pointer keeps the session
// alive after the temporary `Begin` is gone.
std::shared_ptr<QuerySession> ready(const Begin& b) {
    if (const auto* r = std::get_if<Begin::Ready>(&b.value)) return r->session;
    return nullptr;
}

// The runner is built on first use and then kept, with the table sources of that moment. A test
// that swaps `agentRows`, `keyRows` or `stuck` must do so before its first `begin`, or reset
// `made` afterwards.
class QuerySessionStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        grants = std::make_shared<SetGrants>(grantOf(1, 1));
        agentRows = std::make_shared<CountingTable>(rowsOf({row("a", 1), row("b", 2)}));
        keyRows = std::make_shared<CountingTable>(rowsOf({{{col("size"), SQLValue::real(4)}}}));
    }
    std::shared_ptr<QueryRunner> runner(std::optional<std::string> program = TARNU_SQL_PROGRAM) {
        std::map<std::string, std::shared_ptr<TableSource>> sources{{"agents", agentRows}};
        // A test that resets `keyRows` gets a runner without a source for `ssh_key`, which differs
        // from a source whose rows are unavailable.
        if (keyRows) sources.emplace("ssh_key", keyRows);
        // Replaces the counting table, so a fetch of `agents` hangs until the test releases it.
        if (stuck) sources["agents"] = stuck;
        // Once `made` is set, `program` and `sources` are ignored. Tests that need another program
        // assign `made` themselves.
        if (!made) made = QueryRunner::make(std::move(program), sources, grants, dir.path());
        return made;
    }
    Begin begin(std::vector<QuerySpec> specs, Instant deadline = soon(),
                std::function<bool()> stillWanted = [] { return true; }) {
        // Blocks the test thread until `begin` has finished, so tests that act during a fetch
        // detach a task of their own instead.
        return blockingWait(runner()->begin(std::move(specs), subscriber, deadline, std::move(stillWanted)));
    }
    static Instant soon() { return TaskClock::continuous().now() + std::chrono::seconds(5); }
    static QuerySpec labels(std::string name = "labels") {
        return spec(std::move(name), "select label from agents order by label", {agents()}, {{"agents", col("label")}});
    }
    static QuerySpec sizes() {
        return spec("sizes", "select size from ssh_key", {keys()}, {{"ssh_key", col("size")}});
    }
    // The tables and columns of the one snapshot in the runner's folder.
    std::vector<std::string> snapshotSchema() {
        std::vector<std::string> out;
        // Expects a single snapshot folder; with several, their schemas would be mixed in one
        // list.
        for (const auto& entry : std::filesystem::directory_iterator(dir / "tarnu-sql")) {
            sqlite3* db = nullptr;
            // Read-only, because the session's helper may be using the same file.
            sqlite3_open_v2((entry.path() / "snapshot.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt* st = nullptr;
            // The order by name makes the list comparable as a whole.
            sqlite3_prepare_v2(db, "select sql from sqlite_schema order by name", -1, &st, nullptr);
            while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            // The statement goes first: `sqlite3_close` refuses to close a connection that still
            // has one.
            sqlite3_finalize(st);
            sqlite3_close(db);
        }
        return out;
    }
    testing::TempDir dir;
    std::shared_ptr<SetGrants> grants;
    std::shared_ptr<CountingTable> agentRows;
    std::shared_ptr<CountingTable> keyRows;
    std::shared_ptr<StuckTable> stuck;
    std::shared_ptr<QueryRunner> made;
};

// No specs, a repeated name and a spec of another guard are each turned down before the grant is
// asked, which the call count of 0 shows.
TEST_F(QuerySessionStartTest, SpecsMustBeSomeDistinctAndAllOfTheGuard) {
    const NC consent{NC::Consent{}};
    EXPECT_EQ(failure(begin({})), consent);
    EXPECT_EQ(failure(begin({labels(), labels()})), consent);
    const auto foreign = spec("foreign", "select label from agents", {agents()}, {}, GuardID{"plugin.bundled.b"});
    EXPECT_EQ(failure(begin({labels(), foreign})), consent);
    EXPECT_EQ(grants->calls(), 0);
}

// The same empty-handed wait gives two reasons: `Consent` while time is left, `Helper` once the
// deadline is reached. In neither case is a table read.
TEST_F(QuerySessionStartTest, AGrantOfAnotherGenerationFailsByTheClock) {
    grants->set(grantOf(2, 1));
    EXPECT_EQ(failure(begin({labels()})), NC{NC::Consent{}});
    // A deadline already past: the wait answers nothing at once.
    grants->set(grantOf(1, 1));
    // The grant is valid again, so the deadline alone makes this fail. A deadline equal to now
    // already counts as past, since the test is a strict less-than.
    EXPECT_EQ(failure(begin({labels()}, TaskClock::continuous().now())), NC{NC::Helper{}});
    EXPECT_EQ(agentRows->calls.load(), 0);
}

TEST_F(QuerySessionStartTest, ATableDeclaredTwiceMustAgreeAndIsFetchedOnce) {
    if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel cannot confine the helper";
    auto session = ready(begin({labels("one"), labels("two")}));
    ASSERT_TRUE(session);
    // Two queries, one shared declaration, one fetch.
    EXPECT_EQ(agentRows->calls.load(), 1);
    blockingWait(session->end());

    // Same name and columns, but another sensor.
    const TableSpec resensored = *TableSpec::make("agents", SensorID::loginItems, agents().columns());
    auto reordered = agents().columns();
    // The same two columns swapped: agreement covers the order as well, not just the set of
    // columns.
    std::swap(reordered[0], reordered[1]);
    const TableSpec shuffled = *TableSpec::make("agents", SensorID::launchAgents, reordered);
    for (const auto& other : {resensored, shuffled}) {
        // `clash` comes second, so the declaration of `labels` is the one kept and the later one
        // is found to differ. The reason names the table.
        const auto clash = spec("clash", "select label from agents", {other}, {});
        EXPECT_EQ(failure(begin({labels(), clash})), (NC{NC::NoTable{"agents"}}));
    }
}

TEST_F(QuerySessionStartTest, SessionsAnswerTheirQueriesOverOneSnapshotOfWhatTheyRead) {
    if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel cannot confine the helper";
    // "counts" reads a table with no source: it is refused, the others run.
    const auto counts = spec("counts", "select size from ssh_key", {keys()}, {{"ssh_key", col("size")}});
    // Must come before the first `begin`, which builds the runner with the sources present then.
    keyRows.reset();
    auto session = ready(begin({labels(), counts}));
    ASSERT_TRUE(session);
    EXPECT_TRUE(runner()->slotHeld());
    // The refusal sits in the plan of the one query; the session as a whole still opens.
    EXPECT_EQ(session->planned().at("counts").refusal, (NC{NC::NoTable{"ssh_key"}}));
    // `agents` declares more columns, but `label` is the one that a runnable query reads, so
    // nothing else reaches the file.
    EXPECT_EQ(snapshotSchema(), (std::vector<std::string>{"CREATE TABLE agents (label TEXT) STRICT"}));
    const QueryResult answer = blockingWait(session->query("labels", {}, 200));
    EXPECT_EQ(answer.rows, (std::vector<SQLRow>{{SQLValue::text("a")}, {SQLValue::text("b")}}));
    EXPECT_EQ(answer.projection, (ColumnNames{{"agents", {"label"}}}));
    EXPECT_EQ(blockingWait(session->query("counts", {}, 200)),
              QueryResult::unanswered(NC{NC::NoTable{"ssh_key"}}, Coverage::unavailable(CoverageGap::Reason::noSource)));

    // A second begin finds the slot taken and removes its own snapshot; so
    // does a one-shot run.
    EXPECT_EQ(failure(begin({labels()})), NC{NC::Helper{}});
    // `begin` writes its snapshot before it claims the slot, so the failed second run did put a
    // folder here for a moment.
    EXPECT_EQ(blockingWait(runner()->run(labels(), subscriber, {})).notChecked, NC{NC::Helper{}});
    // Removal may finish after the failure is returned, so this polls for up to about two seconds.
    // The folder that remains belongs to the open session.
    for (int i = 0; i < 2000 && testing::namesIn(dir / "tarnu-sql").size() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(testing::namesIn(dir / "tarnu-sql").size(), 1u);

    // `end()` calls the release before it returns, so the slot can be checked without polling.
    blockingWait(session->end());
    EXPECT_FALSE(runner()->slotHeld());
    // The slot is not just marked free: a new session can claim it.
    auto next = ready(begin({labels()}));
    ASSERT_TRUE(next);
    blockingWait(next->end());
}

TEST_F(QuerySessionStartTest, ATableNoRunnableQueryReadsStaysOutOfTheSnapshot) {
    if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel cannot confine the helper";
    // "sizes" is refused (its rows are unavailable), so ssh_key is fetched but not written.
    keyRows = std::make_shared<CountingTable>(TableRows::notRunning());
    auto session = ready(begin({labels(), sizes()}));
    ASSERT_TRUE(session);
    // The refusal follows from the fetched rows, so the table has to be read once before it can be
    // left out.
    EXPECT_EQ(keyRows->calls.load(), 1);
    // Unavailable rows give `Query` with `failed`, while a table without a source gives `NoTable`.
    EXPECT_EQ(session->planned().at("sizes").refusal, (NC{NC::Query{SQLFailure::failed}}));
    EXPECT_EQ(snapshotSchema(), (std::vector<std::string>{"CREATE TABLE agents (label TEXT) STRICT"}));
    blockingWait(session->end());
}

// With no runnable query, `begin` returns right after planning. That is why this test needs
// neither a kernel that can confine the helper nor any wait for folders to vanish.
TEST_F(QuerySessionStartTest, EveryQueryRefusedGivesASessionWithoutHelperSnapshotOrSlot) {
    grants->set(grantOf(1, 1));
    const auto owners = spec("owners", "select owner from agents", {agents()}, {{"agents", col("owner")}});
    auto session = ready(begin({owners}));
    ASSERT_TRUE(session);
    EXPECT_FALSE(runner()->slotHeld());
    EXPECT_TRUE(session->projections().empty());
    EXPECT_TRUE(testing::namesIn(dir / "tarnu-sql").empty());
    // The session still answers, with the reason stored in the plan.
    EXPECT_EQ(blockingWait(session->query("owners", {}, 200)).notChecked, (NC{NC::NoTable{"agents"}}));
    blockingWait(session->end());
}

TEST_F(QuerySessionStartTest, RowsOfAnotherScopeOrAGrantChangedMeanwhileFail) {
    // The rows carry scope 7 while the grant has scope 1, so the read yields nothing. Time is
    // left, hence `Consent`.
    agentRows = std::make_shared<CountingTable>(rowsOf({row("a", 1)}, 7));
    EXPECT_EQ(failure(begin({labels()})), NC{NC::Consent{}});
    // The old runner still holds the previous table, so a new one must be built for the new rows.
    made.reset();
    agentRows = std::make_shared<CountingTable>(rowsOf({row("a", 1)}));
    grants->onCall([this](int call) {
        // The generation stays 1 and just the scope moves from 1 to 2, so the generation check
        // alone would not notice this change.
        if (call == 2) grants->set(grantOf(1, 2));
    });
    EXPECT_EQ(failure(begin({labels()})), NC{NC::Consent{}});
}

TEST_F(QuerySessionStartTest, AParentFolderThatIsNotPrivateFailsWithStorage) {
    // Made in advance, so that the mode set next, which lets group and others list and enter the
    // folder, is the one `begin` finds. It fails there before anything is written.
    std::filesystem::create_directory(dir / "tarnu-sql");
    ::chmod((dir / "tarnu-sql").c_str(), 0755);
    EXPECT_EQ(failure(begin({labels()})), (NC{NC::Snapshot{SnapshotError{SnapshotError::Storage{}}}}));
}

// Covers two exits: without a program `begin` returns before it claims the slot, while a program
// that fails to start has claimed it and must give it back through `end()`.
TEST_F(QuerySessionStartTest, NoHelperOrOneThatDoesNotStartFailsWithHelperAndFreesTheSlot) {
    // Set directly, because the fixture's `runner()` would build one with the real program.
    made = QueryRunner::make(std::nullopt, {{"agents", agentRows}}, grants, dir.path());
    EXPECT_EQ(failure(begin({labels()})), NC{NC::Helper{}});
    // Exits at once with status 3, so it can be launched but never serves as a helper.
    const auto mute = dir / "mute";
    { std::ofstream(mute) << "#!/bin/sh\nexit 3\n"; }
    ::chmod(mute.c_str(), 0755);
    made = QueryRunner::make(mute.string(), {{"agents", agentRows}}, grants, dir.path());
    EXPECT_EQ(failure(begin({labels()})), NC{NC::Helper{}});
    EXPECT_FALSE(made->slotHeld());
    // Both runs wrote a snapshot before they failed; the folders may vanish slightly later, so
    // this polls.
    for (int i = 0; i < 2000 && !testing::namesIn(dir / "tarnu-sql").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(testing::namesIn(dir / "tarnu-sql").empty());
}

TEST_F(QuerySessionStartTest, LosingInterestDuringAFetchEndsItWithinAPoll) {
    stuck = std::make_shared<StuckTable>(rowsOf({row("a", 1)}));
    auto wanted = std::make_shared<std::atomic<bool>>(true);
    auto result = std::make_shared<std::optional<Begin>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // A coroutine lambda without captures: its arguments are copied into the coroutine frame,
    // while captures would live in the lambda object, which the detached task could outlive.
    auto body = [](std::shared_ptr<QueryRunner> r, std::vector<QuerySpec> specs, std::function<bool()> w,
                   std::shared_ptr<std::optional<Begin>> out, std::shared_ptr<std::atomic<bool>> finished) -> Task<void> {
        *out = co_await r->begin(std::move(specs), subscriber, soon(), std::move(w));
        // Stored after the result is written, so a test that has seen `done` may read the result
        // without a race.
        finished->store(true);
    };
    detach(body(runner(), {labels()}, [wanted] { return wanted->load(); }, result, done));
    // Waits until the fetch hangs, so that the loss of interest hits the fetch and not the grant
    // request before it.
    for (int i = 0; i < 2000 && !stuck->waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(stuck->waiting());
    const auto lost = std::chrono::steady_clock::now();
    *wanted = false;
    for (int i = 0; i < 2000 && !done->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done->load());
    // The deadline is five seconds away, so an end within 500 ms must come from the poll of
    // `stillWanted`.
    EXPECT_LT(std::chrono::steady_clock::now() - lost, std::chrono::milliseconds(500));
    EXPECT_EQ(failure(**result), NC{NC::Consent{}});
    stuck->release();  // the late rows are dropped
}

// `stillWanted` stays true and the deadline is far off, which leaves the cancellation as the sole
// cause of the end.
TEST_F(QuerySessionStartTest, CancellingTheCallerEndsAPendingFetchAtOnce) {
    stuck = std::make_shared<StuckTable>(rowsOf({row("a", 1)}));
    auto result = std::make_shared<std::optional<Begin>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto body = [](std::shared_ptr<QueryRunner> r, std::vector<QuerySpec> specs,
                   std::shared_ptr<std::optional<Begin>> out, std::shared_ptr<std::atomic<bool>> finished) -> Task<void> {
        *out = co_await r->begin(std::move(specs), subscriber, soon(), [] { return true; });
        finished->store(true);
    };
    const TaskHandle running = detach(body(runner(), {labels()}, result, done));
    for (int i = 0; i < 2000 && !stuck->waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Cancels the outer task; this has to reach the read that `begin` is waiting for inside.
    running.cancel();
    for (int i = 0; i < 2000 && !done->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done->load());
    EXPECT_EQ(failure(**result), NC{NC::Consent{}});  // before the deadline
    stuck->release();  // the late rows are dropped
}

TEST(WithinTest, AnswersTheValueInTimeAndNothingLateOrUnwanted) {
    static TestClock clock;  // tasks of a wait may still be ending when it returns
    // The test clock is never advanced here, so this deadline stays one second ahead through all
    // the cases.
    const Instant deadline = clock.now() + std::chrono::seconds(1);
    const auto poll = std::chrono::milliseconds(50);
    std::function<Task<std::optional<int>>()> seven = []() -> Task<std::optional<int>> { co_return 7; };
    // An operation that yields nothing looks the same as a wait that gave up. This is why `begin`
    // must consult the clock to choose a reason.
    std::function<Task<std::optional<int>>()> none = []() -> Task<std::optional<int>> { co_return std::nullopt; };
    auto yes = [] { return true; };
    EXPECT_EQ(blockingWait(within<int>(deadline, yes, poll, seven, clock)), 7);
    EXPECT_EQ(blockingWait(within<int>(deadline, yes, poll, none, clock)), std::nullopt);
    // The operation would answer 7 at once, yet an unwanted value is withheld.
    EXPECT_EQ(blockingWait(within<int>(deadline, [] { return false; }, poll, seven, clock)), std::nullopt);
    // Deadline equal to now: already too late, even for an immediate answer.
    EXPECT_EQ(blockingWait(within<int>(clock.now(), yes, poll, seven, clock)), std::nullopt);
}

// The deadline is 120 ms away and the poll 50 ms, so the watchdog should sleep 50, 50 and then the
// remaining 20 ms. The test steps the clock through these three sleeps.
TEST(WithinTest, TheWatchdogEndsAStuckOperationAtTheDeadline) {
    static TestClock clock;  // tasks of a wait may still be ending when it returns
    const Instant deadline = clock.now() + std::chrono::milliseconds(120);
    auto stuck = std::make_shared<StuckTable>(TableRows::notRunning());
    std::function<Task<std::optional<int>>()> forever = [stuck]() -> Task<std::optional<int>> {
        (void)co_await stuck->rows(agents(), subscriber);
        co_return 1;
    };
    auto answer = std::make_shared<std::optional<int>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto body = [](TestClock& c, Instant d, std::function<Task<std::optional<int>>()> op,
                   std::shared_ptr<std::optional<int>> out, std::shared_ptr<std::atomic<bool>> finished) -> Task<void> {
        *out = co_await within<int>(d, [] { return true; }, std::chrono::milliseconds(50), op, c);
        finished->store(true);
    };
    detach(body(clock, deadline, forever, answer, done));
    // Advancing before the watchdog has set its timer would move time without waking anything, so
    // each step first waits for a pending timer.
    for (int i = 0; i < 2000 && clock.pendingTimers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock.advance(std::chrono::milliseconds(50));
    for (int i = 0; i < 100 && clock.pendingTimers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // At 50 of 120 ms the operation must still be waited for.
    EXPECT_FALSE(done->load());
    clock.advance(std::chrono::milliseconds(50));
    for (int i = 0; i < 2000 && clock.pendingTimers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock.advance(std::chrono::milliseconds(20));  // exactly the deadline, not a whole poll
    for (int i = 0; i < 2000 && !done->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done->load());
    // The operation never got to return its 1, so the wait answers nothing.
    EXPECT_EQ(*answer, std::nullopt);
    // Lets the hanging read finish, so its task does not stay suspended after the test.
    stuck->release();
}

}  // namespace
}  // namespace tarnu
