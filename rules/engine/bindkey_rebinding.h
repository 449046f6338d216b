#pragma once
// Whether one zsh `bindkey` command binds, rebinds or removes a key that
// submits a command line (Return, line feed, the start of a bracketed paste),
// which the shell integration binds to its paste guard. The command is given
// already split into words, quotes removed. Pure and thread-safe.
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::RuleBook {

bool rebindsGuardKey(std::string_view word, const std::vector<std::string>& args);

}  // namespace tarnu::RuleBook
