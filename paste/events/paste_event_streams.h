#pragma once
// The hand-over from whoever hears about pastes (another process, on any
// thread) to the processor that consumes them at its own pace.
//
// `PasteEventStreams` is what a source yields: the detections (findings, ran
// and cleared posts; the 5 oldest unread kept, later ones dropped), the
// statuses (reasons an analysis was cut short; only the newest unread kept)
// and `cancelInput`, which closes the producer side from any thread.
//
// `PasteEventIngress` is that producer side: `send` routes one event under
// the storage's lock, and the storage closes exactly once, from
// `cancelInput`, from either stream's end (the consumer stopped or dropped
// it) or from its feeder; closing finishes both streams and then runs the
// feeder's cleanup, outside the lock.
#include <functional>
#include <memory>
#include <mutex>

#include "core/async/async_stream.h"
#include "core/async/executor.h"
#include "core/guard/analysis_incomplete.h"
#include "rules/analysis/paste_event_codec.h"
#include "rules/engine/rule_concept.h"

namespace tarnu {

struct PasteEventStreams {
    static constexpr std::size_t detectionsBuffered = 5;
    static constexpr std::size_t statusesBuffered = 1;

    AsyncStream<PasteEvent> detections;
    AsyncStream<AnalysisIncomplete::Reason> statuses;
    std::function<void()> cancelInput = [] {};
};

class PasteEventIngress {
public:
    class Storage {
    public:
        // Guards `closed` and `cleanup`; senders hold it while they send.
        std::mutex lock;

        // Routes one event; the caller holds `lock`. Nothing is sent once
        // closed. Ran and cleared go to the detections; an incomplete
        // event's reason to the statuses; a finding of a work-limit concept
        // or of risk clean or low nowhere; a high finding to the detections
        // and then its reason, if any, to the statuses; a medium finding
        // only its reason.
        void send(const PasteEvent& event);

        // Under `lock`: stores the cleanup to run when the storage closes
        // (dropping an earlier one) and answers true, or answers false once
        // closed, storing nothing.
        bool setCleanup(std::function<void()> cleanup);
        bool isClosed();  // takes `lock`

        // Idempotent, any thread; takes `lock` itself, so the caller must
        // not hold it. Finishes the detections, then the statuses, then runs
        // the cleanup once, all after the lock is released.
        void close();

    private:
        friend class PasteEventIngress;
        Storage(AsyncStream<PasteEvent>::Producer detections, AsyncStream<AnalysisIncomplete::Reason>::Producer statuses)
            : detections_(std::move(detections)), statuses_(std::move(statuses)) {}

        AsyncStream<PasteEvent>::Producer detections_;
        AsyncStream<AnalysisIncomplete::Reason>::Producer statuses_;
        bool closed_ = false;
        std::function<void()> cleanup_;
    };

    PasteEventIngress();

    // The streams, handed out once (later calls answer finished streams).
    PasteEventStreams takeStreams();
    const std::shared_ptr<Storage>& storage() const { return storage_; }

private:
    std::shared_ptr<Storage> storage_;
    std::optional<PasteEventStreams> streams_;
};

// Where paste events come from.
class PasteEventSource {
public:
    virtual ~PasteEventSource() = default;
    // The concepts of held pastes.
    virtual AsyncStream<RuleConcept> holds() = 0;
    // By default, streams fed by a task of their own from `holds()`: each
    // concept becomes a high finding without reason or reference.
    virtual PasteEventStreams events() { return eventsFromHolds(); }

    // The default `events()`, its feeding task started on `executor`
    // (absent: the running task's executor, else the shared pool). The task
    // inherits the caller's task-local values, not its cancellation; it
    // closes the ingress when `holds()` ends or it is cancelled, and the
    // ingress's cleanup cancels it.
    PasteEventStreams eventsFromHolds(std::shared_ptr<Executor> executor = nullptr);
};

}  // namespace tarnu
