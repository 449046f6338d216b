/*
 * Drives IncidentScanner through whole scans on a test executor and a test clock, so that timeouts
 * and cancellations happen at chosen moments without real waiting. A test builds fake collectors,
 * hands them to a scanner and starts the run as a detached task whose result lands in an optional
 * the test owns. The run moves on only when settle() or advance() drains the executor, so an empty
 * optional means the scan is still waiting, and `reported` holds what the result callback has seen
 * so far. Validation, sorting, the install-day check and the enum texts are tested by direct
 * calls, without a scan.
 */
#include "core/incident/incident_scanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace tarnu {
namespace {

using namespace std::chrono_literals;

IncidentFinding finding(std::string id, std::string code, IncidentSeverity severity, IncidentCategory category,
                        std::optional<IncidentDetail> detail = std::nullopt) {
    // The registry lists exactly this id and code, which is why both optionals below are
    // dereferenced unchecked. Whether a collector declared them is a separate matter, so tests can
    // build findings that validated() must refuse.
    const IncidentCodeRegistry any{id, code};
    return IncidentFinding{.id = *ClosedCode::make(id, any),
                           .severity = severity,
                           .category = category,
                           .code = *ClosedCode::make(code, any),
                           .day = std::nullopt,
                           .count = std::nullopt,
                           .provider = std::nullopt,
                           .detail = std::move(detail),
                           .situations = {IncidentSituation::general}};
}

// A collector that answers a fixed result, after `delay` of the test clock
// when one is given.
struct FakeCollector final : IncidentCollector {
    std::string name;
    IncidentCategory area = IncidentCategory::network;
    std::unordered_set<std::string> declared;
    CollectorResult answer{CollectorStatus::ok(), {}};
    std::optional<Duration> delay;
    // Must be set whenever `delay` is, because collect() dereferences it then; the fixture's
    // collector() always sets it.
    TaskClock* clock = nullptr;
    // Held through a pointer so that the const collect() can change it, and atomic because
    // collectors may be called from several threads.
    std::shared_ptr<std::atomic<int>> collections = std::make_shared<std::atomic<int>>(0);
    // The inner optional stays empty until collect() runs, so a test can tell "never called" from
    // "called with this context".
    std::shared_ptr<std::optional<IncidentContext>> seen = std::make_shared<std::optional<IncidentContext>>();

    std::string id() const override { return name; }
    IncidentCategory category() const override { return area; }
    std::unordered_set<std::string> codes() const override { return declared; }
    Task<CollectorResult> collect(IncidentContext context) const override {
        // Counted before the sleep, so a collection that is later cut off still counts as started.
        ++*collections;
        *seen = context;
        if (delay) co_await sleepFor(*clock, *delay);
        co_return answer;
    }
};

struct ScannerTest : ::testing::Test {
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    TestClock clock;
    std::vector<std::pair<CollectorOutcome, std::size_t>> reported;

    void settle() { executor->runUntilIdle(); }
    // The executor is drained after the clock moves, so that work woken by timers now due has run
    // before the test looks at the result.
    void advance(Duration d) {
        clock.advance(d);
        settle();
    }
    // The destructor body runs before the members are destroyed, so leftover tasks finish while
    // the clock and `reported`, which they refer to, still exist.
    ~ScannerTest() override { settle(); }

    std::shared_ptr<FakeCollector> collector(std::string name, IncidentCategory area,
                                             std::unordered_set<std::string> codes, CollectorResult answer,
                                             std::optional<Duration> delay = std::nullopt) {
        auto c = std::make_shared<FakeCollector>();
        c->name = std::move(name);
        c->area = area;
        c->declared = std::move(codes);
        c->answer = std::move(answer);
        c->delay = delay;
        c->clock = &clock;
        return c;
    }

    IncidentScanner scanner(std::vector<std::shared_ptr<const IncidentCollector>> collectors,
                            std::vector<IncidentCategory> promised = {}, bool = false) {
        // The delays in the tests are chosen around this timeout of 10s: 9s finishes inside it,
        // 20s overruns it.
        return IncidentScanner(std::move(collectors), std::move(promised), 10s, clock, executor);
    }

