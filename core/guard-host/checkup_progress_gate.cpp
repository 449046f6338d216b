// The progress gate of one guard's checkup and its reporter.
#include "core/guard-host/checkup_progress_gate.h"

#include <utility>

namespace tarnu {

// Thins a guard's progress reports down to what the main executor should see. report() hands a
// sample to the gate under the mutex and acts on the answer after unlocking: zero posts the event,
// a positive delay starts a detached flush, no answer leaves the sample held. The flush sleeps,
// takes the newest held sample under the same mutex and posts it. Both ways out set sent_, from
// which the next interval is measured, and scheduled_ keeps a second flush from starting while one
// waits.
std::optional<Duration> CheckupProgressGate::offer(const CheckupSample& sample, Instant now) {
    const Duration interval = CheckupProgress::interval;
    if (sample.isFinal() || !sent_ || now - *sent_ >= interval) {
        sent_ = now;
        // An older held sample must not arrive after this newer one. A flush already waiting stays
        // scheduled and will find nothing to take.
        pending_.reset();
        return Duration::zero();
    }
    pending_ = sample;
    if (scheduled_) return std::nullopt;
    scheduled_ = true;
    // With the last hand-off at 0 ms and an interval of 250 ms, an offer at 100 ms gets 150. The
    // rest is above zero, since a full interval took the branch above, so callers can't mistake it
    // for "deliver now".
    return interval - (now - *sent_);
}

std::optional<CheckupSample> CheckupProgressGate::flush(Instant now) {
    // Cleared even when nothing is pending; otherwise no later sample could start a flush.
    scheduled_ = false;
    if (!pending_) return std::nullopt;
    sent_ = now;
    return std::exchange(pending_, std::nullopt);
}

std::shared_ptr<CheckupProgressReporter> CheckupProgressReporter::make(GuardID guard, Events events, TaskClock& clock,
                                                                       std::shared_ptr<Executor> pool) {
    return std::make_shared<CheckupProgressReporter>(Token{}, std::move(guard), std::move(events), clock,
                                                     std::move(pool));
}

CheckupProgressReporter::CheckupProgressReporter(Token, GuardID guard, Events events, TaskClock& clock,
                                                 std::shared_ptr<Executor> pool)
    : guard_(std::move(guard)), events_(std::move(events)), clock_(clock), pool_(std::move(pool)) {}

void CheckupProgressReporter::report(std::int64_t done, std::optional<std::int64_t> of, CheckupProgress::Unit unit,
                                     const std::optional<FileURL>& at) {
    CheckupSample sample{done, of, unit, at};
    std::optional<Duration> answer;
    {
        // Read inside the lock, so offers see their instants in order.
        std::lock_guard guard(mutex_);
        answer = gate_.offer(sample, clock_.now());
    }
    if (!answer) return;
    if (*answer == Duration::zero()) {
        deliver(std::move(sample));
        return;
    }
    // The shared pointer keeps the reporter, its mutex and its gate alive until the flush has run.
    detach(flushAfter(shared_from_this(), *answer), pool_);
}

CheckupProgress::Report CheckupProgressReporter::bound() {
    return [self = shared_from_this()](std::int64_t done, std::optional<std::int64_t> of, CheckupProgress::Unit unit,
                                       const std::optional<FileURL>& at) { self->report(done, of, unit, at); };
}

CheckupProgressGate CheckupProgressReporter::snapshot() const {
    std::lock_guard guard(mutex_);
    return gate_;
}

Task<void> CheckupProgressReporter::flushAfter(std::shared_ptr<CheckupProgressReporter> self, Duration delay) {
    // A sleep cut short by cancellation flushes at once, like one that ran out.
    try {
        co_await sleepFor(self->clock_, delay);
    } catch (const CancellationError&) {
    }
    std::optional<CheckupSample> taken;
    {
        std::lock_guard guard(self->mutex_);
        taken = self->gate_.flush(self->clock_.now());
    }
    if (taken) self->deliver(std::move(*taken));
}

void CheckupProgressReporter::deliver(CheckupSample sample) const {
    if (!events_) return;
    // The closure owns copies, so it can run after the reporter is gone.
    MainExecutor::get()->post([events = events_, guard = guard_, sample = std::move(sample)] {
        events(CheckupEvent{CheckupEvent::Progress{guard, sample.done, sample.of, sample.unit, sample.at}});
    });
}

}  // namespace tarnu
