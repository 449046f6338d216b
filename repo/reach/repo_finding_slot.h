#pragma once
// Two small policies shared by the scorer and its neighbours: one string
// that names the same finding across verdicts (its slot), with the merge of
// two version lists of one slot; and when an incomplete-analysis finding is
// only a quiet gap (the scan stopped at one of its own limits, at a moment
// when the developer is present anyway).
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/findings/finding.h"
#include "core/findings/finding_kind.h"

namespace tarnu {

namespace RepoFindingSlot {

// The kind's raw value; for an advisory kind, the raw value, the manifest's
// ecosystem, the canonical package name and the advisory joined with NUL.
std::string of(FindingKind kind, const std::string& file, const std::optional<std::string>& package,
               const std::optional<std::string>& advisory);
std::string of(const Finding& finding);

// The versions to keep, with those of `add` that are new, added shortest
// fit first in ascending order while the list stays within 120 characters;
// ascending, joined with ",".
std::string unionVersions(std::string_view add, std::string_view keep);

}  // namespace RepoFindingSlot

namespace CoveragePolicy {

// "overCap", "importDepth", "fanOut", "budget", "deadline".
const std::unordered_set<std::string>& limitReasons();
// "folderOpen", "agentSession".
const std::unordered_set<std::string>& unattendedMoments();

bool isQuietGap(FindingKind kind, const std::optional<std::string>& reason, const std::optional<std::string>& moment);

}  // namespace CoveragePolicy

}  // namespace tarnu
