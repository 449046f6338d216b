/*
 * Answers one paste and reports what was found. The request calls back twice into this code: once
 * for the verdict, where the decoded text is saved in the shared context, and once per event,
 * where that text is read back to build a held record. The record is written on a detached worker
 * with a bounded wait, so slow storage costs the event its reference but does not block the reply
 * path beyond that wait. Events leave through the same posting function as the follow-up modes.
 */
#include "check/paste_check.h"

#include <condition_variable>
#include <memory>
#include <thread>

#include "check/paste_follow_up.h"
#include "check/paste_options.h"
#include "check/window_tokens.h"
#include "paste/seals/held_seal.h"
#include "rules/analysis/held_paste_fields.h"
#include "rules/analysis/paste_request.h"
#include "rules/analysis/paste_shape.h"
#include "rules/analysis/window_approval.h"

namespace tarnu::PasteCheck {

std::optional<std::string> terminalKey(const std::function<std::optional<std::string>(const char*)>& getenv) {
    const auto termProgram = getenv("TERM_PROGRAM");
    const auto bundleID = getenv("__CFBundleIdentifier");
    return PasteTerminal::key(termProgram ? std::optional<std::string_view>(*termProgram) : std::nullopt,
                              bundleID ? std::optional<std::string_view>(*bundleID) : std::nullopt);
}

PasteHeldRecord heldRecord(std::string_view paste, RuleConcept concept_, const SymmetricKey& key,
                           std::optional<std::string> terminal) {
    std::optional<std::string> host = PasteShape::fetchHost(paste);
    // The shape is built from the host, so this has to come before the host is moved into the
    // record below.
    auto shape = PasteShape::make(paste, host ? std::optional<std::string_view>(*host) : std::nullopt);
    return PasteHeldRecord::make(PasteHeldSeal::ref(paste, key), PasteHeldSeal::digest(paste, key),
                                 std::string(toString(concept_)), std::move(host), std::move(terminal),
                                 std::move(shape));
}

namespace {

// The reference a held write leaves, shared by the waiting thread and the
// worker, which may outlive the wait.
struct HeldRef {
    // Guards both the flag and the value, so a waiter that sees the flag set also sees the final
    // value.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::optional<std::string> value;
};

}  // namespace

// Gives no reference in three cases: there is no key, the record was not stored, or the wait ran
// out. The shared slot keeps the mutex and condition alive for a worker that finishes after the
// caller has left.
std::optional<std::string> writeHeld(const CheckEnvironment& env, std::string paste, RuleConcept concept_) {
    auto slot = std::make_shared<HeldRef>();
    // The worker keeps its own copies of what it uses: after a timed-out wait
    // it may still run while the process goes on to post and exit.
    std::thread([slot, paste = std::move(paste), concept_, ledgerKey = env.ledgerKey, storeHeld = env.storeHeld,
                 getenv = env.getenv] {
        std::optional<std::string> ref;
        if (const auto key = ledgerKey(PasteHeldSeal::purpose())) {
            const PasteHeldRecord record = heldRecord(paste, concept_, *key, terminalKey(getenv));
            // The reference is handed out only after the store succeeded, so a posted reference
            // does not point at a record that failed to be written.
            if (storeHeld(record)) ref = record.ref;
        }
        std::lock_guard lock(slot->lock);
        slot->value = std::move(ref);
        slot->finished = true;
        slot->done.notify_all();
    }).detach();

    std::unique_lock lock(slot->lock);
    // The predicate also covers a worker that finished before the wait began, whose notification
    // would otherwise be missed.
    if (!slot->done.wait_for(lock, env.heldWait, [&] { return slot->finished; })) return std::nullopt;
    return slot->value;
}

void reportEvent(const CheckEnvironment& env, HeldContext& context, const PasteEvent& event) {
    PasteEvent posted = event;
    // Only a high-risk finding that has no reference yet is completed; other events are posted as
    // they came.
    if (auto* finding = std::get_if<PasteEvent::Finding>(&posted.value);
        finding != nullptr && finding->risk == RiskLevel::high && !finding->ref) {
        std::optional<std::string> paste;
        {
            // The paste is copied out and the lock released before the write, which may take the
            // whole held wait.
            std::lock_guard lock(context.lock);
            if (context.value) paste = context.value->first;
        }
        if (paste) {
            if (auto ref = writeHeld(env, std::move(*paste), finding->concept_)) finding->ref = std::move(ref);
        }
    }
    PasteFollowUps::postEvent(env, posted);
}

void run(const CheckArguments& arguments, CheckEnvironment& env) {
    const auto shell = PasteOptions::shellProcessID(arguments);
    const auto tokens = PasteOptions::approvalTokens(arguments);
    const auto comments = PasteOptions::comments(arguments);
    HeldContext context;

    PasteRequest request(
        arguments.requestedLanguage(env.preferredLanguages()),
        [&env](const std::string& line) { env.writeOutput(line); },
        [](RuleConcept) {},  // never called: the event function is given
        env.exit, [&env, &context](const PasteEvent& event) { reportEvent(env, context, event); });
    // Its own deadline from process start; the watchdog stays unarmed.
    PasteDeadlineTimer deadline(*env.clock, PasteRequest::deadline(env.startTime), [&request] { request.expire(); });

    request.run(env.readInput, [&](std::string_view text) -> PasteRequest::Answer {
        const PasteVerdict verdict = env.analyze(text, comments);
        {
            std::lock_guard lock(context.lock);
            // Saved before the answer is returned, so an event that follows from this answer finds
            // the text. The verdict kept here is the one from before softening.
            context.value.emplace(std::string(text), verdict);
        }
        // Softening needs a hold, a shell process ID and at least one token. If the key is missing
        // or no token fits, control falls through and the original verdict stands.
        if (verdict.level == PasteVerdict::Level::hold && shell && !tokens.empty()) {
            if (const auto key = env.ledgerKey(PasteWindowApproval::purpose)) {
                if (auto lowered = CheckWindow::softened(verdict, text, tokens, *shell, *key))
                    return {.verdict = std::move(*lowered), .allowedInWindow = true};
            }
        }
        return {.verdict = verdict, .allowedInWindow = false};
    });
    // The request has ended the process, or is about to from the timer.
    env.park();
}

}  // namespace tarnu::PasteCheck
