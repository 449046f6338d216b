// The SQL helper over real snapshots with the real program, and against
// stand-in programs that answer late, wrongly or implausibly.
#include "query/session/sql_helper.h"

#include <gtest/gtest.h>

#include "query/session/session_test_support.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace sessiontest;

// Gives each test its own run ID and folder, and builds snapshots of a two-row agents table. The
// owner is a member because query() compares it with the one the snapshot was written for.
class SQLHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner = QueryOwner{.subscriber = {packGuard(), 1}, .run = randomRunID()};
    }
    std::shared_ptr<const Snapshot> snapshot(std::map<std::string, Snapshot::PlanInput> plans) {
        SnapshotTable t{.table = agents(), .columns = {agents().columns()[0], agents().columns()[1]},
                        .rows = {row("a", 1), row("b", 2)}};
        auto made = Snapshot::write({t}, plans, owner, dir.path());
        // Aborts because the fatal gtest assertions return without a value and cannot be used in a
        // function that returns one.
        if (!made) std::abort();
        return *made;
    }
    // The one plan has no column map, so it may read all of the snapshot, and query() accepts it
    // because it is alone.
    std::shared_ptr<const Snapshot> single(const std::string& sql) {
        return snapshot({{"", {spec("q", sql, {agents()}, {}).query(), std::nullopt}}});
    }
    // The 200 ms are the most a request may ask for: the first test sends 201 and gets `protocol`.
    // With the extra 0.1 seconds, run() waits up to 0.3 seconds.
    static SQLRequest request(std::string sql, std::int64_t maxRows = 100) {
        return SQLRequest{.sql = std::move(sql), .params = {}, .tables = {{"agents", {"label", "count"}}},
                          .maxRows = maxRows, .maxSteps = 100000, .millis = 200};
    }
    testing::TempDir dir;
    QueryOwner owner;
};

// Comparing with this whole value also checks that a failed answer carries no columns or rows.
SQLResponse failure(SQLFailure f) { return SQLResponse{.failure = f, .columns = {}, .rows = {}}; }

TEST_F(SQLHelperTest, TheRealHelperAnswersTheSinglePlanForItsOwnerOnly) {
    if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel cannot confine the helper";
    auto helper = SQLHelper::start(TARNU_SQL_PROGRAM, single("select label, count from agents order by label"));
    ASSERT_TRUE(helper);
    ASSERT_TRUE(helper->retirement() && helper->retirement()->pid());
    const SQLResponse answer = helper->query({}, owner);
    EXPECT_EQ(answer, (SQLResponse{.failure = std::nullopt, .columns = {"label", "count"},
                                   .rows = {{SQLValue::text("a"), SQLValue::integer(1)},
                                            {SQLValue::text("b"), SQLValue::integer(2)}}}));
    // The subscriber is unchanged, so the run ID alone is enough to make the owner a different
    // one.
    QueryOwner otherRun = owner;
    otherRun.run = randomRunID();
    EXPECT_EQ(helper->query({}, otherRun), failure(SQLFailure::denied));
    // Its own failures keep it running; a request outside the policy too.
    EXPECT_EQ(helper->run(request("select nope from agents")).failure, SQLFailure::syntax);
    SQLRequest tooLong = request("select label from agents");
    tooLong.millis = 201;
    EXPECT_EQ(helper->run(tooLong), failure(SQLFailure::protocol));
    // Two rows here show that the helper is still running and that its answers are still in step
    // with the requests after both failures.
    EXPECT_TRUE(helper->run(request("select label from agents")).rows.size() == 2);
    helper->end(5);
    EXPECT_FALSE(helper->isRunning());
    // The handle object outlives the process, but it no longer holds a process ID that could be
    // killed.
    EXPECT_FALSE(helper->retirement()->pid());
    EXPECT_EQ(helper->run(request("select label from agents")), failure(SQLFailure::failed));
}

TEST_F(SQLHelperTest, TwoPlansOrAQueryTableOutsideThePlanAreDenied) {
    if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel cannot confine the helper";
    const auto q = spec("q", "select label from agents", {agents()}, {}).query();
    // The two plans hold the same query, and it is still denied, because query() does not choose
    // between plans.
    auto two = SQLHelper::start(TARNU_SQL_PROGRAM, snapshot({{"a", {q, std::nullopt}}, {"b", {q, std::nullopt}}}));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->query({}, owner), failure(SQLFailure::denied));
    // The map allows only ssh_key, which this snapshot does not contain, so the plan has no agents
    // table while its query reads one.
    auto narrow = SQLHelper::start(
        TARNU_SQL_PROGRAM, snapshot({{"", {q, std::map<std::string, std::set<ColumnID>>{{"ssh_key", {col("size")}}}}}}));
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->query({}, owner), failure(SQLFailure::denied));
}

struct Implausible {
    std::string name;
    std::string payload;
};

