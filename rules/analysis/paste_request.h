#pragma once
// One paste check is a race between the end of the input, the end of the
// analysis and a 400 ms deadline. `PasteRequest` lets exactly one of them
// answer: the call that moves the phase to terminal, under the request's
// lock, owns the answer and writes, reports and exits after releasing it;
// every later call finds the phase terminal and does nothing. So a check
// writes at most one reply line and calls its exit callback exactly once.
//
// The deadline runs from the moment the checker starts (not from the
// request's creation): `PasteDeadlineTimer` calls `expire()` from its own
// thread when the clock reaches it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/clock.h"
#include "core/foundation/language.h"
#include "core/base/text_units.h"
#include "rules/analysis/paste_event_codec.h"
#include "rules/analysis/paste_input.h"
#include "rules/analysis/paste_verdict.h"
#include "rules/engine/rule_concept.h"

namespace tarnu {

class PasteRequest {
public:
    enum class Phase { receiving, analyzing, terminal };

    // Every callback may be called from the main thread or the timer's.
    using Write = std::function<void(const std::string& text)>;  // one reply line with its line feed
    using Notify = std::function<void(RuleConcept held)>;        // only when no event callback is given
    using Exit = std::function<void(std::int32_t status)>;       // ends the check
    using NotifyEvent = std::function<void(const PasteEvent& event)>;

    // What the analysis of the decoded paste gives: the verdict to answer
    // with and whether a window approval softened it.
    struct Answer {
        PasteVerdict verdict;
        bool allowedInWindow = false;
    };
    using Analysis = std::function<Answer(std::string_view text)>;

    // Stores the callbacks; the phase starts as receiving. Calls nothing.
    PasteRequest(Language language, Write write, Notify notify, Exit exit, NotifyEvent notifyEvent = nullptr);
    PasteRequest(const PasteRequest&) = delete;
    PasteRequest& operator=(const PasteRequest&) = delete;

    // The end of the read. True when the caller must analyse the input and
    // then call `complete`; false when the check is already answered.
    bool inputEnded(PasteInput::End end);
    // The deadline handler.
    void expire();
    // The answer of a finished analysis; `pasteLength` is the analysed text's
    // length in Unicode scalars. No effect unless the request is analysing.
    void complete(const PasteVerdict& verdict, Scalars pasteLength, bool allowedInWindow);

    // Reads the input in chunks up to the input cap, ends the input, decodes
    // it (ill-formed UTF-8 read as U+FFFD), runs the analysis and completes.
    // Returns when the request has answered or has been answered.
    void run(const PasteInput::Chunk& chunk, const Analysis& analysis);

    Phase phase() const;
    Language language() const { return lang_; }

    // The instant the deadline of a check started at `start` passes.
    static Instant deadline(Instant start);

private:
    struct PhaseBox {
        mutable std::mutex lock;
        Phase value = Phase::receiving;
    };

    PhaseBox phase_;
    Language lang_;
    Write write_;
    Notify notify_;
    Exit exit_;
    NotifyEvent notifyEvent_;
};

// A one-shot timer: calls its handler once, on a thread of its own, when the
// clock reaches the given instant. Destroying it before then cancels it; a
// handler that is running is waited for.
class PasteDeadlineTimer {
public:
    PasteDeadlineTimer(const Clock& clock, Instant at, std::function<void()> handler);
    ~PasteDeadlineTimer();
    PasteDeadlineTimer(const PasteDeadlineTimer&) = delete;
    PasteDeadlineTimer& operator=(const PasteDeadlineTimer&) = delete;

    // Makes the timer read its clock again now (a test clock was moved).
    void wake();

private:
    void waitAndFire();

    const Clock& clock_;
    Instant at_;
    std::function<void()> handler_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool cancelled_ = false;
    bool woken_ = false;
    std::thread thread_;
};

}  // namespace tarnu
