/*
 * Keeps the shell integration in place and runs three background tasks beside it: the paste event
 * processor, the activation watcher and the shell file watcher. Calls enter the guard, send
 * integration work to the worker and come back, so the guard's state can change at an await. The
 * start revision tells a suspended start that a later start or stop overtook it, and `undoing_`
 * makes starts and installs wait for an automatic removal in progress. A non-empty `tasks_` counts
 * as running for those removals. Two stored flags outlast the calls: removed by the user, and
 * removal already noticed.
 */
#include "paste/guard/paste_guard.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/async/continuation.h"
#include "core/base/identity.h"
#include "core/guard/guard_start_error.h"
#include "core/guard/guard_notice_occurrence.h"
#include "paste/events/paste_event_processor.h"
#include "platform/log.h"

namespace tarnu {

namespace fs = std::filesystem;

namespace {

const log::Logger logger("paste");

// A description of an error fit for a public log argument: the kind of a
// shell-integration error, the system's message for a system error, never
// a path.
std::string describe(const std::exception& error) {
    // The `what()` of a filesystem error can contain the paths it was raised with, so only the
    // message of its code is used.
    if (const auto* e = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) return e->code().message();
    if (const auto* e = dynamic_cast<const std::system_error*>(&error)) return e->code().message();
    return error.what();
}

// Runs `job` on the integration worker; the awaiting task goes on on its
// own executor afterwards.
template <typename F>
auto onWorker(std::shared_ptr<SerialExecutor> worker, F job) -> Task<decltype(job())> {
    // Both parameters are taken by value and so live in the coroutine's frame until the job has
    // run. An exception from the job reaches whoever awaits this task.
    co_await hopTo(std::move(worker));
    if constexpr (std::is_void_v<decltype(job())>) {
        job();
    } else {
        co_return job();
    }
}

GuardNotice shellNotice(FindingKind kind, RiskLevel risk, std::string_view title) {
    return GuardNotice(GuardNotice::Init{
        .id = *GuardNoticeOccurrence::issue().value,
        .guardID = GuardID::paste(),
        .kind = kind,
        .risk = risk,
        .title = std::string(title),
        .subject = NoticeSubject::shell(),
        .actions = {GuardAction::dismiss},
        .createdAt = std::chrono::system_clock::now(),
        .occurrence = GuardNoticeOccurrence::issue(),
        .captureMissingSubject = true,
    });
}

GuardNotice removedNotice() {
    return shellNotice(FindingKind::shellIntegrationRemoved, RiskLevel::medium, PasteGuard::removedTitle);
}

// Trailing slashes go first because the filename of a path that ends in one is empty:
// "/bin/bash//" becomes "/bin/bash" and matches. The last component must be exactly "bash", so
// "/usr/local/bin/bash5" does not match. The size check leaves a lone "/" as it is.
bool lastComponentIsBash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return fs::path(path).filename() == "bash";
}

// Holds the callable by value: when it is a lambda that is itself a coroutine, its captures live
// in the callable, which must outlast the await. An empty callable is allowed and does nothing.
Task<void> callLineLost(PasteGuard::OnLineLost onLineLost) {
    if (onLineLost) co_await onLineLost();
}

Task<void> runProcessor(std::shared_ptr<PasteEventProcessor> processor, PasteEventStreams streams) {
    // Copied before `streams` is moved into the processor. Cancelling this task then cancels the
    // paste input as well, for as long as the registration below is in scope.
    const auto cancelInput = streams.cancelInput;
    const auto onCancelled = onCancel(cancelInput);
    co_await processor->run(std::move(streams));
}

// Needs nothing from the guard, only the sink and the lookup, so it runs beside it. The rule is
// local, so what it remembers of earlier activations starts afresh with each run; the loop ends
// when the stream has no more to give.
Task<void> watchActivations(AsyncStream<AppActivation> stream, std::shared_ptr<GuardSink> sink,
                            ScriptEditorLureRule::Lookup lookup) {
    ScriptEditorLureRule rule(std::move(lookup));
    for (;;) {
        auto activation = co_await stream.next();
        if (!activation) break;
        if (!rule.observe(*activation)) continue;
        co_await sink->notice(shellNotice(FindingKind::scriptEditorLure, RiskLevel::medium, PasteGuard::lureTitle));
    }
}

}  // namespace

