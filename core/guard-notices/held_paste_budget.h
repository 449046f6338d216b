#pragma once
// Whether a notice about a held paste is shown now or filed in the digest:
// at most `perWeek` in any week and, per rule, none within `perRule` seconds
// of the last one presented. Unlike the alert budget, an entry exactly one
// window old no longer counts.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/json_coding.h"
#include "core/foundation/ordered_document.h"
#include "core/guard-notices/alert_budget.h"

namespace tarnu {

class HeldPasteBudget {
public:
    static constexpr std::int64_t maxPerWeek = 3;
    static constexpr double perRuleWindow = 86400;

    struct State {
        std::vector<Date> presented{};             // oldest first
        std::map<std::string, Date> lastByRule{};  // rule text to its last presentation

        bool isEmpty() const { return presented.empty() && lastByRule.empty(); }

        // {"presented": [..], "lastByRule": {rule: instant}}; both always
        // written, both required when read. Instants in `dates`.
        OrderedJson toJson(const DateCoding& dates) const;
        static State fromJson(const OrderedJson& json, const DateCoding& dates);
        static State fromJson(const nlohmann::json& json, const DateCoding& dates);

        bool operator==(const State&) const = default;
    };

    // Stored without validation; the state starts empty.
    HeldPasteBudget(std::int64_t perWeek, double perRule) : perWeek_(perWeek), perRule_(perRule) {}
    // Three a week, one a rule a day.
    static HeldPasteBudget standard() { return HeldPasteBudget(maxPerWeek, perRuleWindow); }

    // The rule is compared exactly; the empty rule is a rule like any other.
    AlertBudget::Admission admit(const std::string& rule, Date now);
    // The given state, every instant after `now` replaced by `now`, pruned.
    void restore(const State& state, Date now);
    // Prunes, then spends the weekly count for a week from `now`.
    void fill(Date now);

    std::int64_t perWeek() const { return perWeek_; }
    double perRule() const { return perRule_; }
    const State& state() const { return state_; }

    bool operator==(const HeldPasteBudget&) const = default;

private:
    void prune(Date now);

    std::int64_t perWeek_;
    double perRule_;
    State state_{};
};

}  // namespace tarnu
