/*
 * Routes paste events from a feeder into two bounded streams and makes either side's end stop the
 * other. The constructor builds both streams around one shared storage; events pass through its
 * `send` with its lock held, and `close` finishes the streams and releases the feeder. The default
 * source connects a detached task to this: the task turns holds into findings and closes the
 * storage at its end, while the stored cleanup cancels the task if the consumer goes first.
 */
#include "paste/events/paste_event_streams.h"

#include <utility>

#include "core/async/task.h"

namespace tarnu {

namespace {

bool namesWorkLimit(RuleConcept concept_) {
    return concept_ == RuleConcept::tooLongToCheck || concept_ == RuleConcept::nestedTooDeep;
}

}  // namespace

void PasteEventIngress::Storage::send(const PasteEvent& event) {
    if (closed_) return;
    if (std::holds_alternative<PasteEvent::Ran>(event.value) || std::holds_alternative<PasteEvent::Cleared>(event.value)) {
        detections_.yield(event);
        return;
    }
    if (const auto* i = std::get_if<PasteEvent::Incomplete>(&event.value)) {
        statuses_.yield(i->reason);
        return;
    }
    // Whatever reaches this line must be a finding: `std::get` throws on any other alternative, so
    // a new kind of event needs its own branch above.
    const auto& f = std::get<PasteEvent::Finding>(event.value);
    // Tested before the risk, because a work-limit finding can be high too and would otherwise
    // take one of the five detection slots.
    if (namesWorkLimit(f.concept_)) return;
    if (f.risk == RiskLevel::high) {
        detections_.yield(event);
    } else if (f.risk != RiskLevel::medium) {
        return;
    }
    if (f.incompleteReason) statuses_.yield(*f.incompleteReason);
}

bool PasteEventIngress::Storage::setCleanup(std::function<void()> cleanup) {
    if (closed_) return false;
    auto released = std::exchange(cleanup_, std::move(cleanup));
    return true;
}

bool PasteEventIngress::Storage::isClosed() {
    std::lock_guard guard(lock);
    return closed_;
}

void PasteEventIngress::Storage::close() {
    std::function<void()> cleanup;
    {
        std::lock_guard guard(lock);
        if (closed_) return;
        // Set before the streams finish, so that a nested `close` from a termination handler or
        // the cleanup returns at the check above.
        closed_ = true;
        cleanup = std::exchange(cleanup_, nullptr);
    }
    detections_.finish();
    statuses_.finish();
    if (cleanup) cleanup();
}

PasteEventIngress::PasteEventIngress() {
    auto detections = AsyncStream<PasteEvent>::make(Buffering::keepingOldest(PasteEventStreams::detectionsBuffered));
    auto statuses =
        AsyncStream<AnalysisIncomplete::Reason>::make(Buffering::keepingNewest(PasteEventStreams::statusesBuffered));
    // `make_shared` cannot reach the private constructor. The producers are copied, not moved,
    // since the handlers are still installed through them below.
    storage_ = std::shared_ptr<Storage>(new Storage(detections.producer, statuses.producer));
    // Either stream's end closes the ingress; the handlers hold the storage
    // weakly, `cancelInput` strongly.
    const std::weak_ptr<Storage> weak = storage_;
    auto closeWeak = [weak] {
        if (auto storage = weak.lock()) storage->close();
    };
    detections.producer.onTermination(closeWeak);
    statuses.producer.onTermination(closeWeak);
    streams_.emplace(PasteEventStreams{std::move(detections.stream), std::move(statuses.stream),
                                       [storage = storage_] { storage->close(); }});
}

PasteEventStreams PasteEventIngress::takeStreams() {
    if (!streams_) {
        return PasteEventStreams{AsyncStream<PasteEvent>::finishedStream(),
                                 AsyncStream<AnalysisIncomplete::Reason>::finishedStream(),
                                 [storage = storage_] { storage->close(); }};
    }
    PasteEventStreams out = std::move(*streams_);
    // A moved-from optional stays engaged; without the reset a second call would hand out emptied
    // streams.
    streams_.reset();
    return out;
}

namespace {

Task<void> feedHolds(AsyncStream<RuleConcept> holds, std::shared_ptr<PasteEventIngress::Storage> storage) {
    while (true) {
        auto concept_ = co_await holds.next();
        if (!concept_ || isCancelled()) break;
        // The guard ends with each round, so the lock is held neither across `co_await` nor at the
        // final `close`, which takes it itself.
        std::lock_guard guard(storage->lock);
        storage->send(PasteEvent{PasteEvent::Finding{.concept_ = *concept_, .risk = RiskLevel::high}});
    }
    storage->close();
}

}  // namespace

PasteEventStreams PasteEventSource::eventsFromHolds(std::shared_ptr<Executor> executor) {
    PasteEventIngress ingress;
    auto storage = ingress.storage();
    const TaskHandle task = detach(feedHolds(holds(), storage), std::move(executor));
    bool stored = false;
    {
        std::lock_guard guard(storage->lock);
        stored = storage->setCleanup([task] { task.cancel(); });
    }
    // The task starts before its cleanup can be stored and may already have closed the storage, as
    // with empty holds on an executor that runs jobs at once; the handle is then cancelled here.
    if (!stored) task.cancel();
    return ingress.takeStreams();
}

}  // namespace tarnu
