/*
 * Runs a derived-pack runtime against host processes that follow a small script, with a test
 * clock, a lane of the fixture's own, an activation gate and recording brokers. The fixture writes
 * a pack to disk, mints its lease at the gate and hands out runtimes whose probe records the
 * stages of every run. A test admits the pack's activation, runs one event through the runtime and
 * compares the whole result, then looks at the warm hosts, the recorded stages and the brokers.
 * Time moves only when a test advances the clock, while hosts and tasks work on their own, so
 * their effects are polled with `eventually`.
 */
#include "packs/derived/derived_runtime.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>

#include "core/async/task.h"
#include "helpers/tarnu-plugin-host/fixtures.h"
#include "packs/derived/derived_host_fixture.h"
#include "packs/format/file_list.h"
#include "packs/format/strict_json.h"
#include "packs/runtime/loaded_pack_fixture.h"
#include "platform/log.h"

namespace tarnu {
namespace {

using namespace derivedtest;
using Checkpoint = DerivedRuntime::Checkpoint;
namespace fx = pluginhost::testing_fixtures;

// The three helpers build whole expected results, so the reason string is part of what each
// comparison pins.
PluginRunResult incomplete(std::string reason) { return {PluginRunResult::Incomplete{std::move(reason)}}; }
PluginRunResult didNotRun(std::string reason) { return {PluginRunResult::DidNotRun{std::move(reason)}}; }
PluginRunResult found(std::vector<PackFinding> findings = {}, bool ai = false) {
    return {PluginRunResult::Findings{std::move(findings), ai}};
}

// A detector that imports what the full test manifest grants (query and
// evidence mint); the stand-in host never runs it, the runtime checks it.
const std::string& detectorBytes() {
    // Built once per process: the file on disk, its listed size and its digest in `pack` all come
    // from these same bytes.
    static const std::string bytes = [] {
        const fx::Bytes module = fx::wat(fx::detector("", fx::region(256, fx::kFound.size()),
                                                      fx::kImportQuery + fx::kImportMint));
        return std::string(module.begin(), module.end());
    }();
    return bytes;
}

const std::string doneEmpty = "write {\"done\":{\"findings\":[]}}\n";
// The repeated block answers one run with no findings, so a single host process can serve several
// runs, as the tests of reuse need. Scripts with a bare `run` are for tests that make one run per
// host.
const std::string serves = "repeat 20\nrun\n" + doneEmpty + "end\nwait\n";

class DerivedRuntimeTest : public ::testing::Test {
protected:
    DerivedRuntimeTest() {
        // The timer and the clock must be the same test clock, or deadlines and idle times would
        // be measured on one and fire on another. The lane is private so that a test can hold it
        // without disturbing other users of the shared one.
        environment.timing.timer = std::make_shared<TaskClockTimer>(clockKept);
        environment.clock = clockKept;
        environment.lane = SealedRun::Lane::make();
    }

    // The pack of the full test manifest, its detector in `folder`.
    LoadedPack pack(const std::filesystem::path& folder, std::uint64_t consentGeneration = 1,
                    const std::string& digest = std::string(64, 'a')) {
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before anything reads them.
        std::ofstream(folder / "detector.wasm", std::ios::binary) << detectorBytes();
        PackManifest manifest = packtest::fullManifest();
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(detectorBytes().data()),
                                     detectorBytes().size());
        // Size and digest match the file just written. Tests that need a refusal change either
        // this listing or the file afterwards.
        manifest.files = {FileEntry{"detector.wasm", static_cast<std::int64_t>(detectorBytes().size()),
                                    FileList::sha256Hex(bytes)}};
        LoadedPack loaded = packtest::loadedPack({}, {}, std::move(manifest));
        loaded.directory = folder;
        loaded.pack.digest = digest;
        loaded.pack.detector = WasmModuleInfo::read(detectorBytes(), "detector.wasm");
        // The lease comes from the gate that the runtime also asks. A test that gives the pack
        // another key must mint again, since the activation carries key, digest, consent
        // generation and lease together.
        const Uuid lease = *gate->mint(loaded.key, digest);
        loaded.activation = PackActivation{loaded.key, digest, consentGeneration, lease};
        return loaded;
    }

