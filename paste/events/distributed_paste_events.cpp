/*
 * Registers one observer per notification name and feeds what decodes into streams, tying each
 * registration's life to the stream it feeds. PasteObservers holds the cancel functions: once
 * closed it runs them, and it runs a later one on arrival. Both stream makers therefore hook up
 * the close before they register, and look for task cancellation before and after each
 * registration.
 */
#include "paste/events/distributed_paste_events.h"

#include <memory>
#include <utility>

#include "core/async/task.h"
#include "paste/events/paste_observers.h"
#include "rules/analysis/paste_protocol.h"

namespace tarnu {

void PasteObservers::add(std::function<void()> cancel) {
    {
        // The lock covers only the list. A late cancel runs after it is released, so a cancel may
        // call back into this object without meeting a lock its own thread holds.
        std::lock_guard guard(lock_);
        if (!closed_) {
            cancellations_.push_back(std::move(cancel));
            return;
        }
    }
    cancel();
}

void PasteObservers::close() {
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        // Swapping empties the list under the lock, so a second close finds nothing and each
        // cancel runs once, in the order added.
        taken.swap(cancellations_);
    }
    for (auto& cancel : taken) cancel();
}

bool PasteObservers::isClosed() const {
    std::lock_guard guard(lock_);
    return closed_;
}

DistributedPasteEvents::DistributedPasteEvents() : observe_(&DistributedPasteEvents::observeDistributed) {}

DistributedPasteEvents::DistributedPasteEvents(Observe observe) : observe_(std::move(observe)) {}

CancelObservation DistributedPasteEvents::observeDistributed(const std::string& name, NotificationHandler handler) {
    return observe(name, std::move(handler));
}

const std::vector<std::string>& DistributedPasteEvents::names() {
    static const std::vector<std::string> list = {PasteProtocol::heldNotification(),
                                                  PasteEventCodec::notificationName()};
    return list;
}

namespace {

std::optional<PasteEvent> decoded(const Notification& n) {
    return PasteEventCodec::decode(n.name, std::optional<NotificationInfo>(n.userInfo));
}

}  // namespace

PasteEventStreams DistributedPasteEvents::events() {
    PasteEventIngress ingress;
    const auto storage = ingress.storage();
    const auto observers = std::make_shared<PasteObservers>();
    bool stored = false;
    {
        std::lock_guard guard(storage->lock);
        stored = storage->setCleanup([observers] { observers->close(); });
    }
    // If the cleanup was not taken, nothing would close the observers later. Closing them now
    // makes add() cancel each new registration at once.
    if (!stored) observers->close();

    for (const std::string& name : names()) {
        if (isCancelled()) {
            storage->close();
            break;
        }
        // The handler keeps the ingress alive until its registration goes.
        auto cancel = observe_(name, [storage](const Notification& n) {
            // Decoding happens before the lock is taken, so a posting that is dropped never holds
            // up the storage.
            const auto event = decoded(n);
            if (!event) return;
            std::lock_guard guard(storage->lock);
            storage->send(*event);
        });
        // The cancel is handed over before the second cancellation check, so a close triggered
        // there also removes this registration.
        observers->add(std::move(cancel));
        if (isCancelled()) storage->close();  // its cleanup removes what is registered
    }
    return ingress.takeStreams();
}

AsyncStream<RuleConcept> DistributedPasteEvents::holds() {
    auto made = AsyncStream<RuleConcept>::make(Buffering::keepingOldest(PasteEventStreams::detectionsBuffered));
    const auto observers = std::make_shared<PasteObservers>();
    // Set before the first registration: if the stream ends while the loop runs, the closed
    // observers cancel whatever is added afterwards.
    made.producer.onTermination([observers] { observers->close(); });
    for (const std::string& name : names()) {
        if (isCancelled()) {
            made.producer.finish();
            break;
        }
        auto cancel = observe_(name, [producer = made.producer](const Notification& n) {
            const auto event = decoded(n);
            if (!event) return;
            const auto* finding = std::get_if<PasteEvent::Finding>(&event->value);
            // Events of other kinds and findings below high risk are dropped here, before the
            // buffer, so they cannot use up its few places.
            if (finding && finding->risk == RiskLevel::high) producer.yield(finding->concept_);
        });
        observers->add(std::move(cancel));
        if (isCancelled()) made.producer.finish();
    }
    return std::move(made.stream);
}

}  // namespace tarnu