// A pending automatic removal: done once its body has ended, waited for by
// later removals, starts and installs. Touched only on the guard.
struct PasteGuard::Removal {
    // Set before the waiters are resumed and not cleared again, so a wait that begins later
    // returns at once.
    bool done = false;
    std::vector<Continuation<void>> waiters;
};

std::shared_ptr<PasteGuard> PasteGuard::make(std::string checkPath, std::shared_ptr<const ShellConfigFiles> files,
                                             std::shared_ptr<ZshIntegration> shell,
                                             std::shared_ptr<FishIntegration> fish,
                                             std::shared_ptr<PasteEventSource> events,
                                             std::shared_ptr<const FileChangeSource> changes,
                                             std::shared_ptr<const AppActivationSource> apps, fs::path home,
                                             LoginShell loginShell, std::shared_ptr<PushSensor> sensor,
                                             std::shared_ptr<UserDefaults> defaults,
                                             std::optional<PasteHeldSpool> heldSpool, OnLineLost onLineLost,
                                             Options options) {
    // The files and the home folder are copied here, not moved, because the other default below
    // and the constructor still need them.
    if (!shell) shell = std::make_shared<ZshIntegration>(checkPath, files, home, std::nullopt);
    if (!fish) fish = std::make_shared<FishIntegration>(checkPath, files, home, std::nullopt, nullptr);
    return std::make_shared<PasteGuard>(std::move(shell), std::move(fish), std::move(events), std::move(changes),
                                        std::move(apps), std::move(home), std::move(loginShell), std::move(defaults),
                                        std::move(sensor), std::move(heldSpool), std::move(onLineLost),
                                        std::move(options));
}

// The worker is made from `options_.target`, since `options` has been moved from by then. That
// works because members are initialised in the order of their declaration, and `options_` is
// declared before `worker_`; keep it so.
PasteGuard::PasteGuard(std::shared_ptr<ZshIntegration> shell, std::shared_ptr<FishIntegration> fish,
                       std::shared_ptr<PasteEventSource> events, std::shared_ptr<const FileChangeSource> changes,
                       std::shared_ptr<const AppActivationSource> apps, fs::path home, LoginShell loginShell,
                       std::shared_ptr<UserDefaults> defaults, std::shared_ptr<PushSensor> sensor,
                       std::optional<PasteHeldSpool> heldSpool, OnLineLost onLineLost, Options options)
    : Actor(executorLabel, options.target),
      shell_(std::move(shell)),
      fish_(std::move(fish)),
      events_(std::move(events)),
      changes_(std::move(changes)),
      apps_(std::move(apps)),
      home_(std::move(home)),
      loginShell_(std::move(loginShell)),
      defaults_(std::move(defaults)),
      sensor_(std::move(sensor)),
      heldSpool_(std::move(heldSpool)),
      onLineLost_(std::move(onLineLost)),
      options_(std::move(options)),
      worker_(SerialExecutor::make(workerLabel, options_.target)) {}

const std::string& PasteGuard::scriptPath() { return ZshIntegration::scriptPath(); }

// A missing entry and an entry with an empty shell both give an absent result.
std::optional<std::string> PasteGuard::userLoginShell() {
    auto entry = currentUserEntry();
    if (!entry || entry->loginShell.empty()) return std::nullopt;
    return std::move(entry->loginShell);
}

const GuardID& PasteGuard::id() const { return GuardID::paste(); }

std::vector<GuardRequirement> PasteGuard::requirements() const { return {GuardRequirement::shellIntegration()}; }