    std::shared_ptr<DerivedRuntime> runtime(const std::string& script) {
        return runtimeAt(scriptedHost(freshFolder("host"), script));
    }
    std::shared_ptr<DerivedRuntime> runtimeAt(std::optional<std::string> host) {
        auto made = DerivedRuntime::make(std::move(host), brokers, {}, gate, environment);
        // The probe is in place before the runtime is handed out, so no stage of the first run is
        // missed. It captures the fixture, and the stages of every runtime made in one test go
        // into the same list.
        blockingWait(made->setProbe([this](Checkpoint c) {
            std::lock_guard lock(mutex);
            heard.push_back(c);
        }));
        return made;
    }

    // Blocks the calling thread until the run ends; a test that must act during a run starts it on
    // another thread or as a detached task. The consent generation is taken from the activation,
    // so the two agree.
    PluginRunResult run(DerivedRuntime& runtime, const LoadedPack& loaded) {
        const SensorEvent event(SensorID::fileSettled, std::nullopt, {}, {});
        return blockingWait(runtime.run(loaded, event, loaded.activation.consentGeneration));
    }

    // Copies under the lock, because the probe may add to the list from another thread.
    std::vector<Checkpoint> checkpoints() {
        std::lock_guard lock(mutex);
        return heard;
    }
    // A run on a warm host reports no `started`, so this counts the hosts launched rather than the
    // runs made.
    std::size_t starts() {
        const auto all = checkpoints();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), Checkpoint::started));
    }

    // Declared first because the reference below and the brokers are initialised from it, and
    // members are initialised in order of declaration.
    std::shared_ptr<TestClock> clockKept = std::make_shared<TestClock>();
    TestClock& clock = *clockKept;
    DerivedRuntime::Environment environment;
    std::shared_ptr<ActivationGate> gate = std::make_shared<ActivationGate>();
    std::shared_ptr<Brokers> brokers = std::make_shared<Brokers>(clockKept);
    std::mutex mutex;
    std::vector<Checkpoint> heard;
};

TEST_F(DerivedRuntimeTest, AdmitAsksTheGateAndADropWithdrawsTheActivation) {
    auto r = runtime(loads + serves);
    const LoadedPack first = pack(freshFolder("pack"));
    EXPECT_TRUE(blockingWait(r->admit(first.activation)));
    EXPECT_TRUE(gate->isLive(first.activation));

    // A new lease: the old one is no longer the gate's.
    LoadedPack renewed = first;
    renewed.activation.id = *gate->renew(first.key, first.digest());
    EXPECT_FALSE(blockingWait(r->admit(first.activation)));
    // The stale lease is refused right after arrival: the run never queues for the lane.
    EXPECT_EQ(run(*r, first), incomplete("dropped"));
    EXPECT_EQ(checkpoints(), std::vector<Checkpoint>{Checkpoint::arrival});

    EXPECT_TRUE(blockingWait(r->admit(renewed.activation)));
    blockingWait(r->drop(renewed.activation));
    EXPECT_FALSE(gate->isLive(renewed.activation));
    EXPECT_EQ(run(*r, renewed), incomplete("dropped"));
    EXPECT_EQ(starts(), 0u);
    EXPECT_TRUE(brokers->begun.empty());
}

TEST_F(DerivedRuntimeTest, RunsOfOneAuthorityShareAHostAndAnotherConsentRetiresIt) {
    auto r = runtime(loads + serves);
    const auto folder = freshFolder("pack");
    const LoadedPack loaded = pack(folder);
    ASSERT_TRUE(blockingWait(r->admit(loaded.activation)));
    EXPECT_EQ(run(*r, loaded), found());
    EXPECT_EQ(checkpoints(), (std::vector<Checkpoint>{Checkpoint::arrival, Checkpoint::queued, Checkpoint::handoff,
                                                      Checkpoint::started, Checkpoint::begun, Checkpoint::finished}));
    const auto first = blockingWait(r->warmHosts());
    ASSERT_EQ(first.size(), 1u);

    // 1.9 s is just inside the 2 s idle time, so the host is still warm and the second run starts
    // nothing.
    clock.advance(milliseconds(1900));
    EXPECT_EQ(run(*r, loaded), found());
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(blockingWait(r->warmHosts()), first);

    // The next consent generation is another authority: the warm host goes.
    const LoadedPack next = pack(folder, 2);
    // Pack, digest and profile are as before; the consent generation has gone from 1 to 2, which
    // alone must rule out reuse.
    ASSERT_TRUE(blockingWait(r->admit(next.activation)));
    EXPECT_EQ(run(*r, next), found());
    EXPECT_EQ(starts(), 2u);
    const auto second = blockingWait(r->warmHosts());
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second, first);
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child still
    // counts until it is reaped, hence the polling.
    EXPECT_TRUE(eventually([&] { return ::kill(first[0], 0) != 0; }));

    // Idle for 2 s, the warm host is swept away.
    clock.advance(seconds(2));
    EXPECT_TRUE(eventually([&] { return blockingWait(r->warmHosts()).empty(); }));
}