    // The scanner is taken by value so that the coroutine owns it: tests pass temporaries to
    // start(), and a reference would dangle once that call returned. `out` stays a reference, so
    // the caller's optional must outlive the task.
    static Task<void> runInto(IncidentScanner scanner, bool includeDetails, IncidentScanner::OnResult onResult,
                              std::optional<IncidentScan>& out) {
        out = co_await scanner.run(WallTime(1700000000s), WallTime(1700086400s), "/Users/a", includeDetails,
                                   std::nullopt, std::move(onResult));
    }

    TaskHandle start(const IncidentScanner& s, std::optional<IncidentScan>& out, bool includeDetails = false) {
        // Keeps the number of findings rather than the findings, which is enough to show that a
        // collector cut off reports none.
        auto report = [this](const CollectorOutcome& o, const std::vector<IncidentFinding>& f) {
            reported.emplace_back(o, f.size());
        };
        return detach(runInto(s, includeDetails, report, out), executor);
    }

    // Suits only collectors without a delay, since the clock never moves here; a delayed one would
    // leave `out` empty and fail the expectation. An empty scan is returned then, so the optional
    // is not dereferenced without a value.
    IncidentScan scan(const IncidentScanner& s, bool includeDetails = false) {
        std::optional<IncidentScan> out;
        start(s, out, includeDetails);
        settle();
        EXPECT_TRUE(out);
        return out ? *out : IncidentScan{};
    }
};

TEST_F(ScannerTest, NoCollectorsAccountsForEveryPromisedCategory) {
    const auto result = scan(scanner({}, {IncidentCategory::wallet, IncidentCategory::ssh}));
    EXPECT_TRUE(result.findings.empty());
    const std::vector<CollectorOutcome> expected{
        {"none.wallet", IncidentCategory::wallet, CollectorStatus::unknown(IncidentUnknown::unsupported)},
        {"none.ssh", IncidentCategory::ssh, CollectorStatus::unknown(IncidentUnknown::unsupported)}};
    EXPECT_EQ(result.outcomes, expected);
    EXPECT_FALSE(result.checkedAnything());
    EXPECT_EQ(result.notChecked(), expected);
    // The callback is for collectors that ran; outcomes filled in for uncovered categories appear
    // in the result but are not reported.
    EXPECT_TRUE(reported.empty());
}

TEST_F(ScannerTest, PromisedCategoriesWithACollectorGetNoOutcomeOfTheirOwn) {
    auto net = collector("net", IncidentCategory::network, {"net"}, {CollectorStatus::ok(), {}});
    // The list of promises is not deduplicated: network is covered by a collector, while ssh,
    // promised twice, adds two outcomes, which gives 1 + 2 = 3.
    const auto result = scan(scanner({net}, {IncidentCategory::network, IncidentCategory::ssh, IncidentCategory::ssh}));
    ASSERT_EQ(result.outcomes.size(), 3u);
    EXPECT_EQ(result.outcomes[0], (CollectorOutcome{"net", IncidentCategory::network, CollectorStatus::ok()}));
    EXPECT_EQ(result.outcomes[1].collector, "none.ssh");
    EXPECT_EQ(result.outcomes[2].collector, "none.ssh");
    EXPECT_TRUE(result.checkedAnything());
    EXPECT_EQ(reported.size(), 1u);
}

TEST_F(ScannerTest, ContextCarriesTheArgumentsAndTheUnionOfCodes) {
    auto a = collector("a", IncidentCategory::network, {"a", "a.x"}, {CollectorStatus::ok(), {}});
    auto b = collector("b", IncidentCategory::ssh, {"b"}, {CollectorStatus::ok(), {}});
    const auto s = scanner({a, b});
    EXPECT_EQ(s.registry().ids(), (std::unordered_set<std::string>{"a", "a.x", "b"}));
    scan(s, true);
    ASSERT_TRUE(*a->seen);
    const IncidentContext& context = **a->seen;
    EXPECT_EQ(context.home, "/Users/a");
    EXPECT_TRUE(context.includeDetails);
    EXPECT_EQ(context.now, WallTime(1700086400s));
    // Each collector is handed the codes of the whole scan, not just its own, so the context of
    // "a" also lists "b".
    EXPECT_EQ(context.registry.ids(), s.registry().ids());
}

TEST_F(ScannerTest, CollectorPastTheTimeoutIsCutOff) {
    auto slow = collector("slow", IncidentCategory::network, {"slow", "slow.x"},
                          {CollectorStatus::ok(),
                           {finding("slow", "slow.x", IncidentSeverity::urgent, IncidentCategory::network)}},
                          20s);
    std::optional<IncidentScan> out;
    start(scanner({slow}), out);
    settle();
    // At time zero both the collection (20s) and the timeout (10s) are still pending, so the scan
    // cannot have ended. Moving the clock by 10s reaches only the timeout.
    EXPECT_FALSE(out);
    advance(10s);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->outcomes[0].status, CollectorStatus::unknown(IncidentUnknown::timeout));
    // The finding in the fake's answer would have arrived at 20s; a collector that timed out
    // contributes nothing, neither here nor in the count given to the callback.
    EXPECT_TRUE(out->findings.empty());
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first.status, CollectorStatus::unknown(IncidentUnknown::timeout));
    EXPECT_EQ(reported[0].second, 0u);
    EXPECT_EQ(clock.pendingTimers(), 0u);  // the collection's own sleep was cancelled
}

