#pragma once
// The engine's own incident collector: it runs the caller's fact probes side
// by side, each within a time budget, checks every fact code against the
// probe's namespace ("facts." + probe id + ".") and the scan's registry,
// turns the accepted facts into findings, and reports each probe that did not
// answer, or could not check everything, with its not-checked finding.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/async/task.h"
#include "core/async/task_clock.h"
#include "core/incident/incident_finding.h"
#include "core/incident/incident_scanner.h"

namespace tarnu {

// One fact of a probe. The severity is the probe's own weight; findings of
// the fact collector are all of severity info.
struct IncidentFact {
    std::string code;
    std::optional<std::int64_t> count;
    IncidentSeverity severity = IncidentSeverity::info;
    bool operator==(const IncidentFact&) const = default;
};

// One probe's answer.
struct IncidentFactRead {
    std::vector<IncidentFact> facts;
    // The probe could not check everything it was meant to check.
    bool notChecked = false;
    bool operator==(const IncidentFactRead&) const = default;

    // The standard answer from counts: a fact (severity info) for every
    // positive count in order; when there is none and everything was
    // checked, the single fact `none` without a count.
    static IncidentFactRead counts(const std::vector<std::pair<std::string, std::int64_t>>& pairs,
                                   std::string_view none, bool notChecked);
};

// A fact probe, written by the caller. Probes are called from worker threads,
// several at once; a read may outlive its budget (it is cancelled then and
// its answer ignored), so it must own what it uses. A probe unable to read
// answers with `notChecked` set; it never fails.
class IncidentFactProbe {
public:
    virtual ~IncidentFactProbe() = default;
    // The probe's name; its codes begin with "facts." + id + ".".
    virtual std::string id() const = 0;
    virtual std::unordered_set<std::string> codes() const = 0;
    virtual Task<IncidentFactRead> read(IncidentContext context) const = 0;
};

class IncidentFactsCollector final : public IncidentCollector {
public:
    static constexpr std::string_view collectorID = "facts.host";
    // The standard time each probe is given.
    static constexpr Duration standardBudget = std::chrono::milliseconds(2500);

    // `clock` times the budgets.
    IncidentFactsCollector(std::vector<std::shared_ptr<const IncidentFactProbe>> probes,
                           Duration budget = standardBudget, TaskClock& clock = TaskClock::continuous());

    // "facts." + probe id + ".not-checked": reserved for the collector.
    static std::string notCheckedCode(std::string_view probeID);
    // Whether `code` lies in the probe's namespace, is one of its codes and
    // is not its not-checked code.
    static bool isValidCode(std::string_view probeID, const std::unordered_set<std::string>& probeCodes,
                            std::string_view code);

    const std::vector<std::shared_ptr<const IncidentFactProbe>>& probes() const { return probes_; }
    Duration budget() const { return budget_; }

    std::string id() const override { return std::string(collectorID); }
    IncidentCategory category() const override { return IncidentCategory::system; }
    // "facts.host", and for every probe its valid codes and its not-checked code.
    std::unordered_set<std::string> codes() const override;
    Task<CollectorResult> collect(IncidentContext context) const override;

private:
    std::vector<std::shared_ptr<const IncidentFactProbe>> probes_;
    Duration budget_;
    TaskClock* clock_;
};

}  // namespace tarnu
