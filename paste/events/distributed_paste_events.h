#pragma once
// The paste events that the checker posts as distributed notifications: the
// held-paste notification and the paste event notification, each decoded
// into a paste event. Any process of the user can post them, so nothing
// here trusts them: a posting that does not decode is dropped silently, and
// what decodes goes through the bounded streams to the processor, which
// judges it further.
//
// Every call registers one observer per name (the held-paste name first)
// and removes both when what they feed ends: the streams of `events()`
// close, or the stream of `holds()` terminates.
#include <functional>
#include <string>

#include "paste/events/paste_event_streams.h"
#include "platform/notify.h"

namespace tarnu {

class DistributedPasteEvents final : public PasteEventSource {
public:
    // Registers `handler` for every notification named `name`; answers the
    // function that removes the registration. Any thread.
    using Observe = std::function<CancelObservation(const std::string& name, NotificationHandler handler)>;

    // Observes the session bus.
    DistributedPasteEvents();
    // Observes through `observe` (a private bus, a test double).
    explicit DistributedPasteEvents(Observe observe);

    // Findings, ran and cleared posts and incomplete reasons. From a
    // cancelled task the streams are already finished and no observer is
    // left.
    PasteEventStreams events() override;
    // The concepts of high findings only (5 oldest unread kept).
    AsyncStream<RuleConcept> holds() override;

    // The session bus's `observe`.
    static CancelObservation observeDistributed(const std::string& name, NotificationHandler handler);

    // The two names, in registration order.
    static const std::vector<std::string>& names();

private:
    Observe observe_;
};

}  // namespace tarnu
