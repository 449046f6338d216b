/*
 * Feeds patterns to compileSet and texts to the scanners, and pins down limits, reported reasons
 * and hit lists. compileSet yields either a set or reasons, held per pattern with its index or for
 * the set as a whole. A compiled set is then searched by scanView for one text or by matchViews
 * for several, while lazyScan, simulate and simulatePlain are called directly so that their
 * answers can be compared. An empty optional from scanView means the search did not finish, which
 * differs from a finished search with no hits. Clocks are passed in, so deadline tests can use
 * invented times, and random tests use fixed seeds to stay repeatable.
 */
#include "helpers/tarnu-regex/byte_regex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace tarnu::regex {
namespace {

// A reason for the whole set wins over one for a pattern, and the first listed failure stands for
// the rest. With a single pattern, as here, nullopt means that nothing was reported against it.
std::optional<Reason> reasonOf(const std::string& pattern) {
    auto r = compileSet({pattern});
    if (r.setReason) return r.setReason;
    if (!r.failures.empty()) return r.failures.front().second;
    return std::nullopt;
}

// The patterns must compile, because the set is moved out of the result right after the check. The
// word "set" appears in the message when no single pattern was blamed.
CompiledSet load(const std::vector<std::string>& patterns) {
    auto r = compileSet(patterns);
    EXPECT_TRUE(r.ok) << (r.failures.empty() ? "set" : reasonWord(r.failures.front().second));
    return std::move(*r.set);
}

// Time stands still, so a test can place a deadline exactly on or one unit past the current
// reading.
class FixedClock final : public Clock {
public:
    explicit FixedClock(std::int64_t t) : t_(t) {}
    std::int64_t now() const override { return t_; }
    std::int64_t t_;
};

// Advances by `step` at every reading.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(std::int64_t step) : step_(step) {}
    // The step is added before returning, so the first reading is already one step, not zero. The
    // method is const in the interface, which is why the counter is mutable.
    std::int64_t now() const override { return t_ += step_; }
    mutable std::int64_t t_ = 0;
    std::int64_t step_;
};

// A deadline for tests where time must not matter. Halving the maximum leaves room to add another
// value of up to the same size without overflow.
constexpr std::int64_t far = INT64_MAX / 2;

