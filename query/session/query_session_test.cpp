// A session over a real helper: its refusals, answers, grant re-checks,
// kills, cancellations, start and end.
#include "query/session/query_session.h"

#include <gtest/gtest.h>

#include "query/session/session_test_support.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace sessiontest;
using NC = QueryResult::NotChecked;

const NC params{NC::Params{}};
// The reason when the session has no live helper. Tests tell it apart from `Query` with `failed`,
// which a helper that overran gives.
const NC helperGone{NC::Helper{}};
const NC consent{NC::Consent{}};

// Builds sessions directly from hand-made plans and a real snapshot, without a `QueryRunner`. This
// lets a test choose the snapshot's owner, the clock and the helper program separately.
class QuerySessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The source starts with the very grant the session is opened under, so answers pass until
        // a test publishes another one.
        grants = std::make_shared<SetGrants>(grant);
        owner = QueryOwner{.subscriber = {packGuard(), 1}, .run = randomRunID()};
    }

    // Every field that an answer can carry gets a telling value, such as partial rather than full
    // coverage, so a test notices when the plan's data is not passed on.
    QuerySession::Planned planned(const QuerySpec& s) {
        return QuerySession::Planned{.spec = s,
                                     .coverage = partial,
                                     .asOf = std::chrono::system_clock::time_point(std::chrono::seconds(1000)),
                                     .freshness = Instant(std::chrono::seconds(5)),
                                     .stale = {"agents"},
                                     .refusal = std::nullopt,
                                     .columns = {{"agents", {col("label"), col("count")}}}};
    }

    // A session over "by-name" and "refused", its snapshot written for
    // `snapshotOwner` (the session's own by default).
    std::shared_ptr<QuerySession> session(std::optional<QueryOwner> snapshotOwner = std::nullopt,
                                          TaskClock& clock = TaskClock::continuous()) {
        const QuerySpec byName = spec("by-name", "select label, count from agents where label = :name", {agents()}, {});
        const QuerySpec refusedSpec = spec("refused", "select label from agents", {agents()}, {});
        std::map<std::string, QuerySession::Planned> plans{{"by-name", planned(byName)},
                                                           {"refused", planned(refusedSpec)}};
        // Set after planning and left out of the snapshot's plans below: this query must be
        // answered without the helper.
        plans.at("refused").refusal = NC{NC::NoTable{"agents"}};
        SnapshotTable t{.table = agents(), .columns = {agents().columns()[0], agents().columns()[1]},
                        .rows = {row("a", 1), row("b", 2)}};
        // The snapshot records its own owner, which may differ on purpose from the one given to
        // the session.
        auto made = Snapshot::write(
            {t}, {{"by-name", {byName.query(), plans.at("by-name").columns}}}, snapshotOwner.value_or(owner), dir.path());
        // Fatal test assertions need a function that returns void, so a failed write stops the
        // program instead.
        if (!made) std::abort();
        // The spawners read this member when they run, so `session()` must be called before
        // `start`.
        snapshot = *made;
        std::map<std::string, ColumnNames> projections{{"by-name", (*made)->held((*made)->plans().at("by-name").tables)}};
        return QuerySession::make(owner, grant, grants, std::move(plans), std::move(projections),
                                  [count = released] { ++*count; }, clock);
    }

    QuerySession::Spawner spawner(std::string program = TARNU_SQL_PROGRAM) {
        return [this, program](double left) {
            // Counts attempts, so tests can show that a start was turned down before anything was
            // launched.
            ++spawned;
            return SQLHelper::start(program, snapshot, left);
        };
    }
    static Instant soon() { return TaskClock::continuous().now() + std::chrono::seconds(5); }
    static std::function<bool()> wanted() {
        return [] { return true; };
    }

    testing::TempDir dir;
    QueryGrant grant = grantOf(1, 3);
    std::shared_ptr<SetGrants> grants;
    QueryOwner owner;
    std::shared_ptr<const Snapshot> snapshot;
    const Coverage partial = Coverage::partial({CoverageGap::make(std::nullopt, CoverageGap::Reason::missing)});
    // Held by the sessions' release too: it may run after the test.
    std::shared_ptr<std::atomic<int>> released = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> spawned{0};
};

std::map<std::string, SQLValue> name(std::string value) { return {{"name", SQLValue::text(std::move(value))}}; }