TEST_F(ScannerTest, CollectorInsideTheTimeoutKeepsItsFindings) {
    auto prompt = collector("p", IncidentCategory::network, {"p", "p.x"},
                            {CollectorStatus::ok(),
                             {finding("p", "p.x", IncidentSeverity::review, IncidentCategory::network)}},
                            9s);
    std::optional<IncidentScan> out;
    start(scanner({prompt}), out);
    settle();
    advance(9s);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->outcomes[0].status, CollectorStatus::ok());
    EXPECT_EQ(out->findings.size(), 1u);
    EXPECT_EQ(clock.pendingTimers(), 0u);  // the timer was cancelled
}

TEST_F(ScannerTest, ValidationAgainstTheDeclaration) {
    const auto net = IncidentCategory::network;
    auto make = [&](std::vector<IncidentFinding> findings, CollectorStatus status = CollectorStatus::ok()) {
        return collector("c", net, {"c", "c.x", "c.code"}, {status, std::move(findings)});
    };
    const auto good = finding("c", "c.x", IncidentSeverity::info, net);
    // Makes "other" a properly built code that the collector never declared, so the case below
    // fails on the declaration and not on the making of the code.
    const IncidentCodeRegistry foreign{"other"};
    struct Case {
        const char* name;
        std::vector<IncidentFinding> findings;
        bool includeDetails;
        CollectorStatus expected;
        std::size_t kept;
    };
    const auto invalid = CollectorStatus::unknown(IncidentUnknown::invalidOutput);
    // One bad finding refuses the whole result: the foreign category case also holds a good
    // finding, yet keeps 0. The limit is inclusive, so 200 findings pass and 201 leave none, not
    // the first 200.
    const Case cases[] = {
        {"200 findings pass", std::vector<IncidentFinding>(200, good), false, CollectorStatus::ok(), 200},
        {"201 findings refuse all", std::vector<IncidentFinding>(201, good), false, invalid, 0},
        {"foreign category", {good, finding("c", "c.x", IncidentSeverity::info, IncidentCategory::ssh)}, false,
         invalid, 0},
        {"undeclared code", {finding("c", "c.y", IncidentSeverity::info, net)}, false, invalid, 0},
        {"undeclared id", {finding("d", "c.x", IncidentSeverity::info, net)}, false, invalid, 0},
        {"detail without includeDetails", {finding("c", "c.x", IncidentSeverity::info, net, IncidentDetail::count(1))},
         false, invalid, 0},
        {"detail with includeDetails", {finding("c", "c.x", IncidentSeverity::info, net, IncidentDetail::count(1))},
         true, CollectorStatus::ok(), 1},
        {"undeclared code detail",
         {finding("c", "c.x", IncidentSeverity::info, net, IncidentDetail::code(*ClosedCode::make("other", foreign)))},
         true, invalid, 0},
        {"declared code detail",
         {finding("c", "c.x", IncidentSeverity::info, net,
                   IncidentDetail::code(*ClosedCode::make("c.code", IncidentCodeRegistry{"c.code"})))},
         true, CollectorStatus::ok(), 1},
    };
    for (const auto& c : cases) {
        // The temporary collector lives until the end of the full expression, long enough for the
        // reference. It serves as the declaration only; the result being checked is the one passed
        // in, not its own empty answer.
        const auto result = IncidentScanner::validated({CollectorStatus::ok(), c.findings}, *make({}), c.includeDetails);
        EXPECT_EQ(result.status, c.expected) << c.name;
        EXPECT_EQ(result.findings.size(), c.kept) << c.name;
    }
    // Denied and unknown keep their status but lose even a valid finding, because those statuses
    // promise no findings. Partial, further down, keeps its finding.
    const auto denied = IncidentScanner::validated({CollectorStatus::denied(ConsentKind::walletHealth), {good}},
                                                   *make({}), false);
    EXPECT_EQ(denied.status, CollectorStatus::denied(ConsentKind::walletHealth));
    EXPECT_TRUE(denied.findings.empty());
    const auto unknown = IncidentScanner::validated(
        {CollectorStatus::unknown(IncidentUnknown::expired), {good}}, *make({}), false);
    EXPECT_TRUE(unknown.findings.empty());
    const auto partial = IncidentScanner::validated(
        {CollectorStatus::partial(IncidentUnknown::unreadable), {good}}, *make({}), false);
    EXPECT_EQ(partial.findings.size(), 1u);
}

