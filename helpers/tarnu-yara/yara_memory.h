#pragma once
// The address-space ceiling of the YARA helper: what one mode may hold at
// most (its largest frame, the compiled rules and the scanner's recorded
// matches), so a rule set that records matches without end fails its scan
// instead of growing the process.
#include <cstdint>

#include "helpers/tarnu-yara/yara_request.h"

namespace tarnu::yara {

std::uint64_t memoryLimit(Mode mode);

// Sets the ceiling for `mode`; false when it cannot be set. Builds under a
// sanitizer, whose shadow memory is reserved up front, keep no ceiling.
bool boundMemory(Mode mode);

}  // namespace tarnu::yara