// Brings up a new run in place of any earlier one. The earlier run goes on until the integration
// is known to be in place and the files to watch are known, and is only then stopped. A start that
// was overtaken or cancelled returns quietly without starting anything; a refresh that fails is
// thrown on to the caller.
Task<void> PasteGuard::start(std::shared_ptr<GuardSink> sink) {
    co_await enter();
    const std::uint64_t revision = ++startRevision_;
    // Set before the first wait below, so a launch clean-up that enters the guard meanwhile
    // already sees it and removes nothing.
    acted_ = true;
    // Without this wait a removal under way could take out again what the refresh puts in place.
    if (auto pending = undoing_) co_await waitFor(std::move(pending));
    // Example: this start took revision 1 and a stop during the wait made it 2, so the start gives
    // up here.
    if (startRevision_ != revision || isCancelled()) co_return;
    try {
        co_await refresh(sink);
    } catch (...) {
        // A failed start leaves the guard not running: whatever an earlier
        // run left goes, unless a later start or a stop came meanwhile.
        if (startRevision_ == revision) {
            stopWatching();
            if (sensor_) sensor_->update(Coverage::unavailable(CoverageGap::Reason::notRunning));
        }
        throw;
    }
    // The files to watch read the loader record, so they are taken on the
    // worker here, before the checks that guard everything after them.
    const auto shell = shell_;
    const auto watchedFiles = [shell] { return shell->watchedFiles(); };
    const std::vector<fs::path> watched = co_await onWorker(worker_, watchedFiles);
    if (startRevision_ != revision || isCancelled()) co_return;
    stopWatching();
    PasteEventStreams streams = events_->events();
    // Cancellation can come from another thread at any moment. These streams are not yet held by
    // the guard, so nothing else would cancel their input.
    if (isCancelled()) {
        streams.cancelInput();
        co_return;
    }
    // Copied before `streams` is moved into the processor's task; `stopWatching` calls it later.
    eventStreams_ = streams.cancelInput;
    if (sensor_) sensor_->update(Coverage::full());
    const auto pool = concurrentBase(executor());
    auto processor = PasteEventProcessor::make(sink, sensor_, heldSpool_, nullptr, nullptr, options_.target);
    tasks_.push_back(detach(runProcessor(std::move(processor), std::move(streams)), pool));
    ScriptEditorLureRule::Lookup browsers = options_.browsers;
    if (!browsers) browsers = [] { return ScriptEditorLureRule::installedBrowsers(); };
    tasks_.push_back(detach(watchActivations(apps_->activations(), sink, std::move(browsers)), pool));
    // The task gets a weak reference, so a running watch does not keep the guard alive.
    // `weak_from_this` needs the guard to be owned by a `shared_ptr`, which `make` provides.
    tasks_.push_back(detach(watchChanges(changes_->changes(watched), sink, weak_from_this(),
                                         onLineLost_, options_.changeHandled),
                            pool));
}

// Returns normally only when the zsh paste feature is in place; otherwise it throws. Used by a
// start and by each file change, so two refreshes can overlap at the awaits.
Task<void> PasteGuard::refresh(std::shared_ptr<GuardSink> sink) {
    co_await enter();
    const auto shell = shell_;
    const auto fish = fish_;
    // A removal by the user outranks repair: while some zsh integration is still present, the
    // refresh refuses and leaves the flag. Once the status is absent, the flag has served its
    // purpose and is forgotten, and the normal path goes on.
    if (defaults_->boolValue(removedByUserKey)) {
        const auto status = [shell] { return shell->currentStatus(); };
        if (co_await onWorker(worker_, status) != ShellIntegration::Status::absent)
            throw GuardStartError::needsPermission(GuardRequirement::shellIntegration());
        defaults_->remove(removedByUserKey);
    }
    try {
        // Fish is optional: its failure is logged and does not decide whether the guard can run.
        const auto ensureFish = [fish] { fish->ensure(); };
        co_await onWorker(worker_, ensureFish);
    } catch (const std::exception& e) {
        logger.info("fish refresh failed: {}", log::pub(describe(e)));
    }
    const auto ensure = [shell] { return shell->ensure(ShellFeature::paste); };
    if (co_await onWorker(worker_, ensure)) {
        // In place again, so a later removal may be noticed anew.
        if (defaults_->boolValue(removedNoticedKey)) defaults_->remove(removedNoticedKey);
        co_return;
    }
    const auto someoneElse = [shell] { return shell->removedBySomeoneElse(); };
    // The flag is read after the await and set with no suspension in between, so of two
    // overlapping refreshes only one sends the notice.
    if (co_await onWorker(worker_, someoneElse) && !defaults_->boolValue(removedNoticedKey)) {
        defaults_->set(removedNoticedKey, true);
        co_await sink->notice(removedNotice());
    }
    throw GuardStartError::needsPermission(GuardRequirement::shellIntegration());
}

