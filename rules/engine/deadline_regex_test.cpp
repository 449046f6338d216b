#include "rules/engine/deadline_regex.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarnu {
namespace {

const Instant kStart = Instant(std::chrono::seconds(100));

// A clock that reads as "before the deadline" for its first `readsBefore`
// reads and as "after" from then on, counting every read.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(int readsBefore) : readsBefore_(readsBefore) {}
    Instant now() const override {
        const int n = reads_++;
        return n < readsBefore_ ? kStart : kStart + std::chrono::seconds(10);
    }
    int reads() const { return reads_; }

private:
    int readsBefore_;
    mutable int reads_ = 0;
};
const Instant kDeadline = kStart + std::chrono::seconds(5);

CompiledRegex compiled(std::string_view pattern, std::uint32_t flags = 0) {
    auto r = compileRegex(pattern, flags);
    EXPECT_TRUE(r.has_value()) << pattern;
    return r ? *r : nullptr;
}

icu::UnicodeString u16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::vector<std::int64_t> starts(const std::vector<RegexMatch>& matches) {
    std::vector<std::int64_t> out;
    for (const auto& m : matches) out.push_back(m.range.location.value);
    return out;
}

TEST(DeadlineRegexTest, WithoutDeadlineTheSearchesArePlain) {
    ASSERT_EQ(RegexDeadline::current(), std::nullopt);
    EXPECT_FALSE(RegexDeadline::hasPassed());
    const auto pattern = compiled("a(b)?");
    const auto text = u16("ab a xab");
    const auto all = matchesBeforeDeadline(*pattern, text, wholeRange(text));
    EXPECT_EQ(starts(all), (std::vector<std::int64_t>{0, 3, 6}));
    ASSERT_EQ(all[0].groups.size(), 2u);
    EXPECT_EQ(all[0].group(1), (Utf16Range{Utf16Units(1), Utf16Units(1)}));
    EXPECT_EQ(all[1].group(1), std::nullopt);  // the group took no part
    EXPECT_EQ(all[1].range.length.value, 1);

    const auto first = firstMatchBeforeDeadline(*pattern, text, wholeRange(text));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, all[0]);

    int bodies = 0;
    enumerateMatchesBeforeDeadline(*pattern, text, wholeRange(text), [&](const RegexMatch&, bool& stop) {
        ++bodies;
        stop = bodies == 2;
    });
    EXPECT_EQ(bodies, 2);
}

TEST(DeadlineRegexTest, RangeIsHonouredAndCountsUtf16Units) {
    const auto pattern = compiled("x");
    // "😀" is two UTF-16 units.
    const auto text = u16("😀x x x");
    const auto inRange = matchesBeforeDeadline(*pattern, text, Utf16Range{Utf16Units(3), Utf16Units(3)});
    EXPECT_EQ(starts(inRange), (std::vector<std::int64_t>{4}));
    EXPECT_EQ(starts(matchesBeforeDeadline(*pattern, text, wholeRange(text))), (std::vector<std::int64_t>{2, 4, 6}));
    // A range past the end is clamped.
    EXPECT_EQ(matchesBeforeDeadline(*pattern, text, Utf16Range{Utf16Units(5), Utf16Units(100)}).size(), 1u);
}

TEST(DeadlineRegexTest, PassedDeadlineStillDeliversTheFirstCallBacksMatch) {
    SteppingClock clock(0);  // every read is after the deadline
    RegexDeadline::ScopedDeadline bound(kDeadline, clock);
    EXPECT_TRUE(RegexDeadline::hasPassed());
    const auto pattern = compiled("a");
    const auto text = u16("aaaa");
    const auto first = firstMatchBeforeDeadline(*pattern, text, wholeRange(text));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->range.location.value, 0);
    EXPECT_EQ(matchesBeforeDeadline(*pattern, text, wholeRange(text)).size(), 1u);
}

TEST(DeadlineRegexTest, PassedDeadlineStopsALongSearchBeforeItsMatch) {
    SteppingClock clock(0);
    RegexDeadline::ScopedDeadline bound(kDeadline, clock);
    const auto pattern = compiled("a");
    const auto text = u16(std::string(5000, 'b') + "a");
    EXPECT_EQ(firstMatchBeforeDeadline(*pattern, text, wholeRange(text)), std::nullopt);
    EXPECT_TRUE(matchesBeforeDeadline(*pattern, text, wholeRange(text)).empty());
}

TEST(DeadlineRegexTest, ACutSearchSaysSo) {
    // Whether the search ran to the end of its range: a search stopped by the
    // deadline before a match is cut, one that found its match or ran out of
    // text is not.
    const auto pattern = compiled("a");
    const auto late = u16(std::string(5000, 'b') + "a");
    const auto none = u16(std::string(50, 'b'));
    {
        const auto found = searchFirstBeforeDeadline(*pattern, late, wholeRange(late));
        EXPECT_TRUE(found.match);
        EXPECT_FALSE(found.cut);
        const auto absent = searchFirstBeforeDeadline(*pattern, none, wholeRange(none));
        EXPECT_FALSE(absent.match);
        EXPECT_FALSE(absent.cut);
    }
    SteppingClock clock(0);
    RegexDeadline::ScopedDeadline bound(kDeadline, clock);
    const auto cut = searchFirstBeforeDeadline(*pattern, late, wholeRange(late));
    EXPECT_FALSE(cut.match);
    EXPECT_TRUE(cut.cut);
    EXPECT_FALSE(enumerateMatchesBeforeDeadline(*pattern, late, wholeRange(late), [](const RegexMatch&, bool&) {}));
    // The first call back's match still arrives, and stopping there is no cut.
    const auto early = u16("abbb");
    EXPECT_TRUE(searchFirstBeforeDeadline(*pattern, early, wholeRange(early)).match);
    EXPECT_FALSE(searchFirstBeforeDeadline(*pattern, early, wholeRange(early)).cut);
}

