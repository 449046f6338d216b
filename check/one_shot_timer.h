#pragma once
// A one-shot timer on its own thread: fires its handler once, at the last
// deadline it was given, unless it is cancelled first. Deadlines are instants
// of a `Clock`; the thread is started on the first `schedule`, so a timer that
// is never armed costs nothing.
//
// The handler runs on the timer's thread with no lock of the timer held, so it
// may block, end the process, or call `cancel`. `cancel` never waits for a
// running handler.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/clock.h"

namespace tarnu {

class OneShotTimer {
public:
    OneShotTimer(const Clock& clock, std::function<void()> handler);
    // Cancels and joins the thread (tests; the checker itself ends with _exit).
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Sets (or replaces) the deadline. After a cancel this does nothing.
    void schedule(Instant deadline);
    // No handler call starts after this returns.
    void cancel();
    // Makes the thread read the clock again and returns once it has done so
    // (and, when that fired the handler, once the handler has returned). A
    // test on a `ManualClock` calls it after moving the clock.
    void poke();

    bool fired() const;

private:
    void run();

    const Clock& clock_;
    std::function<void()> handler_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Instant> deadline_;
    bool cancelled_ = false;
    bool fired_ = false;
    bool running_ = false;
    std::uint64_t pokesAsked_ = 0;
    std::uint64_t pokesSeen_ = 0;
    std::thread thread_;
};

}  // namespace tarnu
