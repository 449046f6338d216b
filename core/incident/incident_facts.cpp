#include "core/incident/incident_facts.h"

#include <algorithm>
#include <mutex>

#include "core/async/continuation.h"
#include "core/incident/inheriting_task.h"

namespace tarnu {

namespace {

using Answer = std::optional<IncidentFactRead>;

// One probe run, shared by the waiting child, the read task and the timer
// task: the first delivery resumes the child, later ones change nothing.
struct FactOnce {
    std::mutex lock;
    std::optional<Continuation<Answer>> continuation;
    std::optional<TaskHandle> timer;

    // True when this delivery was the first.
    bool deliver(Answer answer) {
        std::lock_guard guard(lock);
        if (!continuation) return false;
        auto taken = std::exchange(continuation, std::nullopt);
        if (timer) timer->cancel();
        timer.reset();
        taken->resume(std::move(answer));  // only schedules the child
        return true;
    }

    void arm(TaskHandle handle) {
        std::lock_guard guard(lock);
        if (!continuation)
            handle.cancel();
        else
            timer = std::move(handle);
    }
};

Task<void> readTask(std::shared_ptr<const IncidentFactProbe> probe, IncidentContext context,
                    std::shared_ptr<FactOnce> once) {
    Answer answer;
    try {
        answer = co_await probe->read(std::move(context));
    } catch (...) {
        answer.reset();  // a probe that breaks its contract gave no answer
    }
    once->deliver(std::move(answer));
}

Task<void> timerTask(TaskClock* clock, Duration budget, TaskHandle read, std::shared_ptr<FactOnce> once) {
    try {
        co_await sleepFor(*clock, budget);
    } catch (const CancellationError&) {
        once->deliver(std::nullopt);  // finds the continuation gone
        co_return;
    }
    if (once->deliver(std::nullopt)) read.cancel();
}

// The probe's answer when it comes within the budget, else none. Not
// shortened by cancellation of the waiting task.
Task<Answer> within(std::shared_ptr<const IncidentFactProbe> probe, IncidentContext context, TaskClock* clock,
                    Duration budget) {
    auto once = std::make_shared<FactOnce>();
    // The lambda's captures live in this frame, which may be gone once the
    // continuation is resumed: the body works on its own stack copies.
    auto start = [once, probe, context = std::move(context), clock, budget, locals = incident::currentLocals(),
                  executor = incident::childExecutor()](Continuation<Answer> continuation) mutable {
        auto shared = once;
        auto inherited = std::move(locals);
        auto on = std::move(executor);
        Task<void> reading = readTask(std::move(probe), std::move(context), shared);
        {
            std::lock_guard guard(shared->lock);
            shared->continuation = continuation;
        }
        const TaskHandle read = incident::startInheriting(std::move(reading), inherited, on);
        const TaskHandle timer = incident::startInheriting(timerTask(clock, budget, read, shared), inherited, on);
        shared->arm(timer);
    };
    Answer answer = co_await withContinuation<Answer>(std::move(start));
    co_return answer;
}

Task<void> runProbe(std::shared_ptr<const IncidentFactProbe> probe, IncidentContext context, TaskClock* clock,
                    Duration budget, std::size_t position, std::shared_ptr<std::mutex> lock,
                    std::shared_ptr<std::vector<Answer>> answers) {
    Answer answer = co_await within(std::move(probe), std::move(context), clock, budget);
    std::lock_guard guard(*lock);
    (*answers)[position] = std::move(answer);
}

IncidentFinding factFinding(const ClosedCode& id, ClosedCode code, std::optional<std::int64_t> count) {
    return IncidentFinding{.id = id,
                           .severity = IncidentSeverity::info,
                           .category = IncidentCategory::system,
                           .code = std::move(code),
                           .day = std::nullopt,
                           .count = count,
                           .provider = std::nullopt,
                           .detail = std::nullopt,
                           .situations = {IncidentSituation::general}};
}

Task<CollectorResult> collectFacts(std::vector<std::shared_ptr<const IncidentFactProbe>> probes, Duration budget,
                                   TaskClock* clock, IncidentContext context) {
    const auto invalid = CollectorResult{CollectorStatus::unknown(IncidentUnknown::invalidOutput), {}};
    const auto hostID = ClosedCode::make(IncidentFactsCollector::collectorID, context.registry);
    if (!hostID) co_return invalid;

    auto lock = std::make_shared<std::mutex>();
    auto answers = std::make_shared<std::vector<Answer>>(probes.size());
    {
        TaskGroup group;
        for (std::size_t i = 0; i < probes.size(); ++i)
            group.spawn(runProbe(probes[i], context, clock, budget, i, lock, answers));
        co_await group.wait();
    }

    std::vector<IncidentFinding> findings;
    std::size_t failed = 0;
    bool madeNotChecked = false;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const IncidentFactProbe& probe = *probes[i];
        const std::string probeID = probe.id();
        const auto probeCodes = probe.codes();
        Answer answer;
        {
            std::lock_guard guard(*lock);
            answer = std::move((*answers)[i]);
        }
        if (answer && std::any_of(answer->facts.begin(), answer->facts.end(), [&](const IncidentFact& fact) {
                return !IncidentFactsCollector::isValidCode(probeID, probeCodes, fact.code);
            }))
            answer.reset();
        bool notChecked = false;
        if (!answer) {
            ++failed;
            notChecked = true;
        } else {
            std::size_t made = 0;
            for (const IncidentFact& fact : answer->facts) {
                auto code = ClosedCode::make(fact.code, context.registry);
                if (!code) continue;
                findings.push_back(factFinding(*hostID, std::move(*code), fact.count));
                ++made;
            }
            if (answer->notChecked) {
                if (made == 0) ++failed;
                notChecked = true;
            }
        }
        if (!notChecked) continue;
        auto code = ClosedCode::make(IncidentFactsCollector::notCheckedCode(probeID), context.registry);
        if (!code) co_return invalid;
        findings.push_back(factFinding(*hostID, std::move(*code), std::nullopt));
        madeNotChecked = true;
    }
    if (!probes.empty() && failed == probes.size())
        co_return CollectorResult{CollectorStatus::unknown(IncidentUnknown::unreadable), {}};
    if (madeNotChecked)
        co_return CollectorResult{CollectorStatus::partial(IncidentUnknown::unreadable), std::move(findings)};
    co_return CollectorResult{CollectorStatus::ok(), std::move(findings)};
}

}  // namespace