TEST_F(DerivedRuntimeTest, TheWarmListKeepsTheTwoLatestAndADeadHostFailsOneRun) {
    auto r = runtime(loads + serves);
    std::vector<LoadedPack> packs;
    for (const char* id : {"com.example.one", "com.example.two", "com.example.three"}) {
        LoadedPack loaded = pack(freshFolder("pack"));
        // The key and the activation are replaced together, so each pack has an authority of its
        // own and none can reuse another's host.
        loaded.key = *PackKey::make(CatalogID::public_(), *PackID::make(id));
        loaded.activation = PackActivation{loaded.key, loaded.digest(), 1, *gate->mint(loaded.key, loaded.digest())};
        ASSERT_TRUE(blockingWait(r->admit(loaded.activation)));
        packs.push_back(loaded);
    }
    std::vector<pid_t> hosts;
    for (const auto& loaded : packs) {
        EXPECT_EQ(run(*r, loaded), found());
        // The list is oldest first, so its last entry is the host that this run has just parked.
        hosts.push_back(blockingWait(r->warmHosts()).back());
    }
    // With room for two, the list goes from {0} to {0, 1} to {1, 2}: parking the third host
    // retires the first.
    EXPECT_EQ(blockingWait(r->warmHosts()), (std::vector<pid_t>{hosts[1], hosts[2]}));
    EXPECT_TRUE(eventually([&] { return ::kill(hosts[0], 0) != 0; }));

    // The host of the third pack dies while warm: its next run fails and
    // starts nothing; the run after it starts a fresh host.
    ASSERT_EQ(::kill(hosts[2], SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return ::kill(hosts[2], 0) != 0; }));
    // The runtime takes the dead host from the warm list and does not retry within the run, so
    // `started` stays at 3. The dead host is then gone from the list, and the next run brings the
    // count to 4.
    EXPECT_EQ(run(*r, packs[2]), didNotRun("exited"));
    EXPECT_EQ(starts(), 3u);
    EXPECT_EQ(run(*r, packs[2]), found());
    EXPECT_EQ(starts(), 4u);

    // The runtime goes with the sweeps of its warm hosts: none of their
    // timers is left on the clock.
    ASSERT_GT(clock.pendingTimers(), 0u);
    // The check above makes sure there are timers to lose. The waiting sweeps hold the runtime
    // only weakly, so letting go of it here can destroy it and cancel them.
    r.reset();
    EXPECT_TRUE(eventually([&] { return clock.pendingTimers() == 0; }));
}

TEST_F(DerivedRuntimeTest, AWaitForTheLaneEndsWithTheDropOrTheCancellation) {
    auto r = runtime(loads + serves);
    const LoadedPack loaded = pack(freshFolder("pack"));
    ASSERT_TRUE(blockingWait(r->admit(loaded.activation)));
    // The test takes the very lane the runtime was given, so each run below has to queue behind
    // it.
    blockingWait(environment.lane->enter());  // held by someone else

    const auto waitingRun = [&] {
        auto out = std::make_shared<std::promise<PluginRunResult>>();
        const SensorEvent event(SensorID::fileSettled, std::nullopt, {}, {});
        // The lambda captures nothing and takes its arguments by value: they are copied into the
        // coroutine's frame, whereas captures would die with the lambda when `waitingRun` returns,
        // while the task is still running.
        auto body = [](std::shared_ptr<DerivedRuntime> runtime, LoadedPack pack, SensorEvent e,
                       std::shared_ptr<std::promise<PluginRunResult>> to) -> Task<void> {
            auto running = runtime->run(std::move(pack), std::move(e), 1);
            to->set_value(co_await std::move(running));
        };
        const TaskHandle handle = detach(body(r, loaded, event, out));
        // Returning only once the run is in the lane's queue makes the later cancellation or drop
        // hit that wait and not an earlier stage.
        EXPECT_TRUE(eventually([&] { return blockingWait(environment.lane->waitingCount()) == 1; }));
        return std::pair{handle, out->get_future()};
    };

    auto [cancelled, cancelledResult] = waitingRun();
    cancelled.cancel();
    EXPECT_EQ(cancelledResult.get(), incomplete("cancelled"));

    auto [dropped, droppedResult] = waitingRun();
    blockingWait(r->drop(loaded.activation));
    EXPECT_EQ(droppedResult.get(), incomplete("dropped"));
    // Both ended waits have left the queue, so giving up the lane hands it to nobody.
    EXPECT_EQ(blockingWait(environment.lane->waitingCount()), 0u);
    blockingWait(environment.lane->leave());
    EXPECT_EQ(starts(), 0u);
}

