/*
 * Checks that the system clock does not run backwards and that a manual clock moves only by
 * `advance` and `set`.
 */
#include "core/base/clock.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

TEST(ClockTest, ContinuousClockMovesForward) {
    const Instant a = Clock::system().now();
    const Instant b = Clock::system().now();
    // Two readings can fall on the same nanosecond, so equality passes too.
    EXPECT_LE(a, b);
    EXPECT_GT(a.time_since_epoch().count(), 0);
}

TEST(ClockTest, ManualClockMovesOnlyWhenTold) {
    ManualClock clock;
    const Instant start = clock.now();
    EXPECT_EQ(clock.now(), start);
    clock.advance(milliseconds(400));
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(400));
    clock.set(start);
    EXPECT_EQ(clock.now(), start);
    EXPECT_EQ(seconds(1.5), std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace tarnu
