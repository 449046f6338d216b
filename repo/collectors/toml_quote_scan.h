#pragma once
// Hand-written matchers that agree with the two TOML command patterns
// (`tomlStringPattern`, `tomlCommandPattern`) and stay linear in the line:
// the pattern engine would keep one backtracking state per character of a
// long quoted string, and retry an unclosed one from every later quote.
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::TriggerMap::TomlQuoteScan {

// The insides of the quoted strings, as the string pattern's matches give
// them in order (group 1, else group 2).
std::vector<std::string_view> strings(std::string_view text);

// Group 1 of every match of the command pattern: each quoted literal,
// quotes included, assigned to a `command` key.
std::vector<std::string_view> commandLiterals(std::string_view line);

}  // namespace tarnu::TriggerMap::TomlQuoteScan
