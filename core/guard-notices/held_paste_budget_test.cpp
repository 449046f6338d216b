/*
 * Checks the budget's admissions, its restore and fill operations, and the JSON form of its state.
 * The instants are fixed offsets from T passed in as now, so window edges are tested to the second
 * without reading a clock. Admission tests run several calls on one budget, because each answer
 * depends on what the earlier calls recorded.
 */
#include "core/guard-notices/held_paste_budget.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using A = AlertBudget::Admission;

const Date T = Date(seconds(1'800'000'000));
// Instants are written as plain seconds, which is why T appears as 1800000000.0 in the expected
// JSON.
const DateCoding kDates = DateCoding::secondsSince1970();

TEST(HeldPasteBudget, WeeklyCountAndPerRuleWindow) {
    struct Step {
        const char* rule;
        Date at;
        A expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the first case "d" is a new rule, so only the three entries of the past week can send it
    // to the digest. The cases ending at 86400 and 604800 seconds pin both windows as closed at
    // exactly their length.
    const Case cases[] = {
        {"three rules one day spend the week",
         {{"a", T, A::present}, {"b", T + hours(1), A::present}, {"c", T + hours(2), A::present},
          {"d", T + hours(25), A::digest}}},
        {"a second notice of a rule within the day",
         {{"a", T, A::present}, {"a", T + hours(1), A::digest}, {"b", T + hours(2), A::present}}},
        {"the rule window ends at exactly one day",
         {{"a", T, A::present}, {"a", T + seconds(86399), A::digest}, {"a", T + seconds(86400), A::present}}},
        {"a digest does not move the rule's instant",
         {{"a", T, A::present}, {"a", T + hours(12), A::digest}, {"a", T + hours(24), A::present}}},
        {"notices without a concept share the empty rule",
         {{"", T, A::present}, {"", T + hours(1), A::digest}, {"a", T + hours(2), A::present}}},
        {"an entry exactly a week old no longer counts",
         {{"a", T, A::present}, {"b", T + seconds(1), A::present}, {"c", T + seconds(2), A::present},
          {"d", T + seconds(604799), A::digest}, {"d", T + seconds(604800), A::present}}},
    };
    for (const Case& c : cases) {
        HeldPasteBudget budget = HeldPasteBudget::standard();
        // Steps run in order against the same budget; the index in the message tells which step of
        // the case failed.
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(budget.admit(c.steps[i].rule, c.steps[i].at), c.steps[i].expected) << c.name << " #" << i;
    }
}

TEST(HeldPasteBudget, LimitsAtOrBelowZero) {
    HeldPasteBudget none(0, 86400);
    EXPECT_EQ(none.admit("a", T), A::digest);
    // A refused notice must leave neither a weekly entry nor a rule instant.
    EXPECT_TRUE(none.state().isEmpty());

    // With a window of 0, an age of 0 is not below it, so prune removes the rule before the
    // lookup. The weekly list still grows to 3 and stops the fourth call.
    HeldPasteBudget noRule(3, 0);
    EXPECT_EQ(noRule.admit("a", T), A::present);
    EXPECT_EQ(noRule.admit("a", T), A::present);  // the rule entry is dropped at once
    EXPECT_EQ(noRule.admit("a", T), A::present);
    EXPECT_EQ(noRule.admit("a", T), A::digest);
}

TEST(HeldPasteBudget, RestoreClampsFutureInstantsAndPrunes) {
    HeldPasteBudget budget = HeldPasteBudget::standard();
    HeldPasteBudget::State saved;
    // One entry sits exactly on the week's edge and is dropped, one is kept as it is, and one lies
    // five hours ahead and becomes T. The rule entries repeat this at the one-day edge.
    saved.presented = {T - seconds(604800), T - hours(1), T + hours(5)};
    saved.lastByRule = {{"old", T - seconds(86400)}, {"young", T - hours(1)}, {"future", T + hours(5)}};
    budget.restore(saved, T);
    EXPECT_EQ(budget.state().presented, (std::vector<Date>{T - hours(1), T}));
    EXPECT_EQ(budget.state().lastByRule, (std::map<std::string, Date>{{"young", T - hours(1)}, {"future", T}}));
}

TEST(HeldPasteBudget, FillSpendsTheWeekWhateverTheRule) {
    HeldPasteBudget budget = HeldPasteBudget::standard();
    budget.fill(T);
    EXPECT_EQ(budget.state().presented, (std::vector<Date>{T, T, T}));
    EXPECT_TRUE(budget.state().lastByRule.empty());
    // 100 hours is inside the 168-hour week, so even an unseen rule is refused. At 604800 seconds
    // all three filled entries expire together.
    EXPECT_EQ(budget.admit("fresh", T + hours(100)), A::digest);
    EXPECT_EQ(budget.admit("fresh", T + seconds(604800)), A::present);
    // The admission just above left one entry, so this fill adds two rather than three.
    budget.fill(T + seconds(604800));
    EXPECT_EQ(budget.state().presented.size(), 3u);
}

TEST(HeldPasteBudget, StateJson) {
    HeldPasteBudget::State state;
    // The half second shows that fractions survive the round trip.
    state.presented = {T, T + seconds(1) + std::chrono::milliseconds(500)};
    state.lastByRule = {{"curl-pipe", T}};
    EXPECT_EQ(state.toJson(kDates).dump(),
              R"({"presented":[1800000000.0,1800000001.5],"lastByRule":{"curl-pipe":1800000000.0}})");
    EXPECT_EQ(HeldPasteBudget::State::fromJson(state.toJson(kDates), kDates), state);
    EXPECT_EQ(HeldPasteBudget::State{}.toJson(kDates).dump(), R"({"presented":[],"lastByRule":{}})");

    // The inputs cover a missing member, a wrong container for either member, a value that is no
    // number in each, and a root that is not an object.
    for (const char* bad : {R"({"presented":[]})", R"({"lastByRule":{}})", R"({"presented":{},"lastByRule":{}})",
                            R"({"presented":[],"lastByRule":[]})", R"({"presented":["x"],"lastByRule":{}})",
                            R"({"presented":[],"lastByRule":{"a":"x"}})", R"([])"})
        EXPECT_THROW(HeldPasteBudget::State::fromJson(nlohmann::json::parse(bad), kDates), nlohmann::json::exception)
            << bad;
}

}  // namespace
}  // namespace tarnu
