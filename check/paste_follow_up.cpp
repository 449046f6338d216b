/*
 * Handles what happens after a paste has been answered. Apart from the allowed sentence, each mode
 * reads the text again from standard input, derives keyed values from it and posts an event, with
 * a watchdog armed before the reading starts. The modes fail quietly: an incomplete read or a
 * missing key still exits with the ok status, and only the output or the event is left out.
 */
#include "check/paste_follow_up.h"

#include "check/watchdog.h"
#include "check/window_tokens.h"
#include "core/base/unicode.h"
#include "paste/seals/held_seal.h"
#include "rules/analysis/paste_protocol.h"
#include "rules/analysis/window_approval.h"

namespace tarnu::PasteFollowUps {

ReadText readText(const CheckEnvironment& env) {
    const PasteInput input = PasteInput::read(PasteProtocol::maxInputBytes, env.readInput);
    // Reading that stops at the size limit or on an error leaves the text marked incomplete, and
    // the modes below then do not use it.
    return {.text = unicode::repairUtf8(input.bytes), .complete = input.end == PasteInput::End::eof};
}

void postEvent(const CheckEnvironment& env, const PasteEvent& event) {
    // An environment without a notification channel drops the event silently.
    if (env.notifications == nullptr) return;
    env.notifications->post(PasteEventCodec::notificationName(),
                            PasteEventCodec::userInfo(PasteEventCodec::encode(event)));
}

std::optional<PasteEvent> proofEvent(const CheckEnvironment& env, std::string_view paste, ProofKind kind,
                                     std::int64_t at) {
    const auto key = env.ledgerKey(PasteHeldSeal::purpose());
    if (!key) return std::nullopt;
    std::string ref = PasteHeldSeal::ref(paste, *key);
    // The digest goes into the proof but is not itself placed in the event. The same time is used
    // for the event and its proof, so the two must stay in step.
    const std::string digest = PasteHeldSeal::digest(paste, *key);
    if (kind == ProofKind::ran)
        return PasteEvent{PasteEvent::Ran{.ref = std::move(ref), .at = at, .proof = PasteHeldSeal::proof(digest, at)}};
    return PasteEvent{
        PasteEvent::Cleared{.ref = std::move(ref), .at = at, .proof = PasteHeldSeal::clearedProof(digest, at)}};
}

void postProof(const CheckEnvironment& env, std::string_view paste, ProofKind kind) {
    if (const auto event = proofEvent(env, paste, kind, env.wallSeconds())) postEvent(env, *event);
}

namespace {

void approve(const CheckArguments& arguments, CheckEnvironment& env) {
    const auto shell = PasteOptions::shellProcessID(arguments);
    const ReadText input = readText(env);
    // Both conditions are tested before anything is printed or posted. The return matters because
    // a test's exit function comes back, and the code below would otherwise run on.
    if (!shell || !input.complete) return env.exit(CheckExit::ok);
    const auto key = env.ledgerKey(PasteWindowApproval::purpose);
    if (!key) return env.exit(CheckExit::ok);
    const PasteVerdict verdict = env.analyze(input.text, PasteOptions::comments(arguments));
    const auto tokens = CheckWindow::mint(verdict, input.text, *shell, *key);
    // With no tokens nothing is printed, not even an empty line. Two tokens a and b are printed as
    // a,b and a newline.
    if (!tokens.empty()) {
        std::string line;
        for (const auto& token : tokens) {
            if (!line.empty()) line += ',';
            line += token;
        }
        line += '\n';
        env.writeOutput(line);
    }
    // Posted whether or not tokens were minted, and before the exit, which ends the real process.
    postProof(env, input.text, ProofKind::ran);
    env.exit(CheckExit::ok);
}

void proof(ProofKind kind, CheckEnvironment& env) {
    const ReadText input = readText(env);
    if (!input.complete) return env.exit(CheckExit::ok);
    postProof(env, input.text, kind);
    env.exit(CheckExit::ok);
}

}  // namespace

void run(PasteFollowUp mode, const CheckArguments& arguments, CheckEnvironment& env) {
    // Handled first because it needs neither standard input nor a key, so no watchdog is started
    // for it.
    if (mode == PasteFollowUp::sayAllowed) {
        std::string line(PasteStrings::allowedInWindow(arguments.requestedLanguage(env.preferredLanguages())));
        line += '\n';
        env.writeOutput(line);
        return env.exit(CheckExit::ok);
    }
    // Nothing is recorded for the watchdog here: when the budget runs out it
    // ends the process quietly with 0.
    Watchdog watchdog(*env.clock, env.startTime, env.exit);
    // Armed before the mode reads its input, so a standard input that stays open also falls under
    // the budget.
    watchdog.arm(CheckDeadline::followUp);
    switch (mode) {
        case PasteFollowUp::ran: proof(ProofKind::ran, env); break;
        case PasteFollowUp::cleared: proof(ProofKind::cleared, env); break;
        case PasteFollowUp::approve: approve(arguments, env); break;
        // Already returned above; listed so that the switch names each mode.
        case PasteFollowUp::sayAllowed:
        case PasteFollowUp::none: break;
    }
    // The exit above ends the program; a test's exit returns here, and the
    // watchdog must stay alive until the process is gone.
    env.park();
}

}  // namespace tarnu::PasteFollowUps
