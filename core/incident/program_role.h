#pragma once
// What a listening program is doing: its interpreter, the kind of work, what
// it is about, who started it, since when and in which folder. The caller
// recognises the role; this is the value and the key that groups programs of
// the same role.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/incident/incident_finding.h"

namespace tarnu {

struct ProgramRole {
    enum class Interpreter { python, node, ruby, php, bun, deno };
    enum class Kind { fileServer, script, devServer, packageTool, command, webServer, oneOff, otherUser, program };
    enum class StartedBy { terminal, claudeCode, launchd, other };

    Interpreter interpreter;
    Kind kind;
    std::optional<std::string> subject;
    StartedBy startedBy;
    std::optional<WallTime> since;
    std::optional<std::string> folder;

    // Interpreter, kind, subject (empty when absent) and, when present, the
    // folder, joined by U+001F.
    std::string groupKey() const;

    bool operator==(const ProgramRole&) const = default;
};

std::string_view toString(ProgramRole::Interpreter value);
std::string_view toString(ProgramRole::Kind value);
std::string_view toString(ProgramRole::StartedBy value);
std::optional<ProgramRole::Interpreter> parseProgramRoleInterpreter(std::string_view raw);
std::optional<ProgramRole::Kind> parseProgramRoleKind(std::string_view raw);
std::optional<ProgramRole::StartedBy> parseProgramRoleStartedBy(std::string_view raw);
std::span<const ProgramRole::Interpreter> allProgramRoleInterpreters();
std::span<const ProgramRole::Kind> allProgramRoleKinds();
std::span<const ProgramRole::StartedBy> allProgramRoleStartedBy();

}  // namespace tarnu
