// One-shot runs: the order of the consent checks, table coverage, the
// snapshot of what may be seen, the helper slot and the private folder.
#include "query/session/query_runner.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "query/session/session_test_support.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace sessiontest;
using NC = QueryResult::NotChecked;

const TableColumn agentsOwner{"agents", col("owner")};
// Of these three only `owner` depends on the grant; `label` and `count` are admitted without one.
const std::set<TableColumn> declared{{"agents", col("label")}, {"agents", col("count")}, agentsOwner};
// Consent generation 1: a grant counts for this subscriber only when it carries the same
// generation.
const SubscriberID subscriber{packGuard(), 1};
const CoverageGap missing = CoverageGap::make(std::nullopt, CoverageGap::Reason::missing);
const CoverageGap unreadable = CoverageGap::make(std::nullopt, CoverageGap::Reason::unreadable);

// Holds the sources and grants that each new runner is built from. A test swaps `table`,
// `keyTable` or the grant between runs, and the next `run` picks the change up.
class QueryRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        grants = std::make_shared<SetGrants>(grantOf(1, 1, {agentsOwner}));
        // The rows have scope 1, matching the grant, and are stale with a stamp of 9 s and no data
        // time, so the first test can see each of these arrive in the result.
        table = std::make_shared<CountingTable>(rowsOf({row("a", 1, "alice"), row("b", 2, "bob")}, 1, Coverage::full(),
                                                       std::nullopt, true, Instant(std::chrono::seconds(9))));
    }
    std::shared_ptr<QueryRunner> runner(std::optional<std::string> program = TARNU_SQL_PROGRAM) {
        std::map<std::string, std::shared_ptr<TableSource>> sources{{"agents", table}};
        // Without a `keyTable` the runner knows no source for ssh_key, which is how the missing
        // source case is made.
        if (keyTable) sources.emplace("ssh_key", keyTable);
        return QueryRunner::make(std::move(program), sources, grants, dir.path());
    }
    // Builds a new runner for each call, so neither the slot nor the lane carries over from one
    // run to the next. A test that needs them shared must keep its own runner.
    QueryResult run(const QuerySpec& s, std::map<std::string, SQLValue> params = {}, SubscriberID who = subscriber) {
        return blockingWait(runner()->run(s, who, std::move(params)));
    }
    static QuerySpec agentsSpec(std::string sql = "select label, count, owner from agents order by label",
                                std::set<TableColumn> columns = declared) {
        return spec("agents-q", std::move(sql), {agents()}, std::move(columns));
    }
    testing::TempDir dir;
    std::shared_ptr<SetGrants> grants;
    std::shared_ptr<CountingTable> table;
    std::shared_ptr<CountingTable> keyTable;
};

