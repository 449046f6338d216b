// The plugin guard over a recording registry, a scripted runtime and a
// recording sink, with the strike window on a clock the test sets.
#include "packs/derived/plugin_guard.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/async/continuation.h"
#include "packs/derived/derived_test_support.h"
#include "platform/log.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace derivedtest;
using std::chrono::seconds;
using Time = std::chrono::system_clock::time_point;

// Polls about once a millisecond, so a condition that stays false costs at least five seconds
// before it fails. The predicate runs many times, and once more after the loop, so it must be
// cheap, free of side effects and take whatever lock its data needs. A failed assertion leaves
// this helper alone: the calling test goes on with its next line.
template <typename P>
void waitFor(P predicate) {
    for (int i = 0; i < 5000 && !predicate(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(predicate());
}

// Answers the scripted results in turn, the last one repeated.
struct Runtime final : PluginRuntime {
    Task<PluginRunResult> run(LoadedPack, SensorEvent event, std::uint64_t generation) override {
        {
            // The event is recorded before the run can park, which lets a test see that a held run
            // has begun. The lock ends with this block, since a mutex held across the suspension
            // below would block parked() and release().
            std::lock_guard lock(mutex);
            events.push_back(event);
            generations.push_back(generation);
        }
        if (hold) {
            auto park = [this](Continuation<void> c) {
                std::lock_guard lock(mutex);
                held.push_back(std::move(c));
            };
            co_await withContinuation<void>(std::move(park));
        }
        co_return next();
    }
    // True once a run has handed over its continuation, which comes later than its event being
    // recorded. A test waits for this before release(), because a release that finds nothing
    // parked resumes nothing and the run that parks afterwards stays held.
    bool parked() {
        std::lock_guard lock(mutex);
        return !held.empty();
    }
    // Lets every held run answer.
    void release() {
        // The continuations are moved out under the lock and resumed without it: a resumed run
        // goes on to next(), which takes the same mutex, and would deadlock if it ran inline here.
        std::vector<Continuation<void>> all;
        {
            std::lock_guard lock(mutex);
            all = std::move(held);
            held.clear();
        }
        for (auto& c : all) c.resume();
    }
    Task<PluginRunResult> checkup(LoadedPack, std::uint64_t) override { co_return next(); }
    Task<bool> admit(PackActivation) override { co_return true; }
    Task<void> drop(PackActivation) override { co_return; }

    // Takes results from the front until one is left. With {A, B} the first call answers A and the
    // calls after it answer B, so the list must hold at least one entry; front() on an empty one
    // is undefined. Event runs and checkups draw from this same list.
    PluginRunResult next() {
        std::lock_guard lock(mutex);
        if (results.size() > 1) {
            auto r = results.front();
            results.erase(results.begin());
            return r;
        }
        return results.front();
    }

    std::mutex mutex;
    // One run with no findings, so a test that scripts nothing gets a guard that raises nothing
    // and takes no strike.
    std::vector<PluginRunResult> results{{PluginRunResult::Findings{}}};
    std::vector<SensorEvent> events;
    std::vector<std::uint64_t> generations;
    bool hold = false;  // runs wait until released
    std::vector<Continuation<void>> held;
};

// Keeps the two notice overloads apart: those with a lane go to raised, those without to own, so a
// test can tell that a pack's findings did not arrive as the guard's own notices.
struct Sink final : GuardSink {
    Task<void> report(const ScanReport&, const GuardID&) override { co_return; }
    Task<void> notice(const GuardNotice& notice) override {
        std::lock_guard lock(mutex);
        own.push_back(notice);
        co_return;
    }
    Task<void> notice(const GuardNotice& notice, const NoticeLane& lane) override {
        std::lock_guard lock(mutex);
        raised.emplace_back(notice, lane);
        co_return;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return raised.size();
    }
    std::mutex mutex;
    std::vector<GuardNotice> own;
    std::vector<std::pair<GuardNotice, NoticeLane>> raised;
};

// The count comes last here but third in the constructor, so that the common calls can leave it
// out.
PackFinding finding(std::string rule, RiskLevel risk = RiskLevel::low, std::map<std::string, std::string> codes = {},
                    std::vector<EvidenceToken> evidence = {}, std::optional<std::uint16_t> count = std::nullopt) {
    return PackFinding(std::move(rule), risk, count, std::move(codes), std::move(evidence));
}
PluginRunResult found(std::vector<PackFinding> findings, bool ai = false) {
    return {PluginRunResult::Findings{std::move(findings), ai}};
}

// Changes to loaded, consent, roots or language have to come before make(), which hands them to
// the guard. The guard is declared last, so the fixture lets go of it first, while the clock value
// it reads through the fixture still exists.
struct Fixture {
    LoadedPack loaded = pack({});
    // The generation 5 is what the tests later look for in the subscriber's identity and in the
    // generation passed to the runtime.
    PackState::Consent consent{.generation = 5,
                               .fingerprint = "f",
                               .sensors = {{"fileSettled", {"path", "sha256"}}, {"sshKey", {}}},
                               .tier = TrustTier::trusted};
    std::map<SensorID, std::set<CanonicalPath>> roots{{SensorID::fileSettled, {*CanonicalPath::make("/tmp")}}};
    std::shared_ptr<Registry> registry = std::make_shared<Registry>();
    std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    Language language = Language::en;
    // Atomic because the guard's clock may read it from another thread while the test moves the
    // time.
    std::atomic<std::int64_t> at = 0;  // seconds
    // The count and the reason are shared, not plain members, so a strike-out callback that
    // finishes after the fixture is gone still writes to live objects.
    std::shared_ptr<std::atomic<int>> strikeouts = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::string> strikeoutReason = std::make_shared<std::string>();
    std::shared_ptr<PluginGuard> guard;

    PluginGuard& make() {
        auto count = strikeouts;
        auto reason = strikeoutReason;
        guard = PluginGuard::make(
            loaded, consent, roots, registry, runtime, nullptr,
            [count, reason](PackKey, std::string why) -> Task<void> {
                *reason = why;
                // Raised after the reason is written, so a test that has seen the new count may
                // read the reason without a lock.
                ++*count;
                co_return;
            },
            language, [this] { return Time(seconds(at.load())); });
        return *guard;
    }
    // The guard, its runtime answering `results` in turn.
    PluginGuard& make(std::vector<PluginRunResult> results) {
        runtime->results = std::move(results);
        return make();
    }
    void start() { blockingWait(guard->start(sink)); }
    CheckupResult checkup() { return blockingWait(guard->checkup()); }
    // One event with or without a subject, run through the pump.
    void push(std::optional<CanonicalPath> subject = std::nullopt) {
        // Taken before the delivery, so that the wait below ends on this event and not on an
        // earlier one.
        const std::size_t before = runtime->events.size();
        registry->deliver(SensorEvent(SensorID::fileSettled, std::move(subject), {}, Time{}));
        // Ends when the runtime has recorded the event, which is before its result is handled.
        // Tests therefore wait on the sink, or stop the guard, before they look at what was
        // raised. An event that reaches no subscription makes this wait time out.
        waitFor([&] {
            std::lock_guard lock(runtime->mutex);
            return runtime->events.size() > before;
        });
    }
};

// A grant needs both sides. sha256 is declared but not consented, sshKey likewise; "Not A Column"
// and "notASensor" are in both lists and still drop out, as they name no real column or sensor.
// appInventory is consented without columns and has no roots handed in, so it is granted with both
// sets empty.
TEST(PluginGuard, GrantsAreTheConsentedSensorsAndColumnsTheManifestDeclares) {
    Fixture f;
    f.loaded.pack.manifest.sensors = {{"fileSettled", {"path", "sha256", "Not A Column"}},
                                      {"notASensor", {"path"}},
                                      {"appInventory", {"bundle_id"}},
                                      {"sshKey", {"path"}}};
    f.consent.sensors = {{"fileSettled", {"path", "Not A Column"}}, {"appInventory", {}}, {"notASensor", {"path"}}};
    const auto grants = PluginGuard::grantsOf(f.loaded.manifest(), f.consent, f.roots);
    EXPECT_EQ(grants, (std::map<SensorID, SensorScope>{
                          {SensorID::fileSettled, {.roots = f.roots.at(SensorID::fileSettled), .columns = {col("path")}}},
                          {SensorID::appInventory, {.roots = {}, .columns = {}}}}));

    f.make();
    f.start();
    // Subscribed in the text order of the sensors' names, whatever the manifest order.
    EXPECT_EQ(f.registry->order, (std::vector<SensorID>{SensorID::appInventory, SensorID::fileSettled}));
    // The subscriber carries the consent's generation, 5, not the guard's own count of starts and
    // stops.
    EXPECT_EQ(f.registry->current()[0].subscriber, (SubscriberID{GuardID::plugin(key), 5}));
    // A second start without a stop subscribes nothing more.
    f.start();
    // order keeps a record of each subscription made and does not shrink at a stop, while
    // current() does. Hence 2 after the repeated start, and 2 + 2 = 4 after a stop and a new
    // start.
    EXPECT_EQ(f.registry->order.size(), 2u);
    blockingWait(f.guard->stop());
    EXPECT_TRUE(f.registry->current().empty());
    f.start();
    EXPECT_EQ(f.registry->order.size(), 4u);
}

TEST(PluginGuard, ARefusedSubscriptionStopsTheStartAndThrows) {
    Fixture f;
    f.loaded.pack.manifest.sensors = {{"fileSettled", {"path"}}, {"sshKey", {}}};
    // fileSettled sorts before sshKey, so the refusal comes when the first subscription has
    // already been made. The empty registry below shows that the failed start took it back.
    f.registry->refuse = SensorID::sshKey;
    f.make();
    EXPECT_THROW(f.start(), SensorError);
    EXPECT_TRUE(f.registry->current().empty());
}

TEST(PluginGuard, QueryTablesThatDoNotBindAreLoggedAndTheGuardRuns) {
    log::Capture capture;
    testing::TempDir dir;
    Fixture f;
    f.loaded = pack({{"a", "launch_agents", {"launch_agents.path_class"}, "select path_class from launch_agents"}});
    f.loaded.pack.manifest.sensors = {{"fileSettled", {"path"}}};
    auto queries = PackQueries::make(std::static_pointer_cast<SensorSubscriptions>(f.registry), {},
                                     {{std::make_shared<Sensor>(SensorID::launchAgents), std::nullopt}}, std::nullopt,
                                     dir.path());
    // Built directly because the fixture's make() passes no queries. The strike-out callback may
    // be null here, since the scripted runtime gives no strike.
    f.guard = PluginGuard::make(f.loaded, f.consent, f.roots, f.registry, f.runtime, queries, nullptr, Language::en,
                                [] { return Time{}; });
    // Set after the guard is built and before it starts, because the tables are bound at the
    // start. Unlike a refused sensor of the guard itself, a refused table sensor does not make the
    // start throw.
    f.registry->refuse = SensorID::launchAgents;
    f.start();
    EXPECT_EQ(f.registry->order, std::vector<SensorID>{SensorID::fileSettled});
    bool logged = false;
    for (const auto& e : capture.entries())
        logged = logged || e.message.starts_with("pack public/com.example.guard: its query tables did not bind: ");
    EXPECT_TRUE(logged);

    // Bound, the tables serve the guard until it stops.
    f.registry->refuse.reset();
    // The stop is needed for a second try: a start on a guard already started does nothing, so the
    // tables would stay unbound.
    blockingWait(f.guard->stop());
    f.start();
    EXPECT_TRUE(f.registry->of(SensorID::launchAgents));
    EXPECT_TRUE(blockingWait(queries->grants()->grant(GuardID::plugin(key))));
    blockingWait(f.guard->stop());
    EXPECT_TRUE(f.registry->current().empty());
    EXPECT_FALSE(blockingWait(queries->grants()->grant(GuardID::plugin(key))));
}

TEST(PluginGuard, StrikesOlderThanADayAreForgotten) {
    Fixture f;
    f.make({{PluginRunResult::DidNotRun{"trap"}}});
    // At 90000 the first strike is 90000 seconds old, past the window of 86400, and is dropped;
    // the second is 80000 seconds old and stays. Three strikes were taken but two are kept, so the
    // guard goes on.
    for (const std::int64_t at : {0, 10000, 90000}) {
        f.at = at;
        EXPECT_TRUE(f.checkup().incomplete);
    }
    EXPECT_EQ(blockingWait(f.guard->strikeCount()), 2u);
    EXPECT_FALSE(blockingWait(f.guard->isStruckOut()));
    EXPECT_EQ(*f.strikeouts, 0);
}

TEST(PluginGuard, TheThirdStrikeInADayStrikesOutOnce) {
    log::Capture capture;
    Fixture f;
    f.make({{PluginRunResult::DidNotRun{"trap"}}});
    // At 86399 the first strike is one second short of the window's end, so it still counts and
    // makes the third strike decisive. The repeated last time runs a checkup on a guard already
    // struck out.
    for (const std::int64_t at : {0, 100, 86399, 86399}) {
        f.at = at;
        f.checkup();
    }
    // The callback is a task of its own and may finish after the checkup that caused it has
    // returned.
    waitFor([&] { return f.strikeouts->load() == 1; });
    EXPECT_EQ(*f.strikeoutReason, "trap");
    EXPECT_TRUE(blockingWait(f.guard->isStruckOut()));
    std::vector<std::string> lines;
    for (const auto& e : capture.entries())
        if (e.category == "packs") lines.push_back(e.message);
    const std::string prefix = "pack public/com.example.guard " + std::string(64, 'a') + " did not run (strike ";
    ASSERT_EQ(lines.size(), 3u);  // a struck-out guard's checkup runs nothing
    EXPECT_EQ(lines[2], prefix + "3): trap");

    // Struck out: no more starts, and a checkup that vouches for nothing.
    f.start();
    // The guard was not started before it struck out, as a checkup needs no start, so an empty
    // record means that this start subscribed nothing.
    EXPECT_TRUE(f.registry->order.empty());
    const auto result = f.checkup();
    EXPECT_TRUE(result.notices.empty());
    EXPECT_TRUE(result.incomplete);
    EXPECT_EQ(*f.strikeouts, 1);
}

TEST(PluginGuard, OneFindingOutsideTheManifestRefusesTheWholeResult) {
    struct Case {
        const char* name;
        PackFinding bad;
        std::optional<ExecutionProfile> profile;
    };
    const std::vector<Case> cases = {
        {"unknown rule", finding("other-rule"), std::nullopt},
        {"above the highest risk", finding("key-check", RiskLevel::high), std::nullopt},
        {"undeclared code", finding("key-check", RiskLevel::low, {{"shape", "a"}}), std::nullopt},
        {"undeclared code value", finding("key-check", RiskLevel::low, {{"kinds", "c"}}), std::nullopt},
        {"evidence in a sealed-raw pack", finding("key-check", RiskLevel::low, {}, {EvidenceToken{1, 2}}),
         ExecutionProfile::sealedRaw},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture capture;
        Fixture f;
        // Left empty in the other cases. The same evidence on key-check is accepted at the end of
        // this test, so it is the sealed-raw profile that refuses it.
        f.loaded.pack.manifest.profile = c.profile;
        // The bad finding stands between two good ones, so an empty answer shows that neither
        // those before it nor those after it are kept. The whole run costs one strike, whatever
        // the number of findings.
        f.make({found({finding("recent-file", RiskLevel::medium, {{"kinds", "a"}}), c.bad, finding("recent-file")})});
        EXPECT_TRUE(f.checkup().notices.empty());
        EXPECT_EQ(blockingWait(f.guard->strikeCount()), 1u);
        ASSERT_FALSE(capture.entries().empty());
        const std::string line = capture.entries().back().message;
        EXPECT_TRUE(line.ends_with("(strike 1): finding outside the manifest: " + c.bad.rule())) << line;
    }
    // The same findings within the manifest all stand.
    Fixture f;
    f.make({found({finding("recent-file", RiskLevel::medium, {{"kinds", "a"}}),
                   finding("key-check", RiskLevel::low, {}, {EvidenceToken{1, 2}})})});
    EXPECT_EQ(f.checkup().notices.size(), 2u);
    EXPECT_EQ(blockingWait(f.guard->strikeCount()), 0u);
}

TEST(PluginGuard, AnEventsFindingsAreRaisedOnTheCommunityLane) {
    Fixture f;
    f.loaded.pack.manifest.actions = {PackAction::markHandled, PackAction::dismiss};
    f.loaded.pack.strings = {{"en", {{"recent-file", "A recent file"}}}};
    f.make({found({finding("recent-file", RiskLevel::medium, {}, {}, 4)}, true)});
    f.start();
    f.push();
    waitFor([&] { return f.sink->count() == 1; });
    // These refer into the sink's vector, which may reallocate when another notice arrives, so
    // they must not be used after the next push.
    const auto& [notice, lane] = f.sink->raised[0];
    EXPECT_EQ(lane, NoticeLane::community(key));
    EXPECT_EQ(notice.guardID, GuardID::plugin(key));
    EXPECT_EQ(notice.kind, FindingKind::packRule);
    EXPECT_EQ(notice.risk, RiskLevel::medium);
    EXPECT_EQ(notice.title, "A recent file");
    EXPECT_EQ(notice.subject, NoticeSubject::deviceCheck(*CheckID::make("public/com.example.guard/recent-file")));
    // The manifest declares markHandled as well, yet dismiss is the one action the notice offers.
    EXPECT_EQ(notice.actions, std::vector<GuardAction>{GuardAction::dismiss});
    EXPECT_EQ(notice.facts.concept_, "public/com.example.guard/recent-file");
    EXPECT_EQ(notice.facts.count, 4);
    EXPECT_EQ(notice.ai, AIInfluence::uncorroborated);
    EXPECT_TRUE(notice.reviewed);
    EXPECT_EQ(notice.packDigest, std::string(64, 'a'));
    EXPECT_EQ(f.runtime->generations, std::vector<std::uint64_t>{5});
    EXPECT_TRUE(f.sink->own.empty());

    // An event with a subject is about that file.
    f.push(*CanonicalPath::make("/tmp"));
    waitFor([&] { return f.sink->count() == 2; });
    EXPECT_EQ(f.sink->raised[1].first.subject, NoticeSubject::file(*FileURL::fromPath("/tmp", false)));
}

TEST(PluginGuard, AResultThatArrivesAfterAStopIsDropped) {
    struct Case {
        const char* name;
        PluginRunResult result;
    };
    const std::vector<Case> cases = {
        {"findings", found({finding("recent-file")})},
        {"did not run", {PluginRunResult::DidNotRun{"late"}}},
        {"outside the manifest", found({finding("other-rule")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.runtime->hold = true;
        // The second, empty result is for the run after the restart; a notice or strike seen at
        // the end could then come only from the late one.
        f.make({c.result, found({})});
        f.start();
        f.push();
        waitFor([&] { return f.runtime->parked(); });
        // The stop ends once the pump has; the run answers after the stop
        // raised the generation (its subscriptions are gone by then).
        std::thread stopping([&] { blockingWait(f.guard->stop()); });
        waitFor([&] { return f.registry->current().empty(); });
        f.runtime->hold = false;
        f.runtime->release();
        stopping.join();
        {
            std::lock_guard lock(f.runtime->mutex);
            // One result left of two proves that the late run did answer, so the zeros below come
            // from a dropped result and not from a run that did not finish.
            EXPECT_EQ(f.runtime->results.size(), 1u);
        }
        f.start();
        f.push();
        // Awaiting the pump's end makes the counts below final without a further wait. A late "did
        // not run" or a finding outside the manifest would show up as a strike if it were kept.
        blockingWait(f.guard->stop());
        EXPECT_EQ(f.sink->count(), 0u);
        EXPECT_EQ(blockingWait(f.guard->strikeCount()), 0u);
    }
}

// Holds the first notice handed over until released.
struct HoldingSink final : GuardSink {
    Task<void> report(const ScanReport&, const GuardID&) override { co_return; }
    Task<void> notice(const GuardNotice&) override { co_return; }
    Task<void> notice(const GuardNotice&, const NoticeLane&) override {
        bool first = false;
        {
            std::lock_guard lock(mutex);
            // Counted under the lock, so one notice alone is the first and parks; later ones
            // return at once and would show in handed().
            first = ++count == 1;
        }
        if (first) {
            auto park = [this](Continuation<void> c) {
                std::lock_guard lock(mutex);
                held.push_back(std::move(c));
            };
            co_await withContinuation<void>(std::move(park));
        }
    }
    bool parked() {
        std::lock_guard lock(mutex);
        return !held.empty();
    }
    std::size_t handed() {
        std::lock_guard lock(mutex);
        return count;
    }
    void release() {
        // Resumed outside the lock, as the notice's coroutine may run on inside resume().
        std::vector<Continuation<void>> all;
        {
            std::lock_guard lock(mutex);
            all = std::move(held);
            held.clear();
        }
        for (auto& c : all) c.resume();
    }
    std::mutex mutex;
    std::size_t count = 0;
    std::vector<Continuation<void>> held;
};

TEST(PluginGuard, AStopWhileNoticesAreHandedOverEndsThemAndAwaitsThePump) {
    Fixture f;
    // One run with five findings, so that four are still to be handed over when the stop arrives
    // during the first.
    f.make({found({finding("recent-file"), finding("recent-file"), finding("recent-file"), finding("recent-file"),
                   finding("recent-file")})});
    auto sink = std::make_shared<HoldingSink>();
    blockingWait(f.guard->start(sink));
    f.push();
    waitFor([&] { return sink->parked(); });
    std::thread stopping([&] { blockingWait(f.guard->stop()); });
    waitFor([&] { return f.registry->current().empty(); });
    sink->release();
    stopping.join();
    // Once the stop has ended the pump is gone (it held the sink) and no
    // further notice was handed over.
    EXPECT_EQ(sink.use_count(), 1);
    EXPECT_EQ(sink->handed(), 1u);
}

TEST(PluginGuard, AStartedGuardThatIsDroppedEndsItsPumpAndLetsItsSinkGo) {
    Fixture f;
    f.make();
    f.start();
    f.push();
    // No stop comes first. The pump holds the guard weakly, so this can destroy it, and the
    // destructor ends the pump. Nothing can be awaited here, hence the polling for the sink's last
    // other owner to go.
    f.guard.reset();
    waitFor([&] { return f.sink.use_count() == 1; });
}

TEST(PluginGuard, TitlesFallBackToEnglishThenTheRuleName) {
    struct Case {
        const char* name;
        std::map<std::string, std::map<std::string, std::string>> strings;
        std::string title;
    };
    // The fallback goes by entry, not by table: a Vietnamese table that lacks this rule still
    // yields the English title.
    const std::vector<Case> cases = {
        {"vietnamese", {{"vi", {{"recent-file", "Tệp mới"}}}, {"en", {{"recent-file", "A recent file"}}}}, "Tệp mới"},
        {"no vi table", {{"en", {{"recent-file", "A recent file"}}}}, "A recent file"},
        {"no vi entry", {{"vi", {{"key-check", "Khoá"}}}, {"en", {{"recent-file", "A recent file"}}}}, "A recent file"},
        {"neither", {}, "recent-file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.language = Language::vi;
        f.loaded.pack.strings = c.strings;
        f.make({found({finding("recent-file")})});
        const auto result = f.checkup();
        ASSERT_EQ(result.notices.size(), 1u);
        EXPECT_EQ(result.notices[0].title, c.title);
    }
}

TEST(PluginGuard, PartialAndIncompleteRunsAreNotedAndOnlyFindingsRaised) {
    log::Capture capture;
    Fixture f;
    // Events are handled one at a time in order, so the first push gets the incomplete result and
    // the second the partial one.
    f.make({{PluginRunResult::Incomplete{"no data"}}, {PluginRunResult::Partial{{finding("recent-file")}, false}}});
    f.start();
    f.push();
    f.push();
    // The wait ends on the notice, so the count of log lines below relies on a partial run being
    // noted before its finding is raised.
    waitFor([&] { return f.sink->count() == 1; });
    std::size_t noted = 0;
    for (const auto& e : capture.entries())
        if (e.message == "pack public/com.example.guard " + std::string(64, 'a') + ": an event was not fully checked")
            ++noted;
    EXPECT_EQ(noted, 2u);
    EXPECT_EQ(blockingWait(f.guard->strikeCount()), 0u);
}

TEST(PluginGuard, CheckupAnswers) {
    struct Case {
        const char* name;
        PluginRunResult result;
        std::size_t notices;
        bool incomplete;
    };
    // A partial run gives its findings and is still marked incomplete, so a caller must not read
    // the presence of notices as a full check. An empty answer means a clear result only when
    // incomplete is false.
    const std::vector<Case> cases = {
        {"findings", found({finding("recent-file")}), 1, false},
        {"no findings", found({}), 0, false},
        {"partial", {PluginRunResult::Partial{{finding("recent-file")}, false}}, 1, true},
        {"incomplete", {PluginRunResult::Incomplete{"x"}}, 0, true},
        {"did not run", {PluginRunResult::DidNotRun{"x"}}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.make({c.result});
        const auto result = f.checkup();
        EXPECT_EQ(result.notices.size(), c.notices);
        EXPECT_EQ(result.incomplete, c.incomplete);
        if (c.notices) {
            // A checkup has no event and so no file to point at; its notices are about the pack's
            // check itself.
            EXPECT_TRUE(std::holds_alternative<NoticeSubject::DeviceCheck>(result.notices[0].subject.value));
        }
    }
    Fixture f;
    f.make();
    const GuardNotice any(GuardNotice::Init{.subject = NoticeSubject::shell()});
    EXPECT_EQ(blockingWait(f.guard->handleAcknowledged(GuardAction::dismiss, any)), GuardActionOutcome::notApplicable());
    EXPECT_TRUE(f.guard->requirements().empty());
}

}  // namespace
}  // namespace tarnu
