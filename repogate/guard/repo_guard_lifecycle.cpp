// Start and stop of the repository guard, and the installation and removal
// of its parts: the terminal hold, the clone check, editor settings and the
// verdict cache.
#include <exception>

#include "platform/log.h"
#include "repogate/cache/repo_cache_gate.h"
#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

const log::Logger logger("repo");

// The cache comes in by value, so the coroutine frame holds its own copy while the sweep runs. The
// set-aside folders are swept on every call; `markers` is only handed to forgetLegacy, whose
// answer is the result.
Task<bool> legacySweep(RepoVerdictCache cache, bool markers) {
    cache.sweepAside();
    co_return cache.forgetLegacy(markers);
}

Task<bool> setAsideSweep(RepoVerdictCache cache, std::function<void()> beforeSweep) {
    beforeSweep();
    cache.sweepAside();
    co_return true;
}

}  // namespace

// Every install path and start() run this first. `acted` is set before the wait, so a reconcileOff
// that enters later finds it and returns. A removal already under way is waited for, otherwise its
// late steps could take away what is about to be installed. Its failure is swallowed because only
// its end matters here.
Task<void> RepoGuard::beforeInstall() {
    co_await enter();
    state_.acted = true;
    if (const auto undoing = state_.undoing) {
        try {
            (void)co_await undoing->value();
        } catch (...) {
        }
        co_await enter();
    }
}

// The installed parts are refreshed first, then the cache is reopened and watching begins. A
// failure to refresh the shell part or the git template is swallowed, so neither keeps the guard
// from starting. enter() follows each await before `state_` is touched again, because other
// operations may have run meanwhile.
Task<void> RepoGuard::start(std::shared_ptr<GuardSink> sink) {
    co_await beforeInstall();
    co_await sweepLegacyMarkers();
    co_await enter();
    try {
        // The job holds its own reference to the shell, so it does not reach through the guard
        // from the worker.
        std::function<void()> job = [shell = shell_] {
            if (shell->isOn(ShellFeature::repo))
                (void)shell->ensure(ShellFeature::repo);
        };
        co_await onWorker(std::move(job));
    } catch (const std::exception&) {
    }
    co_await enter();
    try {
        (void)co_await gitTemplate_->ensureAsync();
    } catch (const std::exception&) {
    }
    co_await enter();
    const auto gate = RepoCacheGate::forFolder(check_.cache.directory());
    // `held` is empty when the gate was not obtained within the wait. The start goes on without
    // it, so a gate held elsewhere delays the guard but does not block it.
    std::shared_ptr<RepoCacheGate::Held> held = co_await gate.exclusive(timing_.gateWait, clock_);
    co_await enter();
    // One pass of the executor: no operation sees the new sink with the old
    // watch state.
    resetWatchState();
    state_.sink = std::move(sink);
    // closeCache() leaves the lifecycle closed, so a guard started after a forget has to open it
    // again.
    check_.cache.lifecycle()->reopen();
    gate.mintToken();
    // Released before watching begins, so that the gate is not kept through the access check that
    // follows.
    if (held)
        held->release();
    beginWatching();
    (void)co_await recheckAccess();
}

// Nothing is awaited after enter(), so other operations on the executor see the guard either
// running or fully cleared. `acted` is left set: a stopped guard still counts as used in this run.
Task<void> RepoGuard::stop() {
    co_await enter();
    resetWatchState();
    state_.folderRetryProjects.clear();
    state_.sink.reset();
    state_.sight.reset();
    state_.looking.reset();
    state_.accessObservation.reset();
    state_.accessCoverage.reset();
    state_.watchGaps = {};
    if (sensor_)
        sensor_->update(tarnu::Coverage::unavailable(CoverageGap::Reason::notRunning));
}

Task<void> RepoGuard::reconcileOff() {
    co_await enter();
    // Either sign means the guard was used in this run, and its installed parts must stay. `acted`
    // covers the time before start() sets the sink and the time after stop() clears it.
    if (state_.acted || state_.sink)
        co_return;
    co_await undoInstallation();
}