TEST_F(ScannerTest, PartialCountsAsCheckedButNotChecked) {
    auto part = collector("p", IncidentCategory::network, {"p", "p.x"},
                          {CollectorStatus::partial(IncidentUnknown::unreadable),
                           {finding("p", "p.x", IncidentSeverity::info, IncidentCategory::network)}});
    const auto result = scan(scanner({part}));
    EXPECT_EQ(result.findings.size(), 1u);
    // A partial answer falls on both sides: something was checked, yet it is also listed in
    // notChecked(), because only ok is left out there.
    EXPECT_TRUE(result.checkedAnything());
    ASSERT_EQ(result.notChecked().size(), 1u);
    EXPECT_EQ(result.notChecked()[0].collector, "p");
}

TEST_F(ScannerTest, FindingsSortedBySeverityThenGreaterIdFirst) {
    const auto net = IncidentCategory::network;
    // The ids go in as a (info), c (urgent), a (review), b (review) and must come out as c, b, a,
    // a: severity decides first, and within review the greater id "b" precedes "a".
    auto c = collector("c", net, {"a", "b", "c", "x"},
                       {CollectorStatus::ok(),
                        {finding("a", "x", IncidentSeverity::info, net), finding("c", "x", IncidentSeverity::urgent, net),
                         finding("a", "x", IncidentSeverity::review, net),
                         finding("b", "x", IncidentSeverity::review, net)}});
    const auto result = scan(scanner({c}));
    ASSERT_EQ(result.findings.size(), 4u);
    EXPECT_EQ(result.findings[0].severity, IncidentSeverity::urgent);
    EXPECT_EQ(result.findings[1].id.rawValue(), "b");
    EXPECT_EQ(result.findings[2].id.rawValue(), "a");
    EXPECT_EQ(result.findings[2].severity, IncidentSeverity::review);
    EXPECT_EQ(result.findings[3].severity, IncidentSeverity::info);
}

