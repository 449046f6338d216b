/*
 * Converts the moments to fixed text names and back. The names are spelled only in toString, and
 * parseRepoMoment compares its input with the name of each entry in kAllRepoMoments, so a new
 * moment needs both a case and an array entry to be readable.
 */
#pragma once
// The moments at which project code runs by itself.
#include <array>
#include <optional>
#include <string_view>

namespace tarnu {

enum class RepoMoment { folderOpen, install, runScript, gitHook, agentSession, shellCommand };

inline constexpr std::array<RepoMoment, 6> kAllRepoMoments = {RepoMoment::folderOpen, RepoMoment::install,
                                                              RepoMoment::runScript,  RepoMoment::gitHook,
                                                              RepoMoment::agentSession, RepoMoment::shellCommand};

constexpr std::string_view toString(RepoMoment moment) {
    switch (moment) {
        case RepoMoment::folderOpen: return "folderOpen";
        case RepoMoment::install: return "install";
        case RepoMoment::runScript: return "runScript";
        case RepoMoment::gitHook: return "gitHook";
        case RepoMoment::agentSession: return "agentSession";
        case RepoMoment::shellCommand: return "shellCommand";
    }
    // Reached only by a value that is none of the enumerators.
    return "folderOpen";
}

constexpr std::optional<RepoMoment> parseRepoMoment(std::string_view raw) {
    for (RepoMoment m : kAllRepoMoments)
        if (toString(m) == raw) return m;
    // Matching is exact, so "Install" or an empty text ends here.
    return std::nullopt;
}

}  // namespace tarnu
