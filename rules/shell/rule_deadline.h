#pragma once
// Whether the rule deadline bound to the running thread has passed.
#include <optional>

#include "core/foundation/clock.h"
#include "rules/engine/rule_engine.h"

namespace tarnu::shell_detail {

inline bool ruleDeadlinePassed() {
    const std::optional<Instant> deadline = RuleEngine::deadline();
    return deadline && Clock::system().now() >= *deadline;
}

}  // namespace tarnu::shell_detail
