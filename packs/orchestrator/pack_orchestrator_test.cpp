// The orchestrator over scripted stand-ins on the test clock.
#include "packs/orchestrator/pack_orchestrator.h"

#include <fstream>

#include "core/async/continuation.h"
#include "core/async/executor.h"

#include <gtest/gtest.h>

#include "packs/bundled/bundled_packs.h"
#include "packs/orchestrator/orchestration_script.h"
#include "packs/store/pack_store.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using nlohmann::json;

// The text must be valid JSON even where the shape is wrong: a parse error is not the
// std::invalid_argument that the test of refused scripts expects.
std::vector<json> run(const char* script) { return OrchestrationScript::run(json::parse(script)); }

// Runs each script from start to end and compares the complete output with the expected lines, in
// order.
TEST(PackOrchestrator, ScriptedRuns) {
    struct Case {
        const char* name;
        const char* script;
        // The expected answer, one JSON object each, in the order in which things happen.
        std::vector<const char*> lines;
    };
    // The literals need the j delimiter because the log texts contain a bracket followed by a
    // quote, which would end a plain raw string. Times add up from the start of the run: the
    // retries of the first case fire at 5000, 35000, 155000, 755000 and 1355000 ms. Where two
    // packs are listed, public/a.b is installed first although its record comes second, since the
    // keys are sorted.
    const std::vector<Case> cases = {
        {"resource answers retry after 5, 30, 120, 600 and 600 s",
         R"j({"records":[{"key":"public/x.y","load":["resource","resource","resource","resource","resource","ok"]}],
             "runtime":"admit","steps":[["reconcile"],["advance",5000],["advance",30000],["advance",120000],
             ["advance",600000],["advance",600000]]})j",
         {R"j({"t":0,"log":"pack public/x.y not loaded yet, retry 1 in 5s: public/x.y: resource (scripted)"})j",
          R"j({"t":5000,"log":"pack public/x.y not loaded yet, retry 2 in 30s: public/x.y: resource (scripted)"})j",
          R"j({"t":35000,"log":"pack public/x.y not loaded yet, retry 3 in 2m: public/x.y: resource (scripted)"})j",
          R"j({"t":155000,"log":"pack public/x.y not loaded yet, retry 4 in 10m: public/x.y: resource (scripted)"})j",
          R"j({"t":755000,"log":"pack public/x.y not loaded yet, retry 5 in 10m: public/x.y: resource (scripted)"})j",
          R"j({"t":1355000,"call":"install","key":"public/x.y"})j"}},
        {"a start in between drops the count",
         R"j({"records":[{"key":"public/x.y","load":["resource","ok","resource"]}],"runtime":"admit",
             "steps":[["reconcile"],["advance",5000],["strike","public/x.y","trap"]]})j",
         {R"j({"t":0,"log":"pack public/x.y not loaded yet, retry 1 in 5s: public/x.y: resource (scripted)"})j",
          R"j({"t":5000,"call":"install","key":"public/x.y"})j",
          R"j({"t":5000,"log":"pack public/x.y dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd did not run (strike 1): trap"})j",
          R"j({"t":5000,"log":"pack public/x.y dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd did not run (strike 2): trap"})j",
          R"j({"t":5000,"log":"pack public/x.y dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd did not run (strike 3): trap"})j",
          R"j({"t":5000,"call":"uninstall","key":"public/x.y"})j",
          R"j({"t":5000,"waiting":"public/x.y: disabled (did not run: trap)"})j"}},
        {"strikes too few to strike out end without a strike-out",
         R"j({"records":[{"key":"public/x.y","load":["ok"]}],"runtime":"admit",
             "steps":[["reconcile"],["strike","public/x.y","trap",2]]})j",
         {R"j({"t":0,"call":"install","key":"public/x.y"})j",
          R"j({"t":0,"log":"pack public/x.y dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd did not run (strike 1): trap"})j",
          R"j({"t":0,"log":"pack public/x.y dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd did not run (strike 2): trap"})j",
          R"j({"t":0,"waiting":"no strike-out"})j"}},
        {"an unchanged pack reconciled twice installs once",
         R"j({"records":[{"key":"public/x.y","load":["ok"]}],"runtime":"admit","steps":[["reconcile"],["reconcile"]]})j",
         {R"j({"t":0,"call":"install","key":"public/x.y"})j"}},
        {"three runtime refusals log once, then retry",
         R"j({"records":[{"key":"public/x.y","load":["ok"]}],"runtime":"refuse","steps":[["reconcile"]]})j",
         {R"j({"t":0,"log":"pack public/x.y: the runtime refused its activation; does it ask the store's gate?"})j",
          R"j({"t":0,"log":"pack public/x.y not loaded yet, retry 1 in 5s: changed while loading"})j"}},
        {"a new co-signature answer stops and reloads the pack",
         R"j({"records":[{"key":"public/x.y","load":["ok"]}],"runtime":"admit",
             "steps":[["reconcile"],["cosign","public/x.y",true],["reconcile"]]})j",
         {R"j({"t":0,"call":"install","key":"public/x.y"})j", R"j({"t":0,"call":"uninstall","key":"public/x.y"})j",
          R"j({"t":0,"key":"public/x.y","trusted":true})j", R"j({"t":0,"call":"install","key":"public/x.y"})j"}},
        {"a withdrawal cancels the pending retry",
         R"j({"records":[{"key":"public/x.y","load":["resource"]}],"runtime":"admit",
             "steps":[["reconcile"],["withdraw","public/x.y"],["advance",60000]]})j",
         {R"j({"t":0,"log":"pack public/x.y not loaded yet, retry 1 in 5s: public/x.y: resource (scripted)"})j"}},
        {"a withdrawal and a later retry cancel the timer of the retry they replace",
         R"j({"records":[{"key":"public/x.y","load":["resource"]}],"runtime":"admit",
             "steps":[["reconcile"],["timers"],["withdraw","public/x.y"],["timers"],["reconcile"],["reconcile"],
             ["timers"]]})j",
         {R"j({"t":0,"log":"pack public/x.y not loaded yet, retry 1 in 5s: public/x.y: resource (scripted)"})j",
          R"j({"t":0,"timers":1})j", R"j({"t":0,"timers":0})j",
          R"j({"t":0,"log":"pack public/x.y not loaded yet, retry 1 in 5s: public/x.y: resource (scripted)"})j",
          R"j({"t":0,"log":"pack public/x.y not loaded yet, retry 2 in 30s: public/x.y: resource (scripted)"})j",
          R"j({"t":0,"timers":1})j"}},
        {"a withdrawn running pack is uninstalled",
         R"j({"records":[{"key":"public/x.y","load":["ok"],"coSigned":true}],"runtime":"admit",
             "steps":[["reconcile"],["withdraw","public/x.y"]]})j",
         {R"j({"t":0,"key":"public/x.y","trusted":true})j", R"j({"t":0,"call":"install","key":"public/x.y"})j",
          R"j({"t":0,"key":"public/x.y","trusted":false})j", R"j({"t":0,"call":"uninstall","key":"public/x.y"})j"}},
        {"another load error refuses the pack",
         R"j({"records":[{"key":"public/x.y","load":["invalidValue"]}],"runtime":"admit","steps":[["reconcile"],["advance",10000]]})j",
         {R"j({"t":0,"log":"pack public/x.y refused: public/x.y: invalidValue (scripted)"})j"}},
        {"trust holds only while a co-signed pack runs and goes before the uninstall",
         R"j({"records":[{"key":"public/x.y","load":["ok"],"coSigned":true},{"key":"public/a.b","load":["ok"]}],
             "runtime":"admit","steps":[["reconcile"],["strike","public/x.y","trap"],["reconcile"]]})j",
         {R"j({"t":0,"call":"install","key":"public/a.b"})j", R"j({"t":0,"key":"public/x.y","trusted":true})j",
          R"j({"t":0,"call":"install","key":"public/x.y"})j",
          R"j({"t":0,"log":"pack public/x.y dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd did not run (strike 1): trap"})j",
          R"j({"t":0,"log":"pack public/x.y dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd did not run (strike 2): trap"})j",
          R"j({"t":0,"log":"pack public/x.y dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd did not run (strike 3): trap"})j",
          R"j({"t":0,"key":"public/x.y","trusted":false})j", R"j({"t":0,"call":"uninstall","key":"public/x.y"})j",
          R"j({"t":0,"waiting":"public/x.y: disabled (did not run: trap)"})j"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<json> expected;
        // Both sides are compared as parsed values, so spacing and the order of the members in a
        // line do not matter.
        for (const char* line : c.lines) expected.push_back(json::parse(line));
        // A missing, additional or swapped line fails the case. No case expects a "timersLeft"
        // line, so this also checks that no timer outlives the orchestrator, even where a retry
        // was pending at the end.
        EXPECT_EQ(run(c.script), expected);
    }
}

