#pragma once
// The fish side of the paste guard: the script that catches pastes and Enter
// in the user's interactive fish and asks the checker about them, and the
// loader that fish reads from its conf.d folder and that sources the script.
// The texts are generated the same, byte for byte, every time.
#include <string>
#include <string_view>

namespace tarnu::FishWidget {

inline constexpr int version = 3;
inline constexpr std::string_view header =
    "# Tarnu paste guard. Added by Tarnu.app with your consent; turning Paste Guard off in Tarnu removes this file.";

// The whole script. `checkPath` becomes one single-quoted word; `directory`
// is shell text placed between double quotes, so "$HOME" expands when the
// script loads.
std::string script(std::string_view checkPath, std::string_view directory);
// Two lines: the header, and a guarded source of "$HOME/<relative>".
std::string loader(std::string_view scriptRelativeToHome);

}  // namespace tarnu::FishWidget
