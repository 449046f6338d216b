#pragma once
// The zsh script that catches pastes and Enter in the user's interactive
// zsh and asks the checker about them, and the loader that sources it. The
// texts are generated the same, byte for byte, every time.
#include <string>
#include <string_view>

namespace tarnu::ZshWidget {

inline constexpr int version = 9;
inline constexpr std::string_view loaderHeader =
    "# Tarnu shell guard. Added by Tarnu.app with your consent; turning Paste Guard and Repo Gate off in Tarnu "
    "removes this file.";

// "$HOME/" + caches path + "/repo/git-held" and "/repo/git-allowed"; $HOME
// stays unexpanded for the shell.
const std::string& gitHeldDirectory();
const std::string& gitAllowedDirectory();

// The whole script. `directory`, `gitHeld` and `gitAllowed` are shell text
// placed between double quotes ("$HOME" expands when the script loads).
std::string script(std::string_view checkPath, std::string_view directory, std::string_view gitHeld,
                   std::string_view gitAllowed);
// Two lines: the header, and a guarded source of "$HOME/<relative>".
std::string loader(std::string_view scriptRelativeToHome);

// The git-scope part of the script body.
std::string gitScope(std::string_view gitAllowed);

// Text in single quotes for zsh ('\'' for a quote inside).
std::string singleQuoted(std::string_view text);
// Text for inside double quotes: backslash, double quote and backtick escaped.
std::string doubleQuotedBody(std::string_view text);

}  // namespace tarnu::ZshWidget