// Static, and it locks the weak reference anew for each tick: the guard is held only while its
// refresh runs, not while the loop waits for the next change. Only a `GuardStartError` means the
// line is lost; other failures are logged and the loop goes on.
Task<void> PasteGuard::watchChanges(AsyncStream<FileChangeTick> stream, std::shared_ptr<GuardSink> sink,
                                    std::weak_ptr<PasteGuard> weak, OnLineLost onLineLost,
                                    std::function<void(bool)> handled) {
    for (;;) {
        auto tick = co_await stream.next();
        if (!tick) break;
        bool lost = false;
        if (auto guard = weak.lock()) {
            try {
                co_await guard->refresh(sink);
            } catch (const GuardStartError&) {
                lost = true;
            } catch (const CancellationError&) {
                // Cancellation must end the task and not be logged as a failed refresh, so this
                // handler stands before the general one.
                throw;
            } catch (const std::exception& e) {
                logger.error("paste refresh failed: {}", log::pub(describe(e)));
            }
        } else {
            continue;
        }
        // Detached, not awaited: a reaction that stops the guard also cancels this very task,
        // which must not be in the middle of waiting for it. `handled` may therefore be called
        // before the reaction has run.
        if (lost) detach(callLineLost(onLineLost));
        if (handled) handled(lost);
    }
}

// Must run on the guard. It asks the tasks to end but does not wait for them, so they may still be
// winding down when it returns. With nothing running it does nothing, and it leaves the sensor's
// coverage to its callers.
void PasteGuard::stopWatching() {
    if (eventStreams_) (*eventStreams_)();
    eventStreams_.reset();
    for (const auto& task : tasks_) task.cancel();
    tasks_.clear();
}

Task<void> PasteGuard::stop() {
    co_await enter();
    // Makes a start that is suspended at an await give up when it comes back. The installed
    // integration stays as it is.
    ++startRevision_;
    stopWatching();
    if (sensor_) sensor_->update(Coverage::unavailable(CoverageGap::Reason::notRunning));
}

Task<CheckupResult> PasteGuard::checkup() {
    co_await enter();
    CheckupResult result;
    const auto shell = shell_;
    const auto someoneElse = [shell] { return shell->removedBySomeoneElse(); };
    // Reported at every checkup while it holds: the flag that limits the refresh to one notice is
    // neither read nor changed here.
    if (co_await onWorker(worker_, someoneElse)) result.notices.push_back(removedNotice());
    if (!shell_->startupKnown())
        result.notices.push_back(shellNotice(FindingKind::shellNotCovered, RiskLevel::medium, zshTitle));
    const auto fish = fish_;
    const auto fishStatus = [fish] { return fish->status(); };
    if (co_await onWorker(worker_, fishStatus) == FishIntegration::Status::tooOld)
        result.notices.push_back(shellNotice(FindingKind::shellNotCovered, RiskLevel::low, oldFishTitle));
    // Both the lookup and its answer may be absent, and neither case gives a notice.
    if (const auto login = loginShell_ ? loginShell_() : std::nullopt; login && lastComponentIsBash(*login))
        result.notices.push_back(shellNotice(FindingKind::shellNotCovered, RiskLevel::low, bashTitle));
    result.checked = 1;
    result.skipped = 0;
    co_return result;
}

Task<GuardActionOutcome> PasteGuard::handleAcknowledged(GuardAction, const GuardNotice&) {
    co_return GuardActionOutcome::notApplicable();
}

Task<void> PasteGuard::turnedOff() {
    co_await enter();
    // Looks only at whether a run exists; `acted_` plays no part, so switching off also removes
    // what this process installed.
    if (tasks_.empty()) co_await scheduledRemoval();
}

Task<void> PasteGuard::reconcileOff() {
    co_await enter();
    // `acted_` is not reset once set, so after one start or install this clean-up does nothing for
    // the rest of the process.
    if (!acted_ && tasks_.empty()) co_await scheduledRemoval();
}

// Callers must be on the guard already, since this does not enter it. The record is shared, so it
// outlives the reset of `undoing_` while someone still waits on it.
Task<void> PasteGuard::waitFor(std::shared_ptr<Removal> removal) {
    if (removal->done) co_return;
    const auto wait = [removal](Continuation<void> c) {
        if (removal->done) {
            c.resume();
        } else {
            removal->waiters.push_back(std::move(c));
        }
    };
    co_await withContinuation<void>(wait);
}