TEST_F(ScannerTest, SortComparesCanonicalForms) {
    // "é" composed and decomposed are one id; the sort keeps their order.
    std::vector<IncidentFinding> findings{
        finding("e\u0301", "x", IncidentSeverity::info, IncidentCategory::network),
        finding("\u00e9", "y", IncidentSeverity::info, IncidentCategory::network),
        finding("f", "z", IncidentSeverity::info, IncidentCategory::network)};
    // The codes x, y and z tell the findings apart after the sort. Comparing raw bytes would give
    // y, z, x, since composed é starts with byte 0xC3, "f" is 0x66 and the decomposed form starts
    // with "e", 0x65. In composed form both accented ids are U+00E9, greater than "f", so they
    // come first and keep their order.
    IncidentScanner::sortFindings(findings);
    EXPECT_EQ(findings[0].code.rawValue(), "x");
    EXPECT_EQ(findings[1].code.rawValue(), "y");
    EXPECT_EQ(findings[2].code.rawValue(), "z");
}

TEST_F(ScannerTest, CancellingTheScanFailsTheCollectorsStillRunning) {
    auto quick = collector("quick", IncidentCategory::network, {"quick"}, {CollectorStatus::ok(), {}});
    auto slow = collector("slow", IncidentCategory::ssh, {"slow"}, {CollectorStatus::ok(), {}}, 5s);
    std::optional<IncidentScan> out;
    const TaskHandle handle = start(scanner({quick, slow}), out);
    settle();
    EXPECT_FALSE(out);
    ASSERT_EQ(reported.size(), 1u);
    // The cancelled scan still delivers a result: the collector that had finished keeps its ok,
    // and the one still asleep becomes failed instead of going missing.
    handle.cancel();
    settle();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->outcomes[0].status, CollectorStatus::ok());
    EXPECT_EQ(out->outcomes[1].status, CollectorStatus::unknown(IncidentUnknown::failed));
    EXPECT_EQ(reported.size(), 1u);  // no report after the cancellation
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ScannerTest, ScanCancelledBeforeItStartsStartsNothing) {
    auto c = collector("c", IncidentCategory::network, {"c"}, {CollectorStatus::ok(), {}});
    std::optional<IncidentScan> out;
    const TaskHandle handle = start(scanner({c}, {IncidentCategory::ssh}), out);
    // Cancelled before the executor is first drained, so the scan begins already cancelled. No
    // collector is called, yet each still gets an outcome, and the uncovered ssh category stays
    // unsupported rather than failed.
    handle.cancel();
    settle();
    ASSERT_TRUE(out);
    EXPECT_EQ(*c->collections, 0);
    ASSERT_EQ(out->outcomes.size(), 2u);
    EXPECT_EQ(out->outcomes[0].status, CollectorStatus::unknown(IncidentUnknown::failed));
    EXPECT_EQ(out->outcomes[1].status, CollectorStatus::unknown(IncidentUnknown::unsupported));
}

TEST(IncidentContextTest, BaselineIsYoungOnlyOnTheInstallDay) {
    const WallTime now(std::chrono::seconds(1709854200));  // 2024-03-07T23:30Z
    // Day 19789 starts at 19789 × 86400 = 1709769600, and `now` is 84600 seconds later, which is
    // 23:30. One more hour crosses midnight UTC into day 19790, so the baseline stops being young
    // after far less than 24 hours: calendar days are compared, not elapsed time.
    IncidentContext context{.since = now, .now = now, .home = "/h", .includeDetails = false, .installDay = DayStamp::withDayNumber(19789), .registry = {}};
    EXPECT_TRUE(context.baselineIsYoung());
    context.now = now + std::chrono::hours(1);
    EXPECT_FALSE(context.baselineIsYoung());
    context.installDay.reset();
    EXPECT_FALSE(context.baselineIsYoung());
}

TEST(IncidentVocabularyTest, RawTexts) {
    // A text that fails to parse gives an empty optional, which never equals a value, so a
    // mismatch between the two directions fails here.
    for (auto u : allIncidentUnknowns()) EXPECT_EQ(parseIncidentUnknown(toString(u)), u);
    for (auto k : allConsentKinds()) EXPECT_EQ(parseConsentKind(toString(k)), k);
    EXPECT_EQ(toString(IncidentUnknown::invalidOutput), "invalidOutput");
    // Parsing is case-sensitive, so a capital first letter is enough to be refused.
    EXPECT_FALSE(parseConsentKind("WalletHealth"));
}

}  // namespace
}  // namespace tarnu
