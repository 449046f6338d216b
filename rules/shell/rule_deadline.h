#pragma once
// Whether the rule deadline bound to the running thread has passed.
#include "rules/engine/rule_engine.h"

namespace tarnu::shell_detail {

// On the clock bound with the deadline, so a test clock is honoured.
inline bool ruleDeadlinePassed() { return RuleEngine::deadlineHasPassed(); }

}  // namespace tarnu::shell_detail