Task<void> PasteGuard::scheduledRemoval() {
    co_await enter();
    // Taking the previous removal and putting this one in its place happens without a suspension,
    // so each removal waits for exactly the one before it.
    auto previous = undoing_;
    auto mine = std::make_shared<Removal>();
    undoing_ = mine;
    // The body runs as a task of its own, separate from the call that asked for the removal.
    detach(removalBody(std::move(previous), mine), executor());
    co_await waitFor(mine);
    // Only the newest removal clears the field. With A followed by B, `undoing_` already points to
    // B when A ends, so A leaves it and B resets it.
    if (undoing_ == mine) undoing_.reset();
}

Task<void> PasteGuard::removalBody(std::shared_ptr<Removal> previous, std::shared_ptr<Removal> mine) {
    co_await enter();
    if (previous) co_await waitFor(std::move(previous));
    // Checked again because a run may have begun since the caller looked, above all while the
    // previous removal was awaited.
    if (tasks_.empty()) {
        defaults_->remove(removedNoticedKey);
        try {
            co_await removeParts();
        } catch (const std::exception& e) {
            // Logged and not thrown, so the lines below are still reached; otherwise those waiting
            // for this removal would never go on.
            logger.error("paste uninstall failed: {}", log::pub(describe(e)));
        }
    }
    mine->done = true;
    // The list is emptied into a temporary first, so nothing a resumed waiter does can change the
    // list being walked.
    for (const auto& waiter : std::exchange(mine->waiters, {})) waiter.resume();
}

// The fish part, which cannot fail, then the zsh paste feature.
Task<void> PasteGuard::removeParts() {
    co_await enter();
    const auto shell = shell_;
    const auto fish = fish_;
    const auto fishPart = [fish] { fish->uninstall(); };
    co_await onWorker(worker_, fishPart);
    const auto zshPart = [shell] { shell->uninstall(ShellFeature::paste); };
    // A failure here is thrown to the caller after the fish part is already gone: `removalBody`
    // logs it, `uninstall` and `remove` pass it on.
    co_await onWorker(worker_, zshPart);
}

std::string PasteGuard::line() const { return shell_->line(); }

// The zsh line, then a blank line and the fish text if there is one. For `install`, hand back the
// text of `fishPreview`, not this joined one.
Task<std::string> PasteGuard::preview() {
    co_await enter();
    const auto shell = shell_;
    const auto effective = [shell] { return shell->effectiveLine(); };
    std::string text = co_await onWorker(worker_, effective);
    if (const auto fish = co_await fishPreview()) text += "\n\n" + *fish;
    co_return text;
}

// Gives the text that `install` later compares character by character with what was shown, so any
// change to its form counts as changed consent.
Task<std::optional<std::string>> PasteGuard::fishPreview() {
    co_await enter();
    const auto fish = fish_;
    const auto look = [fish]() -> std::optional<std::pair<std::string, std::string>> {
        const auto status = fish->status();
        if (status == FishIntegration::Status::noFish || status == FishIntegration::Status::foreign ||
            status == FishIntegration::Status::tooOld)
            return std::nullopt;
        auto text = fish->preview();
        if (!text) return std::nullopt;
        return std::pair{(fish->configDirectory() / std::string(fishConfigName)).string(), std::move(*text)};
    };
    auto found = co_await onWorker(worker_, look);
    if (!found) co_return std::nullopt;
    std::string path = std::move(found->first);
    const std::string home = home_.string();
    // The slash check keeps a folder that merely begins with the same letters: with the home
    // "/home/u", "/home/u/.config" becomes "~/.config", but "/home/ux/.config" stays whole.
    if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/')
        path = "~" + path.substr(home.size());
    co_return "# " + path + "\n" + found->second;
}

