#pragma once
// The actions a user may take on a guard notice. Every case's raw text is
// its name; in JSON an action is its raw text.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/findings/json_coding.h"
#include "core/foundation/ordered_document.h"

namespace tarnu {

enum class GuardAction {
    moveToTrash,
    revealInFinder,
    dismiss,
    markHandled,
    restoreClipboard,
    clearClipboard,
    keepClipboard,
    openBrowserExtensionsPage,
    trustProject,
    openSystemSetting,
    approveEntry,
    dismissEntry,
    startOver,
    quitApp,
    reinstallGuide,
};

namespace guard_action {
inline constexpr std::array<std::string_view, 15> kNames = {
    "moveToTrash",    "revealInFinder", "dismiss",      "markHandled", "restoreClipboard",
    "clearClipboard", "keepClipboard",  "openBrowserExtensionsPage",    "trustProject",
    "openSystemSetting", "approveEntry", "dismissEntry", "startOver",   "quitApp",
    "reinstallGuide"};
}  // namespace guard_action

constexpr std::string_view toString(GuardAction action) {
    return guard_action::kNames[static_cast<std::size_t>(action)];
}

// Exact, case-sensitive; absent for any other text.
constexpr std::optional<GuardAction> parseGuardAction(std::string_view raw) {
    for (std::size_t i = 0; i < guard_action::kNames.size(); ++i)
        if (guard_action::kNames[i] == raw) return static_cast<GuardAction>(i);
    return std::nullopt;
}

namespace guard_action {
inline OrderedJson toJson(GuardAction action) { return std::string(toString(action)); }
// A text that is no raw value fails as a corrupted value.
template <typename Json>
GuardAction fromJson(const Json& json) {
    const std::string raw = json_coding::readString(json);
    const auto action = parseGuardAction(raw);
    if (!action) json_coding::corruptedValue(json, "no guard action \"" + raw + "\"");
    return *action;
}
}  // namespace guard_action

// A two-state note on the hash list, offered to the desktop application.
enum class HashListRefreshNote { awaitingFirstVerifiedList, usingLastVerifiedList };

}  // namespace tarnu

// An action hashes as its raw text.
template <>
struct std::hash<tarnu::GuardAction> {
    std::size_t operator()(tarnu::GuardAction action) const noexcept {
        return std::hash<std::string_view>{}(tarnu::toString(action));
    }
};
