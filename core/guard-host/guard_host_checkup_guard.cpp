// One guard within a checkup run: whether it may run now, the bounded wait
// for the extensions guard's start, and its checkup call with the
// task-local values that carry progress, findings and the deadline.
#include "core/async/first_of_two.h"
#include "core/guard-host/guard_host.h"

namespace tarnu {
namespace {

// Decides whether one guard may take part in a checkup run, gives the extensions guard a bounded
// time to come up, and makes the guard's checkup call. Admission either answers true or writes the
// reason into the run's result and sends the matching event. The call binds progress, findings and
// the deadline for its own span only, and a throw inside it becomes an incomplete result. Findings
// raised during the call travel back through detached tasks, so host and guard may both be gone
// when such a task runs.
const char* stateName(const GuardState& state) {
    return std::visit(
        [](const auto& s) -> const char* {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, GuardState::NeedsPermission>) return "needsPermission";
            if constexpr (std::is_same_v<S, GuardState::Failed>) return "failed";
            if constexpr (std::is_same_v<S, GuardState::Off>) return "off";
            if constexpr (std::is_same_v<S, GuardState::Deferred>) return "deferred";
            if constexpr (std::is_same_v<S, GuardState::On>) return "on";
        },
        state.value);
}

// A missing permission of another kind gives false, as does a guard that is on, off, failed or
// deferred.
bool waitsForFolderAccess(const GuardState& state) {
    const auto* pending = std::get_if<GuardState::NeedsPermission>(&state.value);
    return pending && std::holds_alternative<GuardRequirement::FolderAccess>(pending->requirement.value);
}

Task<void> sleepOrEnd(GuardHost::Wait wait, Duration duration) {
    // A sleep cut short by cancellation ends the wait like one that ran out.
    try {
        auto sleep = wait(duration);
        co_await std::move(sleep);
    } catch (const CancellationError&) {
    }
}

// The signal is taken by shared pointer so that the coroutine frame keeps it alive for as long as
// it waits.
Task<void> untilFired(std::shared_ptr<detail::Signal> ended) { co_await ended->wait(); }

}  // namespace

// The run calls this again after the Started event, because the host's state can change while that
// event is awaited. A false answer has already been recorded and announced here, so the caller
// just moves on to the next guard.
Task<bool> GuardHost::admitToCheckup(GuardID id, std::shared_ptr<TarnuGuard> guard,
                                     std::optional<std::unordered_set<GuardID>> allowed, bool notFirstRun,
                                     CheckupResult& result, CheckupEvents events) {
    co_await enter();
    // Outside a first run each guard is in scope. In a first run only the ids in the allowed set
    // are, and a missing set lets none in.
    const bool inScope = notFirstRun || (allowed && allowed->contains(id));
    const auto recorded = states_.find(id);
    bool folderPending = false;
    if (!halted_ && recorded != states_.end() && waitsForFolderAccess(recorded->second) && guard)
        if (const auto* pending = dynamic_cast<const ChecksWhileFolderPending*>(guard.get()))
            folderPending = pending->checksWhileFolderPending();

    const auto registered = guards_.find(id);
    // Comparing the pointers catches a guard that was removed, or replaced under the same id,
    // while the caller was suspended.
    const bool sameGuard = registered != guards_.end() && guard && registered->second == guard;
    const bool on = recorded != states_.end() && recorded->second == GuardState::on();
    // A guard that is not on still passes when it waits for folder access and says it can check in
    // that state. The switch must be on in both cases.
    if (inScope && sameGuard && guard->hasCheckup() && (on || folderPending) && settings_.isEnabled(id)) {
        // Cancellation is tested last, so only a guard that would otherwise have run is recorded
        // as stopped. The others fall through and are reported as not run.
        if (!isCancelled()) co_return true;
        checkupLogger().info("checkup {} stopped before it ran", log::pub(checkupLogName(id)));
        result.stopped.insert(id);
        result.incomplete = true;
        auto told = sendCheckupEvent(events, CheckupEvent{CheckupEvent::Stopped{id}});
        co_await std::move(told);
        co_return false;
    }

    // Off stands unless the guard is registered, switched on and has a recorded state. Downloads
    // outside the scope of a first run is also reported as off, while other guards out of scope
    // keep their recorded state.
    GuardState reported = GuardState::off();
    if (registered != guards_.end() && settings_.isEnabled(id) && (inScope || id != GuardID::downloads()) &&
        recorded != states_.end())
        reported = recorded->second;
    // An extensions guard whose start is still under way would otherwise be shown as off, so it is
    // reported as deferred instead.
    if (inScope && id == GuardID::extensions() && reported == GuardState::off() && starting_.contains(id) &&
        settings_.isEnabled(id) && !halted_)
        reported = GuardState::deferred();
    checkupLogger().info("checkup {} not run: {}", log::pub(checkupLogName(id)), log::pub(stateName(reported)));
    result.notRun.insert_or_assign(id, reported);
    auto told = sendCheckupEvent(events, CheckupEvent{CheckupEvent::NotRun{id, reported}});
    co_await std::move(told);
    co_return false;
}