TEST(PatternChecks, OneCasePerReasonWord) {
    struct Case {
        std::string pattern;
        std::optional<Reason> reason;
    };
    // Limits appear as pairs on either side of the edge: 2,048 bytes pass and 2,049 fail, a count
    // of 1,000 passes and 1,001 fails. Flags are judged from left to right, so "(?xu)" reports x
    // and "(?ux)" reports u, while switching either off is allowed. The 33 open parentheses are
    // also unbalanced, yet the nesting limit is what gets reported.
    const Case cases[] = {
        {"ab+c", std::nullopt},
        {std::string(2049, 'a'), Reason::patternTooLong},
        {std::string(2048, 'a'), std::nullopt},
        {"a\tb", Reason::nonAscii},
        {"caf\xc3\xa9", Reason::nonAscii},
        {"a\x7f", Reason::nonAscii},
        {std::string(33, '('), Reason::nestLimit},
        {"a(b", Reason::parse},
        {"a)", Reason::parse},
        {"*a", Reason::parse},
        {"a{2,1}", Reason::parse},
        {"[a", Reason::parse},
        {"\\1", Reason::parse},
        {"\\0", Reason::parse},
        {"\\q", Reason::parse},
        {"(?=a)", Reason::parse},
        {"(?i-)a", Reason::parse},
        {"[[:nope:]]", Reason::parse},
        {"\\x{100}", Reason::parse},
        {"[a-\\x{100}]", Reason::parse},
        {"(?u)a", Reason::unicodeFlag},
        {"(?u:a)", Reason::unicodeFlag},
        {"(?-u)a", std::nullopt},
        {"(?i-u:a)", std::nullopt},
        {"(?x)a", Reason::xFlag},
        {"(?-x:a)", std::nullopt},
        {"(?xu)a", Reason::xFlag},
        {"(?ux)a", Reason::unicodeFlag},
        {"\\pL", Reason::unicodeClass},
        {"\\P{Greek}", Reason::unicodeClass},
        {"[a\\pL]", Reason::unicodeClass},
        {"[a[b\\p{L}]]", Reason::unicodeClass},
        {"[a&&\\pN]", Reason::unicodeClass},
        {"(a)", Reason::captureGroup},
        {"(?P<n>a)", Reason::captureGroup},
        {"(?<n>a)", Reason::captureGroup},
        {"(?:a)", std::nullopt},
        {"a{1000}", std::nullopt},
        {"a{1001}", Reason::repetitionTooLarge},
        {"a{1001,}", Reason::repetitionTooLarge},
        {"a{1,1001}", Reason::repetitionTooLarge},
        {"a*", Reason::matchesEmpty},
        {"^", Reason::matchesEmpty},
        {"a|", Reason::matchesEmpty},
        {"(?:)", Reason::matchesEmpty},
        {"\\b", Reason::matchesEmpty},
        {"[^\\x00-\\xff]", std::nullopt},  // never matches: allowed
        {"(?:a{1000}){1000}", Reason::nfaTooBig},
        // Only the first problem counts, in the order of the checks.
        {"(a){1001}", Reason::repetitionTooLarge},
        {"(a)*", Reason::captureGroup},
        {"\\x{100}(a)", Reason::captureGroup},
        {"(?u)\\pL", Reason::unicodeFlag},
        {"(a\t)", Reason::nonAscii},
    };
    // Cutting the pattern to 60 characters keeps failure messages readable for the entries of
    // about 2,000 bytes.
    for (const auto& c : cases) {
        EXPECT_EQ(reasonOf(c.pattern), c.reason) << c.pattern.substr(0, 60);
    }
}

TEST(PatternChecks, NestingDepth) {
    // Wraps one letter in n groups. At n = 33 the text has 99 + 1 + 33 = 133 bytes, far below the
    // length limit, so depth alone can cause the rejection.
    auto nested = [](int n) {
        std::string s;
        for (int k = 0; k < n; ++k) s += "(?:";
        s += "a";
        for (int k = 0; k < n; ++k) s += ")";
        return s;
    };
    EXPECT_EQ(reasonOf(nested(32)), std::nullopt);
    EXPECT_EQ(reasonOf(nested(33)), Reason::nestLimit);
    // Bracketed classes count towards the nesting limit just as groups do.
    EXPECT_EQ(reasonOf(std::string(40, '[') + "a" + std::string(40, ']')), Reason::nestLimit);
    std::string reps = "a";
    // Each round adds five bytes, so 40 rounds give 201 bytes and again leave the length limit out
    // of play.
    for (int k = 0; k < 40; ++k) reps = "(?:" + reps + ")+";
    EXPECT_EQ(reasonOf(reps), Reason::nestLimit);
    // A parse that nests too deep stops at the limit, not at the end.
    EXPECT_EQ(reasonOf(std::string(1000, '(')), Reason::nestLimit);
}

