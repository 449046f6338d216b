// tarnu-probe packs run-derived --root R --file F [--host PATH]: the packs of
// the store at R (installed, consented and enabled beforehand) reconciled by
// the pack orchestrator into guards that run in the derived runtime, over
// the engine's sensor registry; a stand-in guard host installs and starts
// each guard. One fileSettled event about F is pushed; the probe prints one
// JSON line for the shipped packs loaded at start (loaded and refused), one
// per guard install, per detector run and per notice its sink receives, and
// ends after the first notice (or, without one, after 20 s):
// it withdraws every guard, which prints one line per guard uninstalled.
// The plug-in host is the installed one unless --host names another.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "core/async/task.h"
#include "core/guard-notices/guard_protocols.h"
#include "core/sensors/push_sensor.h"
#include "core/sensors/sensor_registry.h"
#include "helperkit/sandbox_launcher.h"
#include "packs/bundled/bundled_packs.h"
#include "packs/derived/derived_runtime.h"
#include "packs/orchestrator/pack_orchestrator.h"
#include "packs/store/pack_store.h"
#include "packs/validator/pack_validator.h"
#include "platform/log.h"
#include "query/session/query_runner.h"
#include "query/sources/sensor_subscriptions.h"
#include "tools/tarnu-probe/probe.h"

