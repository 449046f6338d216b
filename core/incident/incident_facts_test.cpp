/*
 * Runs the fact collector against fake probes with fixed answers and checks the findings and the
 * status that come out. The fixture's tests use a clock moved by hand and an executor drained by
 * hand, so a test starts a collection, settles it, and moves the clock when a budget should run
 * out. Together they pin down the status: ok when the probes answered, partial when something was
 * kept beside a failure, unknown when nothing usable was left. Two tests put the collector inside
 * a scanner, the last one with many reads at once on the shared pool.
 */
#include "core/incident/incident_facts.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tarnu {
namespace {

using namespace std::chrono_literals;

// A probe with a fixed answer, after `delay` of the test clock when given.
struct FakeProbe final : IncidentFactProbe {
    std::string name;
    std::unordered_set<std::string> declared;
    IncidentFactRead answer;
    std::optional<Duration> delay;
    TaskClock* clock = nullptr;
    // Held through a pointer because `read` is const yet has to count, and atomic because the pool
    // test lets several collectors read one probe at once.
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);

    std::string id() const override { return name; }
    std::unordered_set<std::string> codes() const override { return declared; }
    Task<IncidentFactRead> read(IncidentContext) const override {
        ++*reads;
        // The sleep comes before the flag is set, so a read that is cancelled while it waits
        // leaves `finished` false.
        if (delay) co_await sleepFor(*clock, *delay);
        *finished = true;
        co_return answer;
    }
};

struct FactsTest : ::testing::Test {
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    TestClock clock;

    // Runs what is ready now. Work that waits for the test clock stays pending until `advance`.
    void settle() { executor->runUntilIdle(); }
    // Moving the clock makes the due timers ready; settling afterwards lets the woken coroutines
    // run before the test looks at its results.
    void advance(Duration d) {
        clock.advance(d);
        settle();
    }
    // Drains the executor while the clock and executor members still exist, since coroutines left
    // over from a test refer to the clock.
    ~FactsTest() override { settle(); }

    // Without a delay the probe answers at once and never touches the clock; with one, it answers
    // only after `advance` has covered the delay.
    std::shared_ptr<FakeProbe> probe(std::string name, std::unordered_set<std::string> codes, IncidentFactRead answer,
                                     std::optional<Duration> delay = std::nullopt) {
        auto p = std::make_shared<FakeProbe>();
        p->name = std::move(name);
        p->declared = std::move(codes);
        p->answer = std::move(answer);
        p->delay = delay;
        p->clock = &clock;
        return p;
    }

    IncidentFactsCollector collector(std::vector<std::shared_ptr<const IncidentFactProbe>> probes) {
        return IncidentFactsCollector(std::move(probes), IncidentFactsCollector::standardBudget, clock);
    }

    static IncidentContext context(IncidentCodeRegistry registry) {
        return IncidentContext{.since = WallTime(),
                               .now = WallTime(),
                               .home = "/Users/a",
                               .includeDetails = false,
                               .installDay = std::nullopt,
                               .registry = std::move(registry)};
    }

    // The collector and context are taken by value so that the detached coroutine owns them. `out`
    // is only a reference, so the caller's variable must live until the collection has ended.
    static Task<void> collectInto(IncidentFactsCollector c, IncidentContext context,
                                  std::optional<CollectorResult>& out) {
        out = co_await c.collect(std::move(context));
    }

    // For collections that end without the clock moving.
    std::optional<CollectorResult> start(const IncidentFactsCollector& c, IncidentCodeRegistry registry) {
        // The coroutine writes into this local, so it must have finished when `settle` returns. A
        // collection that waits for the clock would write to a dead variable later, which is why
        // the tests with late probes keep their own optional.
        std::optional<CollectorResult> out;
        detach(collectInto(c, context(std::move(registry)), out), executor);
        settle();
        return out;
    }
    // The collection with the registry its own codes make.
    CollectorResult collect(const IncidentFactsCollector& c) {
        auto out = start(c, IncidentCodeRegistry(c.codes()));
        EXPECT_TRUE(out);
        // EXPECT does not stop the test, so a missing result falls back to an empty one instead of
        // reading an empty optional.
        return out ? *out : CollectorResult{};
    }

    static std::vector<std::string> codesOf(const CollectorResult& r) {
        std::vector<std::string> codes;
        for (const auto& f : r.findings) codes.push_back(f.code.rawValue());
        return codes;
    }
};