TEST(SetChecks, CountsAndLengths) {
    EXPECT_TRUE(compileSet({}).ok);
    EXPECT_TRUE(compileSet(std::vector<std::string>(64, "a")).ok);
    // Each "(" would fail to parse by itself. The empty failure list therefore shows that the
    // count is checked before the patterns are looked at.
    auto many = compileSet(std::vector<std::string>(65, "("));
    EXPECT_EQ(many.setReason, Reason::tooManyPatterns);
    EXPECT_TRUE(many.failures.empty());

    // Texts of 2,048 bytes whose automata stay small.
    std::string flagged;
    // 511 flag groups of four bytes make 2,044, and the four letters bring the text to exactly
    // 2,048. Thirty-two such texts then fill the allowed sum to the byte.
    for (int k = 0; k < 511; ++k) flagged += "(?i)";
    flagged += "abcd";
    std::vector<std::string> exact(32, flagged);
    EXPECT_TRUE(compileSet(exact).ok);  // 65,536 bytes
    exact.back() += "a";                 // one pattern too long, and the sum
    // One extra letter breaks two limits at once, 2,049 for the pattern and 65,537 for the sum.
    // Both must be reported, the pattern under index 31 as the last of 32.
    auto both = compileSet(exact);
    EXPECT_EQ(both.setReason, Reason::aggregateTooLong);
    ASSERT_EQ(both.failures.size(), 1u);
    EXPECT_EQ(both.failures[0], std::make_pair(std::size_t{31}, Reason::patternTooLong));

    // Each text is below 2,048 bytes and 33 patterns are below the count limit, so the sum is the
    // sole cause and no single pattern is blamed.
    std::vector<std::string> over(33, std::string(1986, 'a'));  // 65,538 bytes
    auto sum = compileSet(over);
    EXPECT_EQ(sum.setReason, Reason::aggregateTooLong);
    EXPECT_TRUE(sum.failures.empty());

    // Failures carry the position in the input, not a running number: the valid "ok" at index 1
    // leaves a gap between 0 and 2.
    auto several = compileSet({"(", "ok", "a*", "(a)"});
    ASSERT_EQ(several.failures.size(), 3u);
    EXPECT_EQ(several.failures[0].first, 0u);
    EXPECT_EQ(several.failures[1].first, 2u);
    EXPECT_EQ(several.failures[2].first, 3u);
    EXPECT_FALSE(several.setReason);

    // Each pattern fits alone; together their automaton does not.
    std::vector<std::string> big(8, "[ab]{1000}[ab]{1000}[ab]{1000}[ab]{1000}");
    // One pattern repeats a class 4 x 1,000 times and passes; eight of them make 32,000
    // repetitions, which exceed the size limit for the set.
    EXPECT_EQ(reasonOf(big[0]), std::nullopt);
    auto set = compileSet(big);
    EXPECT_EQ(set.setReason, Reason::setTooBig);
    EXPECT_TRUE(set.failures.empty());
}

struct MatchCase {
    std::string pattern;
    std::string text;
    bool matches;
};

TEST(Matching, DialectTable) {
    // Some rows fix choices where regex dialects differ: "$" without flags does not match before a
    // final newline, "." excludes the newline unless s is set, and with R a "\r\n" pair counts as
    // a line end. Bytes from 0x80 up are matched singly through hex escapes.
    const MatchCase cases[] = {
        {"ab+c", "xxabbbcx", true},
        {"ab+c", "ac", false},
        {"^ab", "abc", true},
        {"^ab", "cab", false},
        {"ab$", "cab", true},
        {"ab$", "ab\n", false},
        {"(?m)^ab$", "x\nab\ny", true},
        {"(?m)^ab$", "xab\ny", false},
        {"(?mR)^ab$", "x\r\nab\r\ny", true},
        {"\\Aab\\z", "ab", true},
        {"\\bcat\\b", "a cat!", true},
        {"\\bcat\\b", "concat", false},
        {"\\Bcat", "concat", true},
        {"a.c", "a\nc", false},
        {"(?s)a.c", "a\nc", true},
        {"(?i)hello", "HeLLo", true},
        {"(?i:h)ello", "Hello", true},
        {"(?i:h)ello", "HELLO", false},
        {"[[:digit:]]{3}", "ab123", true},
        {"[^a-z]", "abc", false},
        {"[a-z&&[^aeiou]]", "aeb", true},
        {"[a-z&&[^aeiou]]", "aei", false},
        {"[a-c--b]", "b", false},
        {"\\x41\\x{42}", "AB", true},
        {"\\xff", std::string("\xff", 1), true},
        {"[\\x80-\\xff]", std::string("a\x90", 2), true},
        {"\\d+\\s\\w", "12 x", true},
        {"a{3}", "aa", false},
        {"a{2,3}b", "aaab", true},
        {"a{2,}b", "ab", false},
        {"cat|dog", "hotdog", true},
        {"(?:ab)+c", "ababc", true},
        {"a\\.b", "axb", false},
        {"[^\\x00-\\xff]", "anything", false},
    };
    for (const auto& c : cases) {
        auto set = load({c.pattern});
        auto got = scanView(set, c.text, far, MonotonicClock());
        // An unfinished search must stop the test here, since the next line dereferences the
        // result. It must not pass for a text without a match.
        ASSERT_TRUE(got) << c.pattern;
        EXPECT_EQ(!got->empty(), c.matches) << c.pattern << " / " << c.text;
        // The two simulations get the same text, so a failure on one of these lines alone points
        // to the engine at fault.
        EXPECT_EQ(!set.simulate(c.text).empty(), c.matches) << c.pattern << " / " << c.text;
        EXPECT_EQ(!set.simulatePlain(c.text).empty(), c.matches) << c.pattern << " / " << c.text;
    }
}

