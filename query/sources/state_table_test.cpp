// The state table over a stand-in sensor and registry, on the test's
// executor and clock.
#include "query/sources/state_table.h"

#include <functional>

#include <gtest/gtest.h>

#include "query/sources/sources_test_support.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace sourcestest;
using std::chrono::system_clock;

// Bound to `launchAgents`, the sensor the fixture's table reads, so a start or a query with this
// spec gets past the sensor check.
const TableSpec& agents() {
    static const TableSpec table = *TableSpec::make("agents", SensorID::launchAgents,
                                                    {{col("label"), SQLType::text, ColumnTier::public_},
                                                     {col("count"), SQLType::integer, ColumnTier::public_}});
    return table;
}
// Bound to `sshKey`, which the fixture's table does not read: a start with this spec must throw
// and a query must answer not running.
const TableSpec& keys() {
    static const TableSpec table =
        *TableSpec::make("keys", SensorID::sshKey, {{col("label"), SQLType::text, ColumnTier::public_}});
    return table;
}
const GuardID guard{"plugin.bundled.a"};
// The 2 is the consent generation. Bindings are kept by guard id alone, so a start under
// generation 3 lands in the same slot, and only a comparison with the asking subscriber tells the
// two apart.
const SubscriberID subscriber{guard, 2};

// Members are initialised in the order declared and `root` needs `dir`, so `dir` must stay above
// it. The constructor leaves the table empty: `make` has to run before `start` or `rows`, and
// after any change to `staleAfter`.
struct Fixture {
    Runner runner;
    TestClock clock;
    testing::TempDir dir;
    std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
    std::shared_ptr<FakeSensor> sensor = std::make_shared<FakeSensor>(SensorID::launchAgents);
    std::optional<Duration> staleAfter = std::chrono::seconds(60);
    std::shared_ptr<StateTable> table;
    CanonicalPath root;

    Fixture() : root(makeRoot()) {}
    CanonicalPath makeRoot() {
        std::filesystem::create_directory(dir / "root");
        return *CanonicalPath::make((dir / "root").string());
    }
    void make() { table = StateTable::make(sensor, registry, staleAfter, clock, runner.executor); }
    SensorScope scope(std::set<std::string> columns = {"label", "count"}) {
        SensorScope s{.roots = {root}, .columns = {}};
        for (const auto& c : columns) s.columns.insert(col(c));
        return s;
    }
    // Runs the start to its end, so a refusal is thrown here in the test. The default grant 7 is
    // the number that the rows of a bound guard echo as their scope.
    void start(SensorScope s, SubscriberID who = subscriber, std::uint64_t grant = 7) {
        runner.run(table->start(agents(), std::move(s), who, grant));
    }
    // A state with `events`, stamped `age` before now.
    void state(std::vector<SensorEvent> events, Duration age = Duration(0), Coverage coverage = Coverage::full(),
               std::optional<std::set<ColumnID>> filled = std::nullopt) {
        // Two separate times go in: the fixed 5 s becomes the rows' `asOf`, while the stamp, the
        // test clock's now less `age`, is what staleness is measured from. An age of 61 s thus
        // makes a state stale without moving the clock.
        sensor->state.emplace(std::move(events), std::move(coverage), system_clock::time_point(std::chrono::seconds(5)),
                              clock.now() - age, std::move(filled), std::nullopt);
    }
    SensorEvent event(std::optional<CanonicalPath> subject, std::string label) const {
        return SensorEvent(SensorID::launchAgents, std::move(subject),
                           {{col("label"), SensorValue::text(std::move(label))},
                            {col("count"), SensorValue::integer(1)},
                            {col("other"), SensorValue::boolean(true)}},
                           system_clock::time_point(std::chrono::seconds(5)));
    }
    TableRows rows(SubscriberID who = subscriber, const TableSpec& spec = agents()) {
        return runner.run(table->rows(spec, who));
    }
    CanonicalPath under(const std::string& name) const { return *CanonicalPath::make(root.path() + "/" + name); }
};

