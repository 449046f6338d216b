/*
 * Checks how checkup results are combined, how the task-local values of a run are bound and read,
 * how counts are normalised, and how the guards of a run are ordered. Most expectations are on
 * plain values built in place. The task-local checks depend on scope: a binding holds while its
 * handle lives, so the blocks and their order are part of what is tested.
 */
#include "core/guard-notices/checkup_result.h"

#include <gtest/gtest.h>

#include "core/async/task.h"

namespace tarnu {
namespace {

// Each call passes the same fixed id, guard and subject; the combining test uses it on both sides
// to show that equal notices are not merged.
GuardNotice notice() {
    return GuardNotice(GuardNotice::Init{.id = Uuid{}, .guardID = GuardID::repo(), .subject = NoticeSubject::shell()});
}

// Both sides hold an entry for the repo guard in `notRun`, `cut` and `readSummaries`, so the test
// shows which side wins in each map. The agent entry is on the right only and has to come through.
TEST(CheckupResult, CombiningKeepsLeftStatesAndCutsAndRightSummaries) {
    CheckupResult left;
    left.notRun[GuardID::repo()] = GuardState::off();
    left.cut[GuardID::repo()] = CheckupCut::timeBudget;
    left.readSummaries[GuardID::repo()] = CheckupReadSummary({}, {}, {{"a", CheckupUnreadReason::stopped}});
    left.checked = 2;
    left.partly = {GuardID::repo()};
    left.notices = {notice()};
    CheckupResult right;
    right.notRun[GuardID::repo()] = GuardState::failed("x");
    right.notRun[GuardID::agent()] = GuardState::deferred();
    right.cut[GuardID::repo()] = CheckupCut::itemCap;
    right.readSummaries[GuardID::repo()] = CheckupReadSummary({}, {}, {}, {{CheckupUnreadReason::sizeCap, 3}});
    right.checked = 5;
    right.incomplete = true;
    right.partly = {GuardID::agent()};
    right.notices = {notice()};
    right.settled = {NoticeSubject::clipboard()};

    const CheckupResult sum = left + right;
    EXPECT_EQ(sum.notRun.at(GuardID::repo()), GuardState::off());
    EXPECT_EQ(sum.notRun.at(GuardID::agent()), GuardState::deferred());
    EXPECT_EQ(sum.cut.at(GuardID::repo()), CheckupCut::timeBudget);
    EXPECT_EQ(sum.readSummaries.at(GuardID::repo()), right.readSummaries.at(GuardID::repo()));
    // 2 from the left plus 5 from the right.
    EXPECT_EQ(sum.checked, 7);
    EXPECT_TRUE(sum.incomplete);
    EXPECT_EQ(sum.partly.size(), 2u);
    EXPECT_EQ(sum.notices.size(), 2u);  // the same notice twice
    EXPECT_EQ(sum.settled, CheckupResult::Subjects{NoticeSubject::clipboard()});

    // An empty result has to be neutral on either side. That holds only while each field of
    // `CheckupResult` defaults to the value its merge rule leaves alone, such as 0, false, an
    // empty set or an absent `read`; a new field needs the same.
    for (const CheckupResult& r : {left, right, sum}) {
        EXPECT_EQ(CheckupResult{} + r, r);
        EXPECT_EQ(r + CheckupResult{}, r);
    }
}

TEST(CheckupResult, ReadStaysAbsentOnlyWhenAbsentOnBothSides) {
    EXPECT_FALSE((CheckupResult{} + CheckupResult{}).read);
    CheckupResult withRead;
    // Makes `read` present but empty, which must survive the merge and stay unequal to an absent
    // one.
    withRead.read.emplace();
    const CheckupResult sum = CheckupResult{} + withRead;
    ASSERT_TRUE(sum.read);
    EXPECT_TRUE(sum.read->empty());
    EXPECT_NE(sum, CheckupResult{} + CheckupResult{});
}

TEST(CheckupProgress, ConstantsAndTaskLocalValues) {
    EXPECT_EQ(CheckupProgress::ceiling, std::chrono::seconds(600));
    EXPECT_EQ(CheckupProgress::interval, std::chrono::milliseconds(250));
    EXPECT_TRUE(CheckupProgress::held().empty());
    EXPECT_FALSE(CheckupProgress::deadline());
    EXPECT_FALSE(CheckupProgress::report());

    const Instant proposed = Instant(std::chrono::seconds(100));
    EXPECT_EQ(CheckupProgress::end(proposed), proposed);
    {
        // The deadline is 10 seconds after the proposed end, so the proposed end wins.
        auto bound = CheckupProgress::deadline_.bind(proposed + std::chrono::seconds(10));
        EXPECT_EQ(CheckupProgress::end(proposed), proposed);
    }
    {
        // The deadline is now 1 second before the proposed end, at 99 seconds, and so cuts it
        // short.
        auto bound = CheckupProgress::deadline_.bind(proposed - std::chrono::seconds(1));
        EXPECT_EQ(CheckupProgress::end(proposed), proposed - std::chrono::seconds(1));
        // Bound while the earlier binding is still alive: the inner value hides the outer one
        // until the block ends and both are undone.
        auto same = CheckupProgress::deadline_.bind(proposed);
        EXPECT_EQ(CheckupProgress::end(proposed), proposed);
    }
    // Leaving the blocks has to restore the unbound state, or a deadline would leak into whatever
    // runs next on this thread.
    EXPECT_FALSE(CheckupProgress::deadline());

    // A child task sees the values of the checkup it runs in.
    const auto checkup = []() -> Task<std::size_t> {
        // The handle has to live until the child has finished, so it is a local of the parent
        // coroutine, which waits before it returns.
        auto held = CheckupProgress::held_.bind({NoticeSubject::shell()});
        TaskGroup group;
        std::size_t seen = 0;
        // `seen` is passed as a parameter and not captured. Captures live in the lambda object,
        // which is a temporary here and may be gone when the coroutine body runs, while parameters
        // are kept in the coroutine frame.
        group.spawn([](std::size_t& seen) -> Task<void> {
            seen = CheckupProgress::held().size();
            co_return;
        }(seen));
        // The child writes to a local of this coroutine, so the group has to be waited for before
        // `seen` is read or goes away.
        co_await group.wait();
        co_return seen;
    };
    EXPECT_EQ(blockingWait(checkup()), 1u);
    EXPECT_TRUE(CheckupProgress::held().empty());
    EXPECT_EQ(parseCheckupUnit("repos"), CheckupProgress::Unit::repos);
    // Names are matched with their case, so a capital letter is enough to fail.
    EXPECT_FALSE(parseCheckupUnit("Repos"));
    EXPECT_EQ(parseCheckupCut("itemCap"), CheckupCut::itemCap);
}

TEST(CheckupReadSummary, CountsAreNormalisedWhenMade) {
    // Covers each rule at once: -1 checked is dropped, 0 skipped is kept, 0 for other people's
    // files is dropped, and of the three entries only b with 3 is above zero.
    const CheckupReadCounts counts(-1, 0, 2, 0, {{"a", 0}, {"b", 3}, {"c", -2}});
    EXPECT_FALSE(counts.checked());
    EXPECT_EQ(counts.skipped(), 0);
    EXPECT_EQ(counts.userSkipped(), 2);
    EXPECT_FALSE(counts.othersFiles());
    EXPECT_EQ(counts.notInspected(), (std::map<std::string, std::int64_t>{{"b", 3}}));
    EXPECT_EQ(CheckupReadCounts(std::nullopt, std::nullopt, std::nullopt, 1).othersFiles(), 1);
    // Equality compares the normalised members, so counts made from -1 and from an absent value
    // are equal.
    EXPECT_EQ(counts, CheckupReadCounts(std::nullopt, 0, 2, std::nullopt, {{"b", 3}}));

    const CheckupReadSummary summary({{CheckupProgress::Unit::files, counts}},
                                     {{CheckupLocationLabel::downloads,
                                       CheckupLocationCoverage{CheckupLocationCoverage::State::partial(
                                                                   CheckupUnreadReason::timeBudget),
                                                               {}}}},
                                     {}, {{CheckupUnreadReason::itemCap, 0}, {CheckupUnreadReason::sizeCap, 4}});
    EXPECT_EQ(summary.left(), (std::map<CheckupUnreadReason, std::int64_t>{{CheckupUnreadReason::sizeCap, 4}}));
    // The reason is the same, but the two states are different alternatives of the variant and so
    // must differ.
    EXPECT_NE(CheckupLocationCoverage::State::partial(CheckupUnreadReason::timeBudget),
              CheckupLocationCoverage::State::notRead(CheckupUnreadReason::timeBudget));
    EXPECT_EQ(parseCheckupUnreadReason("cantCompare"), CheckupUnreadReason::cantCompare);
    EXPECT_FALSE(parseCheckupUnreadReason("CantCompare"));
}

TEST(CheckupOrder, PreferredIdsFirstThenTheSelectionEachOnce) {
    const GuardID repo = GuardID::repo(), downloads = GuardID::downloads(), seeds = GuardID::seeds(),
                  wallet = GuardID::wallet(), paste = GuardID::paste(), pack{"plugin.public.acme.rules"};
    using S = CheckupSelection;
    struct Case {
        const char* name;
        std::vector<GuardID> candidates;
        std::unordered_set<GuardID> eligible;
        std::vector<GuardID> order;
        S selection;
        std::vector<GuardID> expected;
    };
    // The candidate order differs from the preferred orders below, so a result that ignored
    // `order` would be noticed.
    const std::vector<GuardID> three{downloads, seeds, repo};
    // In the fourth case repo is the only named candidate and goes first; paste, wallet and pack
    // are left over and follow in canonical order, although the set names them otherwise.
    const Case cases[] = {
        {"all: eligible only, preferred first", three, {downloads, repo}, {repo, paste}, S::all(), {repo, downloads}},
        {"first run: the allowed set plays no part", three, {downloads, repo}, {repo, paste},
         S::firstRun({seeds}), {repo, downloads}},
        {"only: named ids, checkup or not, registered or not", three, {downloads, repo}, {repo, paste},
         S::only({seeds, wallet}), {seeds, wallet}},
        {"only: candidates first, then the others in canonical order", three, {}, {},
         S::only({pack, wallet, repo, paste}), {repo, paste, wallet, pack}},
        {"a preferred id twice", three, {repo}, {repo, repo}, S::all(), {repo}},
        {"a candidate twice", {repo, downloads, repo}, {repo, downloads}, {}, S::all(), {repo, downloads}},
        {"nothing selected", three, {}, {repo}, S::all(), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orderedCheckupIDs(c.candidates, c.eligible, c.order, c.selection), c.expected) << c.name;
}

}  // namespace
}  // namespace tarnu
