// The guard host's stored state record and the cleaning of what it restores:
// the body of the sealed file read leniently, its rows kept within the
// limits, its dismissals and presented versions cleaned as a launch restores
// them. The first byte's low bit says whether the tags are trusted; the rest
// is the body.
#include <chrono>
#include <string>

#include "core/guard-host/host_state.h"
#include "core/guard-host/presented_versions.h"
#include "core/guard-host/restored_dismissals.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const auto [pick, rest] = fuzz::split(data, size);
    const bool trusted = (pick & 1) != 0;
    const Date now = Date(std::chrono::seconds(1'800'000'000));
    const auto state = HostState::decode(rest);
    if (!state) return 0;
    (void)state->bounded();
    const auto kept = HostState::keptRows(state->rows);
    if (kept.size() > state->rows.size()) __builtin_trap();
    const auto dismissals = host_records::restoredDismissals(state->dismissed, now);
    if (dismissals.size() > host_records::maxRestoredDismissals) __builtin_trap();
    PresentedVersions versions;
    versions.restoring(state->presented.value_or(std::vector<HostState::Presented>{}), trusted, now);
    if (versions.shown.size() + versions.carried.size() > PresentedVersions::maxEntries) __builtin_trap();
    (void)versions.savedEntries(trusted);
    (void)state->toJson().dump();
    return 0;
}
