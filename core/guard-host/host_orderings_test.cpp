/*
 * Checks the host's list orderings on small hand-made lists, then the equality of paste
 * publications and the numbering of toggle intents. The ordering tests sort a copy with a stable
 * sort and reduce the result to ids, tags or strings, so that ties show whether input order was
 * kept. Notice and dismissal times are given in seconds after a fixed instant.
 */
#include "core/guard-host/host_orderings.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/guard-host/host_values_test_support.h"
#include "core/guard-host/paste_publication.h"

namespace tarnu {
namespace {

using namespace host_values_test;

// Takes the list by value so one input can be sorted several ways. The sort must be stable,
// because the orderings leave ties to input order.
template <typename T, typename Less>
std::vector<T> sorted(std::vector<T> v, Less less) {
    std::stable_sort(v.begin(), v.end(), less);
    return v;
}

GuardNotice n(std::uint8_t id, RiskLevel risk, double createdAfterT) {
    auto init = base(id);
    init.risk = risk;
    init.createdAt = at(createdAfterT);
    return notice(init);
}

// Reads back the last byte of each id, where the number given to `n` is expected.
std::vector<std::uint8_t> ids(const std::vector<GuardNotice>& notices) {
    std::vector<std::uint8_t> out;
    for (const auto& x : notices) out.push_back(x.id.bytes[15]);
    return out;
}

TEST(HostOrder, NoticesByRiskThenNewestAndNewestFirst) {
    // Notices 1 and 4 tie on both risk and instant, which exposes an unstable result. Notice 5 is
    // the newest but has the lowest risk, so the two orderings place it at opposite ends.
    const std::vector<GuardNotice> list = {n(1, RiskLevel::medium, 100), n(2, RiskLevel::high, 0),
                                           n(3, RiskLevel::medium, 50), n(4, RiskLevel::medium, 100),
                                           n(5, RiskLevel::low, 900)};
    // An old high notice first; equal risk and instant keep their order.
    EXPECT_EQ(ids(sorted(list, host_order::riskThenNewest)), (std::vector<std::uint8_t>{2, 1, 4, 3, 5}));
    // The lambda picks the notice overload; the bare name `newestFirst` is ambiguous as a template
    // argument because dismissals have one too.
    EXPECT_EQ(ids(sorted(list, [](const GuardNotice& a, const GuardNotice& b) { return host_order::newestFirst(a, b); })),
              (std::vector<std::uint8_t>{5, 1, 4, 3, 2}));
    EXPECT_TRUE(sorted(std::vector<GuardNotice>{}, host_order::riskThenNewest).empty());
}

TEST(HostOrder, DismissalsBySinceThenTagInBothDirections) {
    const auto d = [](const char* tag, double since) {
        return HostState::Dismissal{.tag = tag, .guardID = GuardID::downloads(), .since = at(since)};
    };
    // Tags a and b share an instant and are listed in descending order, so the ascending result
    // must come from the tag comparison and not from stability.
    const std::vector<HostState::Dismissal> list = {d("b", 10), d("a", 10), d("c", 5), d("z", 1e9)};
    const auto tags = [](const std::vector<HostState::Dismissal>& v) {
        std::string out;
        for (const auto& x : v) out += x.tag;
        return out;
    };
    using D = HostState::Dismissal;
    EXPECT_EQ(tags(sorted(list, [](const D& a, const D& b) { return host_order::oldestFirst(a, b); })), "cabz");
    // The exact reverse of the line above, which holds because no two entries agree in both
    // instant and tag.
    EXPECT_EQ(tags(sorted(list, [](const D& a, const D& b) { return host_order::newestFirst(a, b); })), "zbac");
}

TEST(HostOrder, OmittedHoldsKindsAndBytes) {
    using Entry = std::pair<Uuid, OmittedHold>;
    // Entries 1 and 3 share instant 5 and differ in their second value, which the ordering
    // ignores, so 1 stays ahead of 3.
    const std::vector<Entry> holds = {{uuid(1), {at(5), 1}}, {uuid(2), {at(1), 1}}, {uuid(3), {at(5), 2}}};
    const auto byAt = sorted(holds, [](const Entry& a, const Entry& b) { return host_order::oldestFirst(a, b); });
    EXPECT_EQ(byAt[0].first, uuid(2));
    EXPECT_EQ(byAt[1].first, uuid(1));
    EXPECT_EQ(byAt[2].first, uuid(3));

    // By raw value text, not declaration order ("suspiciousPaste" is
    // declared after "clipboardSwap" and "addressPoisoning" before it).
    EXPECT_EQ(sorted(std::vector{FindingKind::suspiciousPaste, FindingKind::clipboardSwap,
                                 FindingKind::addressPoisoning, FindingKind::other},
                     host_order::rawValueOrder),
              (std::vector{FindingKind::addressPoisoning, FindingKind::clipboardSwap, FindingKind::other,
                           FindingKind::suspiciousPaste}));

    const auto bytes = [](std::vector<std::string> v) {
        return sorted(std::move(v), [](const std::string& a, const std::string& b) { return host_order::byteOrder(a, b); });
    };
    // Byte 0x7f is 127 and 0xc3 is 195, so the last string sorts after it. Compared as signed
    // values, 0xc3 would be negative and come before the letters. The empty string and "a" before
    // "ab" cover the prefix rule.
    EXPECT_EQ(bytes({"ab", "a", "\xc3\xa9", "b", "", "\x7f"}),
              (std::vector<std::string>{"", "a", "ab", "b", "\x7f", "\xc3\xa9"}));
}

// Changes one field at a time and expects inequality, so a field left out of the comparison fails
// its own line. A field added to the publication needs a line here too.
TEST(PastePublication, EqualityCoversEveryField) {
    const PastePublication::Fields fields{.hostID = uuid(1), .generation = 2, .activeRun = 2, .revision = 3,
                                          .intent = 4, .enabled = true, .state = GuardState::on(),
                                          .status = std::nullopt};
    const PastePublication p = PastePublication::make(fields);
    EXPECT_EQ(p, PastePublication::make(fields));
    // Starts from a fresh copy on each call, so changes do not add up across the checks.
    const auto changed = [&](auto change) {
        auto f = fields;
        change(f);
        return PastePublication::make(f);
    };
    using F = PastePublication::Fields;
    EXPECT_NE(p, changed([](F& f) { f.hostID = uuid(9); }));
    EXPECT_NE(p, changed([](F& f) { f.generation = 9; }));
    EXPECT_NE(p, changed([](F& f) { f.revision = 4; }));
    EXPECT_NE(p, changed([](F& f) { f.intent = 5; }));
    EXPECT_NE(p, changed([](F& f) { f.enabled = false; }));
    EXPECT_NE(p, changed([](F& f) { f.state = GuardState::failed("x"); }));
    // Goes from no status to some status, so the presence of a value must count as a difference.
    EXPECT_NE(p, changed([](F& f) { f.status = GuardCheckStatus{AnalysisIncomplete{}, T}; }));
    // No live run is not run 0.
    EXPECT_NE(changed([](F& f) { f.activeRun = std::nullopt; }), changed([](F& f) { f.activeRun = 0; }));
}

TEST(PasteToggleIntent, OrdinalsCountUpFromOneInTheProcess) {
    // Other tests of this process may have made intents before: ordinals
    // start at 1 and go up by one, whatever came earlier.
    const PasteToggleIntent first(uuid(1), true);
    // Must directly follow the first intent: another one made in between would use up the next
    // ordinal and break the check for a step of one.
    const PasteToggleIntent second(uuid(2), false);
    EXPECT_GE(first.ordinal(), 1u);
    EXPECT_EQ(second.ordinal(), first.ordinal() + 1);
    const PasteToggleIntent a(uuid(1), true);
    const PasteToggleIntent b(uuid(1), true);
    // Both have the same host and setting, so only the ordinal can make them unequal.
    EXPECT_NE(a, b);
    EXPECT_LT(a.ordinal(), b.ordinal());
    EXPECT_EQ(a, a);
    EXPECT_EQ(a.hostID(), uuid(1));
    EXPECT_TRUE(a.enabled());
}

}  // namespace
}  // namespace tarnu
