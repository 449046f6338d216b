/*
 * Checks how a sensor snapshot answers for its columns and its coverage. The helpers build a state
 * with no rows and a scope with no roots, so the table cases turn on the column sets and the
 * starting coverage alone. A separate case uses real folders to show that narrowing to the scope
 * comes before the column check. The last test reads a state through a small source, awaiting its
 * tasks with blockingWait.
 */
#include "core/sensors/sensor_state.h"

#include <gtest/gtest.h>

#include "core/sensors/sensor_test_paths.h"

namespace tarnu {
namespace {

using Reason = CoverageGap::Reason;
using Columns = std::optional<std::set<ColumnID>>;

// `name` must be a valid column id, since the result is dereferenced unchecked.
ColumnID col(std::string_view name) { return *ColumnID::make(name); }

SensorState state(Coverage coverage, Columns filled, Columns complete) {
    // Rows and both times stay empty or default because no expectation here reads them.
    return SensorState({}, std::move(coverage), std::chrono::system_clock::time_point{}, Instant{}, std::move(filled), std::move(complete));
}

SensorScope asking(std::set<ColumnID> columns) { return SensorScope{.roots = {}, .columns = std::move(columns)}; }

// Equal to the gap the column check adds, so the expected coverages can be compared whole.
const CoverageGap kColumnGap = CoverageGap::make(std::nullopt, Reason::unreadable);

// The cut needs both sets: {a, b} with {b, c} leaves {b}, while a set stated alone is kept as
// given and the other stays absent.
TEST(SensorState, CompleteIsCutToFilled) {
    EXPECT_EQ(state(Coverage::full(), std::set{col("a"), col("b")}, std::set{col("b"), col("c")}).complete(),
              (std::set{col("b")}));
    EXPECT_EQ(state(Coverage::full(), std::nullopt, std::set{col("c")}).complete(), (std::set{col("c")}));
    EXPECT_EQ(state(Coverage::full(), std::set{col("a")}, std::nullopt).complete(), std::nullopt);
    EXPECT_EQ(state(Coverage::full(), std::set{col("a")}, std::nullopt).filled(), (std::set{col("a")}));
}

TEST(SensorState, ColumnCheck) {
    struct Case {
        const char* name;
        Coverage coverage;
        Columns filled;
        Columns complete;
        std::set<ColumnID> asked;
        Coverage expected;
    };
    // In the row where complete wins, filled {a, b} would satisfy the request for {a, b}; the gap
    // appears only because complete {a} is consulted instead. The unavailable row shows that a
    // missing column does not turn unavailable into partial.
    const Case cases[] = {
        {"complete {b}, asked {a, b}", Coverage::full(), std::nullopt, std::set{col("b")}, {col("a"), col("b")},
         Coverage::partial({kColumnGap})},
        {"complete {b}, asked {b}", Coverage::full(), std::nullopt, std::set{col("b")}, {col("b")}, Coverage::full()},
        {"neither set stated", Coverage::full(), std::nullopt, std::nullopt, {col("a"), col("b")}, Coverage::full()},
        {"filled stands in for complete", Coverage::full(), std::set{col("a")}, std::nullopt, {col("a"), col("b")},
         Coverage::partial({kColumnGap})},
        {"complete wins over filled", Coverage::full(), std::set{col("a"), col("b")}, std::set{col("a")},
         {col("a"), col("b")}, Coverage::partial({kColumnGap})},
        {"asking nothing", Coverage::full(), std::set<ColumnID>{}, std::set<ColumnID>{}, {}, Coverage::full()},
        {"unavailable stays", Coverage::unavailable(Reason::notRunning), std::nullopt, std::set<ColumnID>{},
         {col("a")}, Coverage::unavailable(Reason::notRunning)},
        {"an equal gap is not added twice", Coverage::partial({kColumnGap}), std::nullopt, std::set<ColumnID>{},
         {col("a")}, Coverage::partial({kColumnGap})},
    };
    for (const auto& c : cases) {
        const SensorState s = state(c.coverage, c.filled, c.complete);
        EXPECT_EQ(s.coverage(asking(c.asked)), c.expected) << c.name;
        // The root answer must equal the starting coverage in each row, even where the column
        // check adds a gap.
        EXPECT_EQ(s.rootCoverage(asking(c.asked)), c.coverage) << c.name;
    }
}

TEST(SensorState, CoverageIsNarrowedAndStrippedFirst) {
    testing::SensorPaths paths;
    const CoverageGap withheld =
        CoverageGap::omitting(*PathColumnOmission::capture(PathOmissionKind::listenerExecutable, "/a/x\ny"));
    // Two gaps go in: one withheld without a root, and one at q, which lies outside the scope's
    // root r and so should vanish.
    const SensorState s = state(Coverage::partial({withheld, CoverageGap::make(paths("q"), Reason::missing)}),
                                std::nullopt, std::set{col("b")});
    // Column a is asked for but only b is complete, so the column check fails for both states
    // below.
    const SensorScope scope{.roots = {paths("r")}, .columns = {col("a")}};
    // The withheld gap survives narrowing without its omission; the column
    // gap then equals it and is not added again.
    EXPECT_EQ(s.rootCoverage(scope), Coverage::partial({kColumnGap}));
    EXPECT_EQ(s.coverage(scope), Coverage::partial({kColumnGap}));
    // With the gap at q alone, nothing is left after narrowing, and a gap in the final answer can
    // only come from the column check.
    const SensorState rooted = state(Coverage::partial({CoverageGap::make(paths("q"), Reason::missing)}), std::nullopt,
                                     std::set{col("b")});
    // Partial coverage whose gaps all fall outside the scope becomes full again.
    EXPECT_EQ(rooted.rootCoverage(scope), Coverage::full());
    EXPECT_EQ(rooted.coverage(scope), Coverage::partial({kColumnGap}));
}

// A host source that gives a fixed state.
class FixedStateSensor final : public StateSensor {
public:
    explicit FixedStateSensor(std::optional<SensorState> s) : state_(std::move(s)) {}
    SensorID id() const override { return SensorID::appInventory; }
    void collect(std::optional<std::set<CanonicalPath>>, SensorEmit) override {}
    // Answers with full coverage narrowed to the scope, independent of the state held in state_.
    Task<Coverage> coverage(SensorScope scope) override { co_return Coverage::full().within(scope); }
    // Returns a copy, so the sensor can be asked again; an empty optional passes through as no
    // state.
    Task<std::optional<SensorState>> currentState() override { co_return state_; }

private:
    std::optional<SensorState> state_;
};

TEST(StateSensor, IsASourceThatGivesItsState) {
    FixedStateSensor sensor(state(Coverage::full(), std::nullopt, std::set{col("b")}));
    // Calls through the base reference to show that a state sensor serves wherever a plain source
    // is expected.
    SensorSource& source = sensor;
    EXPECT_EQ(source.id(), SensorID::appInventory);
    EXPECT_EQ(blockingWait(source.coverage(asking({}))), Coverage::full());
    const auto got = blockingWait(sensor.currentState());
    // Stops the test here when no state came back, because the next check dereferences it.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->coverage(asking({col("a")})), Coverage::partial({kColumnGap}));
    FixedStateSensor empty(std::nullopt);
    EXPECT_FALSE(blockingWait(empty.currentState()));
}

}  // namespace
}  // namespace tarnu
