#pragma once
// The YARA helper's three modes over the shared helper runtime: compile
// (does the source compile and are the named rules public), seal (one
// verdict byte for one buffer) and scan (names of matching rules, frame by
// frame).
#include <string>
#include <string_view>

#include "helpers/runtime/helper_runtime.h"
#include "helpers/tarnu-yara/yara_request.h"
#include "helpers/tarnu-yara/yara_rules.h"

namespace tarnu::yara {

// The mode the first argument selects; anything but the two flags is seal.
Mode modeOf(int argc, const char* const* argv);

std::string encodeCompileReply(const Compiled& compiled, bool allPublic);
std::string encodeLoadReply(const Compiled& compiled, bool allPublic);
// The reply for one scan; "failed" also when it would exceed 65,536 bytes.
std::string encodeScanReply(const ScanOutcome& outcome, const std::vector<std::string>& rules);
// The verdict for one scan: the symbol of the first listed rule that matched.
int sealVerdict(const ScanOutcome& outcome, const Request& request);

// Runs `mode` after the ready frame; never returns.
[[noreturn]] void runMode(Mode mode, HelperRuntime::Output& output, HelperRuntime::Instant start);

}  // namespace tarnu::yara
