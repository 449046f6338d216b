#pragma once
// Where a lockfile line says a package really comes from: the value after
// "tarball:" or "repo:". A cheap shape check in UTF-16 code units picks the
// positions at which the resolution pattern can match, and the pattern runs
// only there, so long lockfile lines stay linear.
#include <optional>
#include <string>
#include <string_view>

namespace tarnu::TriggerMap {

// The tarball or repository value of one line, without its quotes.
std::optional<std::string> lockLineSource(std::string_view line);

}  // namespace tarnu::TriggerMap
