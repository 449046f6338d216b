#pragma once
// The allowed forms of a held paste's fields: a reference or proof text,
// a host name, and the terminal key of the application running the shell.
// Pure, thread-safe checks.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tarnu {

namespace PasteHeldRef {
// Exactly 32 bytes, each "0"-"9" or "a"-"f".
bool isWellFormed(std::string_view text);
}  // namespace PasteHeldRef

namespace PasteHost {
// The host lower-cased, when it is 1 to 253 bytes of "a"-"z", "0"-"9", "."
// and "-", starts with neither "." nor "-" and holds no "..".
std::optional<std::string> validated(std::string_view host);
}  // namespace PasteHost

namespace PasteTerminal {
// "terminal", "iterm", "wezterm", "ghostty", "warp", "vscode".
const std::unordered_set<std::string>& keys();
// The key for the terminal program name (TERM_PROGRAM) and the launching
// application's bundle identifier; "vscode" only with the editor's own
// identifier. Exact, case-sensitive comparisons.
std::optional<std::string> key(std::optional<std::string_view> termProgram, std::optional<std::string_view> bundleID);
}  // namespace PasteTerminal

}  // namespace tarnu