// A store whose loads wait until the test lets them go.
struct HeldStore final : PackOrchestrator::Store {
    // Declared before the activation, which is initialized from it.
    PackKey key = *PackKey::make(CatalogID::public_(), *PackID::make("x.y"));
    PackActivation active{key, std::string(64, 'd'), 1, Uuid{}};
    // Counts the loads that have begun, held ones included, so the test can see how many
    // reconciles got past the lock of the key.
    int loads = 0;
    // The parked loads, oldest first. The test takes them out and resumes them itself.
    std::vector<Continuation<void>> held;
    Task<std::vector<PackKey>> keys() override { co_return std::vector<PackKey>{key}; }
    Task<std::optional<PackActivation>> activation(PackKey) override { co_return active; }
    Task<LoadedPack> load(PackKey, SemVer, bool, PackLimits) override {
        // Counted before parking, so a load shows up in the count while it is still held.
        ++loads;
        auto park = [this](Continuation<void> c) { held.push_back(std::move(c)); };
        co_await withContinuation<void>(std::move(park));
        // The load ends in an error that is not retried. Nothing is left running and no timer is
        // set, so the next reconcile cannot return early as unchanged and has to load again.
        throw PackError(PackError::Code::invalidValue, key.description(), "held");
    }
    Task<std::optional<PackState::Consent>> consent(PackKey) override { co_return std::nullopt; }
    Task<void> setEnabled(PackKey, bool) override { co_return; }
    std::optional<LoadedPack> leased(const LoadedPack& pack) override { return pack; }
};

