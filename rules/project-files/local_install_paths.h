#pragma once
// The local packages a typed install names by path: `npm install ./vendor/x`,
// `yarn add file:./vendor/x`, `pip install -e ./vendor/pkg`. The installer
// runs their install code (lifecycle scripts, set-up files), so the check
// reads their package files too. Pure computation over the words.
#include <string>
#include <string_view>
#include <vector>

#include "rules/shell/command_word.h"

namespace tarnu::RepoTriggers {

// The paths of the local packages one install command names, in word order,
// "file:" and "portal:" taken off and extras ("[dev]") dropped; empty for a
// command that is not an install of a JavaScript or Python package manager.
std::vector<std::string> localInstallPaths(const CommandWord::Command& command);

// Whether a word names a path as a package manager reads one: ".", "..",
// "./x", "../x", "/x", "~", "~/x".
bool startsAsPath(std::string_view text);

}  // namespace tarnu::RepoTriggers
