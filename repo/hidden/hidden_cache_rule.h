#pragma once
// A hidden folder of code in the build tools' cache under node_modules: a
// folder of "node_modules/.cache" named with a dot and hexadecimal digits
// that holds JavaScript or TypeScript files. The rule only lists folders
// through the snapshot; it reads no file.
#include <string_view>
#include <vector>

#include "repo/scan/repo_hit.h"
#include "repo/scan/repo_snapshot.h"

namespace tarnu::TriggerMap {

// No hit, or the one hit for the first such folder in listing order.
std::vector<RepoHit> hiddenCacheCode(RepoSnapshot& snapshot);
// A name of more than six characters: a dot, then hexadecimal digits only
// (ASCII or their fullwidth forms).
bool isHiddenHexFolderName(std::string_view name);

}  // namespace tarnu::TriggerMap
