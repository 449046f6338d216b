/*
 * Exercises a push sensor first by itself, then behind a registry. The direct tests drive
 * `collect`, `update` and `publish` by hand, with a recorder that counts column builds separately
 * from emitted rows. The registry tests detach coroutines onto a test executor, and `runUntilIdle`
 * must carry them to the end before a result is read. Those results land in locals held by
 * reference, so each registry test drains the executor once more before it returns.
 */
#include "core/sensors/push_sensor.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "core/sensors/sensor_registry.h"
#include "core/sensors/sensor_test_paths.h"

namespace tarnu {
namespace {

using std::chrono::system_clock;

// The result is dereferenced unchecked, so only names that make a valid column id may be passed.
ColumnID col(std::string_view name) { return *ColumnID::make(name); }

Coverage coverageOf(PushSensor& sensor, SensorScope scope) {
    return blockingWait(sensor.coverage(std::move(scope)));
}

// Both functors capture `this`, so the object must stay in place and outlive their use by the
// sensor.
struct Published {
    std::vector<SensorEvent> events;
    int builds = 0;
    SensorEmit emit() {
        return [this](SensorEvent e) { events.push_back(std::move(e)); };
    }
    PushSensor::ColumnBuilder builder(SensorColumnMap columns) {
        // The map is captured by copy, so a builder does not depend on the argument it was made
        // from.
        return [this, columns] {
            ++builds;
            return columns;
        };
    }
};

TEST(PushSensor, ANewSensorWantsNothingAndIsNotRunning) {
    testing::SensorPaths paths;
    PushSensor sensor(SensorID::pasteCommand);
    EXPECT_EQ(sensor.id(), SensorID::pasteCommand);
    EXPECT_FALSE(sensor.isCollecting());
    // Without roots even a row with no subject is refused, unlike under the empty root set in the
    // next test.
    EXPECT_FALSE(sensor.wants(std::nullopt));
    EXPECT_FALSE(sensor.wants(paths("a")));
    for (const SensorScope& scope : {SensorScope{}, SensorScope{.roots = {paths("a")}, .columns = {}}})
        EXPECT_EQ(coverageOf(sensor, scope), Coverage::unavailable(CoverageGap::Reason::notRunning));
    Published out;
    sensor.publish(std::nullopt, system_clock::now(), out.builder({}));
    // No build means the row was dropped before its columns were made, not after.
    EXPECT_EQ(out.builds, 0);
}

TEST(PushSensor, PublishesOnlyWhatItsRootsAdmit) {
    testing::SensorPaths paths;
    const CanonicalPath r = paths("r"), rf = paths("r/f"), rx = paths("rx");
    PushSensor sensor(SensorID::repoSnapshot);
    Published out;
    // A fixed time lets the test compare whole events further down.
    const auto at = system_clock::time_point{} + std::chrono::seconds(7);

    // An empty set is not the same as no set: the sensor is collecting, but admits only rows
    // without a subject. Of the two rows published below, the one about `rf` is dropped, leaving
    // one event and one build.
    sensor.collect(std::set<CanonicalPath>{}, out.emit());
    EXPECT_TRUE(sensor.isCollecting());
    EXPECT_TRUE(sensor.wants(std::nullopt));
    EXPECT_FALSE(sensor.wants(rf));
    sensor.publish(rf, at, out.builder({}));
    sensor.publish(std::nullopt, at, out.builder({{col("n"), SensorValue::integer(1)}}));
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.builds, 1);

    // A second `collect` replaces the roots. "r/f" lies inside "r", while "rx" only shares its
    // first letter, so a plain string prefix test would wrongly admit it.
    sensor.collect(std::set{r}, out.emit());
    EXPECT_TRUE(sensor.wants(rf));
    EXPECT_FALSE(sensor.wants(rx));
    // Making an event changes both values: the capitals and spaces make the first an invalid code,
    // which drops its column, and the text loses its outer spaces.
    const SensorColumnMap columns{{col("kind"), SensorValue::code("Not A Code")},
                                  {col("note"), SensorValue::text("  spaced  ")}};
    sensor.publish(rf, at, out.builder(columns));
    sensor.publish(rx, at, out.builder(columns));
    ASSERT_EQ(out.events.size(), 2u);
    EXPECT_EQ(out.builds, 2) << "the builder runs only for an emitted row";
    // The expected event is made from the same raw columns and so is cleaned the same way; the
    // next check pins the cleaned result itself.
    EXPECT_EQ(out.events[1], SensorEvent(SensorID::repoSnapshot, rf, columns, at));
    EXPECT_EQ(out.events[1].columns(), (SensorColumnMap{{col("note"), SensorValue::text("spaced")}}));