IncidentFactRead IncidentFactRead::counts(const std::vector<std::pair<std::string, std::int64_t>>& pairs,
                                          std::string_view none, bool notChecked) {
    IncidentFactRead read{.facts = {}, .notChecked = notChecked};
    for (const auto& [code, count] : pairs)
        if (count > 0) read.facts.push_back({code, count, IncidentSeverity::info});
    if (read.facts.empty() && !notChecked) read.facts.push_back({std::string(none), std::nullopt, IncidentSeverity::info});
    return read;
}

IncidentFactsCollector::IncidentFactsCollector(std::vector<std::shared_ptr<const IncidentFactProbe>> probes,
                                               Duration budget, TaskClock& clock)
    : probes_(std::move(probes)), budget_(budget), clock_(&clock) {}

std::string IncidentFactsCollector::notCheckedCode(std::string_view probeID) {
    return "facts." + std::string(probeID) + ".not-checked";
}

bool IncidentFactsCollector::isValidCode(std::string_view probeID, const std::unordered_set<std::string>& probeCodes,
                                         std::string_view code) {
    const std::string prefix = "facts." + std::string(probeID) + ".";
    return code.starts_with(prefix) && code != notCheckedCode(probeID) && probeCodes.contains(std::string(code));
}

std::unordered_set<std::string> IncidentFactsCollector::codes() const {
    std::unordered_set<std::string> all{std::string(collectorID)};
    for (const auto& probe : probes_) {
        const std::string probeID = probe->id();
        const auto probeCodes = probe->codes();
        for (const auto& code : probeCodes)
            if (isValidCode(probeID, probeCodes, code)) all.insert(code);
        all.insert(notCheckedCode(probeID));
    }
    return all;
}

Task<CollectorResult> IncidentFactsCollector::collect(IncidentContext context) const {
    return collectFacts(probes_, budget_, clock_, std::move(context));
}

}  // namespace tarnu