TEST(StateTable, AnswersForWhatEachGuardWasStartedWith) {
    struct Case {
        std::string name;
        std::function<void(Fixture&)> act;
        std::function<void(Fixture&, const TableRows&)> expect;
    };
    // Compares the whole answer, not only its coverage: no rows, no times, not stale, and not
    // running for rows and roots alike. The scope separates the reasons: 0 when no binding fits, 7
    // when the guard is bound but the sensor has no state.
    const auto notRunningWithScope = [](std::uint64_t scope) {
        return [scope](Fixture&, const TableRows& r) {
            EXPECT_EQ(r, TableRows({}, notRunning(), std::nullopt, std::nullopt, std::nullopt, scope, false,
                                   std::nullopt, notRunning()));
        };
    };
    const std::vector<Case> cases{
        {"never started: not running, scope 0", [](Fixture& f) { f.state({}); }, notRunningWithScope(0)},
        {"started for a newer consent generation: not running, scope 0",
         [](Fixture& f) {
             f.start(f.scope(), SubscriberID{guard, 3});
             f.state({});
         },
         notRunningWithScope(0)},
        {"the sensor has no state: not running with the grant scope", [](Fixture& f) { f.start(f.scope()); },
         notRunningWithScope(7)},
        {"a stop while the start awaits the registry leaves the guard unbound",
         [](Fixture& f) {
             f.state({});
             f.registry->holdSubscribe = true;
             // Only begun, because the registry holds the subscribe until `release`. The check
             // below that one call is held matters: a stop that ran ahead of the start would have
             // the older epoch and lose to it.
             f.runner.begin(f.table->start(agents(), f.scope(), subscriber, 7));
             f.runner.settle();
             ASSERT_EQ(f.registry->held.size(), 1u);
             f.runner.run(f.table->stop(guard));
             // The start resumes with an epoch older than the stop's, so it must not bind; the
             // subscription it has just received, id 1, has to be ended instead.
             f.registry->release();
             f.runner.settle();
             EXPECT_EQ(f.registry->ended, (std::vector<std::uint64_t>{1})) << "the new subscription was not ended";
         },
         notRunningWithScope(0)},
        {"a second start replaces the first",
         [](Fixture& f) {
             f.start(f.scope(), subscriber, 7);
             f.start(f.scope(), subscriber, 8);
             f.state({});
             EXPECT_EQ(f.registry->ended, (std::vector<std::uint64_t>{1}));
         },
         [](Fixture&, const TableRows& r) { EXPECT_EQ(r.scope(), 8u); }},
        {"60 s old with a limit of 60 s: fresh",
         [](Fixture& f) {
             f.start(f.scope());
             f.state({}, std::chrono::seconds(60));
         },
         [](Fixture&, const TableRows& r) { EXPECT_FALSE(r.stale()); }},
        {"61 s old with a limit of 60 s: stale, rows kept",
         [](Fixture& f) {
             f.start(f.scope());
             f.state({f.event(std::nullopt, "a")}, std::chrono::seconds(61));
         },
         [](Fixture&, const TableRows& r) {
             EXPECT_TRUE(r.stale());
             EXPECT_EQ(r.rows().size(), 1u);
         }},
        {"no limit: days old is never stale",
         [](Fixture& f) {
             f.staleAfter.reset();
             // The table keeps the limit it was made with, and the loop has already made one with
             // 60 s. It is made anew before the start, since a new table has no bindings.
             f.make();
             f.start(f.scope());
             f.state({}, std::chrono::hours(24 * 5));
         },
         [](Fixture&, const TableRows& r) { EXPECT_FALSE(r.stale()); }},
        {"a deleted root is a missing gap in both coverages",
         [](Fixture& f) {
             f.start(f.scope());
             f.state({});
             // Removed after the start and with the sensor itself reporting full coverage, so the
             // gap has to come from looking at the roots when the rows are asked for.
             std::filesystem::remove(f.dir / "root");
         },
         [](Fixture& f, const TableRows& r) {
             const Coverage missing = Coverage::partial({CoverageGap::make(f.root, CoverageGap::Reason::missing)});
             EXPECT_EQ(r.coverage(), missing);
             EXPECT_EQ(r.rootCoverage(), missing);
         }},
        {"a filled set without a scope column: dropped from the columns, a gap in the coverage only",
         [](Fixture& f) {
             f.start(f.scope());
             // The scope asks for `label` and `count`, but the state filled only `label`. `count`
             // therefore leaves the columns and shows as an unreadable gap without a path, while
             // the roots still count as fully covered.
             f.state({}, Duration(0), Coverage::full(), std::set<ColumnID>{col("label")});
         },
         [](Fixture&, const TableRows& r) {
             EXPECT_EQ(r.columns(), (std::set<ColumnID>{col("label")}));
             EXPECT_EQ(r.coverage(), Coverage::partial({CoverageGap::make(std::nullopt, CoverageGap::Reason::unreadable)}));
             EXPECT_EQ(r.rootCoverage(), Coverage::full());
             EXPECT_EQ(r.complete(), std::nullopt);
         }},
        {"events outside the roots are dropped, events without a subject kept, columns cut to the scope",
         [](Fixture& f) {
             f.start(f.scope({"label"}));
             std::filesystem::create_directory(f.dir / "root" / "in");
             // The second subject is the folder that holds the root, so it lies outside: being a
             // parent of a root is not enough.
             f.state({f.event(f.under("in"), "in"), f.event(*CanonicalPath::make(f.dir.path().string()), "out"),
                      f.event(std::nullopt, "none")});
         },
         [](Fixture& f, const TableRows& r) {
             EXPECT_EQ(r.rows(), (std::vector<TableRow>{{{col("label"), SQLValue::text("in")}},
                                                       {{col("label"), SQLValue::text("none")}}}));
             EXPECT_EQ(r.asOf(), system_clock::time_point(std::chrono::seconds(5)));
             EXPECT_EQ(r.stamp(), f.clock.now());
             EXPECT_EQ(r.scope(), 7u);
             EXPECT_EQ(r.coverage(), Coverage::full());
         }},
        {"another sensor's table: not running",
         [](Fixture& f) {
             f.start(f.scope());
             f.state({});
         },
         [](Fixture& f, const TableRows&) { EXPECT_EQ(f.rows(subscriber, keys()).coverage(), notRunning()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.make();
        c.act(f);
        c.expect(f, f.rows());
    }
}

// One fixture runs through both refusals, so the order counts: the binding made first has to
// survive the wrong sensor and then be lost to the registry's refusal.
TEST(StateTable, StartRefusals) {
    Fixture f;
    f.make();
    // Another sensor's table changes nothing: the binding stays.
    f.start(f.scope());
    try {
        f.runner.run(f.table->start(keys(), f.scope(), subscriber, 9));
        ADD_FAILURE() << "a table of another sensor was started";
    } catch (const SensorError& e) {
        EXPECT_EQ(e, SensorError::noSource(SensorID::sshKey));
    }
    f.state({});
    EXPECT_EQ(f.rows().scope(), 7u);
    // The registry's refusal passes unchanged and leaves the guard unbound.
    f.registry->refusal = SensorError::revoked(subscriber);
    try {
        f.runner.run(f.table->start(agents(), f.scope(), subscriber, 9));
        ADD_FAILURE() << "a refused start went through";
    } catch (const SensorError& e) {
        EXPECT_EQ(e, SensorError::revoked(subscriber));
    }
    EXPECT_EQ(f.rows().coverage(), notRunning());
    // The refused start obtained no subscription, so the one ended is the first start's.
    EXPECT_EQ(f.registry->ended, (std::vector<std::uint64_t>{1}));
}

}  // namespace
}  // namespace tarnu