TEST(DeadlineRegexTest, AnEngineThatGivesUpCutsTheSearch) {
    // A repeated alternation over a long run keeps a backtracking frame for
    // every character and overflows the engine's stack; that is a cut, never
    // "no match".
    const auto pattern = compiled("(a|b)*c");
    const auto text = u16(std::string(4'000'000, 'a'));
    const auto found = searchFirstBeforeDeadline(*pattern, text, wholeRange(text));
    EXPECT_FALSE(found.match);
    EXPECT_TRUE(found.cut);
}

TEST(DeadlineRegexTest, ClockIsReadOnceEverySixteenCallBacks) {
    // The first read is before the deadline, the second (the 17th call back)
    // after it: adjacent matches come with no progress reports between them,
    // so exactly 17 matches are delivered.
    SteppingClock clock(1);
    RegexDeadline::ScopedDeadline bound(kDeadline, clock);
    const auto pattern = compiled("a");
    const auto text = u16(std::string(100, 'a'));
    EXPECT_EQ(matchesBeforeDeadline(*pattern, text, wholeRange(text)).size(), 17u);
    EXPECT_EQ(clock.reads(), 2);
}

TEST(DeadlineRegexTest, FarDeadlineFindsEverythingWithFewClockReads) {
    SteppingClock clock(1'000'000);
    RegexDeadline::ScopedDeadline bound(kDeadline, clock);
    const auto pattern = compiled("a");
    const auto text = u16(std::string(160, 'a'));
    EXPECT_EQ(matchesBeforeDeadline(*pattern, text, wholeRange(text)).size(), 160u);
    EXPECT_EQ(clock.reads(), 10);
}

TEST(DeadlineRegexTest, BindingsTakeTheEarlierAndRestore) {
    SteppingClock clock(1'000'000);
    {
        RegexDeadline::ScopedDeadline outer(kDeadline, clock);
        {
            RegexDeadline::ScopedDeadline later(kDeadline + std::chrono::seconds(1));
            EXPECT_EQ(RegexDeadline::current(), kDeadline);
            RegexDeadline::ScopedDeadline earlier(kDeadline - std::chrono::seconds(1));
            EXPECT_EQ(RegexDeadline::current(), kDeadline - std::chrono::seconds(1));
            RegexDeadline::ScopedDeadline none(std::nullopt);
            EXPECT_EQ(RegexDeadline::current(), kDeadline - std::chrono::seconds(1));
        }
        EXPECT_EQ(RegexDeadline::current(), kDeadline);
        // Another thread does not see this thread's binding.
        std::optional<Instant> seen = kStart;
        std::thread([&] { seen = RegexDeadline::current(); }).join();
        EXPECT_EQ(seen, std::nullopt);
    }
    EXPECT_EQ(RegexDeadline::current(), std::nullopt);
}

TEST(DeadlineRegexTest, CompileAndEscape) {
    auto bad = compileRegex("(unclosed", 0);
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("U_REGEX"), std::string::npos);

    const std::string word = "a.b|c*(d)[e]{f}^$\\/ü-";
    const auto escaped = compiled(escapeRegex(word), UREGEX_CASE_INSENSITIVE);
    const auto text = u16("xx A.B|C*(D)[E]{F}^$\\/Ü- a.b");
    const auto found = matchesBeforeDeadline(*escaped, text, wholeRange(text));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].range, (Utf16Range{Utf16Units(3), Utf16Units(21)}));
}

// A lazy pattern compiles on its first use, once for all its copies.
TEST(LazyRegexTest, CompilesOnFirstUseAndSharesTheResult) {
    const LazyRegex lazy("a(b)?", UREGEX_CASE_INSENSITIVE, "test pattern");
    const LazyRegex copy = lazy;
    EXPECT_FALSE(lazy.isCompiled());
    EXPECT_EQ(lazy.text(), "a(b)?");
    EXPECT_EQ(lazy.flags(), static_cast<std::uint32_t>(UREGEX_CASE_INSENSITIVE));
    EXPECT_EQ(lazy, copy);
    EXPECT_NE(lazy, LazyRegex("a(b)?", UREGEX_CASE_INSENSITIVE, "test pattern"));
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_TRUE(lazy.isCompiled());
    EXPECT_EQ(lazy.get(), copy.get());
    EXPECT_EQ(lazy->flags(), static_cast<std::uint32_t>(UREGEX_CASE_INSENSITIVE));
    EXPECT_TRUE(firstMatchBeforeDeadline(*lazy, u16("xAB"), wholeRange(u16("xAB"))));
    EXPECT_EQ(LazyRegex().get(), nullptr);
    EXPECT_EQ(LazyRegex(), nullptr);
}

TEST(LazyRegexTest, ThreadsRacingToTheFirstUseShareOneCompilation) {
    const LazyRegex lazy("x+y", 0, "test pattern");
    std::vector<const icu::RegexPattern*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = lazy.get(); });
    for (auto& t : threads) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen.front());
    EXPECT_NE(seen.front(), nullptr);
}

// A built-in pattern that does not compile still stops the program, at its
// first use rather than where it is declared.
TEST(LazyRegexDeathTest, ABrokenPatternStopsTheProgramAtFirstUse) {
    const LazyRegex broken("a(", 0, "broken test pattern");
    EXPECT_FALSE(broken.isCompiled());
    EXPECT_DEATH((void)broken.get(), "built-in pattern broken test pattern does not compile");
}

}  // namespace
}  // namespace tarnu
