// The snapshot database: its checks and limits, NUL texts, handle digests,
// plans, coverage and projection, its file and folder, and the sweep.
#include "query/session/snapshot.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "query/session/session_test_support.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace sessiontest;
using E = SnapshotError;

// The run ID is drawn once for the whole program, so every test that uses this owner shares one
// run. The digest test relies on this when it makes a second owner that differs in its guard
// alone.
const QueryOwner owner{.subscriber = {packGuard(), 1}, .run = randomRunID()};

// Fills in the parsed form by hand, without a parser, so `tables` is whatever the test claims and
// need not agree with `sql`.
ParsedQuery parsed(const std::string& sql, std::set<std::string> tables) {
    return ParsedQuery{.sql = sql, .tables = std::move(tables), .params = {}, .functions = {}, .depth = 1, .joins = 0};
}

// Picks column specs from agents() in the order of `columns`. A name that agents() lacks adds
// nothing, and a repeated name is added twice, which the refusal test uses to build a table with
// the same column two times.
SnapshotTable agentsTable(std::vector<TableRow> rows, std::vector<std::string> columns = {"label", "count"}) {
    SnapshotTable t{.table = agents(), .columns = {}, .rows = std::move(rows)};
    for (const auto& name : columns)
        for (const auto& c : agents().columns())
            if (c.id.rawValue() == name) t.columns.push_back(c);
    return t;
}

// Every row of `sql` over the file, values as text ("NULL" for null).
std::vector<std::vector<std::string>> select(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::vector<std::string>> out;
    // Failures come back as a marker row instead of an assertion, so a comparison with the
    // expected rows fails and shows the reason.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return {{"<no open>"}};
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {{"<no prepare>"}};
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> r;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            // SQLite converts numbers to text here and gives a null pointer for SQL NULL, which
            // must be tested before a string is built from it.
            const auto* text = sqlite3_column_text(st, i);
            r.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        out.push_back(std::move(r));
    }
    // The statement is finalized first because sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

class SnapshotTest : public ::testing::Test {
protected:
    // Supplies the shared owner and this test's folder. Tests that need another owner or another
    // folder call Snapshot::write themselves.
    std::expected<std::shared_ptr<const Snapshot>, SnapshotError> write(
        std::vector<SnapshotTable> tables, std::map<std::string, Snapshot::PlanInput> plans = {}) {
        return Snapshot::write(std::move(tables), plans, owner, dir.path());
    }
    testing::TempDir dir;
};

