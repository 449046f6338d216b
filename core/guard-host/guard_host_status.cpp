// The guard host's registration and state reads, the one publication path
// of a guard's state, and the paste and seeds check statuses.
#include <algorithm>

#include "core/guard-host/guard_host.h"

namespace tarnu {

// Answers what state the host's guards are in, and carries changes of state, paste run and check
// status out to the application. A write enters the host, changes its fields, copies what the
// callback needs and hands it to onMainThen, which makes the call on the main executor and hops
// back to the host's. The host is passed by value, which keeps it alive across both hops. Other
// work may change the host during a hop, so callbacks get copies taken beforehand. Paste changes
// that are published also raise a revision before the copy is made.
Task<void> GuardHost::onMainThen(std::shared_ptr<GuardHost> host, std::function<void()> call) {
    co_await hopTo(MainExecutor::get());
    call();
    co_await hopTo(host->executor());
}

std::vector<GuardID> GuardHost::registered() const {
    requireIsolated("registered");
    std::vector<GuardID> ids;
    ids.reserve(guards_.size());
    for (const auto& [id, guard] : guards_) ids.push_back(id);
    return GuardID::ordered(ids);
}

GuardState GuardHost::state(const GuardID& id) const {
    requireIsolated("state");
    const auto it = states_.find(id);
    // A guard with no recorded state reads as off, so callers need no separate check for an
    // unknown id.
    return it == states_.end() ? GuardState::off() : it->second;
}

bool GuardHost::isEnabled(const GuardID& id) const {
    requireIsolated("isEnabled");
    return settings_.isEnabled(id);
}

std::int64_t GuardHost::offEpochOf(const GuardID& id) const {
    const auto it = offEpoch_.find(id);
    return it == offEpoch_.end() ? 0 : it->second;
}

std::optional<std::uint64_t> GuardHost::activePasteRun() const {
    requireIsolated("activePasteRun");
    if (halted_ || !settings_.isEnabled(GuardID::paste()) || !guardIsOn(GuardID::paste())) return std::nullopt;
    // The run number must also match the generation: with run 4 and generation 5, the run is over
    // and nothing is returned.
    if (!pasteRunStarted_ || !pasteRun_ || *pasteRun_ != pasteGeneration_) return std::nullopt;
    return pasteRun_;
}

// A snapshot that must be taken on the host, after the revision was raised, or it would carry the
// previous number.
PastePublication GuardHost::pastePublication() const {
    requireIsolated("pastePublication");
    return PastePublication::make({
        .hostID = pastePublicationID_,
        .generation = pasteGeneration_,
        .activeRun = activePasteRun(),
        .revision = pasteRevision_,
        .intent = pasteIntent_,
        .enabled = settings_.isEnabled(GuardID::paste()),
        .state = state(GuardID::paste()),
        .status = pasteCheckStatus_,
    });
}

void GuardHost::endPasteRun() {
    requireIsolated("endPasteRun");
    // Moving the generation on, say from 6 to 7, separates this run from the next; clearing both
    // statuses keeps the next run from inheriting an old report.
    ++pasteGeneration_;
    pasteRun_.reset();
    pasteRunStarted_ = false;
    pastePendingStatus_.reset();
    pasteCheckStatus_.reset();
}

void GuardHost::finishCheckupStartWaiter(const GuardID& id) {
    requireIsolated("finishCheckupStartWaiter");
    // Does nothing when the waiter is for another guard. The waiter is not cleared here.
    if (checkupStartWaiter_ && checkupStartWaiter_->id == id && checkupStartWaiter_->ready) checkupStartWaiter_->ready();
}

Task<void> GuardHost::setState(GuardState state, GuardID id) {
    co_await enter();
    // Stored before the first hop, so a read made while the callback runs already sees the new
    // state.
    states_.insert_or_assign(id, state);
    std::optional<PastePublication> publication;
    if (id == GuardID::paste()) {
        if (state == GuardState::on()) {
            pasteRunStarted_ = true;
            // A report that came in before the start was published becomes current now; with none
            // pending, the old status is cleared. The exchange also empties the pending slot, so
            // the report is used once.
            pasteCheckStatus_ = std::exchange(pastePendingStatus_, std::nullopt);
        } else {
            // Each state other than on ends the run, not just off.
            endPasteRun();
        }
        ++pasteRevision_;
        // Taken before the hops, so it describes this change even if the host has moved on by the
        // time checkStatusChanged is called, after stateChanged.
        publication = pastePublication();
    }
    std::function<void()> told = [changed = stateChanged_, id, state] {
        if (changed) changed(id, state);
    };
    auto hop = onMainThen(shared_from_this(), std::move(told));
    co_await std::move(hop);
    if (publication) {
        std::function<void()> shown = [changed = checkStatusChanged_, p = *publication] {
            if (changed) changed(p);
        };
        auto hop = onMainThen(shared_from_this(), std::move(shown));
        co_await std::move(hop);
    }
    // A seeds status holds only while that guard is on.
    if (id == GuardID::seeds() && !(state == GuardState::on())) {
        auto clear = setSeedsStatus(std::nullopt);
        co_await std::move(clear);
    }
}

Task<void> GuardHost::setSeedsStatus(std::optional<GuardCheckStatus> status) {
    co_await enter();
    // An unchanged status is not announced, so clearing one that is already empty makes no
    // callback.
    if (status == seedsCheckStatus_) co_return;
    seedsCheckStatus_ = status;
    std::function<void()> told = [changed = seedsStatusChanged_, status] {
        if (changed) changed(status);
    };
    auto hop = onMainThen(shared_from_this(), std::move(told));
    co_await std::move(hop);
}

Task<void> GuardHost::clearPasteStatus() {
    co_await enter();
    pasteCheckStatus_.reset();
    pastePendingStatus_.reset();
    // Raised and published even if both statuses were empty; the generation stays, so the run
    // itself goes on.
    ++pasteRevision_;
    std::function<void()> shown = [changed = checkStatusChanged_, p = pastePublication()] {
        if (changed) changed(p);
    };
    auto hop = onMainThen(shared_from_this(), std::move(shown));
    co_await std::move(hop);
}

// The host's own sink: only an unfinished screenshot analysis of the seeds
// guard while it runs becomes a status.
Task<void> GuardHost::incomplete(AnalysisIncomplete report) {
    co_await enter();
    if (report.scope != AnalysisIncomplete::Scope::screenshot || halted_) co_return;
    if (!settings_.isEnabled(GuardID::seeds()) || !guardIsOn(GuardID::seeds())) co_return;
    auto set = setSeedsStatus(GuardCheckStatus{.incomplete = report, .occurredAt = now_()});
    co_await std::move(set);
}

// A paste run's unfinished analysis: published while the run is current and
// started with the guard on, kept pending before its start is published.
Task<void> GuardHost::pasteRunIncomplete(AnalysisIncomplete report, std::uint64_t generation) {
    co_await enter();
    if (report.scope != AnalysisIncomplete::Scope::pasteCommand) co_return;
    const PasteRunState run{.pasteRun = pasteRun_,
                            .pasteGeneration = pasteGeneration_,
                            .halted = halted_,
                            .pasteEnabled = settings_.isEnabled(GuardID::paste())};
    // A report from a run that is no longer current is dropped, with no change to status or
    // revision.
    if (!run.isCurrent(generation)) co_return;
    const GuardCheckStatus status{.incomplete = report, .occurredAt = now_()};
    if (!pasteRunStarted_) {
        // Held for setState to take over when the guard comes on. A second early report overwrites
        // the first, and the revision stays because nothing published has changed.
        pastePendingStatus_ = status;
        co_return;
    }
    if (!guardIsOn(GuardID::paste())) co_return;
    pasteCheckStatus_ = status;
    ++pasteRevision_;
    std::function<void()> shown = [changed = checkStatusChanged_, p = pastePublication()] {
        if (changed) changed(p);
    };
    auto hop = onMainThen(shared_from_this(), std::move(shown));
    co_await std::move(hop);
}

}  // namespace tarnu
