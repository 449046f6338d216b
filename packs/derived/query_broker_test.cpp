// The query broker over stand-in sessions on the test clock.
#include "packs/derived/query_broker.h"

#include <atomic>

#include <gtest/gtest.h>

#include "packs/derived/derived_test_support.h"
#include "query/session/query_grants.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace derivedtest;
using StrictJSON::JSONValue;
using std::chrono::milliseconds;
using std::chrono::microseconds;
using Param = BrokerRequest::Param;

// Stands in for an open session: it records the calls and hands back whatever `result` holds.
// `kill` and `end` just count, so a killed session would still reply; a missing answer therefore
// comes from the broker.
struct Session final : QueryBroker::Session {
    Task<QueryResult> query(std::string name, std::map<std::string, SQLValue> params, std::int64_t millis) override {
        calls.push_back({name, params, millis});
        // Runs after the call is recorded and before the result is returned, so a test can move
        // the clock or withdraw the run in the middle of a query.
        if (during) during();
        co_return result;
    }
    void kill() override { ++kills; }
    Task<void> end() override {
        ++ends;
        co_return;
    }

    struct Call {
        std::string name;
        std::map<std::string, SQLValue> params;
        std::int64_t millis;
    };
    std::vector<Call> calls;
    QueryResult result;
    std::function<void()> during;  // runs while the query runs
    int kills = 0;
    int ends = 0;
};

// Hands out the same session on every `begin` unless `refuse` is set. The liveness check it is
// given is ignored, so in these tests the broker alone acts on it.
struct Sessions final : QueryBroker::Sessions {
    Task<std::shared_ptr<QueryBroker::Session>> begin(std::vector<QuerySpec> specs, SubscriberID subscriber,
                                                      Instant deadline, std::function<bool()>) override {
        // Recorded before `refuse` is looked at, so an empty `asked` proves that the broker
        // stopped on its own.
        asked.push_back({specs.size(), subscriber, deadline});
        co_return refuse ? nullptr : session;
    }
    struct Asked {
        std::size_t specs;
        SubscriberID subscriber;
        Instant deadline;
    };
    std::vector<Asked> asked;
    bool refuse = false;
    // Made up front, so that a test can set the result before the broker opens the session.
    std::shared_ptr<Session> session = std::make_shared<Session>();
};

// By default the answer is full and has no stale tables, so a case spells out just the part that
// it is about.
QueryResult answered(std::vector<std::string> columns, std::vector<SQLRow> rows, Coverage coverage = Coverage::full(),
                     std::set<std::string> stale = {}) {
    QueryResult r;
    r.columns = std::move(columns);
    r.rows = std::move(rows);
    r.coverage = std::move(coverage);
    r.stale = std::move(stale);
    return r;
}

// Has one table and one integer parameter. The unnamed `Param::int_(2)` that `ask` passes by
// default binds to `n` as 2, while a boolean does not bind.
const Query labelled{"labels",
                     "launch_agents",
                     {"launch_agents.path_class"},
                     "select path_class from launch_agents where arg_count = :n",
                     {{"n", QueryParam::Kind::int_}}};

// The member order matters: `broker` is built from `sessions` and `clock` and holds the clock by
// reference, and `run` takes its digest from `loaded`, so those have to come first.
struct Fixture {
    TestClock clock;
    std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
    std::shared_ptr<QueryBroker> broker = QueryBroker::make(sessions, clock);
    std::atomic<bool> live = true;
    LoadedPack loaded = pack({labelled});
    // The last value, 4, is the consent generation, which the subscriber of the opened session
    // must carry.
    DerivedRun run{*Uuid::parse("00000000-0000-4000-8000-000000000001"), key, loaded.digest(), 4};

    bool begin(Duration left = std::chrono::seconds(5)) {
        // The deadline is counted on the test clock, so it passes when a test advances that clock.
        // The check captures `this` and reads `live` at each call, so clearing the flag takes
        // effect at once.
        return blockingWait(broker->begin(run, BrokerSetup{loaded, clock.now() + left, [this] { return live.load(); }}));
    }
    std::optional<JSONValue> ask(BrokerRequest request) { return blockingWait(broker->answer(request, run)); }
    std::optional<JSONValue> ask(std::string id = "labels", std::vector<Param> params = {Param::int_(2)}) {
        return ask(BrokerRequest{BrokerRequest::Query{std::move(id), std::move(params)}});
    }
    Session& session() { return *sessions->session; }
};