TEST_F(QuerySessionTest, RefusesWithoutAskingTheHelper) {
    auto s = session();  // never started: a query that reached the helper would answer `helper`
    struct Case {
        std::string query;
        std::map<std::string, SQLValue> given;
        std::int64_t millis;
        NC reason;
        Coverage coverage;
    };
    // The millis cases mark the range: 0 and 201 are refused as `params`, while 1 and 200 pass and
    // fail for lack of a helper. Parameters must match the query exactly, so a missing and an
    // extra one are both refused. The text case gives its length of 2 explicitly, since a plain
    // literal would end at the zero character. An unknown name has no plan, hence full coverage.
    const std::vector<Case> cases{
        {"unknown", name("a"), 200, params, Coverage::full()},
        {"by-name", {}, 200, params, partial},
        {"by-name", {{"name", SQLValue::text("a")}, {"extra", SQLValue::null()}}, 200, params, partial},
        {"by-name", name(std::string("a\0", 2)), 200, params, partial},
        {"by-name", name("a"), 0, params, partial},
        {"by-name", name("a"), 201, params, partial},
        {"refused", {}, 200, NC{NC::NoTable{"agents"}}, partial},
        {"by-name", name("a"), 1, helperGone, partial},
        {"by-name", name("a"), 200, helperGone, partial},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(blockingWait(s->query(c.query, c.given, c.millis)), QueryResult::unanswered(c.reason, c.coverage))
            << c.query << " " << c.millis;
    }
}

TEST_F(QuerySessionTest, AnswersWithThePlanAndDropsRowsWhenTheGrantChanged) {
    if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel cannot confine the helper";
    auto s = session();
    ASSERT_TRUE(blockingWait(s->start(soon(), wanted(), spawner())));
    const QueryResult answer = blockingWait(s->query("by-name", name("b"), 200));
    EXPECT_EQ(answer.notChecked, std::nullopt);
    EXPECT_EQ(answer.columns, (std::vector<std::string>{"label", "count"}));
    EXPECT_EQ(answer.rows, (std::vector<SQLRow>{{SQLValue::text("b"), SQLValue::integer(2)}}));
    EXPECT_EQ(answer.coverage, partial);
    EXPECT_EQ(answer.stale, (std::set<std::string>{"agents"}));
    EXPECT_TRUE(answer.asOf && answer.freshness);
    EXPECT_EQ(answer.projection, (ColumnNames{{"agents", {"label", "count"}}}));
    // One millisecond is the least the session accepts, and a live helper can still answer within
    // it.
    EXPECT_EQ(blockingWait(s->query("by-name", name("a"), 1)).notChecked, std::nullopt);

    grants->set(grantOf(1, 4));  // published again: a new scope
    // The session was opened under scope 3; the helper could still answer, but the rows must not
    // come out under scope 4.
    EXPECT_EQ(blockingWait(s->query("by-name", name("b"), 200)), QueryResult::unanswered(consent, partial));
    grants->set(std::nullopt);
    EXPECT_EQ(blockingWait(s->query("by-name", name("b"), 200)), QueryResult::unanswered(consent, partial));
    grants->set(grant);
    // A refused answer does not end the session: once the original grant is back, the same helper
    // answers again.
    EXPECT_EQ(blockingWait(s->query("by-name", name("a"), 200)).rows.size(), 1u);
    blockingWait(s->end());
}

TEST_F(QuerySessionTest, ASnapshotOfAnotherRunGuardOrGenerationIsDenied) {
    if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel cannot confine the helper";
    // Each owner differs from the session's in one field: the run, the guard or the generation. An
    // empty run marks the cases to fill in below.
    for (QueryOwner other : {QueryOwner{.subscriber = {packGuard(), 1}, .run = randomRunID()},
                             QueryOwner{.subscriber = {GuardID{"plugin.bundled.b"}, 1}, .run = {}},
                             QueryOwner{.subscriber = {packGuard(), 2}, .run = {}}}) {
        // Uses the session's own run, so that the guard or the generation is the one difference
        // left.
        if (other.run == Uuid{}) other.run = owner.run;
        auto s = session(other);
        ASSERT_TRUE(blockingWait(s->start(soon(), wanted(), spawner())));
        // The mismatch does not stop the helper from starting; it shows up as `denied` when a
        // query is asked.
        EXPECT_EQ(blockingWait(s->query("by-name", name("a"), 200)),
                  QueryResult::unanswered(NC{NC::Query{SQLFailure::denied}}, partial));
        blockingWait(s->end());
    }
}

TEST_F(QuerySessionTest, AnOverrunFailsThisQueryAndEveryLaterOne) {
    // Stays silent for longer than the 200 ms the query allows. A script needs no confinement, so
    // this test runs on any kernel.
    const auto slow = scriptHelper(dir.path(), "slow", "/bin/sleep 0.5\nexec /bin/sleep 10");
    auto s = session();
    ASSERT_TRUE(blockingWait(s->start(soon(), wanted(), spawner(slow))));
    const auto failed = QueryResult::unanswered(NC{NC::Query{SQLFailure::failed}}, partial);
    EXPECT_EQ(blockingWait(s->query("by-name", name("a"), 200)), failed);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(blockingWait(s->query("by-name", name("a"), 200)), failed);
    // Well below the 200 ms limit, so the second query failed at once instead of waiting out
    // another timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));
    blockingWait(s->end());
}

