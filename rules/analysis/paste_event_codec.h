#pragma once
// What a paste check tells the desktop application: a held finding, an
// incomplete check, or a held paste that was run or cleared; the rule that
// turns a verdict into such an event; and the strict two-way mapping
// between an event and the text-to-text user information of its
// distributed notification. Pure: no input or output, no clock, no keys.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/findings/risk_level.h"
#include "core/guard/analysis_incomplete.h"
#include "platform/notify.h"
#include "rules/analysis/paste_verdict.h"
#include "rules/engine/rule_concept.h"

namespace tarnu {

struct PasteEvent {
    // A paste was held for a risky concept.
    struct Finding {
        RuleConcept concept_ = RuleConcept::downloadAndRun;
        RiskLevel risk = RiskLevel::high;
        std::optional<AnalysisIncomplete::Reason> incompleteReason{};
        std::optional<std::string> ref{};
        bool operator==(const Finding&) const = default;
    };
    // The check did not run to its end.
    struct Incomplete {
        AnalysisIncomplete::Reason reason = AnalysisIncomplete::Reason::workBudget;
        bool operator==(const Incomplete&) const = default;
    };
    // A held paste was run anyway; `at` is whole seconds since 1970.
    struct Ran {
        std::string ref{};
        std::int64_t at = 0;
        std::string proof{};
        bool operator==(const Ran&) const = default;
    };
    // A held paste was dropped without running.
    struct Cleared {
        std::string ref{};
        std::int64_t at = 0;
        std::string proof{};
        bool operator==(const Cleared&) const = default;
    };

    std::variant<Finding, Incomplete, Ran, Cleared> value;

    // The event a finished paste check reports, if any: a hold's first high
    // hit that names a risky construct becomes a finding; otherwise an
    // incomplete reason becomes an incomplete event.
    static std::optional<PasteEvent> completion(const PasteVerdict& verdict);

    bool operator==(const PasteEvent&) const = default;
};

namespace PasteEventCodec {

using Payload = std::map<std::string, std::string>;

// The bundle identifier followed by ".paste.event.v2".
const std::string& notificationName();

// The reasons an incomplete event may carry when decoded.
const std::vector<AnalysisIncomplete::Reason>& reasons();

// The payload of an event; the empty payload for one that cannot be
// represented.
Payload encode(const PasteEvent& event);

// The payload as notification user information (every value a text).
NotificationInfo userInfo(const Payload& payload);

// The event of a notification observed under either paste name, or none
// for anything malformed or foreign.
std::optional<PasteEvent> decode(std::string_view notificationName, const std::optional<NotificationInfo>& userInfo);

}  // namespace PasteEventCodec

}  // namespace tarnu
