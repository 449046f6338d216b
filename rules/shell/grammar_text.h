#pragma once
// Small text helpers the grammar passes share.
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>

namespace tarnu::shell_detail {

// Full lower-casing; ASCII text is folded byte by byte.
std::string lowerCased(std::string_view text);
// The words joined by single spaces.
std::string joinWords(const std::vector<std::string>& words);
// Whether a plain (undeadlined) search of `pattern` finds a match in `text`.
bool regexFinds(const icu::RegexPattern& pattern, std::string_view text);
bool containsAny(std::string_view text, const std::vector<std::string_view>& needles);

}  // namespace tarnu::shell_detail