TEST_F(SQLHelperTest, AnImplausibleAnswerRetiresTheHelper) {
    // The names run from "c0" to "c64", one more than the 64 allowed. The answer has no rows, so
    // the column count is all that can be wrong with it.
    std::string columns65;
    for (int i = 0; i < 65; ++i) columns65 += (i ? ",\"c" : "\"c") + std::to_string(i) + "\"";
    // Each case breaks a single rule. The third sends 3 rows where the request allows 2, the
    // fourth has 1 value for 2 columns, and the last fails to decode.
    const std::vector<Implausible> cases{
        {"failure with data", R"({"failure":"syntax","columns":["a"],"rows":[]})"},
        {"65 columns", R"({"columns":[)" + columns65 + R"(],"rows":[]})"},
        {"too many rows", R"({"columns":["a"],"rows":[[{"i":1}],[{"i":2}],[{"i":3}]]})"},
        {"short row", R"({"columns":["a","b"],"rows":[[{"i":1}]]})"},
        {"not a response", R"({"rows":7})"},
    };
    for (const auto& c : cases) {
        // The sleep keeps the program alive after its answer, so the failure comes from what it
        // sent and not from its exit.
        const auto program = scriptHelper(dir.path(), "implausible", framed(c.payload) + "\nexec /bin/sleep 10");
        auto helper = SQLHelper::start(program, single("select label from agents"));
        ASSERT_TRUE(helper) << c.name;
        EXPECT_EQ(helper->run(request("select label from agents", 2)), failure(SQLFailure::failed)) << c.name;
        EXPECT_FALSE(helper->isRunning()) << c.name;
        // The process is already gone, so this fails without sending anything.
        EXPECT_EQ(helper->run(request("select label from agents", 2)), failure(SQLFailure::failed)) << c.name;
    }
    // Exactly maxRows rows, and the helper's own failure without data, pass.
    const auto program = scriptHelper(dir.path(), "plausible",
                                      framed(R"({"columns":["a"],"rows":[[{"i":1}],[{"i":2}]]})") + "\n" +
                                          framed(R"({"failure":"syntax","columns":[],"rows":[]})") +
                                          "\nexec /bin/sleep 10");
    auto helper = SQLHelper::start(program, single("select label from agents"));
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper->run(request("select label from agents", 2)).rows.size(), 2u);
    EXPECT_EQ(helper->run(request("select label from agents", 2)), failure(SQLFailure::syntax));
    EXPECT_TRUE(helper->isRunning());
    // The sleeping program would not react to its input closing, and the destructor would give it
    // 5 seconds, so it is ended without a wait.
    helper->end(0);
}

TEST_F(SQLHelperTest, AnAnswerPastItsTimeIsDiscardedAndTheHelperKilled) {
    // Answers 0.5 s after the request: past 200 ms + 0.1 s.
    const auto program = scriptHelper(dir.path(), "slow",
                                      "/bin/sleep 0.5\n" + framed(R"({"columns":[],"rows":[]})") + "\nexec /bin/sleep 10");
    auto helper = SQLHelper::start(program, single("select label from agents"));
    ASSERT_TRUE(helper);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(helper->run(request("select label from agents")), failure(SQLFailure::failed));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    EXPECT_FALSE(helper->isRunning());
}

TEST_F(SQLHelperTest, AKillThroughTheRetirementStopsAHelperThatIsThenReaped) {
    const auto program = scriptHelper(dir.path(), "sleepy", "exec /bin/sleep 30");
    auto helper = SQLHelper::start(program, single("select label from agents"));
    ASSERT_TRUE(helper);
    // The kill goes through the handle alone, so the helper object does not notice and still has
    // its process until end() is called.
    helper->retirement()->kill();
    EXPECT_TRUE(helper->retirement()->pid());  // the pair stays until the helper is ended
    const auto began = std::chrono::steady_clock::now();
    helper->end(5);
    // The 3 seconds are less than the 5 that end() may wait, so the process was already dying and
    // the grace time was not used up.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    EXPECT_FALSE(helper->retirement()->pid());
    EXPECT_EQ(helper->run(request("select label from agents")), failure(SQLFailure::failed));
}

TEST_F(SQLHelperTest, EndingWithNoGraceKillsAHelperThatWouldNotExit) {
    // Reads nothing: the end of its input does not end it.
    const auto program = scriptHelper(dir.path(), "stubborn", "exec /bin/sleep 30");
    auto helper = SQLHelper::start(program, single("select label from agents"));
    ASSERT_TRUE(helper);
    const auto began = std::chrono::steady_clock::now();
    // With 0 seconds of grace the kill follows at once; otherwise the program would sleep for 30
    // seconds.
    helper->end(0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    EXPECT_FALSE(helper->isRunning());
}

TEST_F(SQLHelperTest, AHelperThatNeverBecomesReadyGivesNoHelper) {
    // The script is written by hand so that it sends nothing at all, not even a sign that it is
    // ready.
    const auto path = dir / "mute";
    {
        // The stream lives in its own block so that the file is flushed and closed before it is
        // run.
        std::ofstream out(path);
        out << "#!/bin/sh\nexec /bin/sleep 10\n";
    }
    ::chmod(path.c_str(), 0755);
    // The 0.2 seconds are below the 2 second cap and so apply as given, which keeps the wait
    // short.
    EXPECT_EQ(SQLHelper::start(path.string(), single("select label from agents"), 0.2), nullptr);
}

}  // namespace
}  // namespace tarnu