TEST_F(FactsTest, NoProbes) {
    const auto c = collector({});
    EXPECT_EQ(c.codes(), (std::unordered_set<std::string>{"facts.host"}));
    const auto result = collect(c);
    // Having nothing to ask is a success, not an unknown result.
    EXPECT_EQ(result.status, CollectorStatus::ok());
    EXPECT_TRUE(result.findings.empty());
    EXPECT_EQ(c.id(), "facts.host");
    EXPECT_EQ(c.category(), IncidentCategory::system);
}

TEST_F(FactsTest, CodesAreTheProbesNamespacesOnly) {
    // Of the four declared codes only "facts.disk.full" is valid: "facts.other.x" is in another
    // namespace, "disk.full" lacks the "facts." prefix, and "facts.disk.not-checked" is reserved.
    // The last still appears in the result, because the collector adds it itself.
    auto p = probe("disk", {"facts.disk.full", "facts.other.x", "facts.disk.not-checked", "disk.full"}, {});
    const auto c = collector({p});
    EXPECT_EQ(c.codes(), (std::unordered_set<std::string>{"facts.host", "facts.disk.full", "facts.disk.not-checked"}));
    EXPECT_EQ(IncidentFactsCollector::notCheckedCode("disk"), "facts.disk.not-checked");
}

TEST_F(FactsTest, RegistryWithoutTheCollectorStartsNoProbe) {
    auto p = probe("disk", {"facts.disk.full"}, {{{"facts.disk.full", 1, IncidentSeverity::info}}, false});
    // The registry knows the probe's code but not "facts.host", so the collector cannot name its
    // own findings and gives up before the first read.
    const auto out = start(collector({p}), IncidentCodeRegistry{"facts.disk.full"});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, CollectorStatus::unknown(IncidentUnknown::invalidOutput));
    EXPECT_TRUE(out->findings.empty());
    EXPECT_EQ(*p->reads, 0);
}

TEST_F(FactsTest, FactBecomesAnInfoFinding) {
    // The probe says urgent, but the finding below comes out as info.
    auto p = probe("disk", {"facts.disk.full"}, {{{"facts.disk.full", 3, IncidentSeverity::urgent}}, false});
    const auto result = collect(collector({p}));
    EXPECT_EQ(result.status, CollectorStatus::ok());
    ASSERT_EQ(result.findings.size(), 1u);
    const auto& f = result.findings[0];
    EXPECT_EQ(f.toJson().dump(),
              R"({"id":"facts.host","severity":"info","category":"system","code":"facts.disk.full","count":3,)"
              R"("situations":["general"]})");
}

TEST_F(FactsTest, ForeignCodeFailsTheWholeAnswer) {
    // This probe declares "facts.net.open" itself, which does not help: the namespace is checked
    // too. Its valid "facts.disk.full" is thrown away with the rest of the answer.
    auto bad = probe("disk", {"facts.disk.full", "facts.net.open"},
                     {{{"facts.disk.full", 1, IncidentSeverity::info}, {"facts.net.open", 2, IncidentSeverity::info}},
                      false});
    auto good = probe("net", {"facts.net.open"}, {{{"facts.net.open", 2, IncidentSeverity::info}}, false});
    const auto result = collect(collector({bad, good}));
    EXPECT_EQ(result.status, CollectorStatus::partial(IncidentUnknown::unreadable));
    EXPECT_EQ(codesOf(result), (std::vector<std::string>{"facts.disk.not-checked", "facts.net.open"}));
    // The not-checked finding carries no count.
    EXPECT_FALSE(result.findings[0].count);
}

TEST_F(FactsTest, ReservedNotCheckedCodeFromAProbeFailsIt) {
    // Declaring the reserved code does not make it valid. As the only probe fails, the status is
    // unknown and not even its not-checked finding is reported.
    auto p = probe("disk", {"facts.disk.not-checked"}, {{{"facts.disk.not-checked", 1, IncidentSeverity::info}}, false});
    const auto result = collect(collector({p}));
    EXPECT_EQ(result.status, CollectorStatus::unknown(IncidentUnknown::unreadable));
    EXPECT_TRUE(result.findings.empty());
}

