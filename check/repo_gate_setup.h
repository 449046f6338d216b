#pragma once
// Repository mode's services over the real gate check: the verdict cache
// (sealed under the checker's key), the command-line copy of it that reads
// the gate token, the gate check over the given scanning closures with the
// typed-command matcher, and its timed-out answer.
//
// A debug build of the checker honours the test stall variable
// (`RepoCheckNotify::testSeam`): every scan then starts that many
// milliseconds late, so that tests can make the watchdog answer a check that
// is still running. The shipped checker never reads it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "check/repo_services.h"
#include "repogate/check/repo_scanning.h"
#include "repogate/verdicts/repo_verdict_cache.h"

namespace tarnu {

struct RepoGateSetup {
    // The scanning closures, made when a check first needs them (making the
    // ready-made record reads the known-bad delta file).
    std::function<RepoScanning()> scanning;
    std::filesystem::path home;
    // The cache handle, before its command-line copy is taken.
    std::function<RepoVerdictCache()> cache;
    // How late every scan starts (debug builds only).
    std::optional<std::int64_t> stallMilliseconds{};
    // LEFTHOOK_CONFIG as the shell the checker runs from exported it (none
    // when it is not in the checker's environment): the typed commands
    // that run lefthook get it unless the line changes it.
    std::optional<std::string> lefthookConfig{};
};

// LEFTHOOK_CONFIG of an environment; none when it is not there.
std::optional<std::string> inheritedLefthookConfig(const std::map<std::string, std::string>& environment);

// The stall of a debug build: the test stall variable when it holds a
// decimal integer of zero or more; absent otherwise and in every other build.
std::optional<std::int64_t> repoTestStall(const std::map<std::string, std::string>& environment, bool debug);

// The services of a setup; they keep the setup alive.
RepoServices repoServices(RepoGateSetup setup);

// The cache of the real program: the standard folder under `home`, sealed
// under the key derived (once, on first use) from the existing device key.
std::function<RepoVerdictCache()> standardRepoCache(const std::filesystem::path& home);

}  // namespace tarnu