TEST_F(SnapshotTest, WritesAPrivateReadOnlyFileInAFolderOfItsOwnRemovedOnRelease) {
    auto snapshot = write({agentsTable({row("a", 1), row("b", 2)})});
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    // This is a copy of the path, because it is still needed after the snapshot has been released
    // below.
    const auto file = (*snapshot)->file();
    EXPECT_EQ(file.filename(), "snapshot.sqlite");
    const std::string folder = file.parent_path().filename().string();
    EXPECT_TRUE(folder.starts_with("tarnu-sql-"));
    // The prefix "tarnu-sql-" is 10 characters long, so the rest of the name starts at index 10
    // and must be a UUID.
    EXPECT_TRUE(Uuid::parse(folder.substr(10)));
    // Parsing and printing must give back the same text, so a UUID in another spelling, such as
    // other letter case, would fail here.
    EXPECT_EQ(folder.substr(10), Uuid::parse(folder.substr(10))->text());
    // Only the user running the test may enter the folder, and the file in it is read-only even
    // for that user.
    EXPECT_EQ(testing::modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(testing::modeOf(file), 0400u);
    EXPECT_EQ(select(file, "select label, count from agents order by label"),
              (std::vector<std::vector<std::string>>{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(select(file, "select sql from sqlite_schema"),
              (std::vector<std::vector<std::string>>{{"CREATE TABLE agents (label TEXT, count INTEGER) STRICT"}}));
    EXPECT_EQ((*snapshot)->rows(), 2u);
    EXPECT_EQ((*snapshot)->tables(), (ColumnNames{{"agents", {"label", "count"}}}));
    // Resets the shared pointer inside the expected value. It is the last reference, so the folder
    // must be gone by the next line.
    snapshot->reset();
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));

    // A folder reached through a link of the caller's is written at its
    // real place: the database refuses links in its path, not above it.
    const auto real = dir.path() / "real";
    std::filesystem::create_directory(real);
    std::filesystem::create_directory_symlink(real, dir.path() / "link");
    auto linked = Snapshot::write({agentsTable({row("a", 1)})}, {}, owner, dir.path() / "link");
    ASSERT_TRUE(linked) << linked.error().message();
    EXPECT_EQ((*linked)->file().parent_path().parent_path(), std::filesystem::canonical(real));
    EXPECT_EQ(select((*linked)->file(), "select label from agents"), (std::vector<std::vector<std::string>>{{"a"}}));
}

TEST_F(SnapshotTest, RefusesTablesAndColumnsInOrder) {
    std::vector<SnapshotTable> seventeen;
    for (int i = 0; i < 17; ++i) seventeen.push_back(agentsTable({}));  // names repeat too: the count comes first
    EXPECT_EQ(write(seventeen).error(), E{E::TooManyTables{}});

    SnapshotTable x = agentsTable({});
    SnapshotTable y{.table = keys(), .columns = keys().columns(), .rows = {}};
    // Both tables repeat, but the error names agents, whose second copy comes first in the list.
    EXPECT_EQ(write({x, y, x, y}).error(), (E{E::DuplicateTable{"agents"}}));

    SnapshotTable twice = agentsTable({}, {"label", "label"});
    // A column listed twice is reported as too many columns; there is no separate duplicate error
    // as there is for tables.
    EXPECT_EQ(write({twice}).error(), E{E::TooManyColumns{}});
    EXPECT_EQ(write({agentsTable({}, {"label", "secret"})}).error(), (E{E::NeverColumn{col("secret")}}));
    // Only the type of `count`, at index 1, is changed. A check by name alone would accept this
    // table, so the whole column spec has to match.
    SnapshotTable retyped = agentsTable({});
    retyped.columns[1].type = SQLType::real;
    EXPECT_EQ(write({retyped}).error(), (E{E::UnknownColumn{col("count")}}));

    // The row leaves out `label`, which is allowed, so the mismatch can come only from `count`.
    TableRow realInInteger{{col("count"), SQLValue::real(1.5)}};
    EXPECT_EQ(write({agentsTable({realInInteger})}).error(), (E{E::TypeMismatch{col("count")}}));
    // SQLite would turn the text "1" into an integer on insert, even in a STRICT table. The
    // refusal shows that the value's own type is checked, not whether it could be converted.
    TableRow textInInteger{{col("count"), SQLValue::text("1")}};
    EXPECT_EQ(write({agentsTable({textInInteger})}).error(), (E{E::TypeMismatch{col("count")}}));
    // An integer fits a real column; NULL and missing values fit everywhere.
    TableRow fitting{{col("size"), SQLValue::integer(3)}};
    TableRow nulls{{col("key_handle"), SQLValue::null()}};
    auto ok = write({SnapshotTable{.table = keys(), .columns = keys().columns(), .rows = {fitting, nulls}}});
    ASSERT_TRUE(ok);
    // The first row has no key_handle and reads as NULL, while its integer 3 comes back as 3.0
    // from the real column. The second row has an explicit NULL handle and no size, and both read
    // as NULL.
    EXPECT_EQ(select((*ok)->file(), "select key_handle, size from ssh_key"),
              (std::vector<std::vector<std::string>>{{"NULL", "3.0"}, {"NULL", "NULL"}}));
}

TEST_F(SnapshotTest, SixtyFourColumnsPassAndRowAndSizeLimitsAreInclusive) {
    // The columns are c0 to c63, with distinct names, so the table is wide without tripping the
    // repeated column check.
    std::vector<ColumnSpec> many;
    for (int i = 0; i < 64; ++i) many.push_back({col("c" + std::to_string(i)), SQLType::integer, ColumnTier::public_});
    const TableSpec wide = *TableSpec::make("wide", SensorID::listener, many);
    EXPECT_TRUE(write({SnapshotTable{.table = wide, .columns = many, .rows = {}}}));

    // Exactly 10,000 rows pass, and the one added afterwards makes 10,001 and is refused. The rows
    // are all equal, so duplicates are no reason to refuse.
    std::vector<TableRow> rows(10'000, row("a", 1));
    EXPECT_TRUE(write({agentsTable(rows)}));
    rows.push_back(row("a", 1));
    EXPECT_EQ(write({agentsTable(rows)}).error(), E{E::TooManyRows{}});

    // One text column: a text costs its length plus one, so one text of
    // 4,194,303 bytes is exactly the limit.
    const TableRow exact{{col("label"), SQLValue::text(std::string(4'194'303, 'x'))}};
    const TableRow over{{col("label"), SQLValue::text(std::string(4'194'304, 'x'))}};
    // The estimate passes at the limit; the written file is then a little
    // over it and refused as too large all the same.
    EXPECT_EQ(write({agentsTable({exact}, {"label"})}).error(), E{E::TooLarge{}});
    // This text costs 4,194,304 + 1 = 4,194,305 bytes, one over the limit. The error is the same
    // as above, though there the estimate still passes.
    EXPECT_EQ(write({agentsTable({over}, {"label"})}).error(), E{E::TooLarge{}});
    // The snapshots written above were temporaries released at the end of their statements, and
    // the refused ones must clean up after themselves, so no folder may remain.
    EXPECT_TRUE(testing::namesIn(dir.path()).empty());
}

TEST_F(SnapshotTest, ATableWithoutColumnsIsLeftOutEverywhere) {
    // With 10,001 rows this table would be refused if it counted towards the row limit, so a
    // successful write shows that it is dropped before the rows are counted.
    std::vector<TableRow> rows(10'001, row("a", 1));
    SnapshotTable none = agentsTable(rows, {});
    SnapshotTable key{.table = keys(), .columns = keys().columns(), .rows = {}};
    // The plan has no column map, so it gets every written table, which here is ssh_key alone.
    auto snapshot = write({none, key}, {{"q", {parsed("select 1", {}), std::nullopt}}});
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)->tables(), (ColumnNames{{"ssh_key", {"key_handle", "size"}}}));
    EXPECT_EQ((*snapshot)->plans().at("q").tables, (ColumnNames{{"ssh_key", {"key_handle", "size"}}}));
    EXPECT_EQ(select((*snapshot)->file(), "select name from sqlite_schema"),
              (std::vector<std::vector<std::string>>{{"ssh_key"}}));
}

TEST_F(SnapshotTest, ATextWithNULIsWrittenAsNullAndItsColumnRefused) {
    // The length 3 has to be given, since a string built from the bare literal would end at the
    // NUL and hold just "a".
    auto snapshot = write({agentsTable({row(std::string("a\0b", 3), 1), row("c", 2)})});
    ASSERT_TRUE(snapshot);
    const Snapshot& s = **snapshot;
    // One bad text refuses the whole column, even though the other row's "c" is still written.
    EXPECT_EQ(s.refused(), (std::map<std::string, std::set<std::string>>{{"agents", {"label"}}}));
    EXPECT_EQ(select(s.file(), "select label from agents"), (std::vector<std::vector<std::string>>{{"NULL"}, {"c"}}));
    EXPECT_EQ(s.held(s.tables()), (ColumnNames{{"agents", {"count"}}}));
    // A table whose requested columns are all refused stays in the result with an empty set; it is
    // not removed.
    EXPECT_EQ(s.held({{"agents", {"label"}}}), (ColumnNames{{"agents", {}}}));
    const CoverageGap gap = CoverageGap::make(std::nullopt, CoverageGap::Reason::unreadable);
    EXPECT_EQ(s.coverage(Coverage::full(), s.tables()), Coverage::partial({gap}));
    // Coverage that already has this gap does not get it a second time.
    EXPECT_EQ(s.coverage(Coverage::partial({gap}), s.tables()), Coverage::partial({gap}));
    const auto none = Coverage::unavailable(CoverageGap::Reason::notRunning);
    // Unavailable coverage stays as it is; a refused column does not turn it into partial
    // coverage.
    EXPECT_EQ(s.coverage(none, s.tables()), none);
    // Reading `count` alone does not touch the refused `label`, so the coverage stays full.
    EXPECT_EQ(s.coverage(Coverage::full(), {{"agents", {"count"}}}), Coverage::full());
}

TEST_F(SnapshotTest, HandlesAreKeyedDigestsPerGuard) {
    // The first row has a handle and no size, the second a size and no handle, so one select shows
    // both a digest and a missing handle.
    auto keyRows = [] {
        return SnapshotTable{.table = keys(),
                             .columns = keys().columns(),
                             .rows = {{{col("key_handle"), SQLValue::text("AAAA")}}, {{col("size"), SQLValue::real(1)}}}};
    };
    auto first = write({keyRows()});
    auto second = write({keyRows()});
    // The run and the number beside the guard match the shared owner, so a different digest can
    // come only from the guard.
    const QueryOwner stranger{.subscriber = {GuardID{"plugin.bundled.b"}, 1}, .run = owner.run};
    auto third = Snapshot::write({keyRows()}, {}, stranger, dir.path());
    ASSERT_TRUE(first && second && third);
    const auto a = select((*first)->file(), "select key_handle from ssh_key");
    const auto b = select((*second)->file(), "select key_handle from ssh_key");
    const auto c = select((*third)->file(), "select key_handle from ssh_key");
    ASSERT_EQ(a.size(), 2u);
    // The digest is 32 lowercase hex digits, which is 16 bytes, whatever the length of the handle.
    EXPECT_EQ(a[0][0].size(), 32u);
    EXPECT_EQ(a[0][0].find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two snapshots for the same owner give the same digest, so handles can be matched between
    // them.
    EXPECT_EQ(a, b);
    EXPECT_NE(a[0][0], c[0][0]);
    // A missing handle stays NULL instead of becoming the digest of an empty text.
    EXPECT_EQ(a[1][0], "NULL");
}

TEST_F(SnapshotTest, PlansReadWhatTheirMapsAllowOfTheWrittenTables) {
    SnapshotTable key{.table = keys(), .columns = keys().columns(), .rows = {}};
    // "all" has no map and gets both tables in full, though its query reads only agents. The map
    // of "some" leaves out agents, and its `label` is not a column of ssh_key, so only `size`
    // remains.
    std::map<std::string, Snapshot::PlanInput> plans{
        {"all", {parsed("select label from agents", {"agents"}), std::nullopt}},
        {"some", {parsed("select size from ssh_key", {"ssh_key"}), std::map<std::string, std::set<ColumnID>>{
                                                                       {"ssh_key", {col("size"), col("label")}}}}}};
    auto snapshot = write({agentsTable({}), key}, plans);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)->plans().at("all").tables,
              (ColumnNames{{"agents", {"label", "count"}}, {"ssh_key", {"key_handle", "size"}}}));
    EXPECT_EQ((*snapshot)->plans().at("some").tables, (ColumnNames{{"ssh_key", {"size"}}}));
    // With these two plans there is no single query to return; the snapshot below has one plan and
    // returns its query.
    EXPECT_EQ((*snapshot)->query(), nullptr);
    auto single = write({agentsTable({})}, {{"", plans.at("all")}});
    ASSERT_TRUE(single && (*single)->query());
    EXPECT_EQ((*single)->query()->sql, "select label from agents");
}

TEST_F(SnapshotTest, TheSweepRemovesOnlyOldSnapshotLeftovers) {
    const auto old = dir / "tarnu-sql-old";
    const auto recent = dir / "tarnu-sql-recent";
    const auto otherName = dir / "keep-old";
    for (const auto& p : {old, recent, otherName}) std::filesystem::create_directory(p);
    // Sets the access and modification times back by `seconds`, so the test need not wait for
    // folders to grow old.
    auto age = [](const std::filesystem::path& p, int seconds) {
        const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - seconds;
        struct utimbuf times{when, when};
        ::utime(p.c_str(), &times);
    };
    age(old, 7200);
    age(recent, 60);
    age(otherName, 7200);
    // With a limit of 3600 seconds, the folder aged 7200 goes and the one aged 60 stays.
    // "keep-old" is just as old but lacks the prefix, so it stays too.
    sweepLeftovers(dir.path(), 3600);
    EXPECT_EQ(testing::namesIn(dir.path()), (std::set<std::string>{"tarnu-sql-recent", "keep-old"}));
    sweepLeftovers(dir / "missing", 3600);  // nothing to list: nothing happens
}

}  // namespace
}  // namespace tarnu
