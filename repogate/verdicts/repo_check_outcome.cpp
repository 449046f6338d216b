/*
 * Works out the approval tag of a gate check answer and holds the shared ok answer.
 */
#include "repogate/verdicts/repo_check_outcome.h"

namespace tarnu {

std::string RepoCheckOutcome::sourceTag() const {
    if (level != PasteVerdict::Level::hold) return {};
    // The missing verdict is tested first, so later operands can read it.
    if (!verdict || !verdict->stable || terminalOnly || timedOut || unread || trustUnrecordable ||
        verdict->hasWorkspaceRefusal() ||
        verdict->hasUntrustableLink()) {
        return std::string(runOnceTag);
    }
    return verdict->gitApprovalID();
}

const RepoCheckOutcome& RepoCheckOutcome::nothingToCheck() {
    static const RepoCheckOutcome outcome{};
    return outcome;
}

}  // namespace tarnu
