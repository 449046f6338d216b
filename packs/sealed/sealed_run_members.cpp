// The members of a sealed run: the charge, the worker on a thread of its
// own, the release of the verdict at a fixed time after the charge, and the
// terminate and kill of a worker that overran.
#include <thread>

#include "core/async/continuation.h"
#include "core/async/executor.h"
#include "ledger/sealed_ledger.h"
#include "packs/format/packs_log.h"
#include "packs/runtime/sealed_run.h"
#include "packs/sealed/sealed_snapshot.h"

namespace tarnu {

// Accepts exactly one byte below 16; a missing, empty or longer output counts as not run. The cast
// to unsigned comes first, so a byte such as 0xFF is read as 255 and rejected, not taken for a
// negative number below 16.
std::uint8_t SealedRun::verdict(const std::optional<std::string>& output) {
    if (!output || output->size() != 1) return didNotRun;
    const auto byte = static_cast<std::uint8_t>((*output)[0]);
    return byte < 16 ? byte : didNotRun;
}

// After close the output is dropped and only its lateness is noted, so a slow worker cannot alter
// a verdict already released.
void SealedRun::Answer::record(std::optional<std::string> output, bool inTime) {
    std::lock_guard guard(lock_);
    if (closed_) {
        late_ = true;
        return;
    }
    output_ = std::move(output);
    inTime_ = inTime;
    arrived_ = true;
}

// Fixes the verdict and also tells whether the worker came back. An answer that arrived past its
// deadline yields didNotRun but still counts as arrived, so run does not stop that worker.
std::pair<std::uint8_t, bool> SealedRun::Answer::close() {
    std::lock_guard guard(lock_);
    closed_ = true;
    return {arrived_ && inTime_ ? verdict(output_) : didNotRun, arrived_};
}

bool SealedRun::Answer::arrivedOrLate() const {
    std::lock_guard guard(lock_);
    return arrived_ || late_;
}

const std::shared_ptr<SealedRun::LiveWorkers>& SealedRun::LiveWorkers::shared() {
    static const auto workers = std::make_shared<LiveWorkers>();
    return workers;
}

// Takes a slot or refuses without waiting. Each true needs one giveBack. The fault is logged on
// the first refusal only, since giveBack leaves refused_ set.
bool SealedRun::LiveWorkers::admit() {
    {
        std::lock_guard guard(countLock_);
        if (count_ < cap_) {
            ++count_;
            return true;
        }
    }
    bool before;
    {
        std::lock_guard guard(refusedLock_);
        before = refused_;
        refused_ = true;
    }
    if (!before)
        packsLogger().fault(
            "sealed worker cap reached: sealed runs are charged but not dispatched until a worker returns");
    return false;
}

void SealedRun::LiveWorkers::giveBack() {
    std::lock_guard guard(countLock_);
    --count_;
}

int SealedRun::LiveWorkers::count() const {
    std::lock_guard guard(countLock_);
    return count_;
}

SealedRun::SealedRun(std::shared_ptr<SealedLedger> ledger, PublisherID publisher, Worker worker)
    : SealedRun(std::move(ledger), std::move(publisher), std::move(worker), Environment{}) {}

SealedRun::SealedRun(std::shared_ptr<SealedLedger> ledger, PublisherID publisher, Worker worker,
                     Environment environment)
    : ledger(std::move(ledger)),
      publisher(std::move(publisher)),
      timing(Timing::standard()),
      worker(std::move(worker)),
      environment(std::move(environment)) {}

// The lane is entered before the ledger is asked and left on each return path. A refusal by the
// ledger returns at once; after a reservation the outcome waits for the release time, even if no
// slot was free.
Task<SealedRun::Outcome> SealedRun::run(SealedSnapshot snapshot) const {
    TaskClock& clock = environment.clock ? *environment.clock : TaskClock::continuous();
    const std::shared_ptr<Lane> lane = environment.lane ? environment.lane : Lane::shared();
    const std::shared_ptr<LiveWorkers> slots = environment.liveWorkers ? environment.liveWorkers : LiveWorkers::shared();
    const std::string bytes = snapshot.bytes();

    co_await lane->enter();
    const auto key = co_await ledger->snapshotKeyAsync(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    if (!key) {
        co_await lane->leave();
        co_return Outcome::notAdmitted();
    }
    const auto reservation = co_await ledger->reserveAsync(*key, publisher);
    if (!reservation) {
        co_await lane->leave();
        co_return Outcome::notAdmitted();
    }

    // Taken after the reservation, so time spent in the ledger does not shorten the worker's
    // compute time.
    const Instant start = clock.now();
    const auto answer = std::make_shared<Answer>();
    const auto abort = Abort::make();
    const bool admitted = slots->admit();
    if (admitted) {
        // The thread is detached and may outlive this coroutine, so it owns copies of the worker
        // and bytes. The clock is held by reference and must outlive the thread and the timers.
        std::thread([worker = this->worker, bytes, deadline = start + timing.compute, abort, answer, slots, &clock] {
            std::optional<std::string> output = worker ? worker(bytes, deadline, abort) : std::nullopt;
            const bool inTime = clock.now() <= deadline;
            // Recorded before the slot is returned, so a freed slot means the answer is already in
            // place.
            answer->record(std::move(output), inTime);
            slots->giveBack();
        }).detach();
    }
    const Duration grace = timing.grace;
    const std::uint8_t verdict = co_await withContinuation<std::uint8_t>([&](Continuation<std::uint8_t> released) {
        // Scheduled from start, not from the worker's return, so the moment of release does not
        // reveal how long the worker took.
        clock.schedule(start + timing.release, [released, answer, abort, admitted, grace, &clock] {
            const auto [byte, arrived] = answer->close();
            released.resume(byte);
            if (!admitted || arrived) return;
            // Raised on the pool, so stop handlers do not hold up the timer callback or the arming
            // of the grace timer.
            ThreadPool::shared()->post([abort] { abort->raise(Stop::terminate); });
            clock.schedule(clock.now() + grace, [answer, abort] {
                if (answer->arrivedOrLate()) return;
                ThreadPool::shared()->post([abort] { abort->raise(Stop::kill); });
            });
        });
    });
    co_await lane->leave();
    co_return Outcome::symbol(verdict);
}

}  // namespace tarnu
