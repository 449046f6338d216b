#pragma once
// Pure text operations on the contents of the user's zsh start-up file: the
// product's one marked source line (and the older four-line block, still
// recognised and replaced in place), finding, installing and removing them,
// classifying the file, and reading the loader path back out of it.
#include <optional>
#include <string>
#include <string_view>

namespace tarnu::ShellIntegration {

inline constexpr std::string_view marker = "# Tarnu: remove in Settings";
inline constexpr std::string_view begin = "# >>> tarnu paste guard >>>";
inline constexpr std::string_view end = "# <<< tarnu paste guard <<<";

enum class Status { absent, installed, legacyBlock, blockModified, scriptMissing, scriptModified, loaderForeign };
std::string_view toString(Status status);
std::optional<Status> parseStatus(std::string_view text);

// [[ -r "$HOME/R" ]] && source "$HOME/R"  # Tarnu: remove in Settings
std::string line(std::string_view loaderRelativeToHome);
// The four-line block that sources the script directly; no final line feed.
std::string legacyBlock(std::string_view scriptRelativeToHome);
// No "$", backtick, double quote, backslash, control character or DEL.
bool isLiteral(std::string_view text);

std::string install(std::string_view line, std::string_view rc);
std::string remove(std::string_view rc);
// Whether the text holds the product's lines and nothing else: it is not
// empty and removing them leaves nothing (a start-up file the product made).
bool onlyOurs(std::string_view rc);
Status status(std::string_view rc, std::string_view line, std::string_view legacy);
// Whether the last non-blank line is the product's.
bool isLast(std::string_view rc);
// The home-relative loader path that a marked line names, when it is safe.
std::optional<std::string> loaderPath(std::string_view rc);

}  // namespace tarnu::ShellIntegration
