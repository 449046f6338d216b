#pragma once
// The runtime of derived packs: runs a pack's WebAssembly detector for one
// sensor event in a plug-in host, on the lane that all pack code of the
// process shares, within the run's wall time, and turns every way a run can
// end into one result. It keeps up to two loaded hosts warm for a while
// after their run, each reused only for the same pack, digest, consent
// generation and profile. It answers the admission and withdrawal of pack
// activations at the store's activation gate, so that a withdrawn pack stops
// at once: its waits end, its running host is killed, its warm hosts go.
//
// Nothing throws; no operation waits for a running detector except `run`.
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/actor.h"
#include "core/async/task_clock.h"
#include "core/base/uuid.h"
#include "helperkit/helper_programs.h"
#include "packs/activation/activation_gate.h"
#include "packs/derived/derived_worker.h"
#include "packs/derived/plugin_runtime.h"
#include "packs/runtime/sealed_run.h"

namespace tarnu {

class DerivedRuntime final : public PluginRuntime, public Actor, public std::enable_shared_from_this<DerivedRuntime> {
    struct Private {};

public:
    static constexpr std::string_view helperName = HelperPrograms::pluginHost;
    static constexpr std::size_t maxWarm = 2;
    static constexpr std::int64_t maxModuleBytes = 2'097'152;

    // The stages of one run, in the order the probe hears them.
    enum class Checkpoint { arrival, queued, handoff, started, begun, finished };
    using Probe = std::function<void(Checkpoint)>;
    // The columns of a sensor that never reach a detector.
    using Never = std::function<std::set<ColumnID>(SensorID)>;

    // What the runtime runs on; the process's own unless a test gives its
    // own (then the timing's timer and the clock are one test clock).
    struct Environment {
        DerivedWorker::Timing timing = DerivedWorker::Timing::standard();
        std::shared_ptr<SealedRun::Lane> lane;  // the shared lane when absent
        std::shared_ptr<TaskClock> clock;       // the continuous clock when absent
    };

    // `executable` absent: the helper was not found, and every run says so.
    static std::shared_ptr<DerivedRuntime> make(std::optional<std::string> executable,
                                                std::shared_ptr<PluginBrokers> brokers, Never never,
                                                std::shared_ptr<ActivationGate> gate);
    static std::shared_ptr<DerivedRuntime> make(std::optional<std::string> executable,
                                                std::shared_ptr<PluginBrokers> brokers, Never never,
                                                std::shared_ptr<ActivationGate> gate, Environment environment,
                                                std::shared_ptr<Executor> target = nullptr);
    DerivedRuntime(Private, std::optional<std::string> executable, std::shared_ptr<PluginBrokers> brokers, Never never,
                   std::shared_ptr<ActivationGate> gate, Environment environment, std::shared_ptr<Executor> target);
    ~DerivedRuntime() override;

    Task<PluginRunResult> run(LoadedPack pack, SensorEvent event, std::uint64_t consentGeneration) override;
    Task<PluginRunResult> checkup(LoadedPack pack, std::uint64_t consentGeneration) override;
    Task<bool> admit(PackActivation activation) override;
    Task<void> drop(PackActivation activation) override;

    // For diagnostics and tests: the observer of each run's stages.
    Task<void> setProbe(Probe probe);
    // For tests: the process ids of the warm hosts, oldest first.
    Task<std::vector<pid_t>> warmHosts();

    // The detector's bytes, read again from the pack's folder and checked
    // against its listing and the plug-in interface; nothing on any failure.
    static std::optional<std::string> loadModule(const LoadedPack& pack);
    // The host functions of the manifest's capabilities, in manifest order.
    static std::vector<std::string> importNames(const PackManifest& manifest);
    // The host's findings as pack findings, or nothing when one of them does
    // not convert (evidence not minted in this run, an invalid finding, one
    // outside the manifest).
    static std::optional<std::vector<PackFinding>> converted(const std::vector<DerivedFrames::HostFinding>& found,
                                                             const std::set<std::string>& minted,
                                                             const PackManifest& manifest);

private:
    struct Warm {
        std::shared_ptr<DerivedWorker> worker;
        Instant idleSince;
    };
    struct Busy {
        std::shared_ptr<DerivedWorker> worker;
        PackActivation activation;
    };
    struct Awaiting {
        PackActivation activation;
        std::function<void()> cancel;
    };

    Task<PluginRunResult> runInLane(LoadedPack pack, SensorEvent event, std::uint64_t consentGeneration);
    // A wait that a drop of the activation must be able to break.
    Task<bool> tracked(PackActivation activation, std::function<Task<bool>()> operation);
    void park(std::shared_ptr<DerivedWorker> worker);
    Task<void> sweep();
    static Task<void> sweepLater(std::weak_ptr<DerivedRuntime> weak, std::shared_ptr<TaskClock> clock, Duration idle);
    bool isLive(const PackActivation& activation) const { return gate_->isLive(activation); }
    void tell(Checkpoint checkpoint) const {
        if (probe_) probe_(checkpoint);
    }
    std::shared_ptr<TaskClock> clock() const;

    const std::optional<std::string> executable_;
    const std::shared_ptr<PluginBrokers> brokers_;
    const Never never_;
    const DerivedWorker::Timing timing_;
    const std::shared_ptr<SealedRun::Lane> lane_;
    const std::shared_ptr<TaskClock> clock_;
    std::vector<Warm> warm_;
    std::optional<Busy> busy_;
    const std::shared_ptr<ActivationGate> gate_;
    Probe probe_;
    std::unordered_map<Uuid, Awaiting> awaiting_;
    // The sweeps that wait for their hosts' idle time; cancelled when the
    // runtime goes, so that no timer outlives it.
    std::vector<TaskHandle> sweeps_;
};

}  // namespace tarnu
