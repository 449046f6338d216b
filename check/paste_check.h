#pragma once
// The default mode of the checker: one pasted text on standard input, one
// reply line and an exit status, under the request's 400 ms deadline counted
// from process start. A held verdict may be softened by the shell's
// window-approval tokens; a high-risk hold leaves a record in the held-paste
// spool and its reference goes out with the posted finding.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "check/arguments.h"
#include "check/check_environment.h"
#include "ledger/symmetric_key.h"
#include "rules/analysis/held_paste_record.h"
#include "rules/analysis/paste_event_codec.h"
#include "rules/analysis/paste_verdict.h"
#include "rules/engine/rule_concept.h"

namespace tarnu::PasteCheck {

// The decoded paste and its verdict before any softening: written once by
// the check, read by the event function.
struct HeldContext {
    std::mutex lock;
    std::optional<std::pair<std::string, PasteVerdict>> value;
};

// The terminal key of the environment variables TERM_PROGRAM and
// __CFBundleIdentifier.
std::optional<std::string> terminalKey(const std::function<std::optional<std::string>(const char*)>& getenv);

// The record of a held paste: keyed reference and digest, the concept, the
// download host, the terminal key and the shape.
PasteHeldRecord heldRecord(std::string_view paste, RuleConcept concept_, const SymmetricKey& key,
                           std::optional<std::string> terminal);

// Writes the held record on a worker thread and waits at most `env.heldWait`
// for it; the record's reference when it was stored in time.
std::optional<std::string> writeHeld(const CheckEnvironment& env, std::string paste, RuleConcept concept_);

// The request's event function: completes a high-risk finding without a
// reference with the reference of its held record, then posts the event.
void reportEvent(const CheckEnvironment& env, HeldContext& context, const PasteEvent& event);

// Runs the paste check to its exit.
void run(const CheckArguments& arguments, CheckEnvironment& env);

}  // namespace tarnu::PasteCheck
