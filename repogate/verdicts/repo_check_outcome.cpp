#include "repogate/verdicts/repo_check_outcome.h"

#include <array>

namespace tarnu {

namespace {
constexpr std::array<std::string_view, 7> kindNames = {"install", "run", "build", "editor", "agent", "git", "gitConfig"};
}  // namespace

std::string_view toString(RepoTrigger::Kind kind) { return kindNames[static_cast<std::size_t>(kind)]; }

std::optional<RepoTrigger::Kind> parseRepoTriggerKind(std::string_view raw) {
    for (std::size_t index = 0; index < kindNames.size(); ++index) {
        if (kindNames[index] == raw) return static_cast<RepoTrigger::Kind>(index);
    }
    return std::nullopt;
}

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
