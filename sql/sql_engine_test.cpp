/*
 * Checks the engine against a real database file that is built afresh for each fixture test. Most
 * tests send a request through run and compare the failure word, so they cover the authorizer, the
 * limits and the value checks together. The memory test swaps the engine's counter descriptor for
 * a prepared file. The last two tests need no fixture and cover the text helpers and files that
 * cannot be opened.
 */
#include "sql/sql_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu::sqlhelper {
namespace {

using tarnu::testing::TempDir;

// A database of three small tables.
class SQLEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = (dir / "fixture.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // Table n holds 1 to 20. Each column of odd after k holds a value that run must refuse: a
        // blob, a number that overflows to infinity, and text that is not valid UTF-8.
        const char* script =
            "CREATE TABLE t(a, b);"
            "INSERT INTO t VALUES (1, 'x');"
            "CREATE TABLE n(v);"
            "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 20) INSERT INTO n SELECT i FROM c;"
            "CREATE TABLE odd(k, blob, inf, bad);"
            "INSERT INTO odd VALUES (1, x'00ff', 1e999, CAST(x'ff' AS TEXT));";
        ASSERT_EQ(sqlite3_exec(db, script, nullptr, nullptr, nullptr), SQLITE_OK);
        // The writing connection is closed before the engine opens the file as immutable, since
        // the file may not change after that.
        sqlite3_close(db);
        engine = Engine::open(path);
        ASSERT_TRUE(engine);
    }

    // By default only column a of t is allowed, so b and the other tables serve as forbidden
    // targets.
    SQLRequest request(std::string sql, std::map<std::string, std::vector<std::string>> tables = {{"t", {"a"}}}) {
        return SQLRequest{.sql = std::move(sql), .params = {}, .tables = std::move(tables), .maxRows = 100,
                          .maxSteps = 1'000'000, .millis = 200};
    }

    std::optional<SQLFailure> failureOf(const SQLRequest& r) { return engine->run(r).failure; }

    TempDir dir;
    std::string path;
    std::unique_ptr<Engine> engine;
};

TEST_F(SQLEngineTest, AnswersAnAllowedColumn) {
    SQLResponse response = engine->run(request("select a from t"));
    EXPECT_EQ(encodeResponse(response), R"({"columns":["a"],"rows":[[{"i":1}]]})");
    // The guard in run has emptied the table list, so no permission carries over to the next
    // request.
    EXPECT_TRUE(engine->allowed.empty());
}

TEST_F(SQLEngineTest, FailureWords) {
    using F = SQLFailure;
    struct Case {
        const char* sql;
        std::optional<F> failure;
    };
    // The star query fails because it expands to b as well. Counting n reads no column, yet it is
    // denied because the table is not listed.
    const std::vector<Case> cases = {
        {"select a from t;  \n", std::nullopt},
        {"select a from t; select a from t", F::denied},
        {"select a from t; -- more", F::denied},
        {"", F::syntax},
        {"-- only a comment", F::syntax},
        {"select count(*) from t", std::nullopt},
        {"select count(*) from n", F::denied},
        {"select b from t", F::denied},
        {"select * from t", F::denied},
        {"select name from sqlite_schema", F::denied},
        {"select random()", F::denied},
        {"select date('now')", F::denied},
        {"select UPPER(a) from t", std::nullopt},
        {"PRAGMA user_version", F::denied},
        {"ATTACH '/tmp/x' AS x", F::denied},
        {"with recursive r(x) as (select 1 union all select x + 1 from r) select x from r", F::denied},
        {"delete from t", F::denied},
        {"explain select a from t", F::denied},
        {"select a from t where a = ?", F::params},
        {"select a from t where a = ?1", F::params},
        {"select a from t where a = @p", F::params},
        {"select from", F::syntax},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(request(c.sql)), c.failure) << c.sql;
}

TEST_F(SQLEngineTest, NamedParametersMustAllBeUsed) {
    auto r = request("select a from t where a = :p");
    EXPECT_EQ(failureOf(r), SQLFailure::params);  // none given
    r.params = {{"p", SQLValue::integer(1)}, {"q", SQLValue::integer(2)}};
    EXPECT_EQ(failureOf(r), SQLFailure::params);  // one unused
    r.params = {{"p", SQLValue::integer(1)}};
    SQLResponse ok = engine->run(r);
    EXPECT_FALSE(ok.failure);
    EXPECT_EQ(ok.rows.size(), 1U);
}