TEST_F(QuerySessionTest, KillEndAndDestructionEndTheSessionAndReleaseIt) {
    if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel cannot confine the helper";
    auto s = session();
    ASSERT_TRUE(blockingWait(s->start(soon(), wanted(), spawner())));
    s->kill();
    EXPECT_TRUE(s->hasEnded());
    EXPECT_EQ(blockingWait(s->query("by-name", name("a"), 200)), QueryResult::unanswered(helperGone, partial));
    blockingWait(s->end());
    // `kill()` marked the session ended; the release is counted once `end()` has run on the queue.
    EXPECT_EQ(released->load(), 1);
    EXPECT_EQ(blockingWait(s->query("by-name", name("a"), 200)), QueryResult::unanswered(helperGone, partial));
    // A late start after the end spawns nothing.
    EXPECT_FALSE(blockingWait(s->start(soon(), wanted(), spawner())));
    // Still the one helper from the first start.
    EXPECT_EQ(spawned.load(), 1);
    // The destructor calls the release again although `end()` already did, so the count reaches 2.
    // A release must therefore bear being called more than once.
    s.reset();
    // The destructor does not wait for the queue, so the second call may come a little later.
    for (int i = 0; i < 2000 && released->load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(released->load(), 2);
}

TEST_F(QuerySessionTest, ACancelledQueryKillsTheWholeSession) {
    const auto slow = scriptHelper(dir.path(), "slow", "exec /bin/sleep 10");
    auto s = session();
    ASSERT_TRUE(blockingWait(s->start(soon(), wanted(), spawner(slow))));
    auto result = std::make_shared<std::optional<QueryResult>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Takes everything by value, because the detached coroutine may outlive this scope.
    auto body = [](std::shared_ptr<QuerySession> session, std::shared_ptr<std::optional<QueryResult>> out,
                   std::shared_ptr<std::atomic<bool>> finished) -> Task<void> {
        *out = co_await session->query("by-name", name("a"), 200);
        finished->store(true);
    };
    const TaskHandle running = detach(body(s, result, done));
    // Gives the query time to reach the helper while staying well inside its 200 ms, so the
    // cancellation ends it and not the timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running.cancel();
    for (int i = 0; i < 2000 && !done->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done->load());
    // `helperGone` rather than `failed` shows that the session was killed, not that the query
    // overran.
    EXPECT_EQ(**result, QueryResult::unanswered(helperGone, partial));
    EXPECT_TRUE(s->hasEnded());
    EXPECT_EQ(blockingWait(s->query("by-name", name("a"), 200)), QueryResult::unanswered(helperGone, partial));
    blockingWait(s->end());
}

TEST_F(QuerySessionTest, StartSpawnsOnlyInTimeAndWhileWanted) {
    TestClock clock;
    const Instant deadline = clock.now() + std::chrono::seconds(1);
    auto s = session(std::nullopt, clock);
    // A deadline equal to now leaves no time. Neither this refusal nor the next uses up the
    // session's one start, as the spawn further down shows.
    EXPECT_FALSE(blockingWait(s->start(clock.now(), wanted(), spawner())));
    EXPECT_FALSE(blockingWait(s->start(deadline, [] { return false; }, spawner())));
    EXPECT_EQ(spawned.load(), 0);

    // A helper that came only after the deadline is ended at once.
    const auto program = scriptHelper(dir.path(), "ready", "exec /bin/sleep 10");
    std::shared_ptr<Retirement> late;
    // The clock has not moved yet, so the spawner is offered the full 1.0 seconds. It then
    // advances by 2, which puts the finished helper one second past the deadline.
    QuerySession::Spawner slowSpawn = [&](double left) {
        EXPECT_DOUBLE_EQ(left, 1.0);
        auto helper = SQLHelper::start(program, snapshot, left);
        // The handle is shared, so it can still be asked for the process after the session has
        // dropped the helper.
        late = helper->retirement();
        clock.advance(std::chrono::seconds(2));
        return helper;
    };
    EXPECT_FALSE(blockingWait(s->start(deadline, wanted(), slowSpawn)));
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->pid());  // ended
    // The late helper was not kept, so the session answers as if none had come.
    EXPECT_EQ(blockingWait(s->query("by-name", name("a"), 200)), QueryResult::unanswered(helperGone, partial));
}

}  // namespace
}  // namespace tarnu