namespace tarnu::probe {
namespace {

using Json = nlohmann::json;

// One printer for the lines of every thread, and the wait for the first
// notice.
class Lines {
public:
    void print(const Json& line) {
        std::lock_guard lock(mutex_);
        printJson(line);
    }
    void noticed(const Json& line) {
        print(line);
        std::lock_guard lock(mutex_);
        ++notices_;
        changed_.notify_all();
    }
    bool awaitNotice(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return notices_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int notices_ = 0;
};

std::string laneName(const NoticeLane& lane) {
    const PackKey* key = lane.communityKey();
    return key ? laneWord(lane) + " " + key->description() : laneWord(lane);
}

class PrintingSink final : public GuardSink {
public:
    explicit PrintingSink(std::shared_ptr<Lines> lines) : lines_(std::move(lines)) {}
    Task<void> report(const ScanReport&, const GuardID&) override { co_return; }
    Task<void> notice(const GuardNotice& notice) override {
        co_await this->notice(notice, NoticeLane::own());
    }
    Task<void> notice(const GuardNotice& notice, const NoticeLane& lane) override {
        lines_->noticed({{"notice",
                          {{"lane", laneName(lane)},
                           {"guard", notice.guardID.description()},
                           {"title", notice.title},
                           {"risk", std::string(toString(notice.risk))},
                           {"concept", notice.facts.concept_ ? Json(*notice.facts.concept_) : Json(nullptr)}}}});
        co_return;
    }

private:
    std::shared_ptr<Lines> lines_;
};

// The guard host's stand-in: installing a guard keeps it and starts it on
// the printing sink; uninstalling stops it.
class StartingHost final : public PackOrchestrator::Host {
public:
    explicit StartingHost(std::shared_ptr<Lines> lines) : lines_(std::move(lines)) {}
    Task<bool> install(std::shared_ptr<TarnuGuard> guard) override {
        lines_->print({{"install", guard->id().description()}});
        {
            std::lock_guard lock(mutex_);
            guards_[guard->id().description()] = guard;
        }
        auto starting = guard->start(std::make_shared<PrintingSink>(lines_));
        co_await std::move(starting);
        co_return true;
    }
    Task<bool> uninstall(GuardID id) override {
        lines_->print({{"uninstall", id.description()}});
        std::shared_ptr<TarnuGuard> guard;
        {
            std::lock_guard lock(mutex_);
            if (auto found = guards_.find(id.description()); found != guards_.end()) {
                guard = found->second;
                guards_.erase(found);
            }
        }
        if (!guard) co_return false;
        auto stopping = guard->stop();
        co_await std::move(stopping);
        co_return true;
    }

private:
    std::shared_ptr<Lines> lines_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<TarnuGuard>> guards_;
};

// The derived runtime, each run's result printed.
class PrintingRuntime final : public PluginRuntime {
public:
    PrintingRuntime(std::shared_ptr<PluginRuntime> inner, std::shared_ptr<Lines> lines)
        : inner_(std::move(inner)), lines_(std::move(lines)) {}
    Task<PluginRunResult> run(LoadedPack pack, SensorEvent event, std::uint64_t consentGeneration) override {
        auto running = inner_->run(std::move(pack), std::move(event), consentGeneration);
        PluginRunResult result = co_await std::move(running);
        Json line;
        if (const auto* f = std::get_if<PluginRunResult::Findings>(&result.value)) {
            line = {{"run", "findings"}, {"count", f->findings.size()}};
        } else if (const auto* p = std::get_if<PluginRunResult::Partial>(&result.value)) {
            line = {{"run", "partial"}, {"count", p->findings.size()}};
        } else if (const auto* d = std::get_if<PluginRunResult::DidNotRun>(&result.value)) {
            line = {{"run", "didNotRun"}, {"reason", d->reason}};
        } else {
            line = {{"run", "incomplete"}, {"reason", std::get<PluginRunResult::Incomplete>(result.value).reason}};
        }
        lines_->print(line);
        co_return result;
    }
    Task<PluginRunResult> checkup(LoadedPack pack, std::uint64_t consentGeneration) override {
        return inner_->checkup(std::move(pack), consentGeneration);
    }
    Task<bool> admit(PackActivation activation) override { return inner_->admit(std::move(activation)); }
    Task<void> drop(PackActivation activation) override { return inner_->drop(std::move(activation)); }

private:
    std::shared_ptr<PluginRuntime> inner_;
    std::shared_ptr<Lines> lines_;
};

const Command runDerivedCommand{"packs", "run-derived", "--root R --file F [--host PATH]", [](Args& args) {
    const std::string root = args.requiredOption("--root");
    const std::string file = args.requiredOption("--file");
    std::optional<std::string> host = args.option("--host");
    args.done();
    const auto subject = CanonicalPath::make(file);
    if (!subject) throw UsageError("--file names no existing file");
    const auto folder = CanonicalPath::make(std::filesystem::path(subject->path()).parent_path().string());
    if (!host) host = SandboxLauncher::helper(DerivedRuntime::helperName, SandboxLauncher::Bundle::main());

    log::Capture capture;
    std::optional<std::filesystem::path> sqlHelper;
    if (const auto& found = QueryRunner::bundledHelper()) sqlHelper = std::filesystem::path(*found);
    const auto store = PackStore::open(PackStore::Setup{.root = root,
                                                        .sqlHelper = std::move(sqlHelper),
                                                        .compilers = PackValidator::RuleCompilers::bundled(),
                                                        .retryDelays = PackStore::standardRetryDelays(),
                                                        .denylist = PackDenylist(PackDenylist::Entries{}),
                                                        .clock = nullptr,
                                                        .target = nullptr});
    const auto lines = std::make_shared<Lines>();
    // The runtime holds the store's gate, and so the store, for its life.
    const std::shared_ptr<ActivationGate> gate(store, &store->gate());
    const auto runtime = std::make_shared<PrintingRuntime>(
        DerivedRuntime::make(host, std::make_shared<RefusingBrokers>(), {}, gate), lines);

    const auto registry = SensorRegistry::make();
    const NativeSensors sensors;
    blockingWait(sensors.register_(registry));
    // Composed as the product starts it: the shipped packs folder pinned by
    // the shipped digests, and a trust map of its own.
    const auto orchestrator = PackOrchestrator::make(store, std::make_shared<PackTrust>());
    const PackOrchestrator::Loaded bundled = orchestrator->loadBundled();
    Json loaded = Json::array(), refused = Json::array();
    for (const LoadedPack& pack : bundled.packs) loaded.push_back(pack.key.description());
    for (const auto& refusal : bundled.refused)
        refused.push_back({{"pack", refusal.pack}, {"error", refusal.error.description()}});
    lines->print({{"bundled", {{"loaded", std::move(loaded)}, {"refused", std::move(refused)}}}});
    PackOrchestrator::Hosting hosting{
        .host = std::make_shared<StartingHost>(lines),
        .registry = SensorSubscriptions::of(registry),
        .runtime = runtime,
        .roots = [folder] { return std::map<SensorID, std::set<CanonicalPath>>{{SensorID::fileSettled, {*folder}}}; },
        .coSigned = [](const PackKey&, const std::string&) { return false; },
        .expired = [](const CatalogID&) { return false; },
        .queries = nullptr,
    };
    blockingWait(orchestrator->attach(std::move(hosting)));

    if (!sensors.fileSettled->wants(subject)) {
        lines->print({{"pushed", false}});
    } else {
        sensors.fileSettled->publish(subject, std::chrono::system_clock::now(), [&] {
            return SensorColumnMap{{*ColumnID::make("path"), SensorValue::text(subject->path())}};
        });
        lines->print({{"pushed", true}});
        if (!lines->awaitNotice(std::chrono::seconds(20))) lines->print({{"notice", nullptr}});
    }
    // The release, in the engine's order: every guard is stopped through the
    // orchestrator (its activation dropped, then the guard stopped, which
    // ends once its pump has), and only then is anything here destroyed.
    for (const auto& record : blockingWait(store->all())) blockingWait(orchestrator->withdraw(record.key));
    Json log = Json::array();
    for (const auto& entry : capture.entries()) log.push_back(entry.message);
    lines->print({{"log", std::move(log)}});
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
