#pragma once
// The evidence shown with a repository finding: the rule, a one-sentence
// reason, line and column, a snippet of the line and a few lines of code
// around it, and the refusal to show code that looks like it holds secrets
// (credential files, key material, user information in web addresses,
// secret-named words, long number arrays, word lists, escaped text). A
// refusal for secrets says so through the withheld flag.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/repo-state/repo_code_context.h"
#include "core/repo-state/repo_finding_evidence.h"
#include "repo/scan/repo_hit.h"

namespace tarnu::RepoFindingEvidenceBuilder {

// The version of the repository rules: raised whenever a rule change alters what a stored
// verdict says, so verdicts cached under older rules are judged again.
inline constexpr std::int64_t rulesVersion = 45;

// The evidence of a hit without anything taken from its file.
std::optional<RepoFindingEvidence> evidence(const RepoHit& hit);

std::optional<std::string> snippet(std::string_view text, std::int64_t line, std::optional<std::int64_t> column);
std::optional<RepoCodeContext> build(std::string_view text, std::string_view file, std::int64_t line,
                                     std::optional<std::int64_t> column, bool& withheld);
bool configRowIsShowable(std::string_view text, std::int64_t line, bool& withheld);

// The evidence of a hit completed from its file's text: snippet and context
// for a hit with a line, both dropped for a configuration row that is not
// showable. The withholding tests run before the snippet is kept, and a
// withheld flag drops the snippet too, so that no secret travels in it.
RepoFindingEvidence complete(RepoFindingEvidence evidence, const RepoHit& hit,
                             const std::optional<std::string>& text);

bool isSecretFile(std::string_view file, std::string_view text);
bool hasOddLineBreaks(std::string_view text);
bool hasURLUserInfo(std::string_view line);
// Whether a line (checked as a whole, or as the probe of a long target)
// matches one of the secret words, number arrays, word lists or escapes.
bool looksSecret(std::string_view line);

struct ShownLine {
    std::string text;
    std::int64_t position = 0;  // UTF-16 units
};
std::optional<ShownLine> displayLine(std::string_view line, std::int64_t column);

struct Clip {
    std::string text;
    std::int64_t startColumn = 1;
};
Clip clip(std::string_view shown, std::int64_t from, std::int64_t to);

}  // namespace tarnu::RepoFindingEvidenceBuilder