TEST_F(FactsTest, UnregisteredFactIsDroppedWithoutTrace) {
    auto p = probe("disk", {"facts.disk.full", "facts.disk.low"},
                   {{{"facts.disk.full", 1, IncidentSeverity::info}, {"facts.disk.low", 2, IncidentSeverity::info}},
                    false});
    const auto c = collector({p});
    // "facts.disk.full" is missing here though the probe may use it. That is not the probe's
    // failure, so its other fact is kept and the status stays ok.
    const auto out = start(c, IncidentCodeRegistry{"facts.host", "facts.disk.low", "facts.disk.not-checked"});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, CollectorStatus::ok());
    EXPECT_EQ(codesOf(*out), (std::vector<std::string>{"facts.disk.low"}));
}

TEST_F(FactsTest, LateProbeIsCancelledAndReportedNotChecked) {
    // The delay of 3 s is longer than the standard budget of 2.5 s, so this read can never answer
    // in time.
    auto late = probe("slow", {"facts.slow.x"}, {{{"facts.slow.x", 1, IncidentSeverity::info}}, false}, 3s);
    auto quick = probe("quick", {"facts.quick.x"}, {{{"facts.quick.x", 1, IncidentSeverity::info}}, false});
    const auto c = collector({late, quick});
    std::optional<CollectorResult> kept;
    detach(collectInto(c, context(IncidentCodeRegistry(c.codes())), kept), executor);
    settle();
    // The quick probe has answered by now, but the collection still waits for the slow one.
    EXPECT_FALSE(kept);
    advance(2500ms);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, CollectorStatus::partial(IncidentUnknown::unreadable));
    // Findings follow the order of the probes, not the order in which they answered: the slow
    // probe comes first.
    EXPECT_EQ(codesOf(*kept), (std::vector<std::string>{"facts.slow.not-checked", "facts.quick.x"}));
    EXPECT_FALSE(*late->finished);
    EXPECT_EQ(clock.pendingTimers(), 0u);  // the late reads' sleeps were cancelled
}

TEST_F(FactsTest, AllProbesLateIsUnreadable) {
    auto a = probe("a", {"facts.a.x"}, {{{"facts.a.x", 1, IncidentSeverity::info}}, false}, 3s);
    auto b = probe("b", {"facts.b.x"}, {{{"facts.b.x", 1, IncidentSeverity::info}}, false}, 3s);
    const auto c = collector({a, b});
    std::optional<CollectorResult> out;
    detach(collectInto(c, context(IncidentCodeRegistry(c.codes())), out), executor);
    settle();
    // One millisecond short of the budget nothing is decided; the next one makes 2500 ms. Both
    // probes run out together there, which shows that the budgets run side by side and do not add
    // up.
    advance(2499ms);
    EXPECT_FALSE(out);
    advance(1ms);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, CollectorStatus::unknown(IncidentUnknown::unreadable));
    EXPECT_TRUE(out->findings.empty());
}

TEST_F(FactsTest, NotCheckedAnswerWithFactsKeepsThemAndIsNotFailed) {
    // The only probe could not check everything, but its facts are kept, so the status is partial
    // rather than unknown, and the not-checked finding follows the facts.
    auto p = probe("disk", {"facts.disk.a", "facts.disk.b"},
                   {{{"facts.disk.a", 1, IncidentSeverity::info}, {"facts.disk.b", std::nullopt, IncidentSeverity::review}},
                    true});
    const auto result = collect(collector({p}));
    EXPECT_EQ(result.status, CollectorStatus::partial(IncidentUnknown::unreadable));
    EXPECT_EQ(codesOf(result), (std::vector<std::string>{"facts.disk.a", "facts.disk.b", "facts.disk.not-checked"}));
}

TEST_F(FactsTest, NotCheckedAnswerWithoutFactsCountsAsFailed) {
    auto p = probe("disk", {"facts.disk.a"}, {{}, true});
    // No facts with everything checked is a full answer, so beside the failed probe it lifts the
    // status from unknown to partial.
    auto q = probe("net", {"facts.net.a"}, {{}, false});
    EXPECT_EQ(collect(collector({p})).status, CollectorStatus::unknown(IncidentUnknown::unreadable));
    const auto both = collect(collector({p, q}));
    EXPECT_EQ(both.status, CollectorStatus::partial(IncidentUnknown::unreadable));
    EXPECT_EQ(codesOf(both), (std::vector<std::string>{"facts.disk.not-checked"}));
}

