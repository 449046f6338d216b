#pragma once
// The records of the host's checkup runs: the completion that chains runs
// one after another (each run waits for the one queued before it) with the
// chaining itself, the arguments a run is asked with, the pairing of digest
// positions with a guard's fresh notices, the checkup log with the display
// form of a guard id in it, and the result of a checkup that did not run.
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <map>
#include <unordered_set>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/async/continuation.h"
#include "core/async/task.h"
#include "core/guard-notices/checkup_read_summary.h"
#include "core/guard-notices/checkup_result.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard/checkup_location_label.h"
#include "core/guard/guard_id.h"
#include "platform/log.h"

namespace tarnu {

// Completes once with a value that any number of parties may wait for, from
// any thread, before or after it completed. A wait is not ended by
// cancellation: a run always ends, and its waiters with it.
template <typename T>
class CheckupCompletion {
public:
    void finish(T value) {
        std::vector<Continuation<void>> waiters;
        {
            std::lock_guard guard(mutex_);
            if (value_) return;
            value_.emplace(std::move(value));
            waiters = std::exchange(waiters_, {});
        }
        for (const auto& w : waiters) w.resume();
    }
    bool isFinished() const {
        std::lock_guard guard(mutex_);
        return value_.has_value();
    }
    // Waits until finished; a copy of the value.
    Task<T> value(std::shared_ptr<CheckupCompletion> self) {
        auto register_ = [self](Continuation<void> c) {
            bool now = false;
            {
                std::lock_guard guard(self->mutex_);
                if (self->value_) {
                    now = true;
                } else {
                    self->waiters_.push_back(c);
                }
            }
            if (now) c.resume();
        };
        co_await withContinuation<void>(std::move(register_));
        std::lock_guard guard(self->mutex_);
        co_return *self->value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> value_{};
    std::vector<Continuation<void>> waiters_{};
};

// The tail of the latest queued run (checkup or recheck): finished when
// that run has returned.
struct CheckupTailDone {};
using CheckupTail = CheckupCompletion<CheckupTailDone>;

inline Task<void> waitForTail(std::shared_ptr<CheckupTail> tail) {
    if (!tail) co_return;
    auto wait = tail->value(tail);
    co_await std::move(wait);
}

// Runs `body` once the run queued before it has ended, and answers its
// result. Call it on the executor that owns `tail` (the host's), which it
// reads and replaces before its first suspension, so calls are queued in the
// order they reach it. The run goes on `executor` with the caller's
// task-local values; a cancellation of the caller cancels the run, which
// still waits for the run before it, and the caller still gets its result.
namespace detail {
template <typename T>
Task<void> chainedRun(std::shared_ptr<CheckupTail> previous, std::shared_ptr<CheckupTail> tail,
                      std::shared_ptr<CheckupCompletion<T>> out, std::function<Task<T>()> body) {
    auto before = waitForTail(std::move(previous));
    co_await std::move(before);
    auto run = body();
    out->finish(co_await std::move(run));
    tail->finish({});
}
}  // namespace detail

template <typename T>
Task<T> runChained(std::shared_ptr<CheckupTail>& tail, std::shared_ptr<Executor> executor,
                   std::function<Task<T>()> body) {
    auto previous = tail;
    auto next = std::make_shared<CheckupTail>();
    auto out = std::make_shared<CheckupCompletion<T>>();
    const TaskHandle run = detach(detail::chainedRun<T>(std::move(previous), next, out, std::move(body)),
                                  std::move(executor));
    tail = next;
    std::optional<T> value;
    {
        const auto handler = onCancel([run] { run.cancel(); });
        auto wait = out->value(out);
        value.emplace(co_await std::move(wait));
    }
    co_return std::move(*value);
}

// What the entry points ask one run for.
struct CheckupRunArguments {
    CheckupSelection selection{};
    std::vector<GuardID> order{};
    std::function<void(const CheckupEvent&)> events{};
    // Present only for the folder checkup of one guard.
    std::optional<std::set<CheckupLocationLabel>> folders{};
};

// The digest positions a guard's fresh checkup notices take: a digest notice
// (not excluded, with an occurrence value) is paired with the one distinct
// fresh notice of its id, guard and subject whose occurrence is absent or
// another; several distinct ones leave it unpaired.
std::map<std::size_t, GuardNotice> pairDigestNotices(const std::vector<GuardNotice>& digest,
                                                     const std::vector<GuardNotice>& fresh,
                                                     const std::unordered_set<Uuid>& excluded);

// The checkup log ("checkup" category, every argument public).
const log::Logger& checkupLogger();

// How the checkup log names a guard: "pack" for every pack guard.
inline std::string checkupLogName(const GuardID& id) { return id.isPlugin() ? "pack" : id.rawValue; }

// The result of a checkup that did not run: nothing found, `incomplete`,
// the guard in `partly`.
inline CheckupResult refusedCheckupResult(const GuardID& id) {
    CheckupResult result;
    result.incomplete = true;
    result.partly.insert(id);
    return result;
}

}  // namespace tarnu