// Returns without waiting when the deadline has passed, the guard is switched off, the host is
// halted, the task is cancelled, the guard is already on, or no start is running or scheduled.
Task<void> GuardHost::awaitExtensionsStart(Instant deadline) {
    co_await enter();
    const GuardID id = GuardID::extensions();
    const Duration remaining = deadline - continuousClock_->now();
    if (remaining <= Duration::zero()) co_return;
    if (!settings_.isEnabled(id) || halted_ || isCancelled()) co_return;
    const auto recorded = states_.find(id);
    // A deferred guard with no start running or scheduled gets one here. Without it the check
    // below would find nothing to wait for and the guard would miss this run.
    if (recorded != states_.end() && recorded->second == GuardState::deferred() && !starting_.contains(id) &&
        !deferredStarts_.contains(id))
        scheduleDeferredStart(id, std::nullopt, *GuardNoticeOccurrence::issue().value);
    // The state is looked up again, so the answer does not rest on the iterator taken before the
    // start was scheduled.
    if (const auto now = states_.find(id); now != states_.end() && now->second == GuardState::on()) co_return;
    if (!starting_.contains(id) && !deferredStarts_.contains(id)) co_return;

    auto ended = std::make_shared<detail::Signal>();
    // The callback shares ownership of the signal, so it can be called at any time up to the reset
    // below. It is installed before the race begins, so a start that ends early still counts.
    checkupStartWaiter_ = CheckupStartWaiter{id, [ended] { ended->fire(); }};
    // The shorter limit wins: with 2 seconds left to the deadline and a longer extensions wait,
    // the sleep is 2 seconds.
    const Duration sleep = checkupExtensionsWait < remaining ? checkupExtensionsWait : remaining;
    auto race = firstOfTwo(sleepOrEnd(extensionStartWait_, sleep), untilFired(ended));
    co_await std::move(race);
    checkupStartWaiter_.reset();
    // When the sleep won the race, the other side is still waiting on the signal, and firing it
    // lets that task finish.
    ended->fire();
}

// A run limited to folders needs a guard that implements FolderScopedCheckup. Another guard is not
// called at all and gives an empty, incomplete result, so its full checkup never runs by mistake.
Task<CheckupResult> GuardHost::runGuardCheckup(std::shared_ptr<TarnuGuard> guard, GuardID id, CheckupEvents events,
                                               std::optional<std::set<CheckupLocationLabel>> folders,
                                               Instant deadline, Uuid call) {
    co_await enter();
    CheckupResult result;
    {
        // The bindings live in this inner block and are undone before the result is returned. The
        // reporter is optional because a run without an event callback has nobody to report
        // progress to.
        std::optional<ScopedLocal<CheckupProgress::Report>::Binding> report;
        if (events)
            report.emplace(CheckupProgress::report_.bind(
                CheckupProgressReporter::make(id, events, *continuousClock_, concurrentBase(executor()))->bound()));
        // Each finding travels to the host in a task of its own, off the
        // host's executor, holding the host weakly.
        CheckupProgress::Found found = [host = weak_from_this(), id, weakGuard = std::weak_ptr<TarnuGuard>(guard),
                                        call, events, pool = concurrentBase(executor())](const GuardNotice& notice) {
            detach(checkupFoundTask(host, notice, id, weakGuard, call, events), pool);
        };
        const auto foundBinding = CheckupProgress::found_.bind(std::move(found));
        const auto deadlineBinding = CheckupProgress::deadline_.bind(deadline);
        // A guard's checkup that throws (cancelled, or failing) counts as an
        // incomplete one: the run goes on and its caller gets a result.
        try {
            if (folders) {
                if (auto* scoped = dynamic_cast<FolderScopedCheckup*>(guard.get())) {
                    auto checked = scoped->checkup(*folders);
                    result = co_await std::move(checked);
                } else {
                    result.incomplete = true;
                }
            } else {
                auto checked = guard->checkup();
                result = co_await std::move(checked);
            }
        } catch (...) {
            // Starts from an empty result, so the incomplete flag is the only thing the failed
            // call reports.
            result = CheckupResult{};
            result.incomplete = true;
        }
    }
    co_return result;
}

Task<void> GuardHost::checkupFoundTask(std::weak_ptr<GuardHost> host, GuardNotice notice, GuardID id,
                                       std::weak_ptr<TarnuGuard> guard, Uuid call, CheckupEvents events) {
    // The strong reference keeps the host alive across the await below. A host that is already
    // gone drops the finding, while a guard that is gone is passed on as a null pointer.
    const auto strong = host.lock();
    if (!strong) co_return;
    auto take = strong->takeCheckupFinding(std::move(notice), std::move(id), guard.lock(), call, std::move(events));
    co_await std::move(take);
}

}  // namespace tarnu
