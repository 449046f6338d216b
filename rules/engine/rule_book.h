#pragma once
// The built-in rule book: the ordered main list of text rules and the
// selection of the rules of one scope.
#include <vector>

#include "rules/engine/text_rule.h"

namespace tarnu::RuleBook {

// The 29 rules of the main list, in book order; built once on first use.
const std::vector<TextRule>& all();

// The rules of `all()` that have a risk for `scope`, in book order.
std::vector<TextRule> rules(RuleScope scope);

}  // namespace tarnu::RuleBook
