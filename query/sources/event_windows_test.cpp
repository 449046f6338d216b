// Event windows over a stand-in registry, on the test's executor and clock.
#include "query/sources/event_windows.h"

#include <functional>

#include <gtest/gtest.h>

#include "query/sources/sources_test_support.h"

namespace tarnu {
namespace {

using namespace sourcestest;
using std::chrono::system_clock;

const TableSpec& agents() {
    static const TableSpec table =
        *TableSpec::make("agents", SensorID::launchAgents, {{col("n"), SQLType::integer, ColumnTier::public_}});
    return table;
}
const TableSpec& keys() {
    static const TableSpec table =
        *TableSpec::make("keys", SensorID::sshKey, {{col("n"), SQLType::integer, ColumnTier::public_}});
    return table;
}
const GuardID guard{"plugin.bundled.a"};
// The 2 is the consent generation; a case below asks with generation 1 for the same guard and must
// be turned away.
const SubscriberID subscriber{guard, 2};
const SensorScope scope{.roots = {}, .columns = {col("n")}};

SensorEvent event(int n, system_clock::time_point at = system_clock::now()) {
    return SensorEvent(SensorID::launchAgents, std::nullopt, {{col("n"), SensorValue::integer(n)}}, at);
}
TableRow row(int n) { return {{col("n"), SQLValue::integer(n)}}; }

// Call `make()` before the other helpers. Capacity and maximum age are read only there, so a case
// that changes one must call it again.
struct Fixture {
    Runner runner;
    TestClock clock;
    std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
    int capacity = 3;
    double maxAge = 3600;
    std::shared_ptr<EventWindows> windows;

