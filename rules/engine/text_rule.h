#pragma once
// A text rule ties a rule concept to a regular expression and to a risk per
// scope; a rule hit is one place where a rule matched.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/findings/risk_level.h"
#include "rules/engine/deadline_regex.h"
#include "rules/engine/rule_concept.h"

namespace tarnu {

struct TextRule {
    // The risk of a hit per scope, as given to the constructor. A hook risk
    // left absent takes the script risk.
    struct Risks {
        std::optional<RiskLevel> script = std::nullopt;
        std::optional<RiskLevel> paste = std::nullopt;
        std::optional<RiskLevel> hook = std::nullopt;
    };
    // Anchor groups: literal words used only where the expression cannot be
    // run on a line. Each inner list is one group.
    using Anchors = std::vector<std::vector<std::string>>;

    std::string id;
    RuleConcept concept_;
    // Compiled case-insensitively, shared by every copy of the rule.
    CompiledRegex pattern;
    // A scope without an entry means the rule does not apply there.
    std::map<RuleScope, RiskLevel> risk;
    Anchors anchors;

    // Compiles `patternText` (UTF-8) with the case-insensitive option only.
    // Rule patterns are built in: one that does not compile stops the program
    // with a message naming the rule.
    TextRule(std::string id, RuleConcept concept_, std::string_view patternText, Risks risks, Anchors anchors = {});

    std::optional<RiskLevel> riskFor(RuleScope scope) const;

    bool operator==(const TextRule&) const = default;
};

struct RuleHit {
    TextRule rule;
    RiskLevel risk;
    Utf16Range range;

    bool operator==(const RuleHit&) const = default;
};

}  // namespace tarnu