TEST(Matching, EveryMatchingPatternOnceAscending) {
    auto set = load({"b", "zz", "a", "ab"});
    // "a" is the first to match but has index 2, and "b" occurs twice. The expected list is thus
    // ordered by index rather than by place in the text, with no repeats.
    auto got = scanView(set, "abab", far, MonotonicClock());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<std::uint32_t>{0, 2, 3}));
    auto empty = load({});
    // An empty set still finishes its search, so the result is an empty list and not an empty
    // optional.
    EXPECT_EQ(scanView(empty, "abc", far, MonotonicClock()), std::vector<std::uint32_t>{});
}

TEST(Matching, AnchorsHoldPerView) {
    auto set = load({"^a", "b$"});
    // Each view is a text of its own: "^" and "$" hold at its edges, so "ab" satisfies both
    // patterns while "xa" and "bx" satisfy neither.
    MatchReply r = matchViews(set, {"ab", "xa", "bx", "a", "b"}, MonotonicClock());
    EXPECT_EQ(r.hits, (std::vector<std::vector<std::uint32_t>>{{0, 1}, {}, {}, {0}, {1}}));
}

TEST(Search, DeadlinePassedBeforeStartIsUnfinished) {
    auto set = load({"a"});
    // A reading equal to the deadline already counts as passed; one unit of remaining time is
    // enough for this short text.
    EXPECT_FALSE(scanView(set, "a", 100, FixedClock(100)));
    EXPECT_TRUE(scanView(set, "a", 101, FixedClock(100)));
}