    void make() { windows = EventWindows::make(capacity, maxAge, clock, runner.executor); }
    void start(std::uint64_t grant = 7) { runner.run(windows->start(agents(), registry, scope, subscriber, grant)); }
    void stop() { runner.run(windows->stop(guard)); }
    // Delivers through subscription `token`, as the registry would, also
    // after it ended (a delivery already on its way).
    void deliver(std::uint64_t token, SensorEvent e) {
        // Tokens count from 1 in each fixture's registry, one for each subscribe that goes
        // through. `at` throws for a token never handed out.
        runner.run(registry->deliveries.at(token)(std::move(e)));
    }
    TableRows rows(SubscriberID who = subscriber, const TableSpec& spec = agents()) {
        return runner.run(windows->rows(spec, who));
    }
};

// Each case acts on a fixture of its own; the rows for the default subscriber are then fetched and
// passed to `expect`, which may ask again with other arguments.
TEST(EventWindows, KeepRecentEventsPerGuard) {
    struct Case {
        std::string name;
        std::function<void(Fixture&)> act;
        std::function<void(Fixture&, const TableRows&)> expect;
    };
    const auto rowsAre = [](std::vector<TableRow> expected) {
        return [expected](Fixture&, const TableRows& r) { EXPECT_EQ(r.rows(), expected); };
    };
    const auto isNotRunning = [](Fixture&, const TableRows& r) { EXPECT_EQ(r, TableRows::notRunning()); };
    const std::vector<Case> cases{
        {"capacity 3 with A to D keeps B, C, D oldest first",
         [](Fixture& f) {
             f.start();
             // Events 1 to 3 fill slots 0 to 2; event 4 overwrites slot 0 and moves the head to 1,
             // so reading gives slots 1, 2, 0.
             for (int n = 1; n <= 4; ++n) f.deliver(1, event(n));
         },
         rowsAre({row(2), row(3), row(4)})},
        {"the next delivery replaces the oldest",
         [](Fixture& f) {
             f.start();
             // Event 5 goes to slot 1 and the head moves to 2; reading slots 2, 0, 1 gives 3, 4,
             // 5.
             for (int n = 1; n <= 5; ++n) f.deliver(1, event(n));
         },
         rowsAre({row(3), row(4), row(5)})},
        {"capacity 0 keeps one",
         [](Fixture& f) {
             f.capacity = 0;
             // Builds the windows anew with capacity 0, which the window clamps to 1. The second
             // event then overwrites the only slot, and the head stays at (0 + 1) % 1 = 0.
             f.make();
             f.start();
             f.deliver(1, event(1));
             f.deliver(1, event(2));
         },
         rowsAre({row(2)})},
        {"an event older than the maximum age is left out yet dates the rows",
         [](Fixture& f) {
             f.start();
             f.deliver(1, event(1));
             f.clock.advance(std::chrono::seconds(5));
             // Two hours old against a limit of 3600 seconds, so its row is dropped. It is still
             // the last to arrive, so `asOf` takes its date and `stamp` the clock after the 5
             // second advance.
             f.deliver(1, event(2, system_clock::now() - std::chrono::hours(2)));
         },
         [](Fixture& f, const TableRows& r) {
             EXPECT_EQ(r.rows(), (std::vector<TableRow>{row(1)}));
             ASSERT_TRUE(r.asOf());
             EXPECT_LT(*r.asOf(), system_clock::now() - std::chrono::hours(1));
             EXPECT_EQ(r.stamp(), f.clock.now());
         }},
        {"an event dated in the future is kept",
         [](Fixture& f) {
             f.start();
             // The age test has only a lower bound, so a date ahead of the system clock passes.
             f.deliver(1, event(1, system_clock::now() + std::chrono::hours(1)));
         },
         rowsAre({row(1)})},
        {"a delivery after a stop never enters the ring",
         [](Fixture& f) {
             f.start();
             f.deliver(1, event(1));
             f.stop();
             // Subscription 1 belongs to the stopped window. Its delivery is dropped either
             // because the weak pointer no longer locks or because the epoch has moved on.
             f.deliver(1, event(2));
             f.start();
             // The second start finds no window to stop, so token 1 is ended once and not again.
             EXPECT_EQ(f.registry->ended, (std::vector<std::uint64_t>{1}));
         },
         rowsAre({})},
        {"a delivery to the window before a restart never enters the new one",
         [](Fixture& f) {
             f.start();
             // The second start stops the first window, ending token 1, and subscribes a new
             // window as token 2. Event 1 goes to the old window and is lost, event 2 to the new
             // one.
             f.start();
             f.deliver(1, event(1));
             f.deliver(2, event(2));
         },
         rowsAre({row(2)})},
        {"a started window that received nothing answers its grant scope and columns",
         [](Fixture& f) {
             f.registry->answer = Coverage::partial({CoverageGap::make(std::nullopt, CoverageGap::Reason::folderAccess)});
             // Grant scope 9 differs from the fixture's default of 7, so the expected rows show
             // that the value given to this start is the one handed out.
             f.start(9);
         },
         [](Fixture& f, const TableRows& r) {
             EXPECT_EQ(r, TableRows({}, f.registry->answer, std::nullopt, std::nullopt, scope.columns, 9, false,
                                    std::nullopt, f.registry->answer));
         }},
        {"a guard with no window", [](Fixture&) {}, isNotRunning},
        {"a stopped guard",
         [](Fixture& f) {
             f.start();
             f.stop();
         },
         isNotRunning},
        {"another consent generation",
         [](Fixture& f) { f.start(); },
         [](Fixture& f, const TableRows&) { EXPECT_EQ(f.rows(SubscriberID{guard, 1}), TableRows::notRunning()); }},
        {"another sensor's table",
         [](Fixture& f) { f.start(); },
         [](Fixture& f, const TableRows&) { EXPECT_EQ(f.rows(subscriber, keys()), TableRows::notRunning()); }},
        {"a stop while the start awaits the registry leaves no window",
         [](Fixture& f) {
             f.registry->holdSubscribe = true;
             // Begun rather than run to its end, since the start will park inside `subscribe`;
             // settling brings it to that point.
             f.runner.begin(f.windows->start(agents(), f.registry, scope, subscriber, 7));
             f.runner.settle();
             ASSERT_EQ(f.registry->held.size(), 1u);
             // The map holds no window yet, so this stop only raises the guard's epoch. Once
             // released, the new window completes its own start with token 1; `EventWindows` then
             // sees the changed epoch and stops it, which ends token 1.
             f.stop();
             f.registry->release();
             f.runner.settle();
             EXPECT_EQ(f.registry->ended, (std::vector<std::uint64_t>{1}));
         },
         isNotRunning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.make();
        c.act(f);
        c.expect(f, f.rows());
    }
}

TEST(EventWindows, CapacityIsClampedAndARefusedStartLeavesNoWindow) {
    TestClock clock;
    for (const auto& [asked, kept] : std::vector<std::pair<int, int>>{{0, 1}, {-5, 1}, {1, 1}, {20'000, 10'000}})
        EXPECT_EQ(EventWindow::make(asked, 60, clock)->capacity(), kept) << asked;

    Fixture f;
    f.make();
    f.start();
    // Set after the first start, so only the second is refused. That one stops the old window
    // before it subscribes, which is why token 1 is ended and no window remains although the start
    // failed.
    f.registry->refusal = SensorError::noSource(SensorID::launchAgents);
    try {
        f.start();
        ADD_FAILURE() << "a refused start went through";
    } catch (const SensorError& e) {
        EXPECT_EQ(e, SensorError::noSource(SensorID::launchAgents));
    }
    EXPECT_EQ(f.rows(), TableRows::notRunning());
    EXPECT_EQ(f.registry->ended, (std::vector<std::uint64_t>{1}));
}

// A source that emits when the test says.
class EmittingSource final : public SensorSource {
public:
    SensorID id() const override { return SensorID::launchAgents; }
    void collect(std::optional<std::set<CanonicalPath>> roots, SensorEmit emit) override {
        // Collecting without roots drops the callback, so `emit` may be called only while the
        // registry has the source collecting.
        emit_ = roots ? std::move(emit) : nullptr;
    }
    Task<Coverage> coverage(SensorScope) override { co_return Coverage::full(); }
    void emit(SensorEvent e) { emit_(std::move(e)); }

private:
    SensorEmit emit_;
};

// Runs over the real registry. The window stores events as they come and `rows` does not cut
// columns, so `hidden` has to be gone before delivery.
TEST(EventWindows, OverTheRegistryEventsArriveCutToTheScope) {
    Runner runner;
    TestClock clock;
    auto registry = SensorRegistry::make(runner.executor);
    auto source = std::make_shared<EmittingSource>();
    runner.run(registry->register_(source));
    auto windows = EventWindows::make(10, 3600, clock, runner.executor);
    runner.run(windows->start(agents(), registry, scope, subscriber, 3));
    source->emit(SensorEvent(SensorID::launchAgents, std::nullopt,
                             {{col("n"), SensorValue::integer(1)}, {col("hidden"), SensorValue::boolean(true)}},
                             system_clock::now()));
    // Lets the executor carry the emitted event to the window before the rows are requested.
    runner.settle();
    const TableRows rows = runner.run(windows->rows(agents(), subscriber));
    EXPECT_EQ(rows.rows(), (std::vector<TableRow>{row(1)}));
    EXPECT_EQ(rows.coverage(), Coverage::full());
    // Stopping drops the window and its hold on the registry before the test gives up its own
    // pointer.
    runner.run(windows->stop(guard));
    registry.reset();
    runner.settle();
}

}  // namespace
}  // namespace tarnu