TEST_F(SQLEngineTest, RowsStepsAndValues) {
    auto rows = request("select v from n", {{"n", {"v"}}});
    // The table has 20 rows, so a limit of 20 passes and 19 fails, which pins the limit as
    // inclusive.
    rows.maxRows = 20;
    EXPECT_EQ(failureOf(rows), std::nullopt);
    rows.maxRows = 19;
    EXPECT_EQ(failureOf(rows), SQLFailure::rows);

    // Five copies of 20 rows make 20^5 = 3,200,000 combinations, far more than 1000 steps can
    // cover.
    auto heavy = request("select count(*) from n a, n b, n c, n d, n e", {{"n", {"v"}}});
    heavy.maxSteps = 1000;
    EXPECT_EQ(failureOf(heavy), SQLFailure::steps);

    for (const char* column : {"blob", "inf", "bad"}) {
        EXPECT_EQ(failureOf(request(std::string("select ") + column + " from odd", {{"odd", {column}}})),
                  SQLFailure::failed)
            << column;
    }

    auto invalid = request("select a from t");
    // The 200 ms used by the helper passes, while 201 makes the request invalid and run refuses it
    // before compiling anything.
    invalid.millis = 201;
    EXPECT_EQ(failureOf(invalid), SQLFailure::protocol);
    EXPECT_EQ(failureOf(request("select a from t", {{"sqlite_schema", {"name"}}})), SQLFailure::protocol);
}

TEST_F(SQLEngineTest, AQueryOverTheMemoryCeilingIsCutOff) {
    // The join visits 20^3 = 8000 combinations. It has to run long enough for the progress handler
    // to be called, because memory is checked only there.
    auto heavy = request("select count(*) from n a, n b, n c", {{"n", {"v"}}});
    ASSERT_EQ(failureOf(heavy), std::nullopt);
    // Counters that show 4 KiB pages: 40,000 resident, 2,000 file-backed,
    // so about 155 MB of anonymous memory.
    int real = engine->statm;
    auto counters = dir.write("statm", "50000 40000 2000 10 0 30000 0\n");
    engine->statm = ::open(counters.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(failureOf(heavy), SQLFailure::memory);
    ::close(engine->statm);
    // Counters that cannot be read count as over the ceiling.
    engine->statm = -1;
    EXPECT_EQ(failureOf(heavy), SQLFailure::memory);
    // The saved descriptor goes back so that the destructor closes it, and the last query shows
    // that an earlier cutoff leaves no trace.
    engine->statm = real;
    EXPECT_EQ(failureOf(heavy), std::nullopt);
}

TEST_F(SQLEngineTest, StringAggJoinsWithItsSeparator) {
    // The inner query leaves 1, 2 and 3. The integers are turned into text, and no separator comes
    // before the first.
    SQLResponse r = engine->run(request("select string_agg(v, '-') from (select v from n where v < 4)", {{"n", {"v"}}}));
    ASSERT_FALSE(r.failure);
    EXPECT_EQ(r.rows, (std::vector<std::vector<SQLValue>>{{SQLValue::text("1-2-3")}}));
}

TEST(SQLHelperTextTest, ProfileAndURI) {
    // The quote and the backslash must be escaped, or the path would end its literal early.
    EXPECT_EQ(profile("/d/a\"b\\c.db"),
              "(version 1)(deny default)\n(allow file-read-data file-read-metadata (literal \"/d/a\\\"b\\\\c.db\"))\n"
              "(deny process-info*)\n(allow process-info* (target self))");
    EXPECT_EQ(databaseURI("/d/a b?#%.db"), "file:/d/a%20b%3F%23%25.db?immutable=1");
}

TEST(SQLHelperTextTest, NotADatabaseDoesNotOpen) {
    TempDir dir;
    // These bytes are not a SQLite header, so the failure comes when the file is first read.
    auto path = dir.write("plain.db", std::string(4096, 'x'));
    EXPECT_FALSE(Engine::open(path.string()));
    // The open is read-only, so a missing file is an error and is not created.
    EXPECT_FALSE(Engine::open((dir / "missing.db").string()));
}

}  // namespace
}  // namespace tarnu::sqlhelper
