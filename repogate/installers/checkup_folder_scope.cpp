#include "repogate/installers/checkup_folder_scope.h"

#include <utility>

namespace tarnu {
namespace {

constexpr std::array<std::pair<CheckupLocationLabel, std::string_view>, 16> labelNames{{
    {CheckupLocationLabel::downloads, "downloads"},
    {CheckupLocationLabel::desktop, "desktop"},
    {CheckupLocationLabel::documents, "documents"},
    {CheckupLocationLabel::pictures, "pictures"},
    {CheckupLocationLabel::mail, "mail"},
    {CheckupLocationLabel::messages, "messages"},
    {CheckupLocationLabel::notesExports, "notesExports"},
    {CheckupLocationLabel::applications, "applications"},
    {CheckupLocationLabel::browserProfiles, "browserProfiles"},
    {CheckupLocationLabel::selectedFolders, "selectedFolders"},
    {CheckupLocationLabel::repositories, "repositories"},
    {CheckupLocationLabel::agentConfigurations, "agentConfigurations"},
    {CheckupLocationLabel::extensionFolders, "extensionFolders"},
    {CheckupLocationLabel::terminalHistory, "terminalHistory"},
    {CheckupLocationLabel::developerCredentials, "developerCredentials"},
    {CheckupLocationLabel::globalGitHooks, "globalGitHooks"},
}};

}  // namespace

std::string_view toString(CheckupLocationLabel label) {
    for (const auto& [l, name] : labelNames)
        if (l == label) return name;
    return "downloads";
}

std::optional<CheckupLocationLabel> parseCheckupLocationLabel(std::string_view text) {
    for (const auto& [l, name] : labelNames)
        if (name == text) return l;
    return std::nullopt;
}

}  // namespace tarnu
