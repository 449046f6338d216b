/*
 * Checks how the memory of shown versions records, trims, expires, restores and saves its entries.
 * Each test builds its own PresentedVersions and passes every time in as an argument, so no result
 * depends on the clock. Times are offsets in seconds from T, with at(0) equal to T. Restored
 * entries are followed into `shown` when the tags are trusted and into `carried` when they are
 * not, and saving is checked from both places.
 */
#include "core/guard-host/presented_versions.h"

#include <gtest/gtest.h>

#include "core/guard-host/host_values_test_support.h"

namespace tarnu {
namespace {

using namespace host_values_test;

// A 64-character key ending in the number's digits.
std::string k(int n, char fill = '0') {
    // Zero padding makes text order follow number order, so k(0) sorts before k(1) and a tie can
    // be read off the numbers.
    std::string digits = std::to_string(n);
    return std::string(64 - digits.size(), fill) + digits;
}

TEST(PresentedVersions, RecordReplacesAndTrimsTheOldestSmallestKeyFirst) {
    PresentedVersions v;
    // Fills the memory exactly to its limit. Entries 0 and 1 share the time at(0), which sets up
    // the tie that the later new key has to break.
    for (int i = 0; i < 500; ++i) v.record(k(i), std::nullopt, at(i < 2 ? 0 : i));
    // An existing key: replaced, nothing removed.
    v.record(k(7), k(1), at(900));
    EXPECT_EQ(v.shown.size(), 500u);
    EXPECT_EQ(v.shown.at(k(7)), (PresentedVersions::Shown{at(900), k(1)}));
    // A new key removes one: the oldest, the smaller key of two.
    v.record(k(1000), std::nullopt, at(1000));
    EXPECT_EQ(v.shown.size(), 500u);
    EXPECT_FALSE(v.shown.contains(k(0)));
    EXPECT_TRUE(v.shown.contains(k(1)));
    // A new entry older than all the others removes itself.
    v.record(k(2000), std::nullopt, at(-5));
    EXPECT_FALSE(v.shown.contains(k(2000)));
}

TEST(PresentedVersions, ShownWithinTheInclusiveWindow) {
    PresentedVersions v;
    v.record(k(1), std::nullopt, T);
    EXPECT_TRUE(v.shownWithin(k(1), at(604'800)));
    // One millisecond past the window is already outside, so the age must not be rounded to whole
    // seconds before it is compared.
    EXPECT_FALSE(v.shownWithin(k(1), at(604'800.001)));
    EXPECT_TRUE(v.shownWithin(k(1), at(-100)));  // a time after now
    EXPECT_FALSE(v.shownWithin(k(2), T));
}

TEST(PresentedVersions, ForgetSubjectAndDropExpired) {
    PresentedVersions v;
    v.record(k(1), k(9), T);
    v.record(k(2), std::nullopt, T);
    v.record(k(3), k(8), T);
    EXPECT_FALSE(v.forgetSubject(k(7)));
    // The entry without a subject must survive this: of the three, k(1) alone carries k(9), which
    // leaves k(2) and k(3).
    EXPECT_TRUE(v.forgetSubject(k(9)));
    EXPECT_EQ(v.shown.size(), 2u);

    v.carried = {{.tag = k(4), .at = at(-604'801)}, {.tag = k(5), .at = at(0)}};
    // record is given no present time, so it takes an entry that is already one second too old;
    // removing it is left to dropExpired.
    v.record(k(6), std::nullopt, at(-604'801));
    v.dropExpired(T);
    EXPECT_FALSE(v.shown.contains(k(6)));
    EXPECT_EQ(v.carried, (std::vector<HostState::Presented>{{.tag = k(5), .at = at(0)}}));
}

TEST(PresentedVersions, RestoringCleansSavedEntries) {
    std::string upper = k(1);
    upper[0] = 'A';
    // The third tag is 62 letters plus two bytes, 64 bytes in all, so it passes a length check and
    // fails on its characters alone.
    const std::vector<HostState::Presented> saved = {
        {.tag = std::string(63, 'a'), .at = T},                         // 63 characters: dropped
        {.tag = upper, .at = T},                                         // upper case: dropped
        {.tag = std::string(62, 'a') + "\xef\xbc", .at = T},            // not a hex digit
        {.tag = k(2), .at = at(100), .subject = "not a key"},           // subject cleared, time to now
        {.tag = k(3), .at = at(-604'801)},                              // expired
        {.tag = k(4), .at = at(-10), .subject = k(9)},                  // the later one of two wins
        {.tag = k(4), .at = at(-20)},
    };
    PresentedVersions untrusted;
    untrusted.restoring(saved, false, T);
    EXPECT_TRUE(untrusted.shown.empty());
    EXPECT_EQ(untrusted.carried, (std::vector<HostState::Presented>{{.tag = k(2), .at = T},
                                                                    {.tag = k(4), .at = at(-10), .subject = k(9)}}));

    PresentedVersions trusted;
    // This time is older than both saved entries for k(4), which shows that merging keeps what
    // `shown` holds even when the saved entry is newer.
    trusted.record(k(4), std::nullopt, at(-500));
    trusted.restoring(saved, true, T);
    EXPECT_TRUE(trusted.carried.empty());
    EXPECT_EQ(trusted.shown.size(), 2u);
    EXPECT_EQ(trusted.shown.at(k(4)).at, at(-500));  // an entry in `shown` stays
    EXPECT_EQ(trusted.shown.at(k(2)), (PresentedVersions::Shown{T, std::nullopt}));
}

TEST(PresentedVersions, RestoringKeepsTheFiveHundredNewest) {
    std::vector<HostState::Presented> saved;
    // The oldest entry is 599 seconds old, far inside the window, so the limit of 500 and not
    // expiry removes k(500) to k(599).
    for (int i = 0; i < 600; ++i) saved.push_back({.tag = k(i), .at = at(-i)});
    PresentedVersions v;
    v.restoring(saved, false, T);
    ASSERT_EQ(v.carried.size(), 500u);
    EXPECT_EQ(v.carried.front().tag, k(0));
    EXPECT_EQ(v.carried.back().tag, k(499));
}

TEST(PresentedVersions, SavedEntriesOldestFirstFromShownOrCarried) {
    PresentedVersions v;
    // k(2) is stored before k(1) at the same time, so the expected order below comes from the key
    // and not from the stored position.
    v.carried = {{.tag = k(2), .at = at(5)}, {.tag = k(1), .at = at(5)}, {.tag = k(3), .at = at(1)}};
    v.record(k(9), std::nullopt, at(0));
    v.record(k(8), k(1), at(0));
    EXPECT_EQ(v.savedEntries(false), (std::vector<HostState::Presented>{
                                         {.tag = k(3), .at = at(1)}, {.tag = k(1), .at = at(5)}, {.tag = k(2), .at = at(5)}}));
    EXPECT_EQ(v.savedEntries(true), (std::vector<HostState::Presented>{{.tag = k(8), .at = at(0), .subject = k(1)},
                                                                       {.tag = k(9), .at = at(0)}}));
}

}  // namespace
}  // namespace tarnu
