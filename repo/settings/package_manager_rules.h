#pragma once
// The rules on the settings files through which a project changes what the
// developer's own tools do: an .npmrc that loads a program into every npm
// command or points npm at another registry, a yarn settings file that swaps
// the yarn program or loads a plug-in, a pnpm file that runs code on
// install, a package that installs a program named npm, cargo settings that
// run a project program on every build, a toolchain or Gradle taken from
// elsewhere, and editor settings that switch off the editor's protection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/findings/finding_kind.h"
#include "core/findings/risk_level.h"
#include "repo/scan/repo_hit.h"
#include "repo/scan/repo_snapshot.h"

namespace tarnu::TriggerRules {

// The host the Gradle wrapper downloads Gradle from.
std::string_view expectedGradleHost();

// The trigger text and moment of a hit made from the settings file `path`.
struct SettingsTitle {
    std::string trigger;
    RepoMoment moment;
};
SettingsTitle settingsTitle(std::string_view path);

void appendSettingsHit(std::string rule, FindingKind kind, RiskLevel risk, const std::string& file,
                       std::optional<std::int64_t> line, std::string why, std::optional<std::string> host,
                       std::vector<std::string> targets, std::vector<RepoHit>& to);

// Every settings hit of the project, in the order the rules run.
std::vector<RepoHit> packageManagerHits(RepoSnapshot& snapshot);
// The first package of the project that installs a program named like a
// package manager or node: at most one hit.
std::vector<RepoHit> binShadowHits(RepoSnapshot& snapshot);

}  // namespace tarnu::TriggerRules
