/*
 * Checks the limit as tables of timed attempts, each scenario run in order against one fresh
 * limit, since every answer depends on the admissions before it. A separate test looks at the
 * stored entries after a refusal.
 */
#include "paste/events/external_flag_limit.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnu {
namespace {

using namespace std::chrono_literals;

struct Attempt {
    const char* key;
    Duration at;  // after the start
    bool admitted;
};

struct Scenario {
    const char* name;
    Duration perKey;
    std::int64_t perMinute;
    std::vector<Attempt> attempts;
};

TEST(ExternalFlagLimit, Scenarios) {
    // In the five-key scenario the admissions at 0 to 4 s are all younger than 60 s at 59 s, so F
    // is refused. At 60 s A's has left, F becomes the fifth and G finds the minute full again.
    // With a key span of 0 even an entry of age 0 is pruned, so only the minute's cap refuses.
    const std::vector<Scenario> scenarios = {
        {"a key waits its span from its admission; a refusal does not move it",
         30s, 5, {{"A", 0s, true}, {"A", 10s, false}, {"A", 30s, true}}},
        {"a refused attempt at 29 s still lets 30 s in",
         30s, 5, {{"A", 0s, true}, {"A", 29s, false}, {"A", 30s, true}, {"A", 40s, false}}},
        {"five keys fill the minute; the first leaves it at 60 s",
         30s, 5,
         {{"A", 0s, true}, {"B", 1s, true}, {"C", 2s, true}, {"D", 3s, true}, {"E", 4s, true}, {"F", 59s, false},
          {"F", 60s, true}, {"G", 60s, false}}},
        {"per minute 0 refuses all", 30s, 0, {{"A", 0s, false}, {"B", 61s, false}}},
        {"negative per minute refuses all", 30s, -1, {{"A", 0s, false}}},
        {"per key 0 leaves only the minute's cap",
         0s, 2, {{"A", 0s, true}, {"A", 0s, true}, {"A", 0s, false}}},
        {"an instant before a stored one keeps blocking its key",
         30s, 5, {{"A", 10s, true}, {"A", 0s, false}, {"B", 0s, true}}},
    };
    for (const Scenario& s : scenarios) {
        ExternalFlagLimit limit;
        const Instant start(Duration(1'000'000'000'000));
        for (const Attempt& a : s.attempts)
            EXPECT_EQ(limit.admit(a.key, start + a.at, s.perKey, s.perMinute), a.admitted)
                << s.name << ": " << a.key << " at " << a.at.count();
    }
}

TEST(ExternalFlagLimit, PrunesEvenWhenItRefuses) {
    ExternalFlagLimit limit;
    const Instant start(Duration(1'000'000'000'000));
    ASSERT_TRUE(limit.admit("A", start, 30s, 5));
    // At 61 s A's entry is past both the 30 s key span and the 60 s window. The cap of 0 refuses
    // B, yet both containers must end up empty.
    EXPECT_FALSE(limit.admit("B", start + 61s, 30s, 0));
    EXPECT_TRUE(limit.last.empty());
    EXPECT_TRUE(limit.recent.empty());
}

}  // namespace
}  // namespace tarnu