// Fills the host's place in the hosting. In the test below no load succeeds, so no guard is ever
// handed to it.
struct NoHost final : PackOrchestrator::Host {
    Task<bool> install(std::shared_ptr<TarnuGuard>) override { co_return true; }
    Task<bool> uninstall(GuardID) override { co_return true; }
};

// Starts three reconciles of one key, the first through attach, and checks that each load begins
// only after the one before has ended.
TEST(PackOrchestrator, ReconcilesOfOneKeyRunOneAfterTheOther) {
    auto executor = std::make_shared<TestExecutor>();
    auto store = std::make_shared<HeldStore>();
    auto orchestrator = PackOrchestrator::make(
        store, PackOrchestrator::Options{.bundledDirectory = std::nullopt, .coreVersion = BundledPacks::coreVersion(),
                                         .digests = std::nullopt},
        TaskClock::continuous(), executor);
    // The null members are not reached because each load fails before a guard is built. The
    // co-signature function must be callable, since reconcileOne asks it before each load.
    PackOrchestrator::Hosting hosting{.host = std::make_shared<NoHost>(),
                                      .registry = nullptr,
                                      .runtime = nullptr,
                                      .roots = nullptr,
                                      .coSigned = [](const PackKey&, const std::string&) { return false; },
                                      .expired = [](const CatalogID&) { return false; },
                                      .queries = nullptr};
    detach(orchestrator->attach(hosting), executor);
    executor->runUntilIdle();
    // Stops the test here if no load is held, because the loop below takes the front of the held
    // list.
    ASSERT_EQ(store->loads, 1);
    detach(orchestrator->reconcile(store->key), executor);
    detach(orchestrator->reconcile(store->key), executor);
    executor->runUntilIdle();
    EXPECT_EQ(store->loads, 1);  // the others wait for the key
    // Releasing the first load makes it fail, which frees the key and lets the second reconcile
    // start load 2; releasing that one starts load 3.
    for (int expected = 2; expected <= 3; ++expected) {
        auto first = std::move(store->held.front());
        // Removed before it is resumed, because the work it sets off adds the next held load to
        // the same list.
        store->held.erase(store->held.begin());
        first.resume();
        executor->runUntilIdle();
        EXPECT_EQ(store->loads, expected);
    }
    ASSERT_EQ(store->held.size(), 1u);
    auto last = std::move(store->held.front());
    store->held.clear();
    last.resume();
    executor->runUntilIdle();
    // After the third release nobody waits for the key and a refusal sets no retry, so the count
    // stays at 3.
    EXPECT_EQ(store->loads, 3);
    EXPECT_TRUE(store->held.empty());
}

