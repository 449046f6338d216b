/*
 * Tests the query model from building a spec to judging its results and naming the outcome in the
 * log. Small builders supply a valid input, an answered result or a finished spec, and each case
 * changes the part it is about. The spec tests often break two things at once to pin down which
 * error wins. The verdict tests combine rows, coverage and reasons under both meanings, including
 * the special rule for device snapshot tables. The last tests cover the log texts and the table
 * rows that stand beneath a query.
 */
#include "query/model/query_spec.h"

#include <gtest/gtest.h>

#include "core/async/task.h"
#include "core/sensors/sensor_columns.h"
#include "query/model/host_tables.h"
#include "query/model/table_rows.h"

namespace tarnu {
namespace {

using Spec = QuerySpec;
using Err = QuerySpecError;

const Spec::Schedule hourly{Spec::Schedule::Interval{3600, Spec::Mode::snapshot}};
const Spec::Meaning findings{Spec::Meaning::RowsAreFindings{"bad-agent"}};
const Spec::Meaning failures{Spec::Meaning::RowsAreFailures{"firewall-on", "posture.firewall"}};

// The name must be one that HostTables knows, since the result is dereferenced without a check.
TableSpec host(const char* name) { return *HostTables::named(name); }
TableColumn col(const char* table, const char* column) { return TableColumn{table, SensorColumns::id(column)}; }

// The defaults form a spec that make() accepts, so a test that sets one field knows that field
// caused the error.
struct Input {
    std::string name = "q";
    std::string sql = "select * from listener";
    std::vector<TableSpec> tables{host("listener")};
    std::set<TableColumn> columns{};
    Spec::Schedule schedule = hourly;
    Spec::Meaning meaning = findings;
};

std::expected<Spec, Err> make(Input in) {
    return Spec::make(in.name, GuardID{"plugin.bundled.a.b"}, in.sql, in.tables, in.columns, in.schedule, in.meaning);
}

// Walks through the checks of QuerySpec::make in the order they run. Where an input has two
// faults, the expected error is the one checked earlier, so moving a check makes a case fail.
TEST(QuerySpecTest, ChecksInOrder) {
    Input badName;
    // Both the name and the SQL are bad here. The name is checked before the parse, so Name is the
    // error.
    badName.name = "Q";
    badName.sql = "drop";
    EXPECT_EQ(make(badName).error(), Err{Err::Name{}});
    for (const std::string& name : std::vector<std::string>{"", std::string(65, 'a'), "a b", "a/b"}) {
        Input in;
        in.name = name;
        EXPECT_EQ(make(in).error(), Err{Err::Name{}}) << name;
    }
    Input longest;
    // 64 characters is the longest name accepted; the list above has the 65 that is refused.
    longest.name = std::string(64, 'a');
    EXPECT_TRUE(make(longest));

    Input none;
    none.tables = {};
    EXPECT_EQ(make(none).error(), Err{Err::Tables{}});
    Input twice;
    twice.tables = {host("listener"), host("listener")};
    EXPECT_EQ(make(twice).error(), Err{Err::Tables{}});
    Input seventeen;
    // The default listener is cleared first, so that the list holds exactly 17 distinct host
    // tables and the count is the fault, not a repeated name.
    seventeen.tables.clear();
    for (std::size_t i = 0; i < 17; ++i) seventeen.tables.push_back(HostTables::all()[i]);
    EXPECT_EQ(make(seventeen).error(), Err{Err::Tables{}});
    seventeen.tables.pop_back();  // 16 pass the count; every one unread but listener
    // The unread check comes after the parse, so listener has to be among the first 16 host tables
    // or this would be a Query error. Of the unread names, app_inventory sorts first.
    EXPECT_EQ(make(seventeen).error(), Err{Err::UnreadTable{"app_inventory"}});

    Input badSQL;
    // The host does have an ssh_key table, but this spec declares only listener. The parser knows
    // the declared names alone and calls the other one unknown.
    badSQL.sql = "select * from ssh_key";
    EXPECT_EQ(make(badSQL).error(), Err{Err::Query{QueryError{QueryError::UnknownTable{"ssh_key"}}}});

    Input unread;
    // ssh_key is declared first, yet login_items is reported: unread tables are looked for in text
    // order, not in the order given.
    unread.tables = {host("ssh_key"), host("listener"), host("login_items")};
    unread.sql = "select * from listener";
    EXPECT_EQ(make(unread).error(), Err{Err::UnreadTable{"login_items"}});

    Input columns;
    // Two columns are bad: ssh_key is not declared, and listener has no such column. The listener
    // one sorts first and is the one named.
    columns.columns = {col("listener", "port"), col("ssh_key", "bits_class"), col("listener", "nosuch")};
    EXPECT_EQ(make(columns).error(), Err{Err::UnknownColumn{col("listener", "nosuch")}});
    columns.columns = {col("listener", "port"), col("listener", "proto")};
    EXPECT_TRUE(make(columns));

    // The empty rule is a second fault. It must not show, because the schedule is checked before
    // the meaning.
    for (std::int64_t seconds : {59, 604801, -60}) {
        Input in;
        in.schedule = {Spec::Schedule::Interval{seconds, Spec::Mode::differential}};
        in.meaning = {Spec::Meaning::RowsAreFindings{""}};
        EXPECT_EQ(make(in).error(), Err{Err::Interval{}}) << seconds;
    }
    // The shortest and longest intervals, one minute and seven days, are themselves allowed.
    for (std::int64_t seconds : {60, 604800}) {
        Input in;
        in.schedule = {Spec::Schedule::Interval{seconds, Spec::Mode::differential}};
        EXPECT_TRUE(make(in)) << seconds;
    }
    Input event;
    // ssh_key has a sensor, but the only declared table is listener, so that event could not bring
    // this query new data.
    event.schedule = {Spec::Schedule::Event{SensorID::sshKey}};
    EXPECT_EQ(make(event).error(), Err{Err::EventSensor{SensorID::sshKey}});
    event.schedule = {Spec::Schedule::Event{SensorID::listener}};
    EXPECT_TRUE(make(event));

    Input meaning;
    // The check name is valid and the key is empty: one bad text of the two is enough to refuse
    // the meaning.
    meaning.meaning = {Spec::Meaning::RowsAreFailures{"firewall-on", ""}};
    EXPECT_EQ(make(meaning).error(), Err{Err::Meaning{}});
}

// Unknown and never columns share one pass in ascending order, so the kind of fault gives no
// priority; position does.
TEST(QuerySpecTest, NeverColumnsAndSortedColumnOrder) {
    auto withNever = TableSpec::make("aa", SensorID::listener,
                                     {{SensorColumns::id("x"), SQLType::text, ColumnTier::never},
                                      {SensorColumns::id("y"), SQLType::text, ColumnTier::public_}});
    Input in;
    in.tables = {*withNever, host("listener")};
    in.sql = "select * from aa, listener";
    // Table aa sorts before listener, so the never column wins over the unknown one.
    in.columns = {col("listener", "nosuch"), col("aa", "x")};
    EXPECT_EQ(make(in).error(), Err{Err::NeverColumn{col("aa", "x")}});
    // Now both faults are in the same table, and x comes before zz. The valid port column sorts
    // after both and is not reached.
    in.columns = {col("listener", "port"), col("aa", "zz"), col("aa", "x")};
    EXPECT_EQ(make(in).error(), Err{Err::NeverColumn{col("aa", "x")}});
}

TEST(QuerySpecTest, EqualityAndHashLeaveOutTableContents) {
    Input in;
    in.sql = "select x from t where y = :p";
    in.tables = {*TableSpec::make("t", SensorID::listener, {{SensorColumns::id("x"), SQLType::text, ColumnTier::public_}})};
    Input other = in;
    // The table keeps its name t but gets another sensor, column and tier. It has no x, and
    // neither version has y, yet both specs are built: the SQL is parsed against table names, not
    // their columns.
    other.tables = {*TableSpec::make("t", SensorID::sshKey, {{SensorColumns::id("z"), SQLType::integer, ColumnTier::never}})};
    auto a = make(in);
    auto b = make(other);
    ASSERT_TRUE(a && b);
    // The parameter is stored without its colon.
    EXPECT_EQ(a->params(), (std::set<std::string>{"p"}));
    EXPECT_EQ(*a, *b);
    // Equal specs must hash equal, so this fails if the hash takes in something that operator==
    // ignores.
    EXPECT_EQ(std::hash<QuerySpec>{}(*a), std::hash<QuerySpec>{}(*b));
    Input renamed = in;
    renamed.meaning = {Spec::Meaning::RowsAreFindings{"other"}};
    EXPECT_NE(*a, *make(renamed));
}

// An answered result: `notChecked` stays absent, which is what lets verdict() look at rows and
// coverage. The single column name fits rows of one value; tests with wider rows set the columns
// themselves.
QueryResult answered(std::vector<SQLRow> rows, Coverage coverage) {
    QueryResult r;
    r.columns = rows.empty() ? std::vector<std::string>{} : std::vector<std::string>{"a"};
    r.rows = std::move(rows);
    r.coverage = std::move(coverage);
    return r;
}

// Names each table in the SQL, as a declared but unread one would be refused. Two tables give
// "select 1 from posture_snapshot, settled_files". The input must be valid, because the result is
// dereferenced at once.
Spec spec(const Spec::Meaning& meaning, std::vector<TableSpec> tables = {host("listener")},
          std::set<TableColumn> columns = {}) {
    std::string sql = "select 1 from " + tables.front().name();
    for (std::size_t i = 1; i < tables.size(); ++i) sql += ", " + tables[i].name();
    return *Spec::make("q", GuardID{"g"}, sql, tables, columns, hourly, meaning);
}

// Neither gap has a path. The device row tests depend on that, as a gap with a path is judged
// differently there.
const CoverageGap unreadable = CoverageGap::make(std::nullopt, CoverageGap::Reason::unreadable);
const CoverageGap missing = CoverageGap::make(std::nullopt, CoverageGap::Reason::missing);

// Covers each step of verdict(): a reason, then rows, then coverage, under both meanings.
TEST(QueryVerdictTest, ByMeaning) {
    const std::vector<SQLRow> two{{SQLValue::integer(1)}, {SQLValue::integer(2)}};
    const Coverage partial = Coverage::partial({missing});
    const Coverage off = Coverage::unavailable(CoverageGap::Reason::noSource);
    using V = QueryVerdict;
    EXPECT_EQ(spec(findings).verdict(answered({}, Coverage::full())), V{V::Findings{}});
    EXPECT_EQ(spec(failures).verdict(answered({}, Coverage::full())), V{V::Pass{}});
    for (const Spec::Meaning& m : {findings, failures}) {
        // Partial with no gaps is still not full, so an empty answer over it remains unchecked and
        // is no pass.
        for (const Coverage& c : {partial, off, Coverage::partial({})})
            EXPECT_EQ(spec(m).verdict(answered({}, c)), (V{V::NotChecked{std::nullopt, c}}));
    }
    // Rows count even over partial or unavailable coverage; what was found is reported as it is.
    EXPECT_EQ(spec(failures).verdict(answered(two, partial)), V{V::Failures{two}});
    EXPECT_EQ(spec(findings).verdict(answered(two, off)), V{V::Findings{two}});

    // Full coverage and no rows would be a pass or empty findings, but the consent reason is
    // looked at first.
    const QueryResult consent = QueryResult::unanswered({QueryResult::NotChecked::Consent{}}, Coverage::full());
    const V notChecked{V::NotChecked{QueryResult::NotChecked{QueryResult::NotChecked::Consent{}}, Coverage::full()}};
    for (const Spec::Meaning& m : {findings, failures}) {
        EXPECT_EQ(spec(m).verdict(consent), notChecked);
        // The caller's partial coverage is ignored: the expected verdict still carries the full
        // coverage of the result.
        EXPECT_EQ(spec(m).verdict(consent, partial), notChecked);
    }
    // For an answered result the caller's coverage replaces the result's own in both directions:
    // it can turn an open answer into a pass and a full one into not checked.
    EXPECT_EQ(spec(failures).verdict(answered({}, partial), Coverage::full()), V{V::Pass{}});
    EXPECT_EQ(spec(findings).verdict(answered({}, partial), Coverage::full()), V{V::Findings{}});
    EXPECT_EQ(spec(failures).verdict(answered({}, Coverage::full()), partial), (V{V::NotChecked{std::nullopt, partial}}));
}

TEST(QueryVerdictTest, ResultEquality) {
    QueryResult a = answered({{SQLValue::integer(1), SQLValue::integer(2)}}, Coverage::full());
    a.columns = {"a", "b"};
    QueryResult b = a;
    // The same row under swapped column names means something else, so column order is part of
    // equality.
    b.columns = {"b", "a"};
    EXPECT_NE(a, b);
    using N = QueryResult::NotChecked;
    EXPECT_EQ((N{N::NoTable{"x"}}), (N{N::NoTable{"x"}}));
    EXPECT_NE((N{N::NoTable{"x"}}), (N{N::NoTable{"y"}}));
}

// Device snapshot queries can pass over incomplete coverage where the plain verdict would not. The
// cases start from one that passes and change one condition at a time; most then fall back to the
// plain verdict.
TEST(QueryVerdictTest, DeviceRows) {
    using V = QueryVerdict;
    const TableSpec posture = host("posture_snapshot");
    const std::set<TableColumn> asked{col("posture_snapshot", "sip"), col("posture_snapshot", "firewall")};
    // Builds an empty answer over partial coverage, with `held` as the columns the snapshot really
    // had for the posture table.
    const auto result = [&](std::vector<CoverageGap> gaps, std::vector<std::string> held) {
        QueryResult r = answered({}, Coverage::partial(std::move(gaps)));
        r.projection["posture_snapshot"] = std::move(held);
        return r;
    };
    // Holds both asked columns and one more; extra columns do not get in the way of a pass.
    const std::vector<std::string> all{"gatekeeper", "sip", "firewall"};
    // A pathless unreadable gap is tolerated when the asked columns are held. The outcome is Pass
    // even under the findings meaning, where the plain verdict has no Pass.
    for (const Spec::Meaning& m : {findings, failures})
        EXPECT_EQ(DeviceRowVerdict::verdict(result({unreadable}, all), spec(m, {posture}, asked)), V{V::Pass{}});

    const Spec check = spec(failures, {posture}, asked);
    // One gap of another kind beside the tolerated one is enough to leave the query unchecked.
    const QueryResult withMissing = result({unreadable, missing}, all);
    EXPECT_EQ(DeviceRowVerdict::verdict(withMissing, check), (V{V::NotChecked{std::nullopt, withMissing.coverage}}));
    // The reason is the same, but this gap has a path, even if just the root. It gets the plain
    // verdict, here not checked because the coverage is partial.
    const QueryResult rooted = result({CoverageGap::make(*CanonicalPath::make("/"), CoverageGap::Reason::unreadable)}, all);
    EXPECT_EQ(DeviceRowVerdict::verdict(rooted, check), check.verdict(rooted));
    // firewall was asked for but not held, so the empty answer says nothing about it and cannot
    // pass.
    const QueryResult short_ = result({unreadable}, {"sip"});
    EXPECT_EQ(DeviceRowVerdict::verdict(short_, check), check.verdict(short_));
    // With no gaps there is nothing to tolerate, and partial coverage keeps its plain meaning.
    EXPECT_EQ(DeviceRowVerdict::verdict(result({}, all), check), check.verdict(result({}, all)));

    // The plain verdict would report this row as a failure. As the table is stale, the row may no
    // longer be true, and the expected outcome is not checked.
    QueryResult stale = result({unreadable}, all);
    stale.rows = {{SQLValue::integer(1)}};
    stale.stale = {"posture_snapshot"};
    EXPECT_EQ(DeviceRowVerdict::verdict(stale, check), (V{V::NotChecked{std::nullopt, stale.coverage}}));

    const QueryResult passing = result({unreadable}, all);
    // The result would pass for the posture table alone; a second table in the query sends it back
    // to the plain verdict.
    const Spec both = spec(failures, {posture, host("settled_files")});
    EXPECT_EQ(DeviceRowVerdict::verdict(passing, both), both.verdict(passing));
    // The same coverage earns no pass for listener, which shows that the rule depends on the table
    // as well.
    const Spec listener = spec(failures);
    EXPECT_EQ(DeviceRowVerdict::verdict(passing, listener), listener.verdict(passing));

    const Spec sharing = spec(findings, {host("sharing_snapshot")});
    // Over full coverage the special rule does not step in, and the findings meaning gives empty
    // findings instead of a pass.
    EXPECT_EQ(DeviceRowVerdict::verdict(answered({}, Coverage::full()), sharing), V{V::Findings{}});
    // No columns asked: the projection need list nothing.
    EXPECT_EQ(DeviceRowVerdict::verdict(answered({}, Coverage::partial({unreadable})), sharing), V{V::Pass{}});
}

// A check that was answered has no token; findings have one even when they are empty.
TEST(LogTokensTest, Verdicts) {
    using V = QueryVerdict;
    using N = QueryResult::NotChecked;
    EXPECT_EQ(V{V::Pass{}}.unansweredToken(), std::nullopt);
    EXPECT_EQ(V{V::Failures{}}.unansweredToken(), std::nullopt);
    EXPECT_EQ(V{V::Findings{}}.unansweredToken(), "findings");
    // Without a reason the first word is "coverage", whatever the coverage after the semicolon
    // says.
    EXPECT_EQ((V{V::NotChecked{std::nullopt, Coverage::full()}}).unansweredToken(), "notChecked(coverage;full)");
    EXPECT_EQ((V{V::NotChecked{N{N::Consent{}}, Coverage::unavailable(CoverageGap::Reason::missing)}}).unansweredToken(),
              "notChecked(consent;unavailable:missing)");
    // The token stops at the outer case: the storage error inside the snapshot reason is not
    // shown.
    EXPECT_EQ((V{V::NotChecked{N{N::Snapshot{SnapshotError{SnapshotError::Storage{}}}}, Coverage::full()}}).unansweredToken(),
              "notChecked(snapshot;full)");
    const CoverageGap folder = CoverageGap::make(std::nullopt, CoverageGap::Reason::folderAccess);
    // Three gaps give two reasons: the repeated one is merged, and folderAccess sorts before
    // missing.
    EXPECT_EQ(logToken(Coverage::partial({missing, folder, missing})), "partial:folderAccess+missing");
    EXPECT_EQ(logToken(Coverage::partial({})), "partial:");
    EXPECT_EQ(logToken(Coverage::unavailable(CoverageGap::Reason::notRunning)), "unavailable:notRunning");
}

TEST(LogTokensTest, CheckNamesAndReasonLines) {
    EXPECT_EQ(logName(*CheckID::posture("firewall")), "firewall");
    EXPECT_EQ(logName("linked/a.b/stale-keys"), "stale-keys");
    EXPECT_EQ(logName("a//b//"), "b");
    EXPECT_EQ(logName("///"), "check");
    EXPECT_EQ(logName(""), "check");
    EXPECT_EQ(CheckupWhy::line({}), "none");
    // Unlike the gap reasons, these words keep their order and their repeats.
    EXPECT_EQ(CheckupWhy::line({"b", "a", "b"}), "b,a,b");
    EXPECT_EQ((SnapshotError{SnapshotError::NeverColumn{SensorColumns::id("label")}}).message(), "neverColumn(label)");
    // A case without payload gets no empty parentheses.
    EXPECT_EQ((SnapshotError{SnapshotError::TooLarge{}}).message(), "tooLarge");
}

// Shows how the columns a table held and those it read completely decide the coverage for a given
// set of needed columns.
TEST(TableRowsTest, StoredFieldsAndNeededColumns) {
    const auto ids = [](std::initializer_list<const char*> names) {
        std::set<ColumnID> out;
        for (const char* n : names) out.insert(SensorColumns::id(n));
        return out;
    };
    const Coverage partial = Coverage::partial({missing});
    // Held columns are b and c, complete ones a and b. A column that is not held cannot count as
    // complete, so b alone remains.
    TableRows both({}, partial, std::nullopt, std::nullopt, ids({"b", "c"}), 3, false, ids({"a", "b"}));
    EXPECT_EQ(both.complete(), ids({"b"}));
    EXPECT_EQ(both.rootCoverage(), partial);
    // With no list of held columns there is nothing to cut against, and the complete set stays as
    // given.
    TableRows noColumns({}, Coverage::full(), std::nullopt, std::nullopt, std::nullopt, 0, false, ids({"a", "b"}));
    EXPECT_EQ(noColumns.complete(), ids({"a", "b"}));

    // The table's coverage is partial, while the separate last argument is full. With neither held
    // nor complete columns known, coverage for a column answers from that last argument.
    TableRows nothing({}, partial, std::nullopt, std::nullopt, std::nullopt, 0, false, std::nullopt, Coverage::full());
    EXPECT_EQ(nothing.coverage(ids({"zz"})), Coverage::full());
    // b is held but not complete, so needing it adds an unreadable gap. Needing a, or nothing at
    // all, leaves the coverage full.
    TableRows completeWins({}, Coverage::full(), std::nullopt, std::nullopt, ids({"a", "b"}), 0, false, ids({"a"}));
    EXPECT_EQ(completeWins.coverage(ids({"b"})), Coverage::partial({unreadable}));
    EXPECT_EQ(completeWins.coverage(ids({"a"})), Coverage::full());
    EXPECT_EQ(completeWins.coverage({}), Coverage::full());
    // Here no complete set is given, and b is missing from the held columns. The gap that this
    // brings equals the one already there, so the expected coverage is unchanged.
    TableRows partialGains({}, Coverage::partial({unreadable}), std::nullopt, std::nullopt, ids({"a"}), 0, false, std::nullopt);
    EXPECT_EQ(partialGains.coverage(ids({"b"})), Coverage::partial({unreadable}));

    // A sensor that is not running yields no rows and no times, and its coverage stays unavailable
    // even when certain columns are asked for.
    const TableRows off = TableRows::notRunning();
    const Coverage notRunning = Coverage::unavailable(CoverageGap::Reason::notRunning);
    EXPECT_TRUE(off.rows().empty());
    EXPECT_EQ(off.coverage(), notRunning);
    EXPECT_EQ(off.rootCoverage(), notRunning);
    EXPECT_EQ(off.asOf(), std::nullopt);
    EXPECT_EQ(off.stamp(), std::nullopt);
    EXPECT_EQ(off.columns(), std::nullopt);
    EXPECT_EQ(off.complete(), std::nullopt);
    EXPECT_EQ(off.scope(), 0u);
    EXPECT_FALSE(off.stale());
    EXPECT_EQ(off.coverage(ids({"a"})), notRunning);

    // SQL values have no boolean or code here: true becomes the integer 1 and a code becomes text.
    const SensorColumnMap event{{SensorColumns::id("on"), SensorValue::boolean(true)},
                                {SensorColumns::id("kind"), SensorValue::code("x")}};
    EXPECT_EQ(TableRows::row(event),
              (TableRow{{SensorColumns::id("on"), SQLValue::integer(1)}, {SensorColumns::id("kind"), SQLValue::text("x")}}));
}

TEST(TableRowsTest, FixedTableAnswersEveryone) {
    TableRows value({TableRow{{SensorColumns::id("a"), SQLValue::integer(1)}}}, Coverage::full(), std::nullopt, std::nullopt,
                    std::nullopt, 7, true, std::nullopt);
    // The fixed table gives back the same value whatever table or subscriber asks. blockingWait
    // runs each request to its end, so the test can compare plain values.
    FixedTable fixed(value);
    const SubscriberID one{GuardID{"a"}, 1};
    const SubscriberID two{GuardID{"b"}, 9};
    EXPECT_EQ(blockingWait(fixed.rows(host("listener"), one)), value);
    EXPECT_EQ(blockingWait(fixed.rows(host("ssh_key"), two)), value);
}

}  // namespace
}  // namespace tarnu
