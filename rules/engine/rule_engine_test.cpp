#include "rules/engine/rule_engine.h"

#include <gtest/gtest.h>

#include <thread>

#include "rules/engine/rule_book.h"

namespace tarnu {
namespace {

using enum RiskLevel;
using C = RuleConcept;

const Instant kStart = Instant(std::chrono::seconds(100));
const Instant kDeadline = kStart + std::chrono::seconds(5);

// Reads as before the deadline for its first `readsBefore` reads, after it
// from then on.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(int readsBefore) : readsBefore_(readsBefore) {}
    Instant now() const override {
        return reads_++ < readsBefore_ ? kStart : kStart + std::chrono::seconds(10);
    }
    int reads() const { return reads_; }

private:
    int readsBefore_;
    mutable int reads_ = 0;
};

TextRule rule(std::string id, C concept_, std::string_view pattern, TextRule::Risks risks = {.paste = medium},
              TextRule::Anchors anchors = {}) {
    return TextRule(std::move(id), concept_, pattern, risks, std::move(anchors));
}

std::vector<std::string> hitIds(const RuleEngine::Search& search) {
    std::vector<std::string> ids;
    for (const auto& h : search.hits) ids.push_back(h.rule.id);
    return ids;
}

TEST(TextRuleTest, HookRiskDefaultsToScriptRisk) {
    const auto both = rule("a", C::background, "x", {.script = low});
    EXPECT_EQ(both.riskFor(RuleScope::hook), low);
    EXPECT_EQ(both.riskFor(RuleScope::paste), std::nullopt);
    const auto own = rule("b", C::background, "x", {.script = low, .hook = high});
    EXPECT_EQ(own.riskFor(RuleScope::hook), high);
    const auto pasteOnly = rule("c", C::background, "x", {.paste = medium});
    EXPECT_EQ(pasteOnly.risk.size(), 1u);
    EXPECT_EQ(pasteOnly.pattern->flags(), static_cast<std::uint32_t>(UREGEX_CASE_INSENSITIVE));
}

// The next places a start filter asks for, in text order and back again:
// each answer is the first place at or after the asked one, a non-ASCII unit
// counts as a possible start of a word, and an answer never depends on what
// was asked before.
TEST(TextRuleTest, StartViewFindsTheNextPlaceWhereverItIsAsked) {
    const std::u16string text = u"read x; READ -s \u017Fx|pass";
    enum class Ask { word, unit, notUnit, dash };
    struct Case {
        Ask ask;
        std::string_view key;
        std::size_t pos;
        std::size_t expected;
    };
    const Case cases[] = {
        // "ſ" (16) may begin either word; the text is 23 units long.
        {Ask::word, "read", 0, 0},   {Ask::word, "read", 1, 8},   {Ask::word, "read", 9, 16},
        {Ask::word, "read", 17, 23}, {Ask::word, "read", 2, 8},   {Ask::word, "read", 0, 0},
        {Ask::word, "pass", 0, 16},  {Ask::word, "pass", 17, 19}, {Ask::word, "pass", 20, 23},
        {Ask::word, "pass", 30, 23}, {Ask::unit, ";|", 0, 6},     {Ask::unit, ";|", 7, 18},
        {Ask::unit, ";|", 3, 6},     {Ask::unit, ";|", 20, 23},   {Ask::notUnit, "read ", 0, 5},
        {Ask::notUnit, "read ", 6, 6}, {Ask::dash, "", 0, 13},    {Ask::dash, "", 14, 23},
        {Ask::dash, "", 1, 13},
    };
    StartView view(text);
    for (const Case& c : cases) {
        std::size_t got = 0;
        const std::u16string units(c.key.begin(), c.key.end());
        switch (c.ask) {
            case Ask::word: got = view.next(c.key, c.pos); break;
            case Ask::unit: got = view.nextOf(units, c.pos); break;
            case Ask::notUnit: got = view.nextNotOf(units, c.pos); break;
            case Ask::dash:
                got = view.nextWhere([](std::u16string_view t, std::size_t p) { return t[p] == u'-'; }, c.pos);
                break;
        }
        EXPECT_EQ(got, c.expected) << static_cast<int>(c.ask) << " " << c.key << " at " << c.pos;
    }
}

// A rule given as its alternatives finds what its whole pattern finds: the
// leftmost match, and at one place the first alternative that matches there,
// however far a later one would reach; an alternative is tried only where
// its filter allows it.
TEST(RuleEngineTest, AlternativesFindWhatTheWholePatternFinds) {
    static int yTries = 0;
    const std::vector<TextRule::Alternative> alternatives = {
        {"x+", [](StartView& v, std::size_t p) { return v.at(p, "x"); }, "x"},
        {"xy+|y", [](StartView& v, std::size_t p) { return ++yTries, v.at(p, "y") || v.at(p, "xy"); }, "xy"},
    };
    const TextRule branched("b", C::background, alternatives, {.paste = medium}, {}, {});
    const TextRule whole = rule("w", C::background, "x+|xy+|y");
    ASSERT_EQ(branched.pattern.text(), whole.pattern.text());
    ASSERT_EQ(branched.hints.branches.size(), 2u);
    for (std::string_view text : {"xxyy", "a yy x", "abc", "Xyy", "\u00e9y"}) {
        const auto a = RuleEngine::search(text, {branched}, RuleScope::paste, 1);
        const auto b = RuleEngine::search(text, {whole}, RuleScope::paste, 1);
        ASSERT_EQ(a.hits.size(), b.hits.size()) << text;
        if (!a.hits.empty()) {
            EXPECT_EQ(a.hits[0].range, b.hits[0].range) << text;
        }
    }
    // Only the start of the text and the units an alternative may begin
    // with reach its filter.
    yTries = 0;
    RuleEngine::search("aaaa bbbb y", {branched}, RuleScope::paste, 1);
    EXPECT_EQ(yTries, 2);
}

TEST(RuleEngineTest, FirstRuleOfAConceptWinsAtItsFirstMatch) {
    const std::vector<TextRule> rules = {
        rule("first", C::background, "b+"),
        rule("second", C::background, "a"),
        rule("other", C::persistence, "a"),
    };
    const auto found = RuleEngine::search("xa bb a bbb", rules, RuleScope::paste, 8);
    EXPECT_FALSE(found.unjudged);
    EXPECT_EQ(hitIds(found), (std::vector<std::string>{"first", "other"}));
    EXPECT_EQ(found.hits[0].range, (Utf16Range{Utf16Units(3), Utf16Units(2)}));
    EXPECT_EQ(found.hits[0].risk, medium);
    EXPECT_EQ(found.hits[1].range.location.value, 1);
}

TEST(RuleEngineTest, LimitEndsTheWalk) {
    std::vector<TextRule> rules;
    for (int i = 0; i < 10; ++i) rules.push_back(rule("r" + std::to_string(i), kAllRuleConcepts[i], "x"));
    struct Case {
        int limit;
        std::size_t hits;
    };
    for (const Case c : {Case{8, 8}, Case{1, 1}, Case{0, 1}, Case{-3, 1}, Case{20, 10}}) {
        const auto found = RuleEngine::search("x", rules, RuleScope::paste, c.limit);
        ASSERT_EQ(found.hits.size(), c.hits) << c.limit;
        for (std::size_t i = 0; i < found.hits.size(); ++i) EXPECT_EQ(found.hits[i].rule.id, "r" + std::to_string(i));
    }
}

TEST(RuleEngineTest, RulesApplyOnlyInScopesWithARisk) {
    const std::vector<TextRule> rules = {
        rule("paste-only", C::background, "x", {.paste = high}),
        rule("script-only", C::persistence, "x", {.script = low}),
    };
    EXPECT_EQ(hitIds(RuleEngine::search("x", rules, RuleScope::paste, 8)), (std::vector<std::string>{"paste-only"}));
    const auto hook = RuleEngine::search("x", rules, RuleScope::hook, 8);
    EXPECT_EQ(hitIds(hook), (std::vector<std::string>{"script-only"}));
    EXPECT_EQ(hook.hits[0].risk, low);
}

TEST(RuleEngineTest, RangesCountUtf16Units) {
    const std::vector<TextRule> rules = {rule("r", C::background, "curl")};
    // "😀" is one character, one scalar and two UTF-16 units.
    const auto found = RuleEngine::search("😀 curl", rules, RuleScope::paste, 8);
    ASSERT_EQ(found.hits.size(), 1u);
    EXPECT_EQ(found.hits[0].range, (Utf16Range{Utf16Units(3), Utf16Units(4)}));
}

TEST(RuleEngineTest, EmptyRuleListLeavesTheMarkerAlone) {
    auto marker = std::make_shared<RuleEngine::Unjudged>();
    RuleEngine::ScopedUnjudgedLog log(marker);
    SteppingClock clock(0);
    RuleEngine::ScopedDeadline bound(kDeadline, clock);
    const auto found = RuleEngine::search("x", {}, RuleScope::paste, 8);
    EXPECT_TRUE(found.hits.empty());
    EXPECT_FALSE(found.unjudged);
    EXPECT_FALSE(marker->any());
    EXPECT_EQ(clock.reads(), 0);
}

TEST(RuleEngineTest, PassedDeadlineEndsTheWalkUnjudged) {
    auto marker = std::make_shared<RuleEngine::Unjudged>();
    RuleEngine::ScopedUnjudgedLog log(marker);
    SteppingClock clock(0);
    RuleEngine::ScopedDeadline bound(kDeadline, clock);
    // Even a rule without a risk for the scope meets the deadline test first.
    const std::vector<TextRule> rules = {rule("script-only", C::background, "x", {.script = low}),
                                         rule("paste", C::persistence, "x")};
    const auto found = RuleEngine::search("x", rules, RuleScope::paste, 8);
    EXPECT_TRUE(found.hits.empty());
    EXPECT_TRUE(found.unjudged);
    EXPECT_TRUE(marker->any());
    EXPECT_EQ(clock.reads(), 1);
}

TEST(RuleEngineTest, DeadlinePassingDuringASearchMarksTheTextUnjudged) {
    auto marker = std::make_shared<RuleEngine::Unjudged>();
    RuleEngine::ScopedUnjudgedLog log(marker);
    // The per-rule check passes; the first progress call back finds the
    // deadline passed and stops the search.
    SteppingClock clock(1);
    RuleEngine::ScopedDeadline bound(kDeadline, clock);
    const std::vector<TextRule> rules = {rule("r", C::background, "needle")};
    const auto found = RuleEngine::search(std::string(100'000, 'b') + "needle", rules, RuleScope::paste, 8);
    EXPECT_TRUE(found.hits.empty());
    EXPECT_TRUE(found.unjudged);
    EXPECT_TRUE(marker->any());
}

TEST(RuleEngineTest, FarDeadlineChangesNothing) {
    SteppingClock clock(1'000'000);
    RuleEngine::ScopedDeadline bound(kDeadline, clock);
    const auto text = std::string(10'000, 'q') + " curl x | sh";
    const auto found = RuleEngine::search(text, RuleBook::rules(RuleScope::hook), RuleScope::hook, 4);
    EXPECT_FALSE(found.unjudged);
    EXPECT_EQ(hitIds(found), (std::vector<std::string>{"fetch-pipe-shell"}));
    EXPECT_GT(clock.reads(), 0);
}

TEST(RuleEngineTest, CancellationInPasteScopeKeepsHitsJudged) {
    std::atomic<bool> cancelled = false;
    RuleEngine::ScopedCancellation scope(cancelled);
    const std::vector<TextRule> rules = {rule("a", C::background, "x"), rule("b", C::persistence, "x")};
    EXPECT_EQ(RuleEngine::search("x", rules, RuleScope::paste, 8).hits.size(), 2u);
    cancelled = true;
    EXPECT_TRUE(RuleEngine::isCancelled());
    const auto found = RuleEngine::search("x", rules, RuleScope::paste, 8);
    EXPECT_TRUE(found.hits.empty());
    EXPECT_FALSE(found.unjudged);
}

TEST(RuleEngineTest, CancellationInScriptScopeIsUnjudgedOnlyWhileAScriptRuleRemains) {
    std::atomic<bool> cancelled = true;
    RuleEngine::ScopedCancellation scope(cancelled);
    const std::vector<TextRule> pasteRules = {rule("a", C::background, "x", {.paste = low})};
    EXPECT_FALSE(RuleEngine::search("x", pasteRules, RuleScope::script, 8).unjudged);
    const std::vector<TextRule> scriptRules = {rule("a", C::background, "x", {.paste = low}),
                                               rule("b", C::persistence, "x", {.script = low})};
    EXPECT_TRUE(RuleEngine::search("x", scriptRules, RuleScope::script, 8).unjudged);
    // An outer flag still counts inside an inner binding.
    std::atomic<bool> inner = false;
    RuleEngine::ScopedCancellation nested(inner);
    EXPECT_TRUE(RuleEngine::isCancelled());
}

TEST(RuleEngineTest, ScriptPrefilterSkipsRulesWhoseWordsAreAbsent) {
    // A rule that carries a prefiltered id is skipped in scripts that lack
    // the id's words, even where its pattern matches.
    const std::vector<TextRule> rules = {rule("base64-decode", C::decodeHidden, "decode", {.script = high})};
    EXPECT_TRUE(RuleEngine::search("decode it", rules, RuleScope::script, 4).hits.empty());
    EXPECT_EQ(RuleEngine::search("decode it", rules, RuleScope::hook, 4).hits.size(), 1u);
    EXPECT_EQ(RuleEngine::search("BASE64; decode it", rules, RuleScope::script, 4).hits.size(), 1u);
}

TEST(RuleEngineTest, RequiredWordsSkipARuleOnlyWhereTheFoldedTextLacksThem) {
    // The hint below is deliberately false for "zap", which shows where the
    // engine relies on it: in every scope, before any search.
    const TextRule hinted("r", C::background, "kill|file|zap", {.script = low, .paste = low}, {},
                          {.requiredWords = {"kill", "file"}});
    const TextRule plain("r", C::background, "kill|file|zap", {.script = low, .paste = low});
    for (const RuleScope scope : {RuleScope::script, RuleScope::paste, RuleScope::hook}) {
        EXPECT_TRUE(RuleEngine::search("zap", {hinted}, scope, 8).hits.empty());
        EXPECT_EQ(RuleEngine::search("zap", {plain}, scope, 8).hits.size(), 1u);
    }
    struct Case {
        std::string_view text;
        std::int64_t at;
    };
    // Letter case, and letters that case folding maps onto ASCII ones (the
    // Kelvin sign, the "fi" ligature) in a text that is not ASCII.
    for (const Case c : {Case{"a KILL", 2}, Case{"zap kill", 0}, Case{"\u00e9 \u212Aill", 2}, Case{"\uFB01le kill", 0}}) {
        const auto expected = RuleEngine::search(c.text, {plain}, RuleScope::paste, 8);
        const auto found = RuleEngine::search(c.text, {hinted}, RuleScope::paste, 8);
        ASSERT_EQ(found.hits.size(), 1u) << c.text;
        ASSERT_EQ(expected.hits.size(), 1u) << c.text;
        EXPECT_EQ(found.hits[0].range, expected.hits[0].range) << c.text;
        EXPECT_EQ(found.hits[0].range.location.value, c.at) << c.text;
    }
}

TEST(RuleEngineTest, RaiseMessagesDoNotCountAsKeychainAccess) {
    const auto script = RuleBook::rules(RuleScope::script);
    auto keychainHits = [&](const std::string& text) {
        std::vector<Utf16Range> out;
        for (const auto& h : RuleEngine::search(text, script, RuleScope::script, 8).hits)
            if (h.rule.concept_ == C::keychainRead) out.push_back(h.range);
        return out;
    };
    const std::string raise = "raise \"could not read the Login Data file\"\n";
    EXPECT_TRUE(keychainHits(raise).empty());
    EXPECT_TRUE(keychainHits("  raise RuntimeError.new, 'missing Login Data here'\n").empty());
    // A single-word message, a missing line end, and another statement all
    // keep the hit.
    EXPECT_EQ(keychainHits("raise \"Login Data\"\n").size(), 1u);
    EXPECT_EQ(keychainHits("raise \"could not read Login Data\"").size(), 1u);
    EXPECT_EQ(keychainHits("puts \"could not read Login Data\"\n").size(), 1u);
    // The hit moves to the first mention outside a raise message.
    const auto later = keychainHits(raise + "open('Login Data')\n");
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].location.value, static_cast<std::int64_t>(raise.size()) + 6);
    // Eight mentions are skipped; a ninth is taken as it is.
    std::string eight;
    for (int i = 0; i < 8; ++i) eight += raise;
    EXPECT_TRUE(keychainHits(eight).empty());
    const auto ninth = keychainHits(eight + raise);
    ASSERT_EQ(ninth.size(), 1u);
    EXPECT_EQ(ninth[0].location.value, static_cast<std::int64_t>(eight.size() + raise.find("Login")));
    // Outside the script scope the exception does not apply.
    const auto hook = RuleEngine::search(raise, RuleBook::rules(RuleScope::hook), RuleScope::hook, 8);
    EXPECT_EQ(hitIds(hook), (std::vector<std::string>{"keychain-store"}));
}

// Ten lines of 999 units each, joined by line feeds: 9999 units in all.
std::string tenLines(char fill = 'a') {
    std::string text;
    for (int i = 0; i < 10; ++i) {
        if (i) text += '\n';
        text += std::string(999, fill);
    }
    return text;
}

using Region = std::pair<std::int64_t, std::int64_t>;

TEST(RuleEngineFallbackTest, EngineFailureOnTheWholeTextResearchesInChunks) {
    std::vector<Region> searched;
    RuleEngine::ScopedTestHooks hooks({.failRegion = [&](std::int64_t s, std::int64_t e) {
        searched.emplace_back(s, e);
        return s == 0 && e == 9999;
    }});
    auto marker = std::make_shared<RuleEngine::Unjudged>();
    RuleEngine::ScopedUnjudgedLog log(marker);
    const std::vector<TextRule> rules = {rule("r", C::background, "zzz")};
    const auto found = RuleEngine::search(tenLines(), rules, RuleScope::paste, 8);
    // Chunks [0,3999), [4000,7999), [8000,9999), each searched with a window
    // reaching 4096 units past its end.
    EXPECT_EQ(searched, (std::vector<Region>{{0, 9999}, {0, 8095}, {4000, 9999}, {8000, 9999}}));
    // No chunk failed, yet the whole text could not be searched at once.
    EXPECT_TRUE(found.hits.empty());
    EXPECT_TRUE(found.unjudged);
    EXPECT_TRUE(marker->any());
}

TEST(RuleEngineFallbackTest, MatchInAChunkIsAJudgedHit) {
    RuleEngine::ScopedTestHooks hooks({.failRegion = [](std::int64_t s, std::int64_t e) { return e - s > 9000; }});
    std::string text = tenLines();
    text.replace(5000, 3, "zzz");
    const auto found = RuleEngine::search(text, {rule("r", C::background, "zzz")}, RuleScope::paste, 8);
    ASSERT_EQ(found.hits.size(), 1u);
    EXPECT_EQ(found.hits[0].range.location.value, 5000);
    EXPECT_FALSE(found.unjudged);
}

TEST(RuleEngineFallbackTest, FailingChunksFallBackToLinesAndAnchors) {
    std::vector<Region> lineSearches;
    RuleEngine::ScopedTestHooks hooks({.failRegion = [&](std::int64_t s, std::int64_t e) {
        if (e - s <= 999) lineSearches.emplace_back(s, e);
        return true;  // every region fails
    }});
    std::string text = tenLines();
    text.replace(5100, 4, "curl");
    text.replace(5500, 1, "|");
    const std::vector<TextRule> rules = {
        rule("anchored", C::downloadAndRun, "curl[^|]*\\|\\s*sh", {.paste = high}, {{}, {"CURL", "|"}})};
    const auto found = RuleEngine::search(text, rules, RuleScope::paste, 8);
    ASSERT_EQ(found.hits.size(), 1u);
    // The hit is the anchor group's first word on line 5.
    EXPECT_EQ(found.hits[0].range, (Utf16Range{Utf16Units(5100), Utf16Units(4)}));
    // Lines 0 to 4 could be judged by neither expression nor anchors.
    EXPECT_TRUE(found.unjudged);
    EXPECT_EQ(lineSearches, (std::vector<Region>{{0, 999}, {1000, 1999}, {2000, 2999}, {3000, 3999}, {4000, 4999},
                                                 {5000, 5999}}));
}

TEST(RuleEngineFallbackTest, LineMatchAfterFailedChunk) {
    RuleEngine::ScopedTestHooks hooks({.failRegion = [](std::int64_t s, std::int64_t e) { return e - s > 999; }});
    std::string text = tenLines();
    text.replace(2000, 3, "zzz");
    const auto found = RuleEngine::search(text, {rule("r", C::background, "zzz")}, RuleScope::paste, 8);
    ASSERT_EQ(found.hits.size(), 1u);
    EXPECT_EQ(found.hits[0].range.location.value, 2000);
    EXPECT_FALSE(found.unjudged);
}

// The real engine failure: a backtracking stack too small for the whole
// text but large enough for a chunk's window.
TEST(RuleEngineFallbackTest, IcuStackOverflowDrivesTheFallback) {
    std::string text = "start\n";
    for (int i = 0; i < 400; ++i) text += std::string(99, 'a') + "\n";
    text += "end";
    const std::vector<TextRule> rules = {rule("r", C::background, "start(?:.|\\n)*\\n", {.paste = high})};
    const auto unlimited = RuleEngine::search(text, rules, RuleScope::paste, 8);
    ASSERT_EQ(unlimited.hits.size(), 1u);
    EXPECT_FALSE(unlimited.unjudged);

    RuleEngine::ScopedTestHooks hooks({.stackLimit = 400'000});
    const auto limited = RuleEngine::search(text, rules, RuleScope::paste, 8);
    ASSERT_EQ(limited.hits.size(), 1u);
    EXPECT_EQ(limited.hits[0].range.location.value, 0);
    // The window is shorter than the text, so the match is too.
    EXPECT_LT(limited.hits[0].range.length.value, unlimited.hits[0].range.length.value);
    EXPECT_FALSE(limited.unjudged);
}

TEST(RuleEngineFallbackTest, IcuStackOverflowOnOneLongLineIsUnjudged) {
    const std::string text = "start" + std::string(40'000, 'a');
    const std::vector<TextRule> rules = {rule("r", C::background, "start(?:a|b)*c", {.paste = high})};
    RuleEngine::ScopedTestHooks hooks({.stackLimit = 10'000});
    const auto found = RuleEngine::search(text, rules, RuleScope::paste, 8);
    EXPECT_TRUE(found.hits.empty());
    EXPECT_TRUE(found.unjudged);
}

TEST(RuleEngineTest, MarkerIsSharedAcrossSearchesAndThreadLocal) {
    auto marker = std::make_shared<RuleEngine::Unjudged>();
    EXPECT_EQ(RuleEngine::unjudgedLog(), nullptr);
    {
        RuleEngine::ScopedUnjudgedLog log(marker);
        EXPECT_EQ(RuleEngine::unjudgedLog(), marker);
        RuleEngine::search("x", {rule("r", C::background, "x")}, RuleScope::paste, 8);
        EXPECT_FALSE(marker->any());
        std::shared_ptr<RuleEngine::Unjudged> seen = marker;
        std::thread([&] { seen = RuleEngine::unjudgedLog(); }).join();
        EXPECT_EQ(seen, nullptr);
    }
    EXPECT_EQ(RuleEngine::unjudgedLog(), nullptr);
    EXPECT_EQ(RuleEngine::deadline(), std::nullopt);
}

// A rule is compiled only when it is tried: one whose required words are
// absent, or that a found concept or the limit leaves out, is never compiled.
TEST(RuleEngineTest, RulesThatAreNotTriedAreNeverCompiled) {
    const std::vector<TextRule> rules = {
        TextRule("needs-kill", C::background, "kill", {.paste = medium}, {}, {.requiredWords = {"kill"}}),
        rule("first", C::persistence, "a"),
        rule("same-concept", C::persistence, "b"),
        rule("past-limit", C::background, "c"),
    };
    const auto found = RuleEngine::search("a b c", rules, RuleScope::paste, 1);
    ASSERT_EQ(hitIds(found), (std::vector<std::string>{"first"}));
    EXPECT_FALSE(rules[0].pattern.isCompiled());
    EXPECT_TRUE(rules[1].pattern.isCompiled());
    EXPECT_FALSE(rules[2].pattern.isCompiled());
    EXPECT_FALSE(rules[3].pattern.isCompiled());
}

}  // namespace
}  // namespace tarnu