TEST_F(DerivedRuntimeTest, EvidenceMustBeMintedInTheRunOrTheRunDidNotRunAndItsHostIsRetired) {
    const std::string minted(32, 'c');
    const std::string mint = "write {\"call\":\"mint\",\"run\":$RUN,\"field\":\"f\",\"kind\":\"table\"}\nread\n";
    // The host asks for a token and reads the reply, then cites whatever token and rule the case
    // chooses, so a case can cite something other than what was minted.
    const auto citing = [&](const std::string& token, const std::string& rule = "recent-file") {
        return mint + "write {\"done\":{\"findings\":[{\"rule\":\"" + rule +
               "\",\"risk\":\"low\",\"evidence\":[\"" + token + "\"]}]}}\n";
    };
    // Every broker request gets the same token, 32 times `c`. As hexadecimal that is two 64-bit
    // halves of sixteen digits each, the two numbers in `cited` below.
    brokers->answers = [&](const BrokerRequest&) { return *StrictJSON::parse(R"({"token":")" + minted + "\"}", 8); };
    const PackFinding cited("recent-file", RiskLevel::low, std::nullopt, {},
                            {EvidenceToken{0xccccccccccccccccULL, 0xccccccccccccccccULL}});
    struct Case {
        const char* name;
        std::string script;
        PluginRunResult result;
    };
    // The token of `d` is well formed but was not minted in the run, so it fails on conversion as
    // "output". The upper-case one fails earlier, when the frame is read, as "protocol".
    const std::vector<Case> cases = {
        {"minted", citing(minted), found({cited})},
        {"not minted", citing(std::string(32, 'd')), didNotRun("output")},
        // The frame's own reader already refuses evidence that is no token.
        {"upper case", citing(std::string(32, 'C')), didNotRun("protocol")},
        {"outside the manifest", citing(minted, "other-rule"), didNotRun("output")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = runtime(loads + "run\n" + c.script + "wait\n");
        const LoadedPack loaded = pack(freshFolder("pack"));
        ASSERT_TRUE(blockingWait(r->admit(loaded.activation)));
        EXPECT_EQ(run(*r, loaded), c.result);
        // Only a host whose findings were accepted is parked; after any of the failures the warm
        // list is empty.
        EXPECT_EQ(blockingWait(r->warmHosts()).size(), std::holds_alternative<PluginRunResult::Findings>(c.result.value) ? 1u : 0u);
    }
}

TEST_F(DerivedRuntimeTest, ADropDuringTheRunKillsItsHost) {
    // The query's broker never answers; its 200 ms cap is on the test clock,
    // which does not move: only the drop ends the wait.
    const auto folder = freshFolder("drop");
    auto r = runtime(loads + "run\ntouch " + (folder / "running").string() +
                     "\nwrite {\"call\":\"query\",\"run\":$RUN,\"query\":\"recent\"}\nread\n" + doneEmpty + "wait\n");
    LoadedPack loaded = pack(folder);
    loaded.pack.manifest.queries = packtest::fullManifest().queries;
    ASSERT_TRUE(blockingWait(r->admit(loaded.activation)));
    // `run` blocks its caller, so it gets its own thread and this one stays free to drop the
    // activation.
    auto running = std::async(std::launch::async, [&] { return run(*r, loaded); });
    // Waits until the query is pending at the broker, so that the drop lands in the middle of the
    // run.
    ASSERT_TRUE(eventually([&] { return brokers->waiting.load() == 1; }));
    blockingWait(r->drop(loaded.activation));
    EXPECT_EQ(running.get(), incomplete("dropped"));
    EXPECT_TRUE(blockingWait(r->warmHosts()).empty());
    EXPECT_EQ(brokers->finished.size(), 1u);  // the brokers still hear the end
}