TEST_F(QueryRunnerTest, AnswersOverASnapshotOfTheGrantedColumns) {
    if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel cannot confine the helper";
    const QueryResult result = run(agentsSpec());
    ASSERT_EQ(result.notChecked, std::nullopt);
    EXPECT_EQ(result.columns, (std::vector<std::string>{"label", "count", "owner"}));
    EXPECT_EQ(result.rows, (std::vector<SQLRow>{{SQLValue::text("a"), SQLValue::integer(1), SQLValue::text("alice")},
                                                {SQLValue::text("b"), SQLValue::integer(2), SQLValue::text("bob")}}));
    EXPECT_EQ(result.coverage, Coverage::full());
    EXPECT_EQ(result.projection, (ColumnNames{{"agents", {"label", "count", "owner"}}}));
    // The table was marked stale by its rows, yet the query is still answered; staleness is
    // reported, not refused.
    EXPECT_EQ(result.stale, (std::set<std::string>{"agents"}));
    EXPECT_EQ(result.asOf, std::nullopt);  // the source gave no data time
    EXPECT_EQ(result.freshness, Instant(std::chrono::seconds(9)));
    // One call before the read, one after it and one after the answer.
    EXPECT_EQ(grants->calls(), 3);
    // The run's snapshot folder is gone with the run.
    for (int i = 0; i < 2000 && testing::namesIn(dir / "tarnu-sql").size() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(testing::namesIn(dir / "tarnu-sql").empty());
}

// Walks the refusals that come before any table is read. The first four runs must not even ask for
// a grant; the last two ask and are turned away by what they get.
TEST_F(QueryRunnerTest, ParametersAndOwnerAreCheckedBeforeAnyGrant) {
    const auto withParam = agentsSpec("select label from agents where label = :who");
    const auto full = Coverage::full();
    // The query has no parameters, so a surplus one is refused just as a missing one is in the
    // next check.
    EXPECT_EQ(run(agentsSpec(), {{"who", SQLValue::text("a")}}), QueryResult::unanswered(NC{NC::Params{}}, full));
    EXPECT_EQ(run(withParam), QueryResult::unanswered(NC{NC::Params{}}, full));
    // The explicit length 2 keeps the NUL in the string; without it the text would end after "a"
    // and be a valid value.
    EXPECT_EQ(run(withParam, {{"who", SQLValue::text(std::string("a\0", 2))}}),
              QueryResult::unanswered(NC{NC::Params{}}, full));
    // The subscriber's guard is not the one the query belongs to, so this is a matter of consent
    // and not of parameters.
    EXPECT_EQ(run(agentsSpec(), {}, SubscriberID{GuardID{"plugin.bundled.b"}, 1}),
              QueryResult::unanswered(NC{NC::Consent{}}, full));
    EXPECT_EQ(grants->calls(), 0);
    grants->set(grantOf(0, 1, {agentsOwner}));  // an older consent generation
    EXPECT_EQ(run(agentsSpec()), QueryResult::unanswered(NC{NC::Consent{}}, full));
    grants->set(std::nullopt);
    EXPECT_EQ(run(agentsSpec()), QueryResult::unanswered(NC{NC::Consent{}}, full));
    // The count covers all the runs above: none of them reached the source.
    EXPECT_EQ(table->calls.load(), 0);
}

TEST_F(QueryRunnerTest, AGrantThatChangesWhileReadingOrAnsweringDropsTheAnswer) {
    if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel cannot confine the helper";
    // The hook fires inside the read, between the first and second consent checks. Generation and
    // scope stay the same, so only the comparison of columns can catch it.
    table->hook = [this] { grants->set(grantOf(1, 1, {})); };  // columns change during the read
    EXPECT_EQ(run(agentsSpec()), QueryResult::unanswered(NC{NC::Consent{}}, Coverage::full()));
    table->hook = nullptr;
    grants->set(grantOf(1, 1, {agentsOwner}));
    table = std::make_shared<CountingTable>(rowsOf({row("a", 1, "x")}, 1, Coverage::partial({missing})));
    // The call counter runs on over both runs. The first run stopped at its second check, so calls
    // 3, 4 and 5 belong to this one, and 5 is the check after the answer.
    grants->onCall([this](int call) {
        if (call == 5) grants->set(grantOf(1, 2, {agentsOwner}));  // published again while the helper ran (third call of this run)
    });
    // The answer is dropped but the coverage already gathered is kept, hence the partial value.
    EXPECT_EQ(run(agentsSpec()), QueryResult::unanswered(NC{NC::Consent{}}, Coverage::partial({missing})));
}

TEST_F(QueryRunnerTest, RowsOfAnotherScopeAreRefusedUnlessUnavailable) {
    // Scope 9 on the rows against scope 1 in the grant: the rows were read under another grant
    // than the one in force.
    table = std::make_shared<CountingTable>(rowsOf({row("a", 1)}, 9));
    EXPECT_EQ(run(agentsSpec()), QueryResult::unanswered(NC{NC::Consent{}}, Coverage::full()));
    // Rows of a source that is not running skip the scope refusal, and the result names the real
    // cause instead.
    table = std::make_shared<CountingTable>(TableRows::notRunning());
    EXPECT_EQ(run(agentsSpec()), QueryResult::unanswered(NC{NC::Query{SQLFailure::failed}},
                                                         Coverage::unavailable(CoverageGap::Reason::notRunning)));
}

TEST_F(QueryRunnerTest, TablesWithoutASourceOrAnAdmittedColumnAreNoTables) {
    const auto both = spec("both", "select label from agents join ssh_key", {agents(), keys()},
                           {{"agents", col("label")}, {"ssh_key", col("size")}});
    EXPECT_EQ(run(both), QueryResult::unanswered(NC{NC::NoTable{"ssh_key"}},
                                                 Coverage::unavailable(CoverageGap::Reason::noSource)));
    // With nothing granted, `owner` is the query's only declared column and is not admitted, so
    // the table has no columns left and counts as no table. The source itself is fine, so coverage
    // stays full.
    grants->set(grantOf(1, 1, {}));
    EXPECT_EQ(run(agentsSpec("select owner from agents", {agentsOwner})),
              QueryResult::unanswered(NC{NC::NoTable{"agents"}}, Coverage::full()));
}

TEST_F(QueryRunnerTest, CoverageGathersEveryTablesGapsAndMissingColumns) {
    if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel cannot confine the helper";
    const CoverageGap denied = CoverageGap::make(std::nullopt, CoverageGap::Reason::folderAccess);
    // The last argument says the rows carry `label` alone, although the row was built with a count
    // too. The query declares both, which produces the third gap after the two the source reports.
    table = std::make_shared<CountingTable>(
        rowsOf({row("a", 1)}, 1, Coverage::partial({missing, denied}), std::set<ColumnID>{col("label")}));
    keyTable = std::make_shared<CountingTable>(rowsOf({{{col("size"), SQLValue::real(2)}}}));
    const auto both = spec("both", "select label, size from agents, ssh_key", {agents(), keys()},
                           {{"agents", col("label")}, {"agents", col("count")}, {"ssh_key", col("size")}});
    const QueryResult result = run(both);
    ASSERT_EQ(result.notChecked, std::nullopt);
    // The rows carry no count: an unreadable gap, and no count in the snapshot.
    EXPECT_EQ(result.coverage, Coverage::partial({missing, denied, unreadable}));
    EXPECT_EQ(result.projection, (ColumnNames{{"agents", {"label"}}, {"ssh_key", {"size"}}}));
    // Each table holds one row, so the join without a condition gives exactly one.
    EXPECT_EQ(result.rows, (std::vector<SQLRow>{{SQLValue::text("a"), SQLValue::real(2)}}));
    // A refused NUL text adds the unreadable gap as well.
    table = std::make_shared<CountingTable>(rowsOf({row(std::string("a\0", 2), 1)}));
    keyTable.reset();
    const QueryResult refused = run(agentsSpec("select count from agents", {{"agents", col("label")}, {"agents", col("count")}}));
    EXPECT_EQ(refused.coverage, Coverage::partial({unreadable}));
    // The text that was refused sat in `label`, so that column leaves the projection while `count`
    // can still be queried.
    EXPECT_EQ(refused.projection, (ColumnNames{{"agents", {"count"}}}));
}

TEST_F(QueryRunnerTest, NoHelperAnswersHelperWithTheRunsCoverage) {
    table = std::make_shared<CountingTable>(rowsOf({row("a", 1)}, 1, Coverage::partial({missing})));
    // No executable at all: the tables are still read first, so the result carries their gap.
    EXPECT_EQ(blockingWait(runner(std::nullopt)->run(agentsSpec(), subscriber, {})),
              QueryResult::unanswered(NC{NC::Helper{}}, Coverage::partial({missing})));
    // A helper that starts and exits without writing an answer must look the same to the caller as
    // no helper. The inner block closes the stream, so the script is complete on disk before it is
    // run.
    const auto mute = dir / "mute";
    { std::ofstream(mute) << "#!/bin/sh\nexit 3\n"; }
    ::chmod(mute.c_str(), 0755);
    EXPECT_EQ(blockingWait(runner(mute.string())->run(agentsSpec(), subscriber, {})),
              QueryResult::unanswered(NC{NC::Helper{}}, Coverage::partial({missing})));
}

TEST_F(QueryRunnerTest, APrivateFolderThatIsNotPrivateRefusesEveryRunAndIsNotSwept) {
    const auto folder = dir / "tarnu-sql";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    const auto leftover = folder / "tarnu-sql-old";
    std::filesystem::create_directory(leftover);
    // Two hours back, beyond the `leftoverAge` of 3600 s. The leftover is old enough to be swept,
    // so its survival below shows that the sweep was skipped for the folder's mode 0755.
    const auto past = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 7200;
    struct utimbuf times{past, past};
    ::utime(leftover.c_str(), &times);
    const auto storage = QueryResult::unanswered(NC{NC::Snapshot{SnapshotError{SnapshotError::Storage{}}}}, Coverage::full());
    EXPECT_EQ(run(agentsSpec()), storage);
    EXPECT_TRUE(std::filesystem::exists(leftover));

    testing::TempDir other;
    std::filesystem::create_directory(other / "real");
    // A link in place of the folder is refused too, even though it leads to a directory.
    std::filesystem::create_directory_symlink(other / "real", other / "tarnu-sql");
    auto linked = QueryRunner::make(TARNU_SQL_PROGRAM, {{"agents", table}}, grants, other.path());
    EXPECT_EQ(blockingWait(linked->run(agentsSpec(), subscriber, {})), storage);
}

TEST_F(QueryRunnerTest, CreationSweepsLeftoversOlderThanAnHour) {
    const auto folder = dir / "tarnu-sql";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    // Makes a leftover whose modification time lies `age` seconds in the past.
    auto make = [&](const char* name, int age) {
        std::filesystem::create_directory(folder / name);
        const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - age;
        struct utimbuf times{when, when};
        ::utime((folder / name).c_str(), &times);
    };
    // 7200 s is over the limit of 3600 s and 1800 s is under it, so one folder goes and one stays.
    // The folder had to be set to 0700 first, or nothing would be swept.
    make("tarnu-sql-two-hours", 7200);
    make("tarnu-sql-half-hour", 1800);
    (void)runner();
    EXPECT_EQ(testing::namesIn(folder), (std::set<std::string>{"tarnu-sql-half-hour"}));
}

TEST_F(QueryRunnerTest, AHelperThatDoesNotExitHoldsTheLaneButNotTheAnswer) {
    // The script writes a whole answer and then sleeps for 30 s, far longer than the `exitWait` of
    // 5 s. With `exec` the sleep replaces the shell, so no child is left behind when the process
    // is killed.
    const auto program =
        scriptHelper(dir.path(), "lingering", framed(R"({"columns":["n"],"rows":[[{"i":1}]]})") + "\nexec /bin/sleep 30");
    // Both runs must share this runner, since the slot and lane belong to it.
    auto r = runner(program);
    const auto began = std::chrono::steady_clock::now();
    const QueryResult first = blockingWait(r->run(agentsSpec(), subscriber, {}));
    EXPECT_EQ(first.rows, (std::vector<SQLRow>{{SQLValue::integer(1)}})) << ::testing::PrintToString(first);
    // The answer is handed over as soon as it is read, not when the helper exits.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_TRUE(r->slotHeld());
    // The next run waits on the lane until the first helper is killed.
    const QueryResult second = blockingWait(r->run(agentsSpec(), subscriber, {}));
    EXPECT_EQ(second.rows.size(), 1u) << ::testing::PrintToString(second);
    // Measured from before the first run: the wait of 5 s, less 100 ms of tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(4900));
}

}  // namespace
}  // namespace tarnu
