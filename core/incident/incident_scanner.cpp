#include "core/incident/incident_scanner.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "core/async/continuation.h"
#include "core/base/unicode.h"
#include "core/incident/inheriting_task.h"

namespace tarnu {

namespace {

constexpr std::array kUnknowns{IncidentUnknown::timeout,     IncidentUnknown::unreadable,
                               IncidentUnknown::unsupported, IncidentUnknown::failed,
                               IncidentUnknown::invalidOutput, IncidentUnknown::expired};
constexpr std::array kConsents{ConsentKind::walletHealth, ConsentKind::exposurePorts, ConsentKind::devCredentials,
                               ConsentKind::agentConfigs, ConsentKind::exposure};

CollectorResult failedResult(IncidentUnknown reason) { return {CollectorStatus::unknown(reason), {}}; }

// One collector's timed run, shared by the waiting task, the collection
// task, the timer task and the cancellation handler: the first of them to
// finish decides the result.
struct WithinRun {
    std::mutex lock;
    std::optional<Continuation<CollectorResult>> continuation;
    std::vector<TaskHandle> tasks;
    bool cancelled = false;
    bool done = false;

    void finish(CollectorResult result) {
        std::optional<Continuation<CollectorResult>> taken;
        std::vector<TaskHandle> running;
        {
            std::lock_guard guard(lock);
            taken = std::exchange(continuation, std::nullopt);
            running = std::exchange(tasks, {});
            if (taken) done = true;
        }
        if (!taken) return;
        for (const auto& task : running) task.cancel();
        taken->resume(std::move(result));
    }
};

Task<void> collection(std::shared_ptr<const IncidentCollector> collector, IncidentContext context,
                      std::shared_ptr<WithinRun> run) {
    CollectorResult result = co_await collector->collect(std::move(context));
    run->finish(std::move(result));
}

Task<void> timer(TaskClock* clock, Duration timeout, std::shared_ptr<WithinRun> run) {
    try {
        co_await sleepFor(*clock, timeout);
    } catch (const CancellationError&) {
        co_return;
    }
    if (isCancelled()) co_return;
    run->finish(failedResult(IncidentUnknown::timeout));
}

// The collector's collection under the timeout; `unknown(failed)` as soon as
// the running task is cancelled.
Task<CollectorResult> within(std::shared_ptr<const IncidentCollector> collector, IncidentContext context,
                             TaskClock* clock, Duration timeout) {
    auto run = std::make_shared<WithinRun>();
    const auto onCancelled = onCancel([run] {
        {
            std::lock_guard guard(run->lock);
            run->cancelled = true;
        }
        run->finish(failedResult(IncidentUnknown::failed));
    });
    // The lambda and its captures live in this coroutine's frame, which may
    // be gone as soon as the continuation is resumed: its body moves what it
    // needs onto its own stack first and touches nothing of the frame after.
    auto start = [run, collector, context = std::move(context), clock, timeout, locals = incident::currentLocals(),
                  executor = incident::childExecutor()](Continuation<CollectorResult> continuation) mutable {
        auto shared = run;
        auto inherited = std::move(locals);
        auto on = std::move(executor);
        Task<void> collecting = collection(std::move(collector), std::move(context), shared);
        Task<void> timing = timer(clock, timeout, shared);
        {
            std::unique_lock guard(shared->lock);
            if (shared->cancelled) {
                guard.unlock();
                continuation.resume(failedResult(IncidentUnknown::failed));
                return;
            }
            shared->continuation = continuation;
        }
        std::vector<TaskHandle> started{incident::startInheriting(std::move(collecting), inherited, on),
                                        incident::startInheriting(std::move(timing), inherited, on)};
        std::unique_lock guard(shared->lock);
        if (shared->done) {
            guard.unlock();
            for (const auto& task : started) task.cancel();
        } else {
            shared->tasks = std::move(started);
        }
    };
    CollectorResult result = co_await withContinuation<CollectorResult>(std::move(start));
    co_return result;
}

struct Finished {
    std::size_t position;
    CollectorResult result;
};

Task<void> child(std::shared_ptr<const IncidentCollector> collector, std::size_t position, IncidentContext context,
                 TaskClock* clock, Duration timeout, bool includeDetails,
                 std::shared_ptr<incident::FinishInbox<Finished>> inbox) {
    CollectorResult result;
    try {
        co_await collector->ready();
        result = co_await within(collector, std::move(context), clock, timeout);
        result = IncidentScanner::validated(std::move(result), *collector, includeDetails);
    } catch (...) {
        result = failedResult(IncidentUnknown::failed);
    }
    inbox->push({position, std::move(result)});
}

Task<IncidentScan> scan(std::vector<std::shared_ptr<const IncidentCollector>> collectors,
                        std::vector<IncidentCategory> promised, Duration timeout, TaskClock* clock,
                        std::shared_ptr<Executor> executor, IncidentContext context,
                        IncidentScanner::OnResult onResult) {
    co_await hopTo(std::move(executor));
    std::vector<std::optional<CollectorResult>> results(collectors.size());
    auto inbox = std::make_shared<incident::FinishInbox<Finished>>();
    std::size_t started = 0;
    {
        TaskGroup group;
        for (std::size_t i = 0; i < collectors.size(); ++i) {
            if (isCancelled()) break;
            group.spawn(child(collectors[i], i, context, clock, timeout, context.includeDetails, inbox));
            ++started;
        }
        for (std::size_t received = 0; received < started; ++received) {
            Finished finished = co_await inbox->take();
            results[finished.position] = finished.result;
            if (!isCancelled() && onResult) {
                const auto& collector = *collectors[finished.position];
                onResult(CollectorOutcome{collector.id(), collector.category(), finished.result.status},
                         finished.result.findings);
            }
        }
        co_await group.wait();
    }
    IncidentScan out;
    for (std::size_t i = 0; i < collectors.size(); ++i) {
        CollectorResult result = results[i] ? std::move(*results[i]) : failedResult(IncidentUnknown::failed);
        out.outcomes.push_back({collectors[i]->id(), collectors[i]->category(), result.status});
        for (auto& finding : result.findings) out.findings.push_back(std::move(finding));
    }
    for (IncidentCategory category : promised) {
        const bool covered = std::any_of(collectors.begin(), collectors.end(),
                                         [&](const auto& c) { return c->category() == category; });
        if (covered) continue;
        out.outcomes.push_back({"none." + std::string(toString(category)), category,
                                CollectorStatus::unknown(IncidentUnknown::unsupported)});
    }
    IncidentScanner::sortFindings(out.findings);
    co_return out;
}

}  // namespace

std::string_view toString(IncidentUnknown value) {
    switch (value) {
        case IncidentUnknown::timeout: return "timeout";
        case IncidentUnknown::unreadable: return "unreadable";
        case IncidentUnknown::unsupported: return "unsupported";
        case IncidentUnknown::failed: return "failed";
        case IncidentUnknown::invalidOutput: return "invalidOutput";
        case IncidentUnknown::expired: return "expired";
    }
    return "";
}

std::string_view toString(ConsentKind value) {
    switch (value) {
        case ConsentKind::walletHealth: return "walletHealth";
        case ConsentKind::exposurePorts: return "exposurePorts";
        case ConsentKind::devCredentials: return "devCredentials";
        case ConsentKind::agentConfigs: return "agentConfigs";
        case ConsentKind::exposure: return "exposure";
    }
    return "";
}

std::optional<IncidentUnknown> parseIncidentUnknown(std::string_view raw) {
    for (auto v : kUnknowns)
        if (toString(v) == raw) return v;
    return std::nullopt;
}

std::optional<ConsentKind> parseConsentKind(std::string_view raw) {
    for (auto v : kConsents)
        if (toString(v) == raw) return v;
    return std::nullopt;
}

std::span<const IncidentUnknown> allIncidentUnknowns() { return kUnknowns; }
std::span<const ConsentKind> allConsentKinds() { return kConsents; }

std::vector<CollectorOutcome> IncidentScan::notChecked() const {
    std::vector<CollectorOutcome> out;
    for (const auto& o : outcomes)
        if (!o.status.isOk()) out.push_back(o);
    return out;
}

bool IncidentScan::checkedAnything() const {
    return std::any_of(outcomes.begin(), outcomes.end(),
                       [](const auto& o) { return o.status.isOk() || o.status.isPartial(); });
}

IncidentScanner::IncidentScanner(std::vector<std::shared_ptr<const IncidentCollector>> collectors,
                                 std::vector<IncidentCategory> promised, Duration timeout, TaskClock& clock,
                                 std::shared_ptr<Executor> executor)
    : collectors_(std::move(collectors)),
      promised_(std::move(promised)),
      timeout_(timeout),
      clock_(&clock),
      executor_(executor ? std::move(executor) : ThreadPool::shared()) {}

IncidentCodeRegistry IncidentScanner::registry() const {
    std::unordered_set<std::string> all;
    for (const auto& collector : collectors_)
        for (auto& code : collector->codes()) all.insert(code);
    return IncidentCodeRegistry(all);
}

Task<IncidentScan> IncidentScanner::run(WallTime since, WallTime now, std::string home, bool includeDetails,
                                        std::optional<DayStamp> installDay, OnResult onResult) const {
    IncidentContext context{.since = since,
                            .now = now,
                            .home = std::move(home),
                            .includeDetails = includeDetails,
                            .installDay = std::move(installDay),
                            .registry = registry()};
    return scan(collectors_, promised_, timeout_, clock_, executor_, std::move(context), std::move(onResult));
}

CollectorResult IncidentScanner::validated(CollectorResult result, const IncidentCollector& collector,
                                           bool includeDetails) {
    if (std::holds_alternative<CollectorStatus::Unknown>(result.status.value) ||
        std::holds_alternative<CollectorStatus::Denied>(result.status.value))
        return {result.status, {}};
    if (result.findings.size() > maxFindingsPerCollector) return failedResult(IncidentUnknown::invalidOutput);
    const auto codes = collector.codes();
    const auto category = collector.category();
    for (const auto& finding : result.findings) {
        bool valid = codes.contains(finding.id.rawValue()) && codes.contains(finding.code.rawValue()) &&
                     finding.category == category && (!finding.detail || includeDetails);
        if (valid && finding.detail)
            if (const auto* code = std::get_if<IncidentDetail::Code>(&finding.detail->value))
                valid = codes.contains(code->value.rawValue());
        if (!valid) return failedResult(IncidentUnknown::invalidOutput);
    }
    return result;
}

void IncidentScanner::sortFindings(std::vector<IncidentFinding>& findings) {
    std::vector<std::pair<std::string, std::size_t>> keys;  // composed id, original position
    keys.reserve(findings.size());
    for (std::size_t i = 0; i < findings.size(); ++i) keys.emplace_back(unicode::nfc(findings[i].id.rawValue()), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const auto sa = findings[a.second].severity, sb = findings[b.second].severity;
        if (sa != sb) return sa > sb;
        return a.first > b.first;  // UTF-8 bytes order as the scalars do
    });
    std::vector<IncidentFinding> sorted;
    sorted.reserve(findings.size());
    for (const auto& key : keys) sorted.push_back(std::move(findings[key.second]));
    findings = std::move(sorted);
}

}  // namespace tarnu