// The expected answer for one `path_class` row holding "user". It is built by hand rather than by
// `QueryBroker::document`, so the comparison does not lean on the code under test.
JSONValue document(std::string_view coverage, std::vector<std::pair<std::string, JSONValue>> freshness) {
    return JSONValue::object({{"columns", JSONValue::array({JSONValue::string("path_class")})},
                              {"rows", JSONValue::array({JSONValue::array({JSONValue::string("user")})})},
                              {"coverage", JSONValue::string(coverage)},
                              {"freshness", JSONValue::object(std::move(freshness))}});
}

TEST(QueryBroker, OpensOneSessionForARunThatQueries) {
    Fixture f;
    ASSERT_TRUE(f.begin());
    ASSERT_EQ(f.sessions->asked.size(), 1u);
    EXPECT_EQ(f.sessions->asked[0].specs, 1u);
    EXPECT_EQ(f.sessions->asked[0].subscriber, (SubscriberID{GuardID::plugin(key), 4}));
    EXPECT_TRUE(f.broker->isOpen(f.run.id));

    f.session().result = answered({"path_class"}, {{SQLValue::text("user")}});
    // The result names no stale table, so the declared `launch_agents` is reported as fresh.
    EXPECT_EQ(f.ask(), document("full", {{"launch_agents", JSONValue::string("fresh")}}));
    ASSERT_EQ(f.session().calls.size(), 1u);
    EXPECT_EQ(f.session().calls[0].name, "labels");
    EXPECT_EQ(f.session().calls[0].params, (std::map<std::string, SQLValue>{{"n", SQLValue::integer(2)}}));

    EXPECT_FALSE(blockingWait(f.broker->finish(f.run)));
    EXPECT_EQ(f.session().ends, 1u);
    EXPECT_FALSE(f.broker->isOpen(f.run.id));
    EXPECT_EQ(f.ask(), std::nullopt);
    // A second finish finds nothing to end.
    EXPECT_FALSE(blockingWait(f.broker->finish(f.run)));
    EXPECT_EQ(f.session().ends, 1u);
}