    // Absent roots stop collecting even though an emit function comes with them, so both counts
    // stay at 2.
    sensor.collect(std::nullopt, out.emit());
    EXPECT_FALSE(sensor.isCollecting());
    sensor.publish(std::nullopt, at, out.builder({}));
    EXPECT_EQ(out.builds, 2);
    EXPECT_EQ(out.events.size(), 2u);
}

TEST(PushSensor, CoverageIsWhatTheOwnerLastSetNarrowedToTheScope) {
    testing::SensorPaths paths;
    const CanonicalPath a = paths("a"), b = paths("b"), ab = paths("a/b");
    PushSensor sensor(SensorID::repoSnapshot);
    // Coverage can be set without `collect` ever having been called.
    sensor.update(Coverage::full());
    EXPECT_EQ(coverageOf(sensor, {.roots = {b}, .columns = {}}), Coverage::full());

    // For a scope rooted at `a`, the gap without a path stays because it is tied to no folder, the
    // gap at "a/b" stays because it lies below `a`, and the gap at `b` falls away.
    const Coverage stored = Coverage::partial({CoverageGap::make(std::nullopt, CoverageGap::Reason::fullDiskAccess),
                                               CoverageGap::make(ab, CoverageGap::Reason::folderAccess),
                                               CoverageGap::make(b, CoverageGap::Reason::missing)});
    sensor.update(stored);
    EXPECT_EQ(coverageOf(sensor, {.roots = {a}, .columns = {}}),
              Coverage::partial({CoverageGap::make(std::nullopt, CoverageGap::Reason::fullDiskAccess),
                                 CoverageGap::make(ab, CoverageGap::Reason::folderAccess)}));
    // A scope without roots narrows nothing, so all three gaps come back.
    EXPECT_EQ(coverageOf(sensor, {}), stored);
    sensor.update(Coverage::partial({CoverageGap::make(b, CoverageGap::Reason::missing)}));
    // When narrowing removes the last gap, the answer is full coverage, not a partial one with an
    // empty list.
    EXPECT_EQ(coverageOf(sensor, {.roots = {a}, .columns = {}}), Coverage::full());
}

TEST(NativeSensors, RegisterInOrderAndStopAtTheFirstError) {
    auto executor = std::make_shared<TestExecutor>();
    auto registry = SensorRegistry::make(executor);
    NativeSensors natives;
    std::vector<SensorID> ids;
    for (const auto& s : natives.all()) ids.push_back(s->id());
    EXPECT_EQ(ids, (std::vector<SensorID>{SensorID::fileSettled, SensorID::extensionRecord, SensorID::repoSnapshot,
                                          SensorID::pasteCommand}));

    std::exception_ptr error;
    // The lambda captures nothing and takes its data as parameters, which the coroutine frame
    // keeps alive; only `e` refers back into the test.
    auto step = [](std::shared_ptr<SensorRegistry> r, NativeSensors n, std::exception_ptr& e) -> Task<void> {
        try {
            // Taking this id beforehand makes the third of the four registrations collide: two
            // succeed before it and `pasteCommand` is never reached.
            co_await r->register_(std::make_shared<PushSensor>(SensorID::repoSnapshot));
            co_await n.register_(r);
        } catch (...) {
            e = std::current_exception();
        }
    };
    detach(step(registry, natives, error), executor);
    executor->runUntilIdle();
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const SensorError& e) {
        EXPECT_EQ(e, SensorError::alreadyRegistered(SensorID::repoSnapshot));
    }
    // Which are registered: coverage answers noSource only for the missing one.
    auto coverage = [&](SensorID id) {
        std::optional<Coverage> out;
        auto ask = [](std::shared_ptr<SensorRegistry> r, SensorID i, std::optional<Coverage>& o) -> Task<void> {
            o = co_await r->coverage(i, {});
        };
        detach(ask(registry, id, out), executor);
        executor->runUntilIdle();
        // Dereferencing relies on the executor having finished `ask`; before that the optional is
        // empty.
        return *out;
    };
    const Coverage notRunning = Coverage::unavailable(CoverageGap::Reason::notRunning);
    EXPECT_EQ(coverage(SensorID::fileSettled), notRunning);
    EXPECT_EQ(coverage(SensorID::extensionRecord), notRunning);
    EXPECT_EQ(coverage(SensorID::pasteCommand), Coverage::unavailable(CoverageGap::Reason::noSource));
    registry.reset();
    executor->runUntilIdle();
}

// End to end: a push sensor behind the registry feeds a subscriber.
TEST(NativeSensors, ARegisteredPushSensorFeedsItsSubscribers) {
    testing::SensorPaths paths;
    auto executor = std::make_shared<TestExecutor>();
    auto registry = SensorRegistry::make(executor);
    NativeSensors natives;
    std::vector<SensorEvent> got;
    // Copying `NativeSensors` copies shared pointers, so the sensors registered here are the same
    // objects the test publishes through below.
    auto setUp = [](std::shared_ptr<SensorRegistry> r, NativeSensors n, CanonicalPath root,
                    std::vector<SensorEvent>& into) -> Task<void> {
        co_await n.register_(r);
        SensorDeliver deliver = [&into](SensorEvent e) -> Task<void> {
            into.push_back(std::move(e));
            co_return;
        };
        SensorScope scope{.roots = {root}, .columns = {col("n")}};
        SubscriberID who{GuardID::paste(), 0};
        co_await r->subscribe(SensorID::pasteCommand, std::move(scope), std::move(who), deliver);
    };
    const CanonicalPath root = paths("r");
    detach(setUp(registry, natives, root, got), executor);
    executor->runUntilIdle();
    // Subscribing to one sensor starts that one only; registration alone leaves the others idle.
    EXPECT_TRUE(natives.pasteCommand->isCollecting());
    EXPECT_FALSE(natives.fileSettled->isCollecting());
    natives.pasteCommand->publish(paths("r/x"), system_clock::time_point{},
                                  [] { return SensorColumnMap{{col("n"), SensorValue::integer(3)}}; });
    // This path lies outside the subscribed root, so only the row about "r/x" arrives.
    natives.pasteCommand->publish(paths("elsewhere"), system_clock::time_point{}, [] { return SensorColumnMap{}; });
    executor->runUntilIdle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].columns(), (SensorColumnMap{{col("n"), SensorValue::integer(3)}}));
    registry.reset();
    executor->runUntilIdle();
}

}  // namespace
}  // namespace tarnu
