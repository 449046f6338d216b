#pragma once
// A typed command that runs project code: what kind of run it is, the
// command word as it is reported, and the folder the line names for it.
#include <optional>
#include <string>
#include <string_view>

namespace tarnu {

struct RepoTrigger {
    enum class Kind { install, run, build, editor, agent, git, gitConfig };
    Kind kind = Kind::run;
    // The command as it is reported ("npm", "git checkout", …).
    std::string command{};
    // Where the command runs, as the line spells it.
    std::optional<std::string> directory{};
    bool operator==(const RepoTrigger&) const = default;
};

std::string_view toString(RepoTrigger::Kind kind);
std::optional<RepoTrigger::Kind> parseRepoTriggerKind(std::string_view raw);

}  // namespace tarnu
