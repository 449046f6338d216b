/*
 * Carries one paste from reading to a single answer. `run` reads the input, repairs the text, has
 * it analysed and completes, while `expire` may come in from the timer's thread at any step. Each
 * of these steps first checks and moves the phase under the lock and calls back only after
 * releasing it, with the exit callback last. An analysis that overruns is not interrupted; its
 * answer is dropped. The timer waits on its own thread in short slices until its clock reaches the
 * instant.
 */
#include "rules/analysis/paste_request.h"

#include <algorithm>

#include "core/base/unicode.h"
#include "rules/analysis/paste_protocol.h"

namespace tarnu {
namespace {

// The longest the timer sleeps before it reads its clock again. The clock
// counts through system sleep while a timed wait may not, so the timer never
// trusts one long wait.
constexpr Duration kTimerSlice = milliseconds(20);

}  // namespace

// Write and exit are called unchecked, so they must be set; either notify callback may be empty.
PasteRequest::PasteRequest(Language language, Write write, Notify notify, Exit exit, NotifyEvent notifyEvent)
    : lang_(language),
      write_(std::move(write)),
      notify_(std::move(notify)),
      exit_(std::move(exit)),
      notifyEvent_(std::move(notifyEvent)) {}

PasteRequest::Phase PasteRequest::phase() const {
    std::lock_guard guard(phase_.lock);
    return phase_.value;
}

Instant PasteRequest::deadline(Instant start) { return start + milliseconds(PasteProtocol::deadlineMilliseconds); }

bool PasteRequest::inputEnded(PasteInput::End end) {
    {
        std::lock_guard guard(phase_.lock);
        if (phase_.value != Phase::receiving) return false;
        phase_.value = end == PasteInput::End::eof ? Phase::analyzing : Phase::terminal;
    }
    switch (end) {
        case PasteInput::End::eof:
            return true;
        // The text may be cut off at the cap, so it is not analysed. Length 0 leaves the spans
        // field empty.
        case PasteInput::End::cap: {
            const PasteVerdict tooLong{.level = PasteVerdict::Level::hold,
                                       .incompleteReason = AnalysisIncomplete::Reason::inputSize};
            write_(PasteProtocol::line(tooLong, Scalars(0), lang_, false) + "\n");
            if (notifyEvent_) notifyEvent_(PasteEvent{PasteEvent::Incomplete{AnalysisIncomplete::Reason::inputSize}});
            exit_(PasteProtocol::exitHold);
            return false;
        }
        case PasteInput::End::readError:
            exit_(PasteProtocol::exitNotChecked);
            return false;
    }
    return false;
}

void PasteRequest::expire() {
    Phase was;
    {
        std::lock_guard guard(phase_.lock);
        was = phase_.value;
        phase_.value = Phase::terminal;
    }
    switch (was) {
        case Phase::receiving:
            // Nothing has been analysed yet, so the answer is a status alone, without a reply
            // line.
            exit_(PasteProtocol::exitNotChecked);
            break;
        case Phase::analyzing:
            write_(PasteProtocol::timeoutLine(lang_) + "\n");
            exit_(PasteProtocol::exitHold);
            break;
        case Phase::terminal:
            break;
    }
}

void PasteRequest::complete(const PasteVerdict& verdict, Scalars pasteLength, bool allowedInWindow) {
    {
        std::lock_guard guard(phase_.lock);
        if (phase_.value != Phase::analyzing) return;
        phase_.value = Phase::terminal;
    }
    write_(PasteProtocol::line(verdict, pasteLength, lang_, allowedInWindow) + "\n");
    if (const std::optional<PasteEvent> event = PasteEvent::completion(verdict)) {
        if (notifyEvent_) {
            notifyEvent_(*event);
        } else if (const auto* finding = std::get_if<PasteEvent::Finding>(&event->value)) {
            if (notify_) notify_(finding->concept_);
        }
    }
    exit_(PasteProtocol::exitStatus(verdict.level));
}

void PasteRequest::run(const PasteInput::Chunk& chunk, const Analysis& analysis) {
    const PasteInput input = PasteInput::read(PasteProtocol::maxInputBytes, chunk);
    if (!inputEnded(input.end)) return;
    // Repaired first, so that the analysis and the scalar count see the same text and the hit
    // ranges fit the length.
    const std::string text = unicode::repairUtf8(input.bytes);
    const Answer answer = analysis(text);
    complete(answer.verdict, unicode::scalarCount(text), answer.allowedInWindow);
}

// `thread_` is declared last, so the thread starts after the members it uses are initialised. The
// clock must outlive the timer.
PasteDeadlineTimer::PasteDeadlineTimer(const Clock& clock, Instant at, std::function<void()> handler)
    : clock_(clock), at_(at), handler_(std::move(handler)), thread_([this] { waitAndFire(); }) {}

PasteDeadlineTimer::~PasteDeadlineTimer() {
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
    }
    changed_.notify_all();
    // The handler must not destroy its own timer, since a thread cannot join itself.
    if (thread_.joinable()) thread_.join();
}

void PasteDeadlineTimer::wake() {
    {
        std::lock_guard guard(lock_);
        // The flag keeps a wake that comes before the wait from being lost.
        woken_ = true;
    }
    changed_.notify_all();
}

void PasteDeadlineTimer::waitAndFire() {
    std::unique_lock guard(lock_);
    while (!cancelled_) {
        const Instant now = clock_.now();
        if (now >= at_) {
            // Released so that `wake` and the destructor can take the lock while the handler runs.
            guard.unlock();
            handler_();
            return;
        }
        const Duration wait = std::min<Duration>(at_ - now, kTimerSlice);
        changed_.wait_for(guard, wait, [this] { return cancelled_ || woken_; });
        // Left set, it would make every later wait return at once.
        woken_ = false;
    }
}

}  // namespace tarnu