// A store with one enabled, consented pack whose rule "r" has an English
// and a Vietnamese title.
struct TitledStore final : PackOrchestrator::Store {
    // The same key throughout, so withdraw and reconcile in the test act on the one pack.
    PackKey key = *PackKey::make(CatalogID::public_(), *PackID::make("x.y"));
    PackActivation active{key, std::string(64, 'd'), 1, Uuid{}};
    Task<std::vector<PackKey>> keys() override { co_return std::vector<PackKey>{key}; }
    Task<std::optional<PackActivation>> activation(PackKey) override { co_return active; }
    // Answers at once with a pack that has no capabilities and no profile, so it does not count as
    // running code and expiry plays no part.
    Task<LoadedPack> load(PackKey, SemVer, bool, PackLimits) override {
        co_return LoadedPack{
            .key = key,
            .tier = TrustTier::untrusted,
            .directory = "/packs/x.y",
            .pack = ValidatedPack{.manifest = PackManifest::decode(R"j({"apiVersion":2,"id":"x.y","version":"1.0.0",
                "minCoreVersion":"1.0.0","catalogVersion":2,"license":"MIT","files":[],"capabilities":[],"sensors":[],
                "tables":[],"queries":[],"rules":["r"],"actions":[],"maxRisk":"low","strings":[]})j",
                                                                   PackLimits::standard()),
                                  .digest = std::string(64, 'd'),
                                  .contributions = {},
                                  .strings = {{"en", {{"r", "Found"}}}, {"vi", {{"r", "Đã thấy"}}}},
                                  .derivedRegex = {},
                                  .detector = {},
                                  .sealed = {},
                                  .querySQL = {},
                                  .baseline = {}},
            .activation = active};
    }
    Task<std::optional<PackState::Consent>> consent(PackKey) override {
        // A consent has to be present: without one, reconcileOne would go through all its rounds
        // and set a retry in place of a guard.
        co_return PackState::Consent{.generation = 1, .fingerprint = "f", .sensors = {}, .tier = TrustTier::untrusted};
    }
    Task<void> setEnabled(PackKey, bool) override { co_return; }
    std::optional<LoadedPack> leased(const LoadedPack& pack) override { return pack; }
};

// Checkups find the rule "r".
struct FindingRuntime final : PluginRuntime {
    Task<PluginRunResult> run(LoadedPack, SensorEvent, std::uint64_t) override {
        // An event run finds nothing; only the checkup below yields a notice.
        co_return PluginRunResult{PluginRunResult::Findings{}};
    }
    Task<PluginRunResult> checkup(LoadedPack, std::uint64_t) override {
        // One finding for rule "r". Its notice takes its title from the pack's strings, so the
        // title shows which language the guard was built with.
        co_return PluginRunResult{PluginRunResult::Findings{
            {PackFinding("r", RiskLevel::low, std::nullopt, {}, {})}, false}};
    }
    // Admitting is what lets reconcileOne go on to build the guard.
    Task<bool> admit(PackActivation) override { co_return true; }
    Task<void> drop(PackActivation) override { co_return; }
};

// Keeps the installed guard within reach, so that the test can run its checkup directly.
struct KeepingHost final : PackOrchestrator::Host {
    // Null before the first install and again after an uninstall.
    std::shared_ptr<TarnuGuard> guard;
    Task<bool> install(std::shared_ptr<TarnuGuard> installed) override {
        guard = std::move(installed);
        co_return true;
    }
    Task<bool> uninstall(GuardID) override {
        // Letting the guard go means a restart that installs nothing new is noticed, because the
        // old guard cannot answer in its place.
        guard.reset();
        co_return true;
    }
};

