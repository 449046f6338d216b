#include "repogate/verdicts/repo_check_outcome.h"

namespace tarnu {

std::string RepoCheck::Outcome::sourceTag() const {
    if (level != PasteVerdict::Level::hold) return {};
    if (!verdict || !verdict->stable || terminalOnly || timedOut || unread || verdict->hasWorkspaceRefusal() ||
        verdict->hasRefusedGitLink()) {
        return std::string(runOnceTag);
    }
    if (trigger && trigger->kind == RepoTrigger::Kind::git) return verdict->gitApprovalID();
    return {};
}

const RepoCheck::Outcome& RepoCheck::Outcome::nothingToCheck() {
    static const Outcome outcome{};
    return outcome;
}

}  // namespace tarnu
