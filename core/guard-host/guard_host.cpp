// The guard host's construction, the end of its restore hold and its answers
// as the guards' sink.
#include "core/guard-host/guard_host.h"

#include <cstdio>
#include <cstdlib>

#include "core/guard/guard_notice_occurrence.h"
#include "ledger/keyed_hash.h"

namespace tarnu {
namespace {

SymmetricKey freshTagKey() {
    const auto bytes = KeyedHash::randomBytes(SymmetricKey::size);
    const auto key = bytes ? SymmetricKey::make(*bytes) : std::nullopt;
    if (!key) {
        // A host without a secret tag key would give every user the same tags.
        std::fputs("tarnu: the random source failed\n", stderr);
        std::abort();
    }
    return *key;
}

TaskClock* orContinuous(TaskClock* clock) { return clock ? clock : &TaskClock::continuous(); }

}  // namespace

Task<void> GuardHost::extensionStartSleep(Duration duration) {
    co_await sleepFor(TaskClock::continuous(), duration);
}

bool GuardHost::fileExists(const FileURL& url) { return !FilePresence::isKnownGone(url.path()); }

std::shared_ptr<GuardHost> GuardHost::make(Parameters parameters) {
    const std::optional<Duration> hold = parameters.holdsStartsForRestore;
    auto host = std::make_shared<GuardHost>(Token{}, std::move(parameters));
    if (hold) {
        // Only a weak reference: dropping the host ends the hold's task
        // without effect.
        host->restoreHoldTask_ = detach(restoreHold(host->weak_from_this(), host->continuousClock_, *hold),
                                        concurrentBase(host->executor()));
    }
    return host;
}

GuardHost::GuardHost(Token, Parameters p)
    : Actor("tarnu.guard-host", std::move(p.executor)),
      pastePublicationID_(*GuardNoticeOccurrence::issue().value),
      checkStatusChanged_(std::move(p.checkStatusChanged)),
      seedsStatusChanged_(std::move(p.seedsStatusChanged)),
      store_(std::move(p.store)),
      budget_(std::move(p.budget)),
      externalBudget_(std::move(p.externalBudget)),
      heldPasteBudget_(std::move(p.heldPasteBudget)),
      admissionObserved_(std::move(p.admissionObserved)),
      holdsQuietly_(std::move(p.holdsQuietly)),
      deferredPublication_(std::move(p.digestChanged)),
      communityLaneStore_(std::move(p.communityLane)),
      communityTrusted_(std::move(p.communityTrusted)),
      tagKey_(freshTagKey()),
      presentReport_(std::move(p.presentReport)),
      presentNotice_(std::move(p.presentNotice)),
      joinRepoWorktree_(std::move(p.joinRepoWorktree)),
      finishRepoWorktreeJoin_(std::move(p.finishRepoWorktreeJoin)),
      noticeRecounted_(std::move(p.noticeRecounted)),
      communityShown_(std::move(p.communityShown)),
      stateChanged_(std::move(p.stateChanged)),
      now_(std::move(p.now)),
      exists_(std::move(p.exists)),
      presence_(std::move(p.presence)),
      volumeMissing_(std::move(p.volumeMissing)),
      home_(std::move(p.home)),
      packStartDrainClock_(orContinuous(p.packStartDrainClock)),
      extensionStartWait_(p.extensionStartWait ? std::move(p.extensionStartWait) : Wait(&extensionStartSleep)),
      continuousClock_(orContinuous(p.continuousClock)) {
    agingServed_ = Date::min();
    if (p.agingSleep) {
        agingSleep_ = std::move(p.agingSleep);
    } else {
        TaskClock* clock = continuousClock_;
        agingSleep_ = [clock](double seconds) -> Task<void> {
            try {
                co_await sleepFor(*clock, tarnu::seconds(seconds));
            } catch (const CancellationError&) {
                // A cancelled aging wait ends quietly; its task checks.
            }
        };
    }
    if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
    if (!exists_) exists_ = &GuardHost::fileExists;

    // The later of two guards with one id stays.
    for (auto& guard : p.guards) {
        if (!guard) continue;
        const GuardID id = guard->id();
        guards_.insert_or_assign(id, std::move(guard));
    }
    if (store_) {
        settings_ = store_->load();
        settingsUnreadable_ = store_->unreadable();
    }
    for (const auto& [id, guard] : guards_)
        if (id.packKey()) packInstances_.insert_or_assign(id, PackInstanceToken::mint(id, guard.get()));
    launchSettings_ = settings_;
    const Date at = now_();
    if (communityLaneStore_) communityLane_ = communityLaneStore_->load(at);
    if (p.holdsStartsForRestore) restoreWaiters_.emplace();
}

GuardHost::~GuardHost() {
    restoreHoldTask_.cancel();
    if (agingWake_) agingWake_->task.cancel();
}

Task<void> GuardHost::restoreHold(std::weak_ptr<GuardHost> weak, TaskClock* clock, Duration duration) {
    try {
        co_await sleepFor(*clock, duration);
    } catch (const CancellationError&) {
        // An early end is no error: the hold ends as if the time had passed.
    }
    auto host = weak.lock();
    if (!host) co_return;
    co_await hopTo(host->executor());
    host->resumeRestoreWaiters();
}

void GuardHost::resumeRestoreWaiters() {
    requireIsolated("resumeRestoreWaiters");
    if (!restoreWaiters_) return;
    std::vector<Continuation<void>> waiters = std::move(*restoreWaiters_);
    restoreWaiters_.reset();
    for (const auto& waiter : waiters) waiter.resume();
}

Task<void> GuardHost::waitForRestore() {
    auto self = shared_from_this();
    co_await enter();
    if (!restoreWaiters_) co_return;
    // Nothing runs on the host between the test above and the registration.
    co_await withContinuation<void>([this](Continuation<void> c) { restoreWaiters_->push_back(std::move(c)); });
}

void GuardHost::requireIsolated(const char* operation) const {
    if (!isIsolated()) detail::misuse(operation);
}

void GuardHost::onMain(std::function<void()> f) {
    if (f) MainExecutor::get()->post(std::move(f));
}

bool GuardHost::guardIsOn(const GuardID& id) const {
    const auto it = states_.find(id);
    return it != states_.end() && it->second == GuardState::on();
}

void GuardHost::attachStateStore(std::shared_ptr<HostStateStore> store) {
    requireIsolated("attachStateStore");
    stateStore_ = std::move(store);
}

// ---- Guard sink ---------------------------------------------------------------
// Live rows are in guard_host_live_rows.cpp. Notices, updates, reports and
// the paste run's handlers live with the admission
// (guard_host_admission.cpp, guard_host_reports.cpp,
// guard_host_paste_run.cpp); observations and nothing-to-raise in
// guard_host_observed.cpp.

Task<void> GuardHost::notice(const GuardNotice& notice) { co_await this->notice(notice, NoticeLane::own()); }

}  // namespace tarnu
