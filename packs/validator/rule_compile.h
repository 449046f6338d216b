#pragma once
// Compile checks of a pack's byte rules in the helpers that will run them:
// the byte regexes in tarnu-regex, the joined YARA source in tarnu-yara
// ("--compile"). Each check starts its own confined helper under one time
// budget for start-up, request and reply, and refuses the pack with a
// PackError unless the helper answers in time that the rules compile. A
// missing helper, a late or untrustworthy answer is a refusal, never a pass.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packs/format/regex_rule.h"
#include "packs/validator/sealed_sources.h"

namespace tarnu::RuleCompile {

inline constexpr std::int64_t regexRequestCap = 2'097'152;
inline constexpr std::int64_t yaraRequestCap = 1'048'576;
inline constexpr std::int64_t replyCap = 4'096;

// 1 to 40 bytes of ASCII letters, digits, "_" and "-": the only words a
// refusal quotes from a helper.
bool isReplyWord(std::string_view word);

// Returns when every rule compiles; throws PackError at `where` otherwise.
void checkRegex(const std::vector<RegexRule>& rules, const std::string& where,
                const std::optional<std::filesystem::path>& helper, double budget);

// `pieces` (not empty) are the files of `source` in order; the refusal names
// the file, and where it can, the rule, of the fault.
void checkYara(const std::vector<SealedSources::YaraSource::Piece>& pieces, const std::string& source,
               const std::vector<std::string>& rules, const std::optional<std::filesystem::path>& helper,
               double budget);

}  // namespace tarnu::RuleCompile
