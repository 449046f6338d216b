#pragma once
// Git settings that a prompt's call to git runs inside the current folder: the
// file-system monitor hook and the clean and process commands of filter
// drivers. A cloned project can set them, so entering its folder may run the
// project's code. `runsProjectCode` tells a value that runs project code from
// a boolean switch or a well-known tool installed on the system.
//
// The lists below are also written into the generated zsh integration, which
// repeats the decision with shell builtins; they are the one source for both
// and keep their order (the script joins them in this order).
#include <array>
#include <string_view>

namespace tarnu::PromptGit {

// Setting keys with the filter driver's name left out.
inline constexpr std::array<std::string_view, 3> reasons = {"core.fsmonitor", "filter.clean", "filter.process"};
inline constexpr std::array<std::string_view, 6> tools = {"git-lfs",    "git-crypt",  "git-annex",
                                                          "git-secret", "nbstripout", "jupytext"};
inline constexpr std::array<std::string_view, 3> gitTools = {"lfs", "crypt", "annex"};
inline constexpr std::array<std::string_view, 2> pythonModules = {"nbstripout", "jupytext"};
inline constexpr std::array<std::string_view, 4> systemPrefixes = {"/usr/", "/opt/homebrew/", "/opt/local/",
                                                                   "/nix/"};
// The characters that make git hand a value to a shell that can run anything.
inline constexpr std::string_view shellMeta = ";|&$`<>()\n";

// True when the configured value (as git reads it, before any shell
// processing) would run code from the project.
bool runsProjectCode(std::string_view reason, std::string_view value);

}  // namespace tarnu::PromptGit
