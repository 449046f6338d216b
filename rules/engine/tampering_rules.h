#pragma once
// Recognising a pasted command that would switch off the product's own
// protection: five text rules of the paste scope, a cheap word gate, and
// tests of one parsed command against the product's paths and processes.
// Every result is reported with the concept guardTampering.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/engine/text_rule.h"

namespace tarnu::RuleBook {

// The tampering rules, in order; built once, on first use, shared read-only.
const std::vector<TextRule>& tampering();

// How many rules tampering() holds, known without building them.
inline constexpr std::size_t tamperingRuleCount = 6;

// The ten lower-case words of the cheap gate, in order.
const std::array<std::string_view, 10>& tamperingWords();

// True when the lower-cased text contains any of tamperingWords().
bool mayTamper(std::string_view text);

// True when the command `word` (the normalised command word) with `args`
// changes, deletes or stops the product's own files or processes.
bool writesTarnuFiles(std::string_view word, const std::vector<std::string>& args);

// True when the interpreter `word` runs an inline `program` that touches the
// product's paths or quits the product.
bool interpreterTampers(std::string_view word, std::string_view program);

// The product's own file or folder that the glob `path` names (`*`, `?`,
// `[...]` in a component, `**` for any run of components; letters of any
// case, as the product's file system compares them), written as a path the
// product paths expression knows; absent when it names none. A path that
// starts with "~/", "$HOME/" or "${HOME}/" names files under the home
// folder; another absolute one ends in them; a relative one of two or more
// components names the last components of one of them.
std::optional<std::string> productFileMatching(std::string_view path);

// The product paths expression (case-insensitive), for tests and reasons.
const icu::RegexPattern& productPathsPattern();

}  // namespace tarnu::RuleBook
