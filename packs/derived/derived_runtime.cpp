/*
 * Runs a Derived pack's detector on a sensor event in a separate host process and turns the answer
 * into findings. `run` checks the pack and waits for the lane; `runInLane` then takes a warm
 * worker or starts one, opens the brokers, lets the worker perform, closes the brokers, and parks
 * or retires the worker. The warm list, the busy slot and the table of waiting operations belong
 * to the actor, so methods call `enter` before they touch them. A `drop` can run during any wait,
 * so liveness is checked again after the waits.
 */
#include "packs/derived/derived_runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <random>
#include <thread>

#include "core/async/continuation.h"
#include "core/base/owned_descriptor.h"
#include "packs/derived/plugin_guard.h"
#include "packs/format/file_list.h"
#include "packs/format/packs_log.h"
#include "packs/format/wasm_module.h"

namespace tarnu {
namespace {

// Incomplete is used for a dropped or cancelled run, a missing host or brokers that were not
// ready; DidNotRun for an input, module, host or output that could not be used.
PluginRunResult incomplete(std::string reason) { return {PluginRunResult::Incomplete{std::move(reason)}}; }
PluginRunResult didNotRun(std::string reason) { return {PluginRunResult::DidNotRun{std::move(reason)}}; }

// Each thread has its own source, so no lock is needed. One draw gives 32 bits, hence two draws
// for a word.
std::uint64_t randomWord() {
    static thread_local std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) | source();
}

// From 1 to 2^63 - 1, uniformly.
std::uint64_t runToken() {
    while (true) {
        // The shift clears the top bit, so the token also fits a signed 64-bit integer. Drawing
        // again on zero keeps the other values equally likely.
        const std::uint64_t token = randomWord() >> 1;
        if (token != 0) return token;
    }
}

Uuid freshRunID() {
    Uuid id;
    // Two random words fill the 16 bytes, each written from its lowest byte up.
    for (std::size_t i = 0; i < id.bytes.size(); i += 8) {
        const std::uint64_t word = randomWord();
        for (std::size_t j = 0; j < 8; ++j) id.bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    // These two lines set the version 4 and variant bits of a random UUID and keep the other bits.
    // For example, 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
    return id;
}

// Retires the workers on a thread nobody waits for.
void retireDetached(std::vector<std::shared_ptr<DerivedWorker>> workers) {
    if (workers.empty()) return;
    // The thread owns the list, so the workers live until their `retire` has returned, even if the
    // runtime is gone by then.
    std::thread([workers = std::move(workers)] {
        for (const auto& worker : workers) worker->retire();
    }).detach();
}

// Runs `body` on a thread of its own and resumes the awaiting task with its
// value, so the actor and the shared task threads never block on a host.
template <typename T>
Task<T> blocking(std::function<T()> body) {
    auto start = [body = std::move(body)](Continuation<T> done) {
        // The thread gets its own copy of `body`, which therefore has to own what it uses. `body`
        // must not throw: nothing on this thread catches, and an escaping exception would end the
        // process.
        std::thread([body, done] { done.resume(body()); }).detach();
    };
    co_return co_await withContinuation<T>(std::move(start));
}

// Bridges a task to a continuation. A throw, cancellation included, counts as false, so the
// waiting side is resumed on the failing path too.
Task<void> performInto(std::function<Task<bool>()> operation, Continuation<bool> done) {
    bool value = false;
    try {
        auto pending = operation();
        value = co_await std::move(pending);
    } catch (...) {
        value = false;
    }
    done.resume(value);
}

std::optional<std::uint64_t> hexWord(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The whole text has to be hex digits: "12g4" stops at the g and gives nothing, as do an empty
    // text and a value over 64 bits. Upper case would pass here, so `converted` checks the case
    // itself.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::shared_ptr<DerivedRuntime> DerivedRuntime::make(std::optional<std::string> executable,
                                                     std::shared_ptr<PluginBrokers> brokers, Never never,
                                                     std::shared_ptr<ActivationGate> gate) {
    return make(std::move(executable), std::move(brokers), std::move(never), std::move(gate), Environment{});
}

std::shared_ptr<DerivedRuntime> DerivedRuntime::make(std::optional<std::string> executable,
                                                     std::shared_ptr<PluginBrokers> brokers, Never never,
                                                     std::shared_ptr<ActivationGate> gate, Environment environment,
                                                     std::shared_ptr<Executor> target) {
    // Creating the object through `make_shared` is what lets `park` use `weak_from_this`.
    return std::make_shared<DerivedRuntime>(Private{}, std::move(executable), std::move(brokers), std::move(never),
                                            std::move(gate), std::move(environment), std::move(target));
}

// Without a lane in the environment the runtime joins the shared one, and so queues with the other
// users of that lane. The clock may stay null; `clock()` deals with that.
DerivedRuntime::DerivedRuntime(Private, std::optional<std::string> executable, std::shared_ptr<PluginBrokers> brokers,
                               Never never, std::shared_ptr<ActivationGate> gate, Environment environment,
                               std::shared_ptr<Executor> target)
    : Actor("tarnu.packs.derived", std::move(target)), executable_(std::move(executable)),
      brokers_(std::move(brokers)), never_(std::move(never)), timing_(environment.timing),
      lane_(environment.lane ? environment.lane : SealedRun::Lane::shared()), clock_(environment.clock),
      gate_(std::move(gate)) {}

DerivedRuntime::~DerivedRuntime() {
    // The sweeps hold only a weak reference. Cancelling ends their sleep early, and they then find
    // no runtime to sweep.
    for (const TaskHandle& sweep : sweeps_) sweep.cancel();
    std::vector<std::shared_ptr<DerivedWorker>> all;
    for (const auto& entry : warm_) all.push_back(entry.worker);
    // The busy worker is in neither the warm list nor any other list here, so it has to be added
    // by itself.
    if (busy_) all.push_back(busy_->worker);
    retireDetached(std::move(all));
}

Task<PluginRunResult> DerivedRuntime::checkup(LoadedPack, std::uint64_t) {
    co_await enter();
    co_return incomplete("scheduled queries need the query layer");
}

Task<bool> DerivedRuntime::admit(PackActivation activation) {
    co_await enter();
    co_return gate_->admit(activation);
}

// Stops everything that belongs to the activation. The gate closes first, so a run that resumes at
// any later point sees that it is no longer live.
Task<void> DerivedRuntime::drop(PackActivation activation) {
    co_await enter();
    gate_->uninstall(activation);
    // This only signals the operations; `tracked` removes its own entry once the operation has
    // ended.
    for (const auto& [id, waiting] : awaiting_)
        if (waiting.activation == activation) waiting.cancel();
    // The busy worker is told to stop but not retired here. `runInLane` still holds it and retires
    // it when it finds the activation gone.
    if (busy_ && busy_->activation == activation) busy_->worker->drop();
    std::vector<std::shared_ptr<DerivedWorker>> removed;
    // Warm workers are matched by pack, not by activation, so those with another digest or consent
    // generation go as well.
    std::erase_if(warm_, [&](const Warm& entry) {
        if (entry.worker->authority().pack != activation.pack) return false;
        removed.push_back(entry.worker);
        return true;
    });
    retireDetached(std::move(removed));
}

Task<void> DerivedRuntime::setProbe(Probe probe) {
    co_await enter();
    probe_ = std::move(probe);
}

// Lists the parked hosts, longest parked first. A worker in use is missing, because `runInLane`
// takes it out of the list.
Task<std::vector<pid_t>> DerivedRuntime::warmHosts() {
    co_await enter();
    std::vector<pid_t> pids;
    for (const auto& entry : warm_) pids.push_back(entry.worker->pid());
    co_return pids;
}

// Runs `operation` as a task of its own on the shared pool and waits for it, so that both `drop`
// and a cancel of the caller can stop it. A cancelled or throwing operation gives false, so
// callers check liveness to learn why.
Task<bool> DerivedRuntime::tracked(PackActivation activation, std::function<Task<bool>()> operation) {
    co_await enter();
    const Uuid id = freshRunID();
    // A cancel may come from another thread before the inner task's handle
    // is stored; it is kept and applied then.
    struct Inner {
        std::mutex mutex;
        TaskHandle handle;
        bool started = false;
        bool cancelled = false;
        void cancel() {
            std::lock_guard lock(mutex);
            cancelled = true;
            // Before `start` there is no handle to cancel; the flag alone is set and `start` acts
            // on it.
            if (started) handle.cancel();
        }
        void start(TaskHandle made) {
            std::lock_guard lock(mutex);
            handle = std::move(made);
            started = true;
            if (cancelled) handle.cancel();
        }
    };
    // Shared, because the stop handler and the entry in `awaiting_` both keep a way to cancel it.
    auto inner = std::make_shared<Inner>();
    const std::function<void()> cancelInner = [inner] { inner->cancel(); };
    auto start = [&](Continuation<bool> done) {
        inner->start(detach(performInto(std::move(operation), std::move(done)), ThreadPool::shared()));
        // From here on `drop` can find the operation. A drop that came before had no entry to
        // cancel, which is why liveness is checked once more after the entry is made.
        awaiting_.emplace(id, Awaiting{activation, cancelInner});
        if (!isLive(activation)) inner->cancel();
    };
    bool value = false;
    {
        // The braces limit the stop handler to the wait itself.
        const auto onStop = onCancel(cancelInner);
        value = co_await withContinuation<bool>(std::move(start));
    }
    awaiting_.erase(id);
    co_return value;
}

Task<PluginRunResult> DerivedRuntime::run(LoadedPack pack, SensorEvent event, std::uint64_t consentGeneration) {
    co_await enter();
    // This refers into `pack` and is not to be used once the pack has been moved into `runInLane`.
    // The activation is copied below for the same reason.
    const PackManifest& manifest = pack.pack.manifest;
    if (manifest.profile != ExecutionProfile::derived || !pack.pack.detector)
        co_return incomplete("not a Derived pack");
    if (!executable_) {
        packsLogger().error("{} is missing; pack {} not run", log::pub(helperName), log::pub(pack.key.description()));
        co_return incomplete("no plugin host");
    }
    tell(Checkpoint::arrival);
    const PackActivation activation = pack.activation;
    if (!isLive(activation)) co_return incomplete("dropped");
    if (isCancelled()) co_return incomplete("cancelled");

    tell(Checkpoint::queued);
    // A local copy, so that the lane entered is the lane left.
    const std::shared_ptr<SealedRun::Lane> lane = lane_;
    std::function<Task<bool>()> entering = [lane] { return lane->enterUnlessCancelled(); };
    auto entry = tracked(activation, std::move(entering));
    const bool entered = co_await std::move(entry);
    // Entering fails alike for a cancel and a drop; the gate tells which of the two it was.
    if (!entered) co_return incomplete(isLive(activation) ? "cancelled" : "dropped");

    PluginRunResult result = incomplete("dropped");
    // The lane has to be left even when the run throws. A handler cannot contain `co_await`, so
    // the exception is kept, the lane is left, and the exception is thrown again.
    std::exception_ptr failure;
    try {
        auto running = runInLane(std::move(pack), std::move(event), consentGeneration);
        result = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await lane->leave();
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

// Does the run proper. The caller must hold the lane and leaves it afterwards, whatever the
// result.
Task<PluginRunResult> DerivedRuntime::runInLane(LoadedPack pack, SensorEvent event, std::uint64_t consentGeneration) {
    co_await enter();
    const PackActivation activation = pack.activation;
    const PackManifest& manifest = pack.pack.manifest;
    tell(Checkpoint::handoff);
    // The wait for the lane may have been long, so a drop or cancel during it is caught before any
    // worker is touched.
    if (!isLive(activation) || isCancelled()) co_return incomplete("dropped");

    // A warm host is reused only if all four parts match: pack, digest, consent generation and
    // profile.
    const DerivedWorker::Authority authority{pack.key, pack.digest(), consentGeneration, manifest.profile};
    std::vector<std::shared_ptr<DerivedWorker>> stale;
    // Retires warm workers of this pack whose authority differs. After a move from consent
    // generation 2 to 3, a host started under 2 goes here; hosts of other packs stay.
    std::erase_if(warm_, [&](const Warm& entry) {
        const auto& other = entry.worker->authority();
        if (other.pack != authority.pack || other == authority) return false;
        stale.push_back(entry.worker);
        return true;
    });
    retireDetached(std::move(stale));

    // Each run gets a new token, which goes into the input and to `perform`.
    const std::uint64_t token = runToken();
    const std::string input =
        DerivedWorker::input(event, token, never_ ? never_(event.sensor()) : std::set<ColumnID>{});
    // Checked before a worker is picked, so an input that is too large leaves a matching warm
    // worker parked.
    if (input.size() > DerivedFrames::maxInputBytes) co_return didNotRun("input");

    std::shared_ptr<DerivedWorker> worker;
    for (auto entry = warm_.begin(); entry != warm_.end(); ++entry) {
        if (entry->worker->authority() != authority) continue;
        worker = entry->worker;
        // Taken off the list while in use, so that a sweep or a full list cannot retire it in the
        // middle of a run.
        warm_.erase(entry);
        break;
    }
    // The host ended while parked. This run reports that and does not start another; the worker is
    // already off the list, so it will not be picked again.
    if (worker && !worker->usable()) {
        retireDetached({worker});
        co_return didNotRun("exited");
    }
    if (!worker) {
        // The module is read and checked only when a host has to be started; a warm one already
        // has it.
        const std::optional<std::string> module = loadModule(pack);
        if (!module) co_return didNotRun("module");
        const std::vector<std::string> imports = importNames(manifest);
        // The start happens on another thread, so it gets copies and never reaches into the
        // actor's fields.
        const std::string executable = *executable_;
        const DerivedWorker::Timing timing = timing_;
        using Started = std::expected<std::shared_ptr<DerivedWorker>, DerivedWorker::StartFailure>;
        std::function<Started()> starting = [executable, module, imports, authority, timing] {
            return DerivedWorker::start(executable, *module, imports, authority, timing);
        };
        auto start = blocking<Started>(std::move(starting));
        const Started started = co_await std::move(start);
        if (!started) co_return didNotRun(started.error().reason);
        worker = *started;
        tell(Checkpoint::started);
        // While the host was starting, the worker was in neither `warm_` nor `busy_`, so a drop
        // could not reach it. It has to be retired here.
        if (!isLive(activation) || isCancelled()) {
            retireDetached({worker});
            co_return incomplete("dropped");
        }
        if (!worker->usable()) {
            retireDetached({worker});
            co_return didNotRun("exited");
        }
    }

    // Set before the next wait, so that `drop` and the destructor can reach the worker from now
    // on.
    busy_ = Busy{worker, activation};
    const DerivedRun derivedRun{freshRunID(), pack.key, pack.digest(), consentGeneration};
    std::set<Capability::Kind> granted;
    for (const Capability& capability : manifest.capabilities) granted.insert(capability.kind());
    std::set<std::string> queryIDs;
    for (const QueryDecl& query : manifest.queries) queryIDs.insert(query.id);
    // The deadline is fixed before the brokers' setup, so the setup uses up part of it: with a
    // wall of 10 seconds and a setup of 4, the worker has 6 left. A pack with the classify
    // capability gets `wallWithAI` in place of `wall`.
    const Instant deadline =
        timing_.now() + (granted.contains(Capability::Kind::aiClassify) ? timing_.wallWithAI : timing_.wall);
    const std::shared_ptr<ActivationGate> gate = gate_;
    // The liveness check holds the gate and not the runtime, so the brokers can ask without
    // keeping this object alive.
    BrokerSetup setup{pack, deadline, [gate, activation] { return gate->isLive(activation); }};

    const std::shared_ptr<PluginBrokers> brokers = brokers_;
    std::function<Task<bool>()> beginning = [brokers, derivedRun, setup] { return brokers->begin(derivedRun, setup); };
    auto begin = tracked(activation, std::move(beginning));
    const bool begun = co_await std::move(begin);
    tell(Checkpoint::begun);

    DerivedWorker::Performed performed{DerivedWorker::Outcome::didNotRun("dropped"), {}};
    // Comes before the test of `begun`, because a drop also makes the setup return false and would
    // otherwise be reported as a setup failure.
    if (!isLive(activation) || isCancelled()) {
        performed.outcome = DerivedWorker::Outcome::didNotRun("dropped");
    } else if (!begun) {
        performed.outcome = {DerivedWorker::Outcome::Incomplete{"brokers' setup"}};
    } else if (timing_.now() >= deadline) {
        // The setup used up the whole wall, so the worker is not given the input at all.
        performed.outcome = {DerivedWorker::Outcome::Incomplete{"wall in the brokers' setup"}};
    } else {
        const DerivedWorker::Timing timing = timing_;
        std::function<DerivedWorker::Performed()> performing = [worker, input, token, derivedRun, granted, queryIDs,
                                                                 brokers, deadline, timing] {
            return worker->perform(input, token, derivedRun, granted, queryIDs, brokers, deadline, timing);
        };
        // `perform` blocks a plain thread that a task's cancel does not reach, so the cancel is
        // passed on to the worker directly.
        const auto onStop = onCancel([worker] { worker->drop(); });
        auto perform = blocking<DerivedWorker::Performed>(std::move(performing));
        performed = co_await std::move(perform);
    }

    // Every run that called `begin` also calls `finish`, even if the setup failed or the pack was
    // dropped. If the activation is no longer live, `tracked` cancels this call at once.
    std::function<Task<bool>()> finishing = [brokers, derivedRun] { return brokers->finish(derivedRun); };
    auto finish = tracked(activation, std::move(finishing));
    const bool aiAssisted = co_await std::move(finish);
    // Cleared only after `finish`, so a drop during that wait still finds the worker.
    busy_.reset();
    tell(Checkpoint::finished);

    // A drop that arrives this late still wins: findings already made are thrown away and the
    // worker is not reused.
    if (!isLive(activation) || isCancelled()) {
        retireDetached({worker});
        co_return incomplete("dropped");
    }
    if (const auto* found = std::get_if<DerivedWorker::Outcome::Findings>(&performed.outcome.value)) {
        auto findings = converted(found->findings, performed.minted, manifest);
        // A host whose answer does not convert is retired, not parked.
        if (!findings) {
            retireDetached({worker});
            co_return didNotRun("output");
        }
        park(worker);
        if (found->coverage == DerivedWorker::Coverage::partial)
            co_return PluginRunResult{PluginRunResult::Partial{std::move(*findings), aiAssisted}};
        co_return PluginRunResult{PluginRunResult::Findings{std::move(*findings), aiAssisted}};
    }
    // The worker is retired after this outcome. The reason "dropped" becomes Incomplete, so a drop
    // is reported in the same way wherever it is noticed.
    if (const auto* failed = std::get_if<DerivedWorker::Outcome::DidNotRun>(&performed.outcome.value)) {
        retireDetached({worker});
        if (failed->reason == "dropped") co_return incomplete("dropped");
        co_return didNotRun(failed->reason);
    }
    // An Incomplete outcome leaves the worker fit for reuse. That includes the cases above in
    // which it was never asked to perform.
    park(worker);
    co_return incomplete(std::get<DerivedWorker::Outcome::Incomplete>(performed.outcome.value).reason);
}

// Keeps a worker for later runs. New entries go to the back, so the front is the one parked
// longest and the one to give way when the list is full.
void DerivedRuntime::park(std::shared_ptr<DerivedWorker> worker) {
    if (warm_.size() >= maxWarm) {
        retireDetached({warm_.front().worker});
        warm_.erase(warm_.begin());
    }
    warm_.push_back(Warm{std::move(worker), timing_.now()});
    // Each parking adds a sweep; dropping the finished handles keeps this list from growing with
    // every run.
    std::erase_if(sweeps_, [](const TaskHandle& sweep) { return sweep.isFinished(); });
    sweeps_.push_back(detach(sweepLater(weak_from_this(), clock(), timing_.idle)));
}

// Without a clock of its own, this returns a `shared_ptr` that points to the process-wide clock
// but owns nothing, so releasing it deletes nothing.
std::shared_ptr<TaskClock> DerivedRuntime::clock() const {
    if (clock_) return clock_;
    // The continuous clock lives as long as the process.
    return std::shared_ptr<TaskClock>(std::shared_ptr<void>(), &TaskClock::continuous());
}

// Holds the runtime weakly while it sleeps, so a pending sweep does not keep it alive. A cancelled
// sleep goes on to the sweep, which judges each worker's age by itself.
Task<void> DerivedRuntime::sweepLater(std::weak_ptr<DerivedRuntime> weak, std::shared_ptr<TaskClock> clock,
                                      Duration idle) {
    try {
        co_await sleepFor(*clock, idle);
    } catch (const CancellationError&) {
    }
    if (auto self = weak.lock()) co_await self->sweep();
}

Task<void> DerivedRuntime::sweep() {
    co_await enter();
    const Instant now = timing_.now();
    std::vector<std::shared_ptr<DerivedWorker>> removed;
    std::erase_if(warm_, [&](const Warm& entry) {
        // A worker stays only if it is both recently used and still usable. With an idle time of
        // 60 seconds, a worker parked at 0, reused and parked again at 50 survives the sweep at 60
        // (idle for 10) and goes at 110.
        if (now - entry.idleSince < timing_.idle && entry.worker->usable()) return false;
        removed.push_back(entry.worker);
        return true;
    });
    retireDetached(std::move(removed));
}

// Reads the detector from the pack's folder again and checks it against the manifest. A
// `PackError` on the way becomes an empty result, which the caller reports as "module".
std::optional<std::string> DerivedRuntime::loadModule(const LoadedPack& pack) {
    const PackManifest& manifest = pack.pack.manifest;
    const auto entry = std::find_if(manifest.files.begin(), manifest.files.end(),
                                    [](const FileEntry& file) { return file.path == "detector.wasm"; });
    // The listed size is checked before anything is opened or read; a negative one is refused too.
    if (entry == manifest.files.end() || entry->size > maxModuleBytes || entry->size < 0) return std::nullopt;
    // The flags refuse a folder path that ends in a symbolic link, and keep the descriptor from
    // being inherited by a host started meanwhile.
    const OwnedDescriptor folder(
        ::open(pack.directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return std::nullopt;
    try {
        const auto bytes = FileList::readListed(folder.get(), entry->path, entry->size, PackError::Code::fileMismatch);
        if (!bytes || static_cast<std::int64_t>(bytes->size()) != entry->size) return std::nullopt;
        // The bytes on disk must still be those the manifest lists, since the file may have
        // changed after the pack was loaded.
        if (FileList::sha256Hex(bytes->bytes()) != entry->sha256) return std::nullopt;
        const WasmModuleInfo info = WasmModuleInfo::read(bytes->bytes(), entry->path);
        PluginABI::check(info, false, manifest.capabilities, entry->path);
        return std::string(bytes->view());
    } catch (const PackError&) {
        return std::nullopt;
    }
}

// Gives the host functions the module may import, in the order of the manifest's capabilities. A
// capability without such a function adds no name.
std::vector<std::string> DerivedRuntime::importNames(const PackManifest& manifest) {
    std::vector<std::string> names;
    for (const Capability& capability : manifest.capabilities) {
        std::string_view name;
        switch (capability.kind()) {
            case Capability::Kind::query: name = "query"; break;
            case Capability::Kind::evidenceMint: name = "evidence_mint"; break;
            case Capability::Kind::aiClassify: name = "ai_classify"; break;
            default: continue;
        }
        // A capability listed twice imports its function once.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    }
    return names;
}

// All or nothing: one finding that does not pass makes the whole answer empty, and `runInLane`
// then retires the host.
std::optional<std::vector<PackFinding>> DerivedRuntime::converted(
    const std::vector<DerivedFrames::HostFinding>& found, const std::set<std::string>& minted,
    const PackManifest& manifest) {
    std::vector<PackFinding> findings;
    findings.reserve(found.size());
    for (const DerivedFrames::HostFinding& host : found) {
        std::vector<EvidenceToken> evidence;
        for (const std::string& text : host.evidence) {
            // Evidence counts only if it was minted during this run, so a token that the host made
            // up or kept from an earlier run is refused. The loop below also insists on lower-case
            // hex.
            if (text.size() != 32 || !minted.contains(text)) return std::nullopt;
            for (const char c : text)
                if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
            // The first 16 digits are the high word and the last 16 the low one:
            // "00000000000000010000000000000002" gives 1 and 2.
            const auto high = hexWord(std::string_view(text).substr(0, 16));
            const auto low = hexWord(std::string_view(text).substr(16));
            if (!high || !low) return std::nullopt;
            evidence.push_back(EvidenceToken{*high, *low});
        }
        // Building the finding may throw on values it does not accept; that is treated like a
        // finding outside the manifest.
        try {
            PackFinding finding(host.rule, host.risk, host.count, host.codes, std::move(evidence));
            if (!PluginGuard::isWithinManifest(finding, manifest)) return std::nullopt;
            findings.push_back(std::move(finding));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return findings;
}

}  // namespace tarnu
