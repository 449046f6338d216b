/*
 * Checks the cleaning of saved dismissals by running small hand-made lists through
 * restoredDismissals. The helpers build valid dismissals, and each test then spoils or varies a
 * few fields, so a difference in the result points to those. Most results are compared as lists of
 * tags, which checks in one step what survived and in which order.
 */
#include "core/guard-host/restored_dismissals.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/foundation/safe_text.h"
#include "core/guard-host/host_values_test_support.h"

namespace tarnu {
namespace {

using namespace host_values_test;
using host_records::restoredDismissals;

// A valid tag: 64 lower-case hex characters ending in the number.
std::string tag(unsigned n) {
    // Eight digits and the terminating null fill the nine characters, and 56 zeros before them
    // make 64. tag(0xab) therefore ends in "000000ab".
    char tail[9];
    std::snprintf(tail, sizeof tail, "%08x", n);
    return std::string(56, '0') + tail;
}

HostState::Dismissal dismissal(std::string t, double since, GuardID guard = GuardID::downloads()) {
    return HostState::Dismissal{.tag = std::move(t), .guardID = std::move(guard), .since = at(since)};
}

std::vector<std::string> tags(const std::vector<HostState::Dismissal>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.tag);
    return out;
}

TEST(RestoredDismissals, DropsMalformedTagsAndForeignGuards) {
    const std::string good = tag(1);
    std::string upper = tag(0xab);
    // Index 62 holds the 'a' of "ab", so the length stays right and the upper-case letter is the
    // one fault.
    upper[62] = 'A';
    const auto pack = GuardID::plugin(*PackKey::make(*CatalogID::make("public"), *PackID::make("a.b")));
    // The tags are one character short, one too long, in upper case and outside the hexadecimal
    // letters. The two refused guards are a pack and "Downloads", which differs from the built-in
    // id in case. The survivors have offsets 6 and 0, so the wallet's comes first.
    const auto out = restoredDismissals(
        {dismissal(good, 0), dismissal(good.substr(1), 1), dismissal(good + "0", 2), dismissal(upper, 3),
         dismissal(tag(2), 4, pack), dismissal(tag(3), 5, GuardID{"Downloads"}), dismissal(tag(4), 6, GuardID::wallet()),
         dismissal(std::string(64, 'g'), 7)},
        at(100));
    EXPECT_EQ(tags(out), (std::vector<std::string>{tag(4), good}));
}

TEST(RestoredDismissals, ClampsReducesAndCleans) {
    auto future = dismissal(tag(1), 3600);
    // Each fact meets a different rule: the slash rejects the concept, the host is not a fact that
    // is kept, and -3 is raised to 0. Only the count remains.
    future.facts = FindingFacts(FindingFactsFields{.concept_ = "a/b", .host = "h", .count = -3});
    future.place = "  Downloads  ";
    future.content = "c";
    future.stamp = "s";
    future.kinds = std::vector<FindingKind>{FindingKind::exposure};
    future.risk = RiskLevel::high;
    auto slash = dismissal(tag(2), -10);
    slash.place = "Users/ann";
    auto blank = dismissal(tag(3), -10);
    blank.place = " \t\x01 ";
    auto longPlace = dismissal(tag(4), -10);
    longPlace.place = std::string(70, 'p');
    const auto out = restoredDismissals({future, slash, blank, longPlace}, at(0));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].tag, tag(1));
    EXPECT_EQ(out[0].since, at(0));
    EXPECT_EQ(out[0].facts, FindingFacts(FindingFactsFields{.count = 0}));
    EXPECT_EQ(out[0].place, "Downloads");
    EXPECT_EQ(out[0].content, "c");
    EXPECT_EQ(out[0].stamp, "s");
    EXPECT_EQ(out[0].kinds, future.kinds);
    EXPECT_EQ(out[0].risk, RiskLevel::high);
    // The clamped one is the newest; equal instants go by descending tag.
    EXPECT_EQ(tags(out), (std::vector<std::string>{tag(1), tag(4), tag(3), tag(2)}));
    // Compared with SafeText's own result, so this test does not fix how a long place is cut.
    EXPECT_EQ(out[1].place, SafeText::clean(std::string(70, 'p'), 64));
    EXPECT_FALSE(out[2].place);
    EXPECT_FALSE(out[3].place);
}

TEST(RestoredDismissals, NewestPerTagFirstStoredOnTies) {
    auto early = dismissal(tag(7), 1);
    auto late = dismissal(tag(7), 5);
    late.content = "late";
    auto tieFirst = dismissal(tag(8), 2);
    tieFirst.content = "first";
    auto tieSecond = dismissal(tag(8), 2);
    tieSecond.content = "second";
    // Tag 7 keeps its entry at 5 although the one at 1 was stored first, and tag 8 has two entries
    // at 2, where the stored order decides. That gives the times 5, 3 and 2.
    const auto out = restoredDismissals({early, tieFirst, late, tieSecond, dismissal(tag(9), 3)}, at(100));
    EXPECT_EQ(tags(out), (std::vector<std::string>{tag(7), tag(9), tag(8)}));
    EXPECT_EQ(out[0].content, "late");
    EXPECT_EQ(out[2].content, "first");
}

TEST(RestoredDismissals, KeepsTheNewestThousand) {
    std::vector<HostState::Dismissal> saved;
    // Oldest first, as saved; the two oldest share their instant.
    saved.push_back(dismissal(tag(5000), 0));
    saved.push_back(dismissal(tag(4000), 0));
    // With the two above this makes 1001 different tags, one over the limit. At equal times the
    // higher tag sorts first, so tag(5000) takes the last place and tag(4000) is cut.
    for (unsigned i = 1; i < 1000; ++i) saved.push_back(dismissal(tag(i), i));
    ASSERT_EQ(saved.size(), 1001u);
    const auto out = restoredDismissals(saved, at(5000));
    ASSERT_EQ(out.size(), 1000u);
    EXPECT_EQ(out.front().tag, tag(999));
    EXPECT_EQ(out.back().tag, tag(5000));
    for (const auto& d : out) EXPECT_NE(d.tag, tag(4000));
    EXPECT_TRUE(restoredDismissals({}, at(0)).empty());
}

}  // namespace
}  // namespace tarnu