TEST_F(DerivedRuntimeTest, RunsThatStartNothing) {
    auto r = runtime(loads + serves);
    LoadedPack sealed = pack(freshFolder("pack"));
    sealed.pack.manifest.profile = ExecutionProfile::sealedRaw;
    LoadedPack noDetector = pack(freshFolder("pack"));
    noDetector.pack.detector.reset();
    LoadedPack tooLarge = pack(freshFolder("pack"));
    // One byte over the limit in the listing alone. The file itself stays small, so the listed
    // size is enough for a refusal.
    tooLarge.pack.manifest.files[0].size = DerivedRuntime::maxModuleBytes + 1;
    LoadedPack changed = pack(freshFolder("pack"));
    {
        std::string bytes = detectorBytes();
        // Flipping one bit keeps the length equal to the listed size, while the digest no longer
        // matches.
        bytes.back() = static_cast<char>(bytes.back() ^ 1);
        std::ofstream(changed.directory / "detector.wasm", std::ios::binary) << bytes;
    }
    LoadedPack unlisted = pack(freshFolder("pack"));
    unlisted.pack.manifest.files.clear();
    struct Case {
        const char* name;
        LoadedPack pack;
        PluginRunResult result;
    };
    const std::vector<Case> cases = {
        {"sealed raw", sealed, incomplete("not a Derived pack")},
        {"no detector", noDetector, incomplete("not a Derived pack")},
        {"listed too large", tooLarge, didNotRun("module")},
        {"changed on disk", changed, didNotRun("module")},
        {"not listed", unlisted, didNotRun("module")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each activation is live, so the refusal comes from the pack itself and not from the
        // gate.
        ASSERT_TRUE(blockingWait(r->admit(c.pack.activation)));
        EXPECT_EQ(run(*r, c.pack), c.result);
    }
    EXPECT_EQ(starts(), 0u);
    EXPECT_EQ(blockingWait(r->checkup(sealed, 1)), incomplete("scheduled queries need the query layer"));

    // The capture has to exist before the run that logs. The missing host is reported in the
    // result and in one log entry that names the pack.
    log::Capture capture;
    auto missing = runtimeAt(std::nullopt);
    const LoadedPack loaded = pack(freshFolder("pack"));
    EXPECT_EQ(run(*missing, loaded), incomplete("no plugin host"));
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message, "tarnu-plugin-host is missing; pack public/com.example.guard not run");
}

// The sensor gives no host function and the repeated query no second entry, so four capabilities
// yield two names.
TEST(DerivedRuntimeImports, OneHostFunctionPerCapabilityInManifestOrder) {
    // The test manifest lists query, a sensor, evidence mint and query again.
    EXPECT_EQ(DerivedRuntime::importNames(packtest::fullManifest()),
              (std::vector<std::string>{"query", "evidence_mint"}));
}

TEST_F(DerivedRuntimeTest, BrokersThatRefuseTheRunParkTheHost) {
    brokers->admit = false;
    auto r = runtime(loads + serves);
    const LoadedPack loaded = pack(freshFolder("pack"));
    ASSERT_TRUE(blockingWait(r->admit(loaded.activation)));
    EXPECT_EQ(run(*r, loaded), incomplete("brokers' setup"));
    // The host was loaded but the run never began on it, so it is kept warm instead of being
    // retired.
    EXPECT_EQ(blockingWait(r->warmHosts()).size(), 1u);
    // A run without AI classification gets 2.5 s.
    ASSERT_EQ(brokers->setups.size(), 1u);
    // The brokers recorded the run's deadline as an instant. The test clock has not moved since,
    // so the difference is the full wall time.
    EXPECT_EQ(brokers->setups[0] - clock.now(), milliseconds(2500));
}

}  // namespace
}  // namespace tarnu