// Three answers: true when the fish part is there, even a stale one; false when fish could have it
// but does not; absent when the zsh paste feature is off or fish cannot take it.
Task<std::optional<bool>> PasteGuard::fishAdded() {
    co_await enter();
    const auto shell = shell_;
    const auto fish = fish_;
    const auto look = [shell, fish]() -> std::optional<bool> {
        if (shell->currentStatus() != ShellIntegration::Status::installed) return std::nullopt;
        if (!shell->isOn(ShellFeature::paste)) return std::nullopt;
        switch (fish->status()) {
            case FishIntegration::Status::absent: return false;
            case FishIntegration::Status::installed:
            case FishIntegration::Status::stale: return true;
            case FishIntegration::Status::noFish:
            case FishIntegration::Status::foreign:
            case FishIntegration::Status::tooOld: return std::nullopt;
        }
        return std::nullopt;
    };
    co_return co_await onWorker(worker_, look);
}

Task<ShellIntegration::Status> PasteGuard::status() {
    co_await enter();
    const auto shell = shell_;
    const auto look = [shell] { return shell->currentStatus(); };
    co_return co_await onWorker(worker_, look);
}

Task<ZshConsentFacts> PasteGuard::consentFacts() {
    co_await enter();
    const auto shell = shell_;
    const auto look = [shell] { return shell->consentFacts(); };
    co_return co_await onWorker(worker_, look);
}

// What was shown decides what is written. Without `shown` nothing is compared, `fishShown` is
// ignored and both parts are installed; with `shown` alone only zsh is; with both, each is checked
// before the first write.
Task<void> PasteGuard::install(std::optional<ZshConsentFacts> shown, std::optional<std::string> fishShown) {
    co_await enter();
    acted_ = true;
    if (auto pending = undoing_) co_await waitFor(std::move(pending));
    const auto shell = shell_;
    const auto fish = fish_;
    bool fishPart = true;
    if (shown) {
        const auto confirm = [shell, facts = *shown] { shell->confirm(facts); };
        co_await onWorker(worker_, confirm);
        if (fishShown) {
            const auto now = co_await fishPreview();
            // Thrown before anything is written and outside the handlers below, so the flags keep
            // their values. Fish that has since gone away counts as a change too.
            if (!now || *now != *fishShown) throw ShellConfigError::consentChanged();
        } else {
            fishPart = false;
        }
    }
    if (fishPart) {
        try {
            const auto installFishPart = [fish] { fish->install(); };
            co_await onWorker(worker_, installFishPart);
        } catch (const std::exception& e) {
            logger.info("fish install failed: {}", log::pub(describe(e)));
        }
    }
    try {
        const auto installZsh = [shell, shown] { shell->install(ShellFeature::paste, shown); };
        co_await onWorker(worker_, installZsh);
    } catch (const ShellConfigError& e) {
        // Changed consent leaves the user's earlier removal in force; any other failure forgets
        // it. In both cases the noticed flag is set, so a refresh does not report as removed what
        // was never put in.
        if (e.kind() != ShellConfigError::Kind::consentChanged) defaults_->remove(removedByUserKey);
        defaults_->set(removedNoticedKey, true);
        throw;
    } catch (const std::exception&) {
        defaults_->remove(removedByUserKey);
        defaults_->set(removedNoticedKey, true);
        throw;
    }
    defaults_->remove(removedNoticedKey);
    defaults_->remove(removedByUserKey);
}

// Unlike in `install`, a fish failure reaches the caller here, and no flag changes.
Task<void> PasteGuard::installFish() {
    co_await enter();
    acted_ = true;
    if (auto pending = undoing_) co_await waitFor(std::move(pending));
    const auto fish = fish_;
    const auto installFishPart = [fish] { fish->install(); };
    co_await onWorker(worker_, installFishPart);
}

Task<void> PasteGuard::uninstall() {
    co_await enter();
    defaults_->remove(removedNoticedKey);
    co_await removeParts();
}

Task<void> PasteGuard::remove() {
    co_await enter();
    // Set before the parts are taken out, so it holds even if the zsh part fails; `refresh` then
    // refuses to repair what is left. `uninstall` differs only in not setting it.
    defaults_->set(removedByUserKey, true);
    defaults_->remove(removedNoticedKey);
    co_await removeParts();
}

Task<PasteGuard::Running> PasteGuard::running() {
    // Read on the guard without a suspension in between, so the values belong to one moment.
    co_await enter();
    co_return Running{.tasks = tasks_.size(),
                      .eventStreams = eventStreams_.has_value(),
                      .removalPending = undoing_ != nullptr,
                      .acted = acted_,
                      .startRevision = startRevision_};
}

}  // namespace tarnu
