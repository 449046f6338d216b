#pragma once
// The fixed vocabulary every judgement of text is told in: 36 rule concepts
// with their stable raw values, which of them a user's approval may waive,
// their script titles and their reason phrases in English and Vietnamese;
// and the three scopes in which text rules apply.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/language.h"

namespace tarnu {

// Declaration order is iteration order (`kAllRuleConcepts`); raw values equal
// the case names.
enum class RuleConcept {
    downloadAndRun,
    decodeHidden,
    removeQuarantine,
    appleScript,
    passwordPrompt,
    keychainRead,
    persistence,
    makeExecutable,
    background,
    inlineCode,
    obfuscated,
    decodeAndRun,
    inlineFetchExec,
    appleScriptShell,
    reverseShell,
    outputAsCommand,
    mountsImage,
    splitDownloadRun,
    invisibleCharacters,
    lookalikeLetters,
    controlCharacters,
    pushedOutOfView,
    encodedPayload,
    passwordCheck,
    coversTracks,
    closesTerminal,
    tooLongToCheck,
    nestedTooDeep,
    ifsSpacing,
    patternCommand,
    encodedCommand,
    variableCommand,
    cacheContentExecution,
    cacheContentPreparation,
    downloadMarkedExecutable,
    guardTampering,
};

inline constexpr std::size_t kRuleConceptCount = 36;

// All cases in declaration order.
inline constexpr std::array<RuleConcept, kRuleConceptCount> kAllRuleConcepts = [] {
    std::array<RuleConcept, kRuleConceptCount> all{};
    for (std::size_t i = 0; i < kRuleConceptCount; ++i) all[i] = static_cast<RuleConcept>(i);
    return all;
}();

// The raw value: the case name.
std::string_view toString(RuleConcept concept_);
// Exact, case-sensitive match of the whole text against the raw values.
std::optional<RuleConcept> parseRuleConcept(std::string_view raw);
// Position in declaration order (0 to 35).
constexpr int position(RuleConcept concept_) { return static_cast<int>(concept_); }

// True for the four concepts a user's approval may waive: downloadAndRun,
// inlineFetchExec, outputAsCommand and splitDownloadRun.
bool waivable(RuleConcept concept_);

// The English title of a finding in a script file (no Vietnamese form).
std::string_view scriptTitle(RuleConcept concept_);

// Where a text rule is applied. No raw value in the model; the texts below
// serve the probe and logs.
enum class RuleScope { script, paste, hook };

inline constexpr std::array<RuleScope, 3> kAllRuleScopes = {RuleScope::script, RuleScope::paste, RuleScope::hook};

std::string_view toString(RuleScope scope);
std::optional<RuleScope> parseRuleScope(std::string_view raw);

namespace ConceptStrings {

// The reason phrase of a concept: a lower-case verb phrase without a final
// full stop, to follow a subject the caller supplies. In the script scope a
// concept's script reason wins; the two download concepts take a host when
// one is given (inserted exactly as passed, even when empty); otherwise the
// general reason.
std::string reason(RuleConcept concept_, std::optional<std::string_view> host, RuleScope scope, Language language);

}  // namespace ConceptStrings

}  // namespace tarnu