TEST(QueryBroker, RunsThatNeedNoQueriesGoAheadWithoutASession) {
    struct Case {
        const char* name;
        LoadedPack pack;
        bool goesAhead;
    };
    // The first two cases leave `begin` early with true, as there is nothing to open. The third
    // has the capability and a declared query, but no specification can be made of it, so the run
    // must not go ahead.
    const std::vector<Case> cases = {
        {"no query capability", pack({labelled}, false), true},
        {"no declared query", pack({}), true},
        {"a query that is no specification", pack({{"q", "launch_agents", {}, "select 1"}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // `begin` reads the pack from `loaded` when it is called, so replacing it here is enough.
        f.loaded = c.pack;
        EXPECT_EQ(f.begin(), c.goesAhead);
        // Even the failing case must stop before a session is asked for.
        EXPECT_TRUE(f.sessions->asked.empty());
        EXPECT_FALSE(f.broker->isOpen(f.run.id));
        EXPECT_EQ(f.ask(), std::nullopt);
        EXPECT_FALSE(blockingWait(f.broker->finish(f.run)));
    }
    Fixture refused;
    // Here the specifications are good and the session layer itself says no; `begin` must then
    // store no entry.
    refused.sessions->refuse = true;
    EXPECT_FALSE(refused.begin());
    EXPECT_FALSE(refused.broker->isOpen(refused.run.id));
}

TEST(QueryBroker, CallsThatGetNoAnswer) {
    struct Case {
        const char* name;
        std::function<std::optional<JSONValue>(Fixture&)> call;
        // Tells calls refused before the session is used from those whose result is thrown away
        // after the query ran.
        bool queried;
    };
    const std::vector<Case> cases = {
        {"mint", [](Fixture& f) { return f.ask(BrokerRequest{BrokerRequest::Mint{"path", BrokerRequest::Kind::table}}); },
         false},
        {"classify",
         [](Fixture& f) { return f.ask(BrokerRequest{BrokerRequest::Classify{3, {{"f", BrokerRequest::Fact::flag(true)}}}}); },
         false},
        {"undeclared id", [](Fixture& f) { return f.ask("other"); }, false},
        {"unbindable parameters", [](Fixture& f) { return f.ask("labels", {Param::bool_(true)}); }, false},
        {"not checked",
         [](Fixture& f) {
             // Coverage is full here, so `notChecked` by itself has to withhold the answer.
             f.session().result = QueryResult::unanswered({QueryResult::NotChecked::Consent{}}, Coverage::full());
             return f.ask();
         },
         true},
        {"deadline passed while it ran",
         [](Fixture& f) {
             // The fixture leaves 5 s, so the call starts with its full 200 ms, and the 6 s jump
             // puts the deadline 1 s in the past before the second check.
             f.session().during = [&f] { f.clock.advance(std::chrono::seconds(6)); };
             return f.ask();
         },
         true},
        {"unwanted once it ran",
         [](Fixture& f) {
             // The run is still wanted at the check before the query and no longer at the one
             // after it.
             f.session().during = [&f] { f.live = false; };
             return f.ask();
         },
         true},
        {"a real value",
         [](Fixture& f) {
             // The first row could be written and the second could not, which shows that the whole
             // answer is dropped and not just one row.
             f.session().result = answered({"n"}, {{SQLValue::integer(1)}, {SQLValue::real(0.5)}});
             return f.ask();
         },
         true},
        {"unavailable coverage",
         [](Fixture& f) {
             // The column name is fine and there are no rows, so the coverage alone decides.
             f.session().result =
                 answered({"n"}, {}, Coverage::unavailable(CoverageGap::Reason::folderAccess));
             return f.ask();
         },
         true},
        {"a column that is no plain name",
         [](Fixture& f) {
             // There are no rows, so the column name alone decides.
             f.session().result = answered({"Path Class"}, {});
             return f.ask();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Set to a good answer first, so a case that changes nothing in the session would be
        // answered if the broker let it through. The other cases overwrite it or act while the
        // query runs.
        f.session().result = answered({"path_class"}, {{SQLValue::text("user")}});
        ASSERT_TRUE(f.begin());
        EXPECT_EQ(c.call(f), std::nullopt);
        EXPECT_EQ(f.session().calls.size(), c.queried ? 1u : 0u);
    }
}

// Withdraws the run before the call, unlike the case above where it happens during the query: here
// the session is killed and no query reaches it.
TEST(QueryBroker, AnUnwantedRunKillsItsSessionAndIsNotAnsweredAgain) {
    Fixture f;
    f.session().result = answered({"path_class"}, {});
    ASSERT_TRUE(f.begin());
    f.live = false;
    EXPECT_EQ(f.ask(), std::nullopt);
    EXPECT_EQ(f.session().kills, 1);
    EXPECT_TRUE(f.session().calls.empty());
    // Killing does not close the run. The entry stays until `finish`, which must still end the
    // killed session.
    EXPECT_TRUE(f.broker->isOpen(f.run.id));
    blockingWait(f.broker->finish(f.run));
    EXPECT_EQ(f.session().ends, 1);
}

TEST(QueryBroker, TheBudgetIsTheTimeLeftUpTo200Milliseconds) {
    struct Case {
        Duration left;
        std::optional<std::int64_t> millis;
    };
    // Covers both ends of the range: 900 µs is below one whole millisecond, 1999 µs rounds down to
    // 1, and 199, 200 and 5000 ms show where the cap sets in. With -3 ms the session still opens,
    // and it is the call that is refused.
    const std::vector<Case> cases = {
        {microseconds(900), std::nullopt}, {milliseconds(1), 1},           {microseconds(1999), 1},
        {milliseconds(150), 150},          {milliseconds(199), 199},       {milliseconds(200), 200},
        {std::chrono::seconds(5), 200},    {milliseconds(-3), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left.count());
        Fixture f;
        f.session().result = answered({"path_class"}, {});
        // The test clock stands still between `begin` and `ask`, so the time left at the call is
        // exactly `c.left`.
        ASSERT_TRUE(f.begin(c.left));
        const auto answer = f.ask();
        EXPECT_EQ(answer.has_value(), c.millis.has_value());
        if (c.millis) {
            ASSERT_EQ(f.session().calls.size(), 1u);
            EXPECT_EQ(f.session().calls[0].millis, *c.millis);
        } else {
            // Without a budget the session must not be called at all, not even with zero
            // milliseconds.
            EXPECT_TRUE(f.session().calls.empty());
        }
    }
}

TEST(QueryBroker, TheDocumentCarriesRowsCoverageAndFreshnessPerDeclaredTable) {
    const auto partial = Coverage::partial({CoverageGap::make(std::nullopt, CoverageGap::Reason::folderAccess)});
    // Puts a text, an integer and a null in one row, and marks just `b` of the two tables as
    // stale, so that both freshness values appear.
    const auto answer = QueryBroker::document(
        answered({"path", "count", "note"}, {{SQLValue::text("a"), SQLValue::integer(2), SQLValue::null()}}, partial,
                 {"b"}),
        {"a", "b"});
    const JSONValue expected = JSONValue::object(
        {{"columns", JSONValue::array({JSONValue::string("path"), JSONValue::string("count"), JSONValue::string("note")})},
         {"rows", JSONValue::array({JSONValue::array(
                      {JSONValue::string("a"), JSONValue::integer(2), JSONValue::null()})})},
         {"coverage", JSONValue::string("partial")},
         {"freshness", JSONValue::object({{"a", JSONValue::string("fresh")}, {"b", JSONValue::string("stale")}})}});
    EXPECT_EQ(answer, expected);
    // Stops the test here if there is no answer, because the loop below dereferences it.
    ASSERT_TRUE(answer);
    std::vector<std::string> order;
    // Checks the order of the members by itself, so the test does not depend on whether `==` takes
    // order into account.
    for (const auto& m : answer->members()) order.emplace_back(m.key());
    EXPECT_EQ(order, (std::vector<std::string>{"columns", "rows", "coverage", "freshness"}));
}

TEST(QueryBroker, FullAndFreshOnlyWhenEveryTableIsFresh) {
    struct Case {
        const char* name;
        std::optional<JSONValue> answer;
        bool full;
    };
    // Full coverage is not enough: one stale table, a value that is not a string, or a `freshness`
    // that is missing or no object each make it false. An empty `freshness` object passes, because
    // no table in it is stale.
    const std::vector<Case> cases = {
        {"no answer", std::nullopt, false},
        {"not an object", JSONValue::string("full"), false},
        {"full, no tables", document("full", {}), true},
        {"full and fresh", document("full", {{"a", JSONValue::string("fresh")}}), true},
        {"one stale", document("full", {{"a", JSONValue::string("fresh")}, {"b", JSONValue::string("stale")}}), false},
        {"partial", document("partial", {{"a", JSONValue::string("fresh")}}), false},
        {"another freshness value", document("full", {{"a", JSONValue::boolean(true)}}), false},
        {"freshness not an object",
         JSONValue::object({{"coverage", JSONValue::string("full")}, {"freshness", JSONValue::array({})}}), false},
        {"no freshness", JSONValue::object({{"coverage", JSONValue::string("full")}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QueryBroker::isFullAndFresh(c.answer), c.full);
    }
}

TEST(QueryBroker, ARunnerThatCannotOpenTheSessionEndsTheRun) {
    // Declared first and so destroyed last, after the runner and the broker that use the
    // directory.
    testing::TempDir dir;
    auto runner = QueryRunner::make(std::nullopt, {}, QueryGrants::make(), dir.path());
    auto broker = QueryBroker::make(runner);
    const LoadedPack loaded = pack({labelled});
    const DerivedRun run{Uuid{}, key, loaded.digest(), 1};
    // Read from the continuous clock, the default of `make`, so that the deadline and the broker's
    // time share one clock.
    const Instant deadline = TaskClock::continuous().now() + std::chrono::seconds(5);
    EXPECT_FALSE(blockingWait(broker->begin(run, BrokerSetup{loaded, deadline, [] { return true; }})));
    EXPECT_FALSE(broker->isOpen(run.id));
}

}  // namespace
}  // namespace tarnu