TEST(Search, DeadlineReachedDuringSearchIsUnfinished) {
    // Which of the last nine letters were 'a' matters to this pattern, up to 2^9 = 512
    // combinations, so random letters keep asking for new transitions.
    auto set = load({"[ab]*a[ab]{8}"});
    std::string text;
    std::mt19937 rng(7);
    for (int k = 0; k < 20000; ++k) text.push_back(rng() % 2 ? 'a' : 'b');
    // Every reading advances the clock; a few new transitions pass it.
    SteppingClock clock(1000);
    // With steps of 1,000 the twentieth reading returns 20,000, which equals the deadline and ends
    // the search.
    EXPECT_FALSE(scanView(set, text, 20'000, clock));
}

TEST(MatchViews, LimitsAndBudget) {
    auto set = load({"a"});
    MonotonicClock clock;
    // No views is a complete answer with no rows, whereas one empty view below still gets its own
    // empty row.
    EXPECT_EQ(matchViews(set, {}, clock).hits.size(), 0u);
    EXPECT_FALSE(matchViews(set, {}, clock).incomplete);

    auto empty = matchViews(set, {""}, clock);
    EXPECT_EQ(empty.hits, std::vector<std::vector<std::uint32_t>>{{}});
    EXPECT_FALSE(empty.incomplete);

    // Views beyond the 256th get no row at all, and the incomplete flag is the sign that they were
    // dropped.
    auto r257 = matchViews(set, std::vector<std::string>(257, "a"), clock);
    EXPECT_EQ(r257.hits.size(), 256u);
    EXPECT_TRUE(r257.incomplete);
    EXPECT_FALSE(matchViews(set, std::vector<std::string>(256, "a"), clock).incomplete);

    // A view of 65,536 bytes is searched and one byte more is skipped. The skipped view keeps an
    // empty row, so later rows stay aligned with their views.
    auto sizes = matchViews(set, {std::string(65536, 'a'), std::string(65537, 'a')}, clock);
    EXPECT_EQ(sizes.hits, (std::vector<std::vector<std::uint32_t>>{{0}, {}}));
    EXPECT_TRUE(sizes.incomplete);

    std::vector<std::string> five(5, std::string(60000, 'a'));
    five.push_back(std::string(20000, 'a'));
    // Four views use 240,000 bytes and the fifth would bring 300,000, so it is skipped. It is not
    // charged either: the sixth is still searched, at a total of 260,000.
    auto budget = matchViews(set, five, clock);
    EXPECT_EQ(budget.hits, (std::vector<std::vector<std::uint32_t>>{{0}, {0}, {0}, {0}, {}, {0}}));
    EXPECT_TRUE(budget.incomplete);
}

TEST(MatchViews, RequestDeadlineSkipsLaterViews) {
    auto set = load({"a"});
    // 0.4 s pass at once: every view comes after the request deadline.
    SteppingClock clock(500'000'000);
    auto r = matchViews(set, {"a", "a"}, clock);
    // Views skipped for lack of time keep their empty rows, so only the flag tells them from views
    // without hits.
    EXPECT_EQ(r.hits, (std::vector<std::vector<std::uint32_t>>{{}, {}}));
    EXPECT_TRUE(r.incomplete);
}

// Random expressions of the dialect over a small alphabet, so that matches
// are frequent.
class RandomExpression {
public:
    explicit RandomExpression(std::uint32_t seed) : rng_(seed) {}
    // Calls run from make through term and repeated to atom, which may call make again one level
    // deeper. An alternation is added in about one case in five.
    std::string make(int depth = 0) {
        std::string s = term(depth);
        if (pick(5) == 0) s += "|" + term(depth);
        return s;
    }
    std::string text(std::size_t n) {
        // Line ends, the underscore and the capital letter are there to exercise line anchors,
        // word boundaries and case folding.
        static const char alphabet[] = {'a', 'b', 'c', ' ', '\n', '\r', '_', 'A'};
        std::string t;
        for (std::size_t k = 0; k < n; ++k) t.push_back(alphabet[pick(sizeof alphabet)]);
        return t;
    }

private:
    // Returns 0 to n - 1, so n must not be zero.
    unsigned pick(unsigned n) { return rng_() % n; }
    std::string term(int depth) {
        std::string s;
        const unsigned n = 1 + pick(4);
        for (unsigned k = 0; k < n; ++k) s += repeated(depth);
        return s;
    }
    // The suffix binds to the whole atom, because anything longer that atom builds is wrapped in a
    // group. About half of the atoms stay bare.
    std::string repeated(int depth) {
        std::string a = atom(depth);
        switch (pick(8)) {
            case 0: return a + "*";
            case 1: return a + "+";
            case 2: return a + "?";
            // The lower bound is 0 to 2 and the upper 2 to 4, so the range is never reversed,
            // which would be a parse error.
            case 3: return a + "{" + std::to_string(pick(3)) + "," + std::to_string(2 + pick(3)) + "}";
            default: return a;
        }
    }
    std::string atom(int depth) {
        static const char* atoms[] = {"a", "b", "c", ".", "[ab]", "[^a]", "\\w", "\\s", "\\b", "\\B",
                                      "^", "$", "(?m:^)", "(?m:$)", "(?mR:$)", "(?mR:^)", "(?i:a)", "(?s:.)",
                                      "\\A", "\\z", "[[:upper:]]", "\\x41", "\\n"};
        // The depth test ends the recursion: groups nest at most three deep, far from the nesting
        // limit.
        if (depth < 3 && pick(6) == 0) return "(?:" + make(depth + 1) + ")";
        return atoms[pick(sizeof atoms / sizeof atoms[0])];
    }
    std::mt19937 rng_;
};

TEST(Differential, LazyAutomatonAgreesWithSimulation) {
    RandomExpression gen(12345);
    int compared = 0;
    for (int round = 0; round < 1000; ++round) {
        std::vector<std::string> patterns;
        const int count = 1 + round % 6;
        for (int k = 0; k < count; ++k) patterns.push_back(gen.make());
        auto compiled = compileSet(patterns);
        if (!compiled.ok) continue;  // e.g. one that matches the empty string
        auto& set = *compiled.set;
        for (int v = 0; v < 8; ++v) {
            // The lengths are 0, 7, 14, 21, 28, 35, 2 and 9, so the empty text is covered too.
            const std::string text = gen.text(v * 7 % 40);
            auto lazy = set.lazyScan(text, far, MonotonicClock());
            // A scan of at most 35 bytes has to finish, so that the comparisons below really test
            // the lazy automaton.
            ASSERT_EQ(lazy.end, CompiledSet::LazyEnd::finished);
            EXPECT_EQ(lazy.hits, set.simulate(text)) << patterns.front() << " over [" << text << "]";
            EXPECT_EQ(lazy.hits, set.simulatePlain(text)) << patterns.front() << " over [" << text << "]";
            ++compared;
        }
    }
    // Guards against a generator whose sets are mostly rejected, which would leave the test
    // passing without comparing much. At eight texts per set, at least 126 sets must compile.
    EXPECT_GT(compared, 1000);
}

TEST(CacheOverflow, GivesUpAndStillAnswersRight) {
    auto set = load({"[ab]*a[ab]{20}"});
    std::mt19937 rng(99);
    MonotonicClock clock;
    int gaveUp = 0;
    for (int round = 0; round < 12; ++round) {
        std::string text;
        // Lengths run from 30,000 to 65,535 bytes, just inside the size that matchViews accepts
        // for a view.
        const std::size_t n = 30000 + rng() % 35536;
        for (std::size_t k = 0; k < n; ++k) text.push_back(rng() % 2 ? 'a' : 'b');
        // Half of the views hold their only 'a' within the last 20 bytes.
        if (round % 2) {
            // The single 'a' is followed by 0 to 19 letters, one short of the 20 the pattern needs
            // at best, so these views must give no hit.
            text.assign(n, 'b');
            text[n - 1 - rng() % 20] = 'a';
        }
        bool expected = false;
        // Works out the answer without the engine: a match exists when some 'a' has at least 20
        // letters after it. In a text of 21 letters only index 0 qualifies.
        for (std::size_t i = 0; i + 20 < text.size(); ++i) expected = expected || text[i] == 'a';
        // Counted rather than required in each round, since the views made almost wholly of 'b'
        // lead to few distinct states.
        if (set.lazyScan(text, far, clock).end == CompiledSet::LazyEnd::fallback) ++gaveUp;
        // The answer, not the time: a loaded machine may stretch any view,
        // so the view gets a generous deadline here; the benchmark measures
        // these views against their 50 ms.
        auto got = scanView(set, text, clock.now() + 20 * viewDeadlineNs, clock);
        ASSERT_TRUE(got);
        EXPECT_EQ(!got->empty(), expected);
    }
    EXPECT_GT(gaveUp, 0);  // the random views overflow the cache
}

// Each new transition costs the automaton's state count; a large set over
// text that keeps reaching new states runs out of work before the view ends,
// and a view that long is too long for the simulation as well.
TEST(Search, WorkLimitEndsTheLazyAutomaton) {
    std::vector<std::string> patterns{"[ab]*a[ab]{20}"};
    // These patterns cannot match text of 'a' and 'b'. They are there to add about 15,000 states
    // and so make each new transition expensive.
    for (int k = 0; k < 15; ++k) patterns.push_back("z{1000}");
    auto set = load(patterns);
    ASSERT_GT(set.stateCount(), 15000u);
    std::mt19937 rng(5);
    auto text = [&](std::size_t n) {
        std::string t;
        for (std::size_t k = 0; k < n; ++k) t.push_back(rng() % 2 ? 'a' : 'b');
        return t;
    };
    const std::string longView = text(4000);
    auto lazy = set.lazyScan(longView, far, MonotonicClock());
    EXPECT_EQ(lazy.end, CompiledSet::LazyEnd::fallback);
    // No clears means the cache never filled up, so the fallback came from the work limit and not
    // from overflow.
    EXPECT_EQ(lazy.clears, 0);
    // The deadline is far away, so this unfinished result comes from the amount of work and not
    // from the clock.
    EXPECT_FALSE(scanView(set, longView, far, MonotonicClock()));
    // Fewer bytes than the work allows: the lazy automaton answers.
    const std::string shortView = text(400);
    EXPECT_EQ(set.lazyScan(shortView, far, MonotonicClock()).end, CompiledSet::LazyEnd::finished);
    // The comparison fails for an empty optional as well, so it also checks that the search
    // finished.
    EXPECT_EQ(scanView(set, shortView, far, MonotonicClock()), set.simulate(shortView));
}

TEST(Hostile, ParserOnDeepAndLongTexts) {
    // No text is longer than 2,048 bytes, so the length check does not reject them before the
    // parser runs. The last adds up as 682 + 683 + 683, and the odd number of backslashes leaves
    // one with nothing to escape.
    const std::string texts[] = {
        std::string(2048, '('), std::string(2048, '['), std::string(2048, '*'), std::string(2047, '\\'),
        std::string(1024, 'a') + std::string(1024, '{'), "[" + std::string(2047, '-'),
        std::string(682, '(') + std::string(683, '?') + std::string(683, ':'),
    };
    for (const auto& t : texts) {
        auto r = compileSet({t});
        EXPECT_FALSE(r.ok) << t.substr(0, 20);
    }
    // Random texts of the syntax's own characters parse or fail, within
    // the caps, and any set that loads searches.
    std::mt19937 rng(4242);
    const std::string meta = "()[]{}|*+?.^$\\-&~:,0123456789abxpPdDwWsSbBAzimsURxu<>=!#' ";
    for (int round = 0; round < 3000; ++round) {
        std::string t(1 + rng() % 64, ' ');
        for (auto& c : t) c = meta[rng() % meta.size()];
        auto r = compileSet({t});
        if (r.ok) {
            // Any result counts here, hits or none, as long as the search finishes. The text is
            // the pattern's own characters twice, at most 128 bytes.
            EXPECT_TRUE(scanView(*r.set, t + t, far, MonotonicClock())) << t;
        } else {
            // A rejection must come with a reason, for a pattern or for the set.
            EXPECT_TRUE(!r.failures.empty() || r.setReason) << t;
        }
    }
    // Many counted repetitions stop at the size count, not after building.
    EXPECT_EQ(reasonOf("(?:(?:(?:a{1000}){1000}){1000}){1000}"), Reason::nfaTooBig);
}

}  // namespace
}  // namespace tarnu::regex
