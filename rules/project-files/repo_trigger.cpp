#include "rules/project-files/repo_trigger.h"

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

}  // namespace tarnu
