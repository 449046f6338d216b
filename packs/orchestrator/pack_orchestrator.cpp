/*
 * Brings the running guards in line with the store, one key at a time. Reconciles, withdrawals,
 * retry timers and strike-outs all pass through exclusively, which runs reconcileOne or
 * withdrawOne for the key while other work on that key waits. Both take a running guard down
 * through stop. When a pack cannot start, reconcileOne parks the key in waiting_, and retryLater
 * sets a timer if the failure may pass. These methods share the maps, so a coroutine that awaited
 * outside work calls enter() before it touches them again. loadBundled stands apart: it runs
 * synchronously and uses none of the maps.
 */
#include "packs/orchestrator/pack_orchestrator.h"

#include <algorithm>
#include <map>

#include "packs/bundled/bundled_packs.h"
#include "packs/derived/plugin_guard.h"
#include "packs/format/packs_log.h"
#include "packs/store/pack_store.h"

namespace tarnu {

namespace {

// "5s", "2m", "10m".
std::string delayText(Duration delay) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
    // Only whole minutes are written as minutes: 120 s gives "2m", while 90 s stays "90s" and 30 s
    // "30s".
    if (seconds >= 60 && seconds % 60 == 0) return std::to_string(seconds / 60) + "m";
    return std::to_string(seconds) + "s";
}

// Adapts the real PackStore to the interface the orchestrator asks. Each coroutine first copies
// store_ into its own frame, so that once it has started it no longer depends on this adapter
// staying alive.
class StoreOf final : public PackOrchestrator::Store {
public:
    explicit StoreOf(std::shared_ptr<PackStore> store) : store_(std::move(store)) {}
    Task<std::vector<PackKey>> keys() override {
        auto store = store_;
        const auto records = co_await store->all();
        std::vector<PackKey> out;
        for (const auto& r : records) out.push_back(r.key);
        co_return out;
    }
    Task<std::optional<PackActivation>> activation(PackKey key) override {
        auto store = store_;
        co_return co_await store->activation(std::move(key));
    }
    Task<LoadedPack> load(PackKey key, SemVer coreVersion, bool coSigned, PackLimits limits) override {
        auto store = store_;
        co_return co_await store->load(std::move(key), std::move(coreVersion), coSigned, std::move(limits));
    }
    Task<std::optional<PackState::Consent>> consent(PackKey key) override {
        auto store = store_;
        const auto record = co_await store->record(std::move(key));
        // A missing record and a record without consent look the same to the caller, which treats
        // both as not ready to run.
        if (!record) co_return std::nullopt;
        co_return record->consent;
    }
    Task<void> setEnabled(PackKey key, bool enabled) override {
        auto store = store_;
        co_await store->setEnabled(std::move(key), enabled);
    }
    std::optional<LoadedPack> leased(const LoadedPack& pack) override { return store_->gate().leased(pack); }

private:
    std::shared_ptr<PackStore> store_;
};

}  // namespace

std::shared_ptr<PackOrchestrator::Store> PackOrchestrator::storeOf(std::shared_ptr<PackStore> store) {
    return std::make_shared<StoreOf>(std::move(store));
}

// Passes no trust map, so the constructor makes a private one that is reachable only through
// trust().
std::shared_ptr<PackOrchestrator> PackOrchestrator::make(std::shared_ptr<Store> store, Options options,
                                                         TaskClock& clock, std::shared_ptr<Executor> target) {
    return std::make_shared<PackOrchestrator>(Private{}, std::move(store), std::move(options), clock,
                                              std::move(target));
}

std::shared_ptr<PackOrchestrator> PackOrchestrator::make(std::shared_ptr<PackStore> store,
                                                         std::shared_ptr<PackTrust> trust, TaskClock& clock,
                                                         std::shared_ptr<Executor> target) {
    // The preferred languages and the clock of the options are not named here and keep their
    // defaults from the header.
    Options options{.bundledDirectory = BundledPacks::directory(),
                    .coreVersion = BundledPacks::coreVersion(),
                    .digests = BundledPacks::shippedDigests()};
    return std::make_shared<PackOrchestrator>(Private{}, storeOf(std::move(store)), std::move(options), clock,
                                              std::move(target), std::move(trust));
}

