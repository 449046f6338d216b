#pragma once
// The follow-up modes of paste mode, run after the first answer about a held
// paste: the allowed sentence, the ran and cleared proofs, and the approval
// that prints window tokens for the paste and reports it as run.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "check/arguments.h"
#include "check/check_environment.h"
#include "check/paste_options.h"
#include "rules/analysis/paste_event_codec.h"

namespace tarnu::PasteFollowUps {

enum class ProofKind { ran, cleared };

// Reads standard input as the follow-up modes do: at most 1 MiB; the text
// is the bytes with ill-formed UTF-8 replaced. `complete` is false unless
// reading ended at the end of input.
struct ReadText {
    std::string text;
    bool complete = false;
};
ReadText readText(const CheckEnvironment& env);

// Posts one paste event under the paste event name.
void postEvent(const CheckEnvironment& env, const PasteEvent& event);

// The ran or cleared event of a text under the held-paste key, at `at`
// seconds; absent when there is no key.
std::optional<PasteEvent> proofEvent(const CheckEnvironment& env, std::string_view paste, ProofKind kind,
                                     std::int64_t at);
// Posts that event for the current wall-clock second; nothing without a key.
void postProof(const CheckEnvironment& env, std::string_view paste, ProofKind kind);

// Runs one follow-up mode to its exit (`mode` is not none).
void run(PasteFollowUp mode, const CheckArguments& arguments, CheckEnvironment& env);

}  // namespace tarnu::PasteFollowUps