// Changes the preferred languages between starts of the same pack and reads the title of the
// notice each new guard gives.
TEST(PackOrchestrator, EachGuardTakesTheLanguageThePreferredLanguagesGiveWhenItIsBuilt) {
    auto executor = std::make_shared<TestExecutor>();
    auto store = std::make_shared<TitledStore>();
    // Shared with the option's lambda, which reads it at each call, so a change made here is seen
    // when the next guard is built.
    auto preferred = std::make_shared<std::vector<std::string>>();
    auto orchestrator = PackOrchestrator::make(
        store,
        PackOrchestrator::Options{.bundledDirectory = std::nullopt,
                                  .coreVersion = BundledPacks::coreVersion(),
                                  .digests = std::nullopt,
                                  .preferred = [preferred] { return *preferred; }},
        TaskClock::continuous(), executor);
    auto host = std::make_shared<KeepingHost>();
    PackOrchestrator::Hosting hosting{.host = host,
                                      .registry = nullptr,
                                      .runtime = std::make_shared<FindingRuntime>(),
                                      .roots = nullptr,
                                      .coSigned = [](const PackKey&, const std::string&) { return false; },
                                      .expired = [](const CatalogID&) { return false; },
                                      .queries = nullptr};
    // Runs a checkup on the installed guard and returns the title of its one notice, or an empty
    // string when there is no guard or no notice.
    const auto title = [&] {
        // An EXPECT followed by a plain return, because a failing ASSERT returns no value and this
        // lambda has to return a string.
        EXPECT_TRUE(host->guard);
        if (!host->guard) return std::string();
        const auto result = blockingWait(host->guard->checkup());
        EXPECT_EQ(result.notices.size(), 1u);
        return result.notices.empty() ? std::string() : result.notices[0].title;
    };
    // A reconcile alone would find the pack unchanged and keep the guard with its old language, so
    // the pack is withdrawn first.
    const auto restart = [&] {
        detach(orchestrator->withdraw(store->key), executor);
        // Lets the withdrawal finish, uninstall included, before the reconcile is queued.
        executor->runUntilIdle();
        detach(orchestrator->reconcile(store->key), executor);
        executor->runUntilIdle();
    };
    struct Case {
        std::vector<std::string> preferred;
        const char* title;
    };
    // The first language decides when the pack has it: "vi-VN" before "en-US" gives the Vietnamese
    // title, "en-GB" before "vi" the English one. An empty list gives English.
    const std::vector<Case> cases{{{"vi-VN", "en-US"}, "Đã thấy"}, {{"en-GB", "vi"}, "Found"}, {{}, "Found"}, {{"vi"}, "Đã thấy"}};
    *preferred = {"fr-FR"};
    // The first guard is built with only French preferred. The pack has no French title, so the
    // English one is expected.
    detach(orchestrator->attach(hosting), executor);
    executor->runUntilIdle();
    EXPECT_EQ(title(), "Found");
    for (const auto& c : cases) {
        *preferred = c.preferred;
        restart();
        // The message names the first preferred language, and an empty list has none to name.
        EXPECT_EQ(title(), c.title) << (c.preferred.empty() ? "" : c.preferred[0]);
    }
}

// Each script breaks the documented shape in at least one way, for example a list in place of the
// object, or a step called "jump".
TEST(PackOrchestrator, ScriptsOfAnotherShapeAreRefused) {
    for (const char* script : {R"j([])j", R"j({"records":[{"key":"x"}]})j", R"j({"records":[],"steps":[["jump"]]})j",
                               R"j({"records":[{"key":"public/x"}]})j",
                               R"j({"records":[{"key":"public/x.y","load":["later"]}]})j"}) {
        // All scripts share one expectation, so the trace tells which of them failed.
        SCOPED_TRACE(script);
        EXPECT_THROW(run(script), std::invalid_argument);
    }
}

TEST(PackOrchestrator, BundledFoldersSkipDotEntriesAndRefuseFiles) {
    testing::TempDir dir;
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the folder is read.
    std::ofstream(dir.path() / "plain.txt") << "x";
    // Must leave no trace: neither a pack nor a refusal.
    std::filesystem::create_directory(dir.path() / ".hidden");
    std::filesystem::create_directory(dir.path() / "empty");
    // With a null store the folders are loaded without asking a gate.
    auto orchestrator = PackOrchestrator::make(
        nullptr, PackOrchestrator::Options{.bundledDirectory = dir.path(), .coreVersion = BundledPacks::coreVersion(),
                                           .digests = std::nullopt});
    const auto loaded = orchestrator->loadBundled();
    EXPECT_TRUE(loaded.packs.empty());
    // Two and not three, since the dot folder is not counted. This stops the test before the
    // entries are indexed.
    ASSERT_EQ(loaded.refused.size(), 2u);
    // The refusals follow the sorted names, so "empty" comes before "plain.txt" whatever order the
    // file system gives.
    EXPECT_EQ(loaded.refused[0].pack, "empty");
    EXPECT_EQ(loaded.refused[1].pack, "plain.txt");

    // A folder that does not exist ends in an empty result and not in an exception or a refusal.
    auto none = PackOrchestrator::make(nullptr, PackOrchestrator::Options{.bundledDirectory = dir.path() / "missing",
                                                                         .coreVersion = BundledPacks::coreVersion(),
                                                                         .digests = std::nullopt});
    EXPECT_TRUE(none->loadBundled().refused.empty());
}