// A null trust map is replaced by a new one, so trust_ is set in either form and trust() can
// dereference it without a check.
PackOrchestrator::PackOrchestrator(Private, std::shared_ptr<Store> store, Options options, TaskClock& clock,
                                   std::shared_ptr<Executor> target, std::shared_ptr<PackTrust> trust)
    : Actor("tarnu.packs.orchestrator", std::move(target)),
      trust_(trust ? std::move(trust) : std::make_shared<PackTrust>()),
      store_(std::move(store)),
      options_(std::move(options)),
      clock_(clock) {}

PackOrchestrator::~PackOrchestrator() {
    // The destructor can run while retries sleep because retryAfter holds only a weak pointer
    // then. A cancelled sleep ends, the weak pointer no longer locks, and the task returns.
    for (const auto& [key, retry] : retries_) retry.timer.cancel();
}

// Decides whether an expired catalog matters to a pack: reconcileOne asks about expiry only for
// packs where this is true, so a pack with just queries and sensors keeps running.
bool PackOrchestrator::runsCode(const PackManifest& manifest) {
    if (manifest.profile) return true;
    return std::any_of(manifest.capabilities.begin(), manifest.capabilities.end(), [](const Capability& c) {
        switch (c.kind()) {
            case Capability::Kind::regexDerived:
            case Capability::Kind::regexBytes:
            case Capability::Kind::yaraBytes:
            case Capability::Kind::sealed: return true;
            default: return false;
        }
    });
}

Task<std::unordered_map<PackKey, PackOrchestrator::Waiting>> PackOrchestrator::waiting() {
    co_await enter();
    // Hands out a copy made on the actor, so later changes to waiting_ do not reach the caller.
    co_return waiting_;
}

// Collects the folder names first, then loads them in name order. A refused folder is logged and
// listed, and the scan goes on with the next one.
PackOrchestrator::Loaded PackOrchestrator::loadBundled() {
    Loaded out;
    if (!options_.bundledDirectory) return out;
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(*options_.bundledDirectory, error);
    // A folder that cannot be opened, a missing one included, gives an empty result without any
    // refusal.
    if (error) return out;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return Loaded{};
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified. Sorting makes the order of the packs, and the winner when
    // two folders claim the same rule, the same on every run.
    std::sort(names.begin(), names.end());
    // Maps each rule to the folder that claimed it. If folders "a" and "b" both list rule "r", "a"
    // loads and "b" is refused with "r is already a's".
    std::map<std::string, std::string> ruleFolders;
    for (const std::string& name : names) {
        // Dot entries are passed over silently. A plain file is not, so it goes to the load and
        // ends up among the refusals.
        if (name.starts_with(".")) continue;
        std::optional<PackError> refusal;
        try {
            LoadedPack pack =
                BundledPacks::load(*options_.bundledDirectory / name, PackLimits::standard(), options_.digests);
            // Without a store there is no gate to ask, and the pack is kept as it was loaded.
            if (store_) {
                auto leased = store_->leased(pack);
                if (!leased) throw PackError(PackError::Code::reservedID, name, "denied in the store's gate");
                pack = *std::move(leased);
            }
            for (const std::string& rule : pack.manifest().rules) {
                const auto earlier = ruleFolders.find(rule);
                if (earlier != ruleFolders.end())
                    throw PackError(PackError::Code::duplicateRule, "rules", rule + " is already " + earlier->second + "'s");
            }
            // The rules are claimed in a second loop, once all of them have passed the check.
            // Otherwise a pack refused for its second rule would still hold its first and block a
            // later folder.
            for (const std::string& rule : pack.manifest().rules) ruleFolders.emplace(rule, name);
            out.packs.push_back(std::move(pack));
        } catch (const PackError& e) {
            refusal = e;
        }
        if (refusal) {
            packsLogger().error("bundled pack {} refused: {}", log::pub(name), log::pub(refusal->description()));
            out.refused.push_back(Refusal{name, *refusal});
        }
    }
    return out;
}

Task<void> PackOrchestrator::attach(Hosting hosting) {
    co_await enter();
    // A second attach changes nothing and reconciles nothing. Without a store the hosting is not
    // even kept.
    if (hosting_ || !store_) co_return;
    // Has to be set before the reconcile, because both reconcileAll and reconcileOne return at
    // once while there is no hosting.
    hosting_ = std::move(hosting);
    co_await reconcileAll();
}

