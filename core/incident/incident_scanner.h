#pragma once
// The incident check: a set of collectors run side by side, each under a
// timeout, each result checked against what its collector declared, and the
// findings returned ordered by severity with one outcome per collector (and
// one per promised category that no collector covers).
//
// Collectors are supplied by the caller (the engine's own is the fact
// collector); they are called from worker threads, several at once.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/async/executor.h"
#include "core/async/task.h"
#include "core/async/task_clock.h"
#include "core/incident/incident_finding.h"

namespace tarnu {

// Why a collector has no (complete) answer.
enum class IncidentUnknown { timeout, unreadable, unsupported, failed, invalidOutput, expired };
// The kind of consent a collector lacked.
enum class ConsentKind { walletHealth, exposurePorts, devCredentials, agentConfigs, exposure };

std::string_view toString(IncidentUnknown value);
std::string_view toString(ConsentKind value);
std::optional<IncidentUnknown> parseIncidentUnknown(std::string_view raw);
std::optional<ConsentKind> parseConsentKind(std::string_view raw);
std::span<const IncidentUnknown> allIncidentUnknowns();
std::span<const ConsentKind> allConsentKinds();

// The status of one collector's result.
struct CollectorStatus {
    // Answered, but not everything was checked; the findings count.
    struct Partial {
        IncidentUnknown reason;
        bool operator==(const Partial&) const = default;
    };
    // No usable answer; no findings.
    struct Unknown {
        IncidentUnknown reason;
        bool operator==(const Unknown&) const = default;
    };
    // Not collected for want of a consent; no findings.
    struct Denied {
        ConsentKind consent;
        bool operator==(const Denied&) const = default;
    };
    // Everything the collector covers was checked.
    struct Ok {
        bool operator==(const Ok&) const = default;
    };
    std::variant<Partial, Unknown, Denied, Ok> value;

    static CollectorStatus partial(IncidentUnknown reason) { return {Partial{reason}}; }
    static CollectorStatus unknown(IncidentUnknown reason) { return {Unknown{reason}}; }
    static CollectorStatus denied(ConsentKind consent) { return {Denied{consent}}; }
    static CollectorStatus ok() { return {Ok{}}; }

    bool isOk() const { return std::holds_alternative<Ok>(value); }
    bool isPartial() const { return std::holds_alternative<Partial>(value); }
    bool operator==(const CollectorStatus&) const = default;
};

// The answer of one collector.
struct CollectorResult {
    CollectorStatus status;
    std::vector<IncidentFinding> findings;
};

// How one collector fared.
struct CollectorOutcome {
    std::string collector;
    IncidentCategory category;
    CollectorStatus status;
    bool operator==(const CollectorOutcome&) const = default;
};

// What every collector of one scan is handed.
struct IncidentContext {
    WallTime since;
    WallTime now;
    std::string home;
    bool includeDetails = false;
    std::optional<DayStamp> installDay;
    IncidentCodeRegistry registry;

    // The product was installed on the scan's own UTC day.
    bool baselineIsYoung() const { return installDay && *installDay == DayStamp(now); }
};

// A collector of the incident check. Implementations must be safe to call
// from any thread, at the same time as other collectors; a collection may
// outlive the scan that started it (it is cancelled then, and what it
// answers is dropped), so it must own what it uses.
class IncidentCollector {
public:
    virtual ~IncidentCollector() = default;
    virtual std::string id() const = 0;
    virtual IncidentCategory category() const = 0;
    // Every code the collector may use in its findings' id, code and code details.
    virtual std::unordered_set<std::string> codes() const = 0;
    virtual Task<CollectorResult> collect(IncidentContext context) const = 0;
    // Awaited before the timed collection; its time does not count.
    virtual Task<void> ready() const { co_return; }
};

// The result of a scan.
struct IncidentScan {
    std::vector<IncidentFinding> findings;
    std::vector<CollectorOutcome> outcomes;

    // The outcomes whose status is not ok, in outcome order.
    std::vector<CollectorOutcome> notChecked() const;
    // Some outcome is ok or partial.
    bool checkedAnything() const;
};

class IncidentScanner {
public:
    static constexpr std::size_t maxFindingsPerCollector = 200;

    using OnResult = std::function<void(const CollectorOutcome&, const std::vector<IncidentFinding>&)>;

    // `clock` times the collections; the scan runs on `executor` (absent:
    // the shared pool), never on its caller's.
    IncidentScanner(std::vector<std::shared_ptr<const IncidentCollector>> collectors,
                    std::vector<IncidentCategory> promised, Duration timeout,
                    TaskClock& clock = TaskClock::continuous(), std::shared_ptr<Executor> executor = nullptr);

    const std::vector<std::shared_ptr<const IncidentCollector>>& collectors() const { return collectors_; }
    const std::vector<IncidentCategory>& promised() const { return promised_; }
    Duration timeout() const { return timeout_; }

    // The union of the codes of all collectors.
    IncidentCodeRegistry registry() const;

    // Never fails; every collector gets exactly one outcome.
    Task<IncidentScan> run(WallTime since, WallTime now, std::string home, bool includeDetails,
                           std::optional<DayStamp> installDay, OnResult onResult = nullptr) const;

    // A collector's result checked against its declaration.
    static CollectorResult validated(CollectorResult result, const IncidentCollector& collector,
                                     bool includeDetails);

    // Higher severity first, then the greater id; ties keep their order.
    static void sortFindings(std::vector<IncidentFinding>& findings);

private:
    std::vector<std::shared_ptr<const IncidentCollector>> collectors_;
    std::vector<IncidentCategory> promised_;
    Duration timeout_;
    TaskClock* clock_;
    std::shared_ptr<Executor> executor_;
};

}  // namespace tarnu