// The form the product starts with loads the shipped folder of this build,
// pinned by the shipped digests, leases each pack from the store's gate,
// and records into the trust map it was given.
TEST(PackOrchestrator, TheProductFormLoadsTheShippedPacks) {
    testing::TempDir dir;
    // The store lives in the temporary folder and has an empty denylist, so its gate has no entry
    // by which to deny a shipped pack.
    const auto store = PackStore::open(PackStore::Setup{.root = dir.path() / "store",
                                                        .sqlHelper = std::nullopt,
                                                        .compilers = {},
                                                        .retryDelays = PackStore::standardRetryDelays(),
                                                        .denylist = PackDenylist(PackDenylist::Entries{}),
                                                        .clock = nullptr,
                                                        .target = nullptr});
    const auto trust = std::make_shared<PackTrust>();
    const auto orchestrator = PackOrchestrator::make(store, trust);
    // Compares addresses: the orchestrator must use the very map it was given, because the caller
    // shares it with others.
    EXPECT_EQ(&orchestrator->trust(), trust.get());
    // Without the shipped folder the load would come back empty, so the test stops here with a
    // hint.
    ASSERT_TRUE(BundledPacks::directory()) << "the tests run beside the build's share/tarnu/Packs";
    EXPECT_EQ(orchestrator->bundledDirectory(), BundledPacks::directory());

    const auto loaded = orchestrator->loadBundled();
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(loaded.refused.empty()) << loaded.refused.front().pack << ": " << loaded.refused.front().error.description();
    // One pack for each shipped digest, so a folder that is missing from the build is noticed even
    // though nothing was refused.
    ASSERT_EQ(loaded.packs.size(), BundledPacks::shippedDigests().size());
    // The packs come in the order of their folder names, which makes the first one predictable.
    const LoadedPack& pack = loaded.packs.front();
    EXPECT_EQ(pack.key.description(), "bundled/tarnu.known-bad-packages");
    EXPECT_EQ(pack.tier, TrustTier::nativeBaseline);
    EXPECT_EQ(std::optional<std::string>(pack.digest()), BundledPacks::manifestDigest("tarnu.known-bad-packages"));
    // The pack carries the lease the store's gate minted for it.
    const auto lease = store->gate().current(pack.key);
    ASSERT_TRUE(lease);
    // The id ties the pack to the gate's current lease: a pack returned as loaded, without the
    // leased copy, would not match it.
    EXPECT_EQ(lease->id, pack.activation.id);
    EXPECT_EQ(lease->digest, pack.digest());
}

// Starts from a manifest with neither a profile nor capabilities, then changes one thing at a
// time.
TEST(PackOrchestrator, CodeRunsWithAProfileOrARuleCapability) {
    PackManifest manifest = PackManifest::decode(R"j({"apiVersion":2,"id":"x.y","version":"1.0.0",
        "minCoreVersion":"1.0.0","catalogVersion":2,"license":"MIT","files":[],"capabilities":[],"sensors":[],
        "tables":[],"queries":[],"rules":["r"],"actions":[],"maxRisk":"low","strings":[]})j",
                                                 PackLimits::standard());
    EXPECT_FALSE(PackOrchestrator::runsCode(manifest));
    // Both capabilities fall to the default branch of the switch, so they do not make a pack one
    // that runs code.
    manifest.capabilities = {*Capability::make(Capability::Kind::query), *Capability::sensor("fileSettled")};
    EXPECT_FALSE(PackOrchestrator::runsCode(manifest));
    // Added to the other two, because a single capability of the right kind is enough.
    manifest.capabilities.push_back(*Capability::make(Capability::Kind::yaraBytes));
    EXPECT_TRUE(PackOrchestrator::runsCode(manifest));
    // Emptied so that the profile alone has to give the answer in the last check.
    manifest.capabilities.clear();
    manifest.profile = ExecutionProfile::derived;
    EXPECT_TRUE(PackOrchestrator::runsCode(manifest));
}

}  // namespace
}  // namespace tarnu