Task<void> PackOrchestrator::reconcileAll() {
    co_await enter();
    if (!hosting_ || !store_) co_return;
    auto store = store_;
    auto keys = co_await store->keys();
    co_await enter();
    // Gives a fixed order, for example "public/a.b" before "public/x.y", whatever order the store
    // answers in.
    std::sort(keys.begin(), keys.end(),
              [](const PackKey& a, const PackKey& b) { return a.description() < b.description(); });
    for (const PackKey& key : keys) {
        // The body holds a strong pointer, which keeps the orchestrator alive while the work waits
        // for the key or runs.
        auto self = shared_from_this();
        std::function<Task<void>()> body = [self, key] { return self->reconcileOne(key); };
        co_await exclusively(key, std::move(body));
    }
}

Task<void> PackOrchestrator::reconcile(PackKey key) {
    auto self = shared_from_this();
    std::function<Task<void>()> body = [self, key] { return self->reconcileOne(key); };
        co_await exclusively(key, std::move(body));
}

// Leaves the store as it is: if the key still has an activation there, a later reconcile starts
// the pack again.
Task<void> PackOrchestrator::withdraw(PackKey key) {
    auto self = shared_from_this();
    std::function<Task<void>()> body = [self, key] { return self->withdrawOne(key); };
        co_await exclusively(key, std::move(body));
}

