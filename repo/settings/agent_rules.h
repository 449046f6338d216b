#pragma once
// The rules on what a project writes for the AI coding agents a developer
// runs in it: instruction files with invisible characters or with a command
// that pipes a download into a shell or runs a script kept in a dot folder,
// README comments that hide such an order from the rendered page, and agent
// settings that send the agent's traffic through a server of the project's
// choosing.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "repo/scan/repo_hit.h"
#include "repo/scan/repo_snapshot.h"
#include "rules/engine/deadline_regex.h"

namespace tarnu::TriggerRules {

inline constexpr std::size_t instructionFileLimit = 20;
inline constexpr std::size_t readmeLimit = 20;
inline constexpr std::size_t codeSpanLimit = 500;
inline constexpr std::size_t readmeCommentLimit = 200;

// The instruction-file hits (one at most per file), then the README hits.
std::vector<RepoHit> agentInstructionHits(RepoSnapshot& snapshot);
// The first command in code of an instruction text that pipes a download
// into a shell or runs a script from a dot folder.
std::optional<RepoHit> commandInstructionHit(std::string_view text, const std::string& file);
// The code of a Markdown text: fenced blocks and inline spans of 3 to 300
// characters, at most `limit` of them, as UTF-16 ranges of `text`.
std::vector<Utf16Range> codeSpans(const icu::UnicodeString& text, std::size_t limit);
// The comments of a text as the pattern <!--(…{0,2000}?)--> finds them: the
// ranges of their inner text, at most `limit`. One pass, whatever the text.
std::vector<Utf16Range> htmlComments(const icu::UnicodeString& text, std::size_t limit);

// At most one hit for each of the two agent settings files, in their order.
std::vector<RepoHit> agentSettingsHits(RepoSnapshot& snapshot);
std::optional<RepoHit> agentEnvRedirectHit(const std::string& file, RepoSnapshot& snapshot);
// Local endpoints and the agent's own provider and cloud domains.
bool isAllowedAgentHost(std::string_view host);

}  // namespace tarnu::TriggerRules