TEST_F(FactsTest, RegistryLackingANeededNotCheckedCodeIsInvalid) {
    auto ok = probe("net", {"facts.net.a"}, {{{"facts.net.a", 1, IncidentSeverity::info}}, false});
    auto p = probe("disk", {"facts.disk.a"}, {{}, true});
    // The failed disk probe needs "facts.disk.not-checked", which is not registered. The gap
    // cannot be reported, so the whole result is refused, including the good fact from "net".
    const auto out = start(collector({ok, p}), IncidentCodeRegistry{"facts.host", "facts.net.a", "facts.disk.a"});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, CollectorStatus::unknown(IncidentUnknown::invalidOutput));
    EXPECT_TRUE(out->findings.empty());
}

TEST(IncidentFactReadTest, Counts) {
    using Pairs = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(IncidentFactRead::counts(Pairs{{"a", 0}, {"b", 2}}, "none", false),
              (IncidentFactRead{{{"b", 2, IncidentSeverity::info}}, false}));
    EXPECT_EQ(IncidentFactRead::counts(Pairs{{"a", 0}}, "none", false),
              (IncidentFactRead{{{"none", std::nullopt, IncidentSeverity::info}}, false}));
    // A negative count is dropped like a zero one, and `none` is withheld because not everything
    // was checked.
    EXPECT_EQ(IncidentFactRead::counts(Pairs{{"a", 0}, {"c", -1}}, "none", true), (IncidentFactRead{{}, true}));
    EXPECT_EQ(IncidentFactRead::counts(Pairs{{"a", 1}}, "none", true),
              (IncidentFactRead{{{"a", 1, IncidentSeverity::info}}, true}));
}

// The collector inside a scan: its codes make the scan's registry.
TEST_F(FactsTest, InsideTheScanner) {
    auto p = probe("disk", {"facts.disk.full"}, {{{"facts.disk.full", 2, IncidentSeverity::info}}, false});
    auto c = std::make_shared<IncidentFactsCollector>(std::vector<std::shared_ptr<const IncidentFactProbe>>{p},
                                                      IncidentFactsCollector::standardBudget, clock);
    const IncidentScanner scanner({c}, {IncidentCategory::system}, 10s, clock, executor);
    std::optional<IncidentScan> out;
    // The scanner is a by-value parameter, so the coroutine frame owns it. The lambda captures
    // nothing, since captures would live in the lambda object and not in the frame.
    auto body = [](IncidentScanner s, std::optional<IncidentScan>& o) -> Task<void> {
        o = co_await s.run(WallTime(), WallTime(), "/h", false, std::nullopt);
    };
    detach(body(scanner, out), executor);
    settle();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->outcomes.size(), 1u);
    EXPECT_EQ(out->outcomes[0], (CollectorOutcome{"facts.host", IncidentCategory::system, CollectorStatus::ok()}));
    ASSERT_EQ(out->findings.size(), 1u);
    EXPECT_EQ(out->findings[0].count, 2);
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

// Many probes and collectors at once on the shared pool: every answer comes
// well within its budget, so no timer fires and nothing sleeps.
TEST(IncidentOnThePoolTest, ManyProbesAndCollectorsAtOnce) {
    std::vector<std::shared_ptr<const IncidentFactProbe>> probes;
    for (int i = 0; i < 32; ++i) {
        auto p = std::make_shared<FakeProbe>();
        p->name = "p" + std::to_string(i);
        const std::string code = "facts." + p->name + ".x";
        p->declared = {code};
        // Counts run from 1 to 32.
        p->answer = {{{code, i + 1, IncidentSeverity::info}}, false};
        probes.push_back(p);
    }
    std::vector<std::shared_ptr<const IncidentCollector>> collectors;
    // The four collectors share the same probe objects, so one probe can be read by several of
    // them at the same time.
    for (int i = 0; i < 4; ++i)
        collectors.push_back(std::make_shared<IncidentFactsCollector>(probes, std::chrono::seconds(30)));
    const IncidentScanner scanner(collectors, {}, std::chrono::seconds(60));
    for (int round = 0; round < 20; ++round) {
        const IncidentScan scan = blockingWait(scanner.run(WallTime(), WallTime(), "/h", false, std::nullopt));
        ASSERT_EQ(scan.outcomes.size(), 4u);
        for (const auto& o : scan.outcomes) EXPECT_EQ(o.status, CollectorStatus::ok());
        // Each round yields 128 findings: equal findings from different collectors are not merged.
        EXPECT_EQ(scan.findings.size(), 4u * 32u);
    }
}

}  // namespace
}  // namespace tarnu