// Works as a lock for each key. The first caller puts the key in busy_ and runs its body; later
// ones park in queued_ and are woken one by one in the order they came.
Task<void> PackOrchestrator::exclusively(PackKey key, std::function<Task<void>()> body) {
    co_await enter();
    // A loop and not a single test: the key is free between the wake-up and the enter() below, so
    // a newcomer may take it first, and the woken caller then has to park again.
    while (busy_.contains(key)) {
        auto park = [this, &key](Continuation<void> c) { queued_[key].push_back(std::move(c)); };
        co_await withContinuation<void>(std::move(park));
        co_await enter();
    }
    busy_.insert(key);
    // The exception is kept until the key has been released. Leaving at once would keep the key in
    // busy_ and block all later work on it.
    std::exception_ptr failure;
    try {
        co_await body();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await enter();
    // The key must be free before the next waiter is resumed, or that waiter would find it busy
    // and park again.
    busy_.erase(key);
    if (const auto it = queued_.find(key); it != queued_.end()) {
        auto next = std::move(it->second.front());
        it->second.pop_front();
        // An empty queue is erased at once, so any queue found above has a front to take.
        if (it->second.empty()) queued_.erase(it);
        next.resume();
    }
    if (failure) std::rethrow_exception(failure);
}

// Compares what the store wants with what runs, then loads, checks and installs. The store may
// change during any of the awaits, so the activation is asked again before the install, and a
// mismatch starts a new round, up to the limit in attempts.
Task<void> PackOrchestrator::reconcileOne(PackKey key) {
    co_await enter();
    if (!hosting_ || !store_) co_return;
    auto store = store_;
    bool runtimeRefused = false;
    for (int attempt = 0;; ++attempt) {
        PackKey asking = key;
        const auto activation = co_await store->activation(std::move(asking));
        co_await enter();
        if (!activation) {
            waiting_.erase(key);
            co_await stop(key);
            co_return;
        }
        const bool coSigned = hosting_->coSigned(key, activation->digest);
        if (const auto it = running_.find(key); it != running_.end()) {
            const Running& now = it->second;
            const bool expiredCode = now.runsCode && hosting_->expired(key.catalog());
            // The early way out that keeps a guard running: same activation, same co-signature
            // answer, and no expired catalog for a pack that runs code. If any of these differs,
            // the old guard goes before the new load begins.
            if (now.activation == *activation && now.coSigned == coSigned && !expiredCode) co_return;
            co_await stop(key);
        }

        // The error is carried out of the handler because co_await is not allowed inside a catch
        // block. Only PackError is held here; other exceptions leave through exclusively.
        std::optional<LoadedPack> loaded;
        std::optional<PackError> failure;
        try {
            PackKey loading = key;
            SemVer version = options_.coreVersion;
            PackLimits limits = PackLimits::standard();
            loaded = co_await store->load(std::move(loading), std::move(version), coSigned, std::move(limits));
        } catch (const PackError& e) {
            failure = e;
        }
        co_await enter();
        if (failure) {
            co_await stop(key);
            // Only a resource error counts as passing and gets a timer. Any other code parks the
            // pack as refused until something reconciles it again.
            if (failure->code() == PackError::Code::resource) {
                retryLater(key, failure->description());
            } else {
                dropRetry(key);
                waiting_.insert_or_assign(key, Waiting{Waiting::Refused{*failure}});
                packsLogger().error("pack {} refused: {}", log::pub(key.description()),
                                    log::pub(failure->description()));
            }
            co_return;
        }
        const bool code = runsCode(loaded->manifest());
        if (code && hosting_->expired(key.catalog())) {
            co_await stop(key);
            dropRetry(key);
            waiting_.insert_or_assign(key, Waiting{Waiting::Expired{}});
            co_return;
        }

        PackKey reading = key;
        const auto consent = co_await store->consent(std::move(reading));
        co_await enter();
        if (consent) {
            PackKey askingAgain = key;
            // The consent was read after the load, so the store may have moved on in between. Only
            // if the activation still equals the loaded one do pack and consent go together.
            const auto again = co_await store->activation(std::move(askingAgain));
            co_await enter();
            if (again && *again == loaded->activation) {
                auto runtime = hosting_->runtime;
                PackActivation asked = loaded->activation;
                if (co_await runtime->admit(std::move(asked))) {
                    co_await enter();
                    // No suspension from here to the install.
                    // Held weakly: the host keeps the guard, and the
                    // guard's callback must not keep the orchestrator (which
                    // keeps the host) once its owner lets it go.
                    PluginGuard::Strikeout onStrikeout = [weak = weak_from_this()](PackKey struck,
                                                                                  std::string reason) -> Task<void> {
                        if (const auto self = weak.lock()) return self->struckOut(std::move(struck), std::move(reason));
                        // The guard needs a task to await even when the orchestrator is gone, so
                        // it gets one that ends at once.
                        return []() -> Task<void> { co_return; }();
                    };
                    auto roots = hosting_->roots ? hosting_->roots() : std::map<SensorID, std::set<CanonicalPath>>{};
                    // The language is fixed in the guard. An unchanged pack returned early above,
                    // so it keeps its old language until it is stopped and built anew.
                    const Language language =
                        detectLanguage(options_.preferred ? options_.preferred() : std::vector<std::string>{});
                    auto guard = PluginGuard::make(*loaded, *consent, std::move(roots), hosting_->registry, hosting_->runtime, hosting_->queries,
                                                   std::move(onStrikeout), language, options_.now);
                    trust_->record(key, loaded->tier);
                    // The code flag is kept so that a later reconcile can test for expiry without
                    // loading the manifest again.
                    running_.insert_or_assign(key, Running{loaded->activation, coSigned, code});
                    waiting_.erase(key);
                    dropRetry(key);
                    auto host = hosting_->host;
                    std::shared_ptr<TarnuGuard> installed = guard;
                    co_await host->install(std::move(installed));
                    co_return;
                }
                runtimeRefused = true;
            }
        }
        co_await enter();
        // With three attempts this is true at attempt 2, the third round. The runtime's refusal is
        // logged only here, so three refusals give one error line and then one retry.
        if (attempt == attempts - 1) {
            if (runtimeRefused)
                packsLogger().error("pack {}: the runtime refused its activation; does it ask the store's gate?",
                                    log::pub(key.description()));
            retryLater(key, "changed while loading");
            co_return;
        }
    }
}

// Also removes the trust when nothing runs. For a running guard the order is trust, entry,
// runtime, host, so the tier is gone before the first suspension.
Task<void> PackOrchestrator::stop(PackKey key) {
    co_await enter();
    trust_->remove(key);
    const auto it = running_.find(key);
    if (it == running_.end()) co_return;
    // Copied because erasing the entry destroys the original, which the runtime still has to be
    // told about.
    const PackActivation activation = it->second.activation;
    running_.erase(it);
    if (!hosting_) co_return;
    auto runtime = hosting_->runtime;
    auto host = hosting_->host;
    PackActivation dropped = activation;
    co_await runtime->drop(std::move(dropped));
    GuardID guard = GuardID::plugin(key);
    co_await host->uninstall(std::move(guard));
    // Callers go on to the maps straight after awaiting stop, so it ends on the actor.
    co_await enter();
}

Task<void> PackOrchestrator::withdrawOne(PackKey key) {
    co_await enter();
    // The retry goes first because stop suspends: a timer firing meanwhile then finds its flag
    // cleared and returns.
    dropRetry(key);
    waiting_.erase(key);
    co_await stop(key);
}

// Clears the flag as well as cancelling the timer, since the sleep may already be over and the
// task just waiting for the actor. Erasing the entry also resets the count, so the next failure
// starts at 5 s again.
void PackOrchestrator::dropRetry(const PackKey& key) {
    const auto it = retries_.find(key);
    if (it == retries_.end()) return;
    if (it->second.pending) *it->second.pending = false;
    it->second.timer.cancel();
    retries_.erase(it);
}

void PackOrchestrator::retryLater(const PackKey& key, const std::string& reason) {
    int attempt = 0;
    // An entry is still here while its own retry runs, and that is how the count grows. A
    // reconcile that fails while a timer is pending counts up too, and replaces that timer.
    if (const auto it = retries_.find(key); it != retries_.end()) {
        if (it->second.pending) *it->second.pending = false;
        it->second.timer.cancel();
        attempt = it->second.attempt + 1;
        retries_.erase(it);
    }
    // Attempts 0 to 3 give 5, 30, 120 and 600 s; attempt 4 is held at index 3 and waits 600 s
    // again. The log counts from one.
    const Duration delay = retryDelays[std::min<std::size_t>(attempt, retryDelays.size() - 1)];
    waiting_.insert_or_assign(key, Waiting{Waiting::Retrying{}});
    packsLogger().notice("pack {} not loaded yet, retry {} in {}: {}", log::pub(key.description()),
                         log::pub(attempt + 1), log::pub(delayText(delay)), log::pub(reason));
    auto pending = std::make_shared<bool>(true);
    auto timer = detach(retryAfter(weak_from_this(), key, pending, delay, &clock_), executor());
    retries_.insert_or_assign(key, Retry{attempt, pending, std::move(timer)});
}

Task<void> PackOrchestrator::retryAfter(std::weak_ptr<PackOrchestrator> weak, PackKey key,
                                        std::shared_ptr<bool> pending, Duration delay, TaskClock* clock) {
    try {
        co_await sleepFor(*clock, delay);
    } catch (...) {
    }
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->enter();
    if (!*pending) co_return;  // replaced or dropped meanwhile
    *pending = false;
    // From here the retry runs the reconcile itself: a later retry or drop
    // of the key must not cancel it.
    if (const auto it = self->retries_.find(key); it != self->retries_.end() && it->second.pending == pending) {
        // The entry itself stays with its attempt count, so that another failure moves on to the
        // next delay.
        it->second.pending = nullptr;
        it->second.timer = TaskHandle();
    }
    std::function<Task<void>()> body = [self, key] { return self->reconcileOne(key); };
        co_await self->exclusively(key, std::move(body));
}

// Saves the pack as off before taking it down, so that a reconcile coming in between finds no
// enabled activation. If saving fails with a PackError, the guard is still withdrawn.
Task<void> PackOrchestrator::struckOut(PackKey key, std::string reason) {
    co_await enter();
    if (store_) {
        auto store = store_;
        try {
            PackKey off = key;
            co_await store->setEnabled(std::move(off), false);
        } catch (const PackError& e) {
            packsLogger().error("pack {} struck out, not saved as off: {}", log::pub(key.description()),
                                log::pub(e.description()));
        }
    }
    auto self = shared_from_this();
    std::function<Task<void>()> body = [self, key] { return self->withdrawOne(key); };
        co_await exclusively(key, std::move(body));
    co_await enter();
    // Written after the withdrawal, which erases the key's waiting entry. With reason "trap" it
    // reads "public/x.y: disabled (did not run: trap)".
    waiting_.insert_or_assign(
        key, Waiting{Waiting::Refused{PackError(PackError::Code::disabled, key.description(), "did not run: " + reason)}});
}

}  // namespace tarnu
