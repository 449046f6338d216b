#pragma once
// The sealed workers: each call starts one confined helper, sends it the
// fixed frames of a rule set and then the snapshot, and answers the raw
// bytes it wrote back (one byte is a verdict) when it exited 0 in time, or
// nothing. A stop of either level kills the helper.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "helperkit/helper_child.h"
#include "packs/runtime/sealed_run.h"

namespace tarnu {

// The largest snapshot frame.
inline constexpr std::int64_t sealedSnapshotCap = 8'388'608;

// The procedure behind every sealed worker. `frames` absent: the rule set's
// message could not be encoded, and nothing is started.
std::optional<std::string> runSealedWorker(const std::optional<std::vector<SealedRun::Frame>>& frames,
                                           std::string_view data, Instant deadline,
                                           const std::shared_ptr<SealedRun::Abort>& abort,
                                           const std::filesystem::path& helper, const HelperQoS& qos);

// A worker over fixed frames.
SealedRun::Worker sealedWorker(std::optional<std::vector<SealedRun::Frame>> frames, std::filesystem::path helper,
                               HelperQoS qos);

namespace YaraSealed {
inline constexpr std::int64_t sealCap = 1'048'576;
// tarnu-yara in its seal mode over `source`; a match of rules[i] answers symbols[i].
SealedRun::Worker worker(const std::filesystem::path& helper, const std::string& source,
                         const std::vector<std::string>& rules, const std::vector<std::uint8_t>& symbols);
}  // namespace YaraSealed

namespace WasmSealed {
// The 13 bytes of the seal message.
inline constexpr std::string_view sealMessage = R"({"op":"seal"})";
inline constexpr std::int64_t sealCap = 4'096;
// tarnu-sealed-worker over the module's bytes.
SealedRun::Worker worker(const std::filesystem::path& helper, std::string module);
}  // namespace WasmSealed

}  // namespace tarnu