Task<void> RepoGuard::sweepLegacyMarkers() {
    co_await enter();
    const bool swept = defaults_->boolean(legacySweptKey).value_or(false);
    auto sweep = PendingAnswer<bool>::start(legacySweep(check_.cache, !swept), executor()->targetExecutor());
    const bool clean = co_await sweep->value();
    co_await enter();
    // The key is written only after a clean sweep. A failed one leaves it unset, so the next start
    // passes `markers` as true again.
    if (!swept && clean)
        defaults_->set(legacySweptKey, true);
}

Task<bool> RepoGuard::closeCache() {
    co_await enter();
    const auto gate = RepoCacheGate::forFolder(check_.cache.directory());
    std::shared_ptr<RepoCacheGate::Held> held = co_await gate.exclusive(timing_.gateWait, clock_);
    co_await enter();
    // Checked after the wait for the gate, not before, because a start may have set its sink
    // meanwhile. A running guard keeps its cache, and the caller gets false.
    if (state_.sink) {
        if (held)
            held->release();
        co_return false;
    }
    gate.sweepStaleTokens();
    (void)check_.cache.closeAndSetAside();
    if (held)
        held->release();
    co_return true;
}

Task<void> RepoGuard::sweepSetAside() {
    co_await enter();
    auto sweep = PendingAnswer<bool>::start(setAsideSweep(check_.cache, state_.beforeSweep),
                                            executor()->targetExecutor());
    (void)co_await sweep->value();
    co_await enter();
}

Task<void> RepoGuard::forgetEverything() {
    co_await enter();
    // Named first: g++ 12 miscompiles `co_await` inside a condition.
    const bool closed = co_await closeCache();
    // When closeCache() refused, nothing was set aside by this call, and the sweep is left out.
    if (closed)
        co_await sweepSetAside();
}

Task<RepoGuard::Coverage> RepoGuard::coverage() {
    co_await enter();
    bool on = false;
    ShellIntegration::Status status = ShellIntegration::Status::absent;
    // The job writes into locals of this coroutine by reference, so it must be finished before the
    // coroutine goes on. Only the shell is captured by copy.
    std::function<void()> job = [&, shell = shell_] {
        on = shell->isOn(ShellFeature::repo);
        status = shell->status();
    };
    co_await onWorker(std::move(job));
    co_await enter();
    Coverage out;
    // An installed hook with the repo feature switched off does not count as a terminal hold.
    out.terminalHold = status == ShellIntegration::Status::installed && on;
    out.cloneCheck = co_await gitTemplate_->statusAsync();
    co_await enter();
    co_return out;
}

bool RepoGuard::hasAllowedProjects() const {
    return check_.cache.hasAllowed();
}

Task<void> RepoGuard::installTerminalHold(std::optional<ZshConsentFacts> shown) {
    co_await beforeInstall();
    std::function<void()> job = [shell = shell_, shown = std::move(shown)] { shell->install(ShellFeature::repo, shown); };
    co_await onWorker(std::move(job));
    co_await enter();
}

// Removals do not go through beforeInstall(), so they neither set `acted` nor wait for an undo in
// progress.
Task<void> RepoGuard::uninstallTerminalHold() {
    co_await enter();
    std::function<void()> job = [shell = shell_] { shell->uninstall(ShellFeature::repo); };
    co_await onWorker(std::move(job));
    co_await enter();
}

Task<void> RepoGuard::installCloneCheck() {
    co_await beforeInstall();
    co_await gitTemplate_->installAsync();
    co_await enter();
}

Task<void> RepoGuard::uninstallCloneCheck() {
    co_await enter();
    co_await gitTemplate_->uninstallAsync();
    co_await enter();
}

Task<void> RepoGuard::installEditorSetting(EditorProfile editor, EditorHardening::Setting setting) {
    co_await beforeInstall();
    // Without an editor part there is nothing to install, yet beforeInstall() has already marked
    // the guard as used.
    if (!editors_)
        co_return;
    // Named first: g++ 12 mishandles temporaries inside `co_await`.
    std::set<EditorHardening::Setting> settings{setting};
    auto install = editors_->installAsync(std::move(editor), std::move(settings));
    co_await std::move(install);
    co_await enter();
}

}  // namespace tarnu
