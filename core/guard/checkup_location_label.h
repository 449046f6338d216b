#pragma once
// The places a checkup may read, as a user approves them; raw texts equal
// the case names. Header-only, so the installers use it without linking the
// guard library.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace tarnu {

enum class CheckupLocationLabel {
    downloads,
    desktop,
    documents,
    pictures,
    mail,
    messages,
    notesExports,
    applications,
    browserProfiles,
    selectedFolders,
    repositories,
    agentConfigurations,
    extensionFolders,
    terminalHistory,
    developerCredentials,
    globalGitHooks,
};

namespace checkup_location_label {
inline constexpr std::array<std::string_view, 16> kNames = {
    "downloads",       "desktop",         "documents",    "pictures",           "mail",
    "messages",        "notesExports",    "applications", "browserProfiles",    "selectedFolders",
    "repositories",    "agentConfigurations", "extensionFolders", "terminalHistory", "developerCredentials",
    "globalGitHooks"};
}  // namespace checkup_location_label

constexpr std::string_view toString(CheckupLocationLabel label) {
    return checkup_location_label::kNames[static_cast<std::size_t>(label)];
}

constexpr std::optional<CheckupLocationLabel> parseCheckupLocationLabel(std::string_view text) {
    for (std::size_t i = 0; i < checkup_location_label::kNames.size(); ++i)
        if (checkup_location_label::kNames[i] == text) return static_cast<CheckupLocationLabel>(i);
    return std::nullopt;
}

}  // namespace tarnu

template <>
struct std::hash<tarnu::CheckupLocationLabel> {
    std::size_t operator()(tarnu::CheckupLocationLabel label) const noexcept {
        return std::hash<std::size_t>{}(static_cast<std::size_t>(label));
    }
};
