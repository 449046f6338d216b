/*
 * Drives the alert budget with fixed instants and checks its decisions, its lists and their JSON
 * form, then does the same for the count of held-back notices. The budget tests work at the window
 * edges, where one second decides between digest and present, and read state() to see which list
 * an admission spent. The held-count tests use notices that differ in a single respect, such as
 * id, occurrence or advisory, to show what makes two of them count as one.
 */
#include "core/guard-notices/alert_budget.h"

#include <gtest/gtest.h>

#include "core/findings/finding_fixtures.h"

namespace tarnu {
namespace {

using std::chrono::seconds;
using A = AlertBudget::Admission;

// A fixed whole second, so the results do not depend on the clock and the window sums are exact.
const Date T = Date(seconds(1'800'000'000));

TEST(AlertBudget, MainAllowanceSlidesOverItsWindow) {
    AlertBudget budget(2, 86400, false, 4, 3600);
    EXPECT_EQ(budget.admit(RiskLevel::low, BudgetLane::standard, T), A::present);
    EXPECT_EQ(budget.admit(RiskLevel::low, BudgetLane::standard, T), A::present);
    EXPECT_EQ(budget.admit(RiskLevel::low, BudgetLane::standard, T), A::digest);
    // Both instants at T are exactly 86400 seconds old and still count. One second later both
    // expire, and the notice presents.
    EXPECT_EQ(budget.admit(RiskLevel::low, BudgetLane::standard, T + seconds(86400)), A::digest);
    EXPECT_EQ(budget.admit(RiskLevel::low, BudgetLane::standard, T + seconds(86401)), A::present);
}

TEST(AlertBudget, InformationalAndReviewOnlyCountNothingButPrune) {
    // The main limit is 1 and the always ceiling 0, so the high-risk notice below can present only
    // because its lane skips both allowances.
    AlertBudget budget(1, 10, false, 0, 10);
    EXPECT_EQ(budget.admit(RiskLevel::low, BudgetLane::capped, T), A::present);
    EXPECT_EQ(budget.admit(RiskLevel::high, BudgetLane::informational, T), A::present);
    AlertBudget fresh(5, 10, false, 5, 10);
    EXPECT_EQ(fresh.admit(RiskLevel::low, BudgetLane::reviewOnly, T), A::digest);
    EXPECT_EQ(fresh.state(), AlertBudget::State{});
    EXPECT_EQ(budget.state().presented.size(), 1u);
    // The instant at T is now 11 seconds old against a window of 10. The call presents nothing but
    // still prunes the main list.
    budget.admit(RiskLevel::low, BudgetLane::reviewOnly, T + seconds(11));
    EXPECT_TRUE(budget.state().presented.empty());  // pruned
}

TEST(AlertBudget, HighRiskUsesTheAlwaysAllowanceWithoutFallingBack) {
    AlertBudget budget(10, 86400, true, 4, 3600);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(budget.admit(RiskLevel::high, BudgetLane::standard, T + seconds(i)), A::present);
    // The instants T to T+3 fill the ceiling of 4. The main list has room for ten, and the next
    // check shows that it was not touched.
    EXPECT_EQ(budget.admit(RiskLevel::high, BudgetLane::standard, T + seconds(5)), A::digest);
    EXPECT_TRUE(budget.state().presented.empty());
    // The capped lane sends even a high risk to the main list, so it presents while the always
    // allowance is full.
    EXPECT_EQ(budget.admit(RiskLevel::high, BudgetLane::capped, T + seconds(6)), A::present);
    EXPECT_EQ(budget.state().presented.size(), 1u);
}

TEST(AlertBudget, AddressesAndExactIndicatorsCountApart) {
    // A main limit of 0 ensures that whatever presents here comes from a side allowance. The eight
    // admissions in the loop fit only because the two lists count apart.
    AlertBudget budget(0, 86400, false, 4, 3600);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(budget.admit(RiskLevel::low, BudgetLane::clipboardAddress, T), A::present);
        EXPECT_EQ(budget.admit(RiskLevel::low, BudgetLane::exactIndicator, T), A::present);
    }
    EXPECT_EQ(budget.admit(RiskLevel::low, BudgetLane::clipboardAddress, T), A::digest);
    EXPECT_EQ(budget.admit(RiskLevel::low, BudgetLane::exactIndicator, T + seconds(3600)), A::digest);
    EXPECT_EQ(budget.admit(RiskLevel::low, BudgetLane::exactIndicator, T + seconds(3601)), A::present);
    EXPECT_EQ(budget.admit(RiskLevel::low, BudgetLane::standard, T), A::digest);  // a zero limit presents nothing
}

TEST(AlertBudget, RestoreClampsFutureInstantsAndFillSpendsTheWindow) {
    AlertBudget budget(3, 86400, false, 4, 3600);
    // One instant is already older than the window and two lie in the future, so the check shows
    // that restore clamps the latter and leaves the former in place.
    const AlertBudget::State saved{{T - seconds(100000), T + seconds(3600)}, {T + seconds(1)}, {}};
    budget.restore(saved, T);
    EXPECT_EQ(budget.state(), (AlertBudget::State{{T - seconds(100000), T}, {T}, {}}));  // unpruned

    AlertBudget one(3, 86400, false, 4, 3600);
    one.admit(RiskLevel::low, BudgetLane::standard, T - seconds(10));
    one.fill(T);
    // fill adds two instants to the one already held to reach the limit of 3, and the earlier one
    // keeps its time.
    EXPECT_EQ(one.state().presented, (std::vector<Date>{T - seconds(10), T, T}));
    EXPECT_EQ(one.admit(RiskLevel::low, BudgetLane::standard, T + seconds(60)), A::digest);
    AlertBudget negative(-1, 10, false, 1, 10);
    // The loop condition compares signed values, 0 < -1, and stops at once. An unsigned comparison
    // would keep adding instants.
    negative.fill(T);
    EXPECT_TRUE(negative.state().presented.empty());

    // Equality also covers the lists, so this shows that a new external budget has spent nothing.
    EXPECT_EQ(AlertBudget::external(), AlertBudget(2, 86400, false, 4, 3600));
}

TEST(AlertBudget, StateJson) {
    const auto dates = DateCoding::secondsSince1970();
    const AlertBudget::State state{{Date(seconds(5))}, {}, {}};
    // Seconds are written as doubles, hence 5.0. The integer 5 read below gives the same instant.
    EXPECT_EQ(state.toJson(dates).dump(), R"({"presented":[5.0],"alwaysPresented":[]})");
    const AlertBudget::State withAddress{{}, {}, {Date(std::chrono::milliseconds(1500))}};
    EXPECT_EQ(withAddress.toJson(dates).dump(), R"({"presented":[],"alwaysPresented":[],"addressPresented":[1.5]})");
    EXPECT_EQ(AlertBudget::State::fromJson(nlohmann::json::parse(R"({"presented":[5],"alwaysPresented":[]})"), dates),
              state);
    // Parsing into the plain JSON type loses the written key order, so the round trip shows that
    // reading goes by key name.
    EXPECT_EQ(AlertBudget::State::fromJson(nlohmann::json::parse(withAddress.toJson(dates).dump()), dates), withAddress);
    // In turn: no alwaysPresented, no presented, an element that is not a number, and an object
    // where an array belongs.
    for (const char* bad : {R"({"presented":[]})", R"({"alwaysPresented":[]})", R"({"presented":["x"],"alwaysPresented":[]})",
                            R"({"presented":{},"alwaysPresented":[]})"})
        EXPECT_THROW(AlertBudget::State::fromJson(nlohmann::json::parse(bad), dates), nlohmann::json::exception) << bad;
}

GuardNotice notice(Uuid id, GuardID guard = GuardID::downloads()) {
    return GuardNotice(GuardNotice::Init{.id = id, .guardID = std::move(guard), .subject = NoticeSubject::shell()});
}

// The finding is the same on each call and only the id changes, so two of these notices differ as
// notices but concern one advisory.
GuardNotice advisoryNotice(std::uint8_t idByte) {
    RepoNoticeFinding finding = fixtures::repoFinding(1);
    finding.kind = FindingKind::repoMaliciousDependency;
    finding.count = 1;
    finding.package = "left-pad";
    finding.file = "package-lock.json";
    FindingFactsFields fields;
    fields.repoFindings = std::vector<RepoNoticeFinding>{finding};
    Uuid id;
    id.bytes[0] = idByte;
    return GuardNotice(GuardNotice::Init{.id = id,
                                         .guardID = GuardID::repo(),
                                         .subject = NoticeSubject::project(*FileURL::fromPath("/p", true)),
                                         .facts = FindingFacts(fields)});
}

TEST(AlertBudgetHeldCount, CountsDistinctIdentitiesUpToItsBound) {
    AlertBudgetHeldCount held;
    Uuid a;
    a.bytes[0] = 1;
    EXPECT_TRUE(held.insert(notice(a)));
    EXPECT_FALSE(held.insert(notice(a)));
    EXPECT_EQ(held.revision, 1u);
    // Same guard and id as before, but with an occurrence issued; the first notice had none, so
    // the identities differ.
    GuardNotice again = notice(a);
    again.occurrence = GuardNoticeOccurrence::issue();
    EXPECT_TRUE(held.insert(again));  // another occurrence

    // Index 1 is the advisory alternative. Without this check, the refusal of notice 8 below would
    // not be tied to advisory grouping.
    ASSERT_TRUE(AlertBudgetHeldCount::Identity::of(advisoryNotice(7)).value.index() == 1);
    EXPECT_TRUE(held.insert(advisoryNotice(7)));
    EXPECT_FALSE(held.insert(advisoryNotice(8)));  // the same advisory
    EXPECT_EQ(held.identities.size(), 3u);

    AlertBudgetHeldCount full;
    for (int i = 0; i < 99; ++i) {
        Uuid id;
        id.bytes[1] = static_cast<std::uint8_t>(i);
        EXPECT_TRUE(full.insert(notice(id)));
    }
    Uuid last;
    // Sets a byte the loop left at zero, so this id is new and its refusal comes from the bound,
    // not from a duplicate.
    last.bytes[2] = 1;
    EXPECT_FALSE(full.insert(notice(last)));
    EXPECT_EQ(full.identities.size(), 99u);
    EXPECT_EQ(full.revision, 99u);
}

TEST(AlertBudgetHeldCount, SnapshotAndCheckupVisit) {
    AlertBudgetHeldCount empty;
    EXPECT_EQ(empty.acknowledgeCheckupVisit(), (AlertBudgetHeldCountSnapshot{0, 1}));
    EXPECT_EQ(empty.snapshot(), (AlertBudgetHeldCountSnapshot{0, 1}));

    AlertBudgetHeldCount held;
    Uuid a;
    a.bytes[0] = 1;
    held.insert(notice(a));
    held.insert(advisoryNotice(7));
    EXPECT_EQ(held.snapshot(), (AlertBudgetHeldCountSnapshot{2, 2}));
    // Two inserts brought the revision to 2, and the visit makes it 3 while emptying the set.
    EXPECT_EQ(held.acknowledgeCheckupVisit(), (AlertBudgetHeldCountSnapshot{0, 3}));
    // The visit keeps no memory of seen identities, so the same notice is new again and raises the
    // revision to 4.
    EXPECT_TRUE(held.insert(notice(a)));  // seen, so held anew
    EXPECT_EQ(held.snapshot(), (AlertBudgetHeldCountSnapshot{1, 4}));
}

}  // namespace
}  // namespace tarnu
