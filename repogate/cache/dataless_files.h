#pragma once
// Keeps the process from downloading cloud placeholder files: once switched
// off, reads of dataless files fail instead of fetching their contents.
//
// Linux has no dataless files: the switch is a process-wide flag that always
// succeeds, and nothing is ever dataless. A test hook stands in for a system
// that refuses the change.
#include <functional>

namespace tarnu::DatalessFiles {

// Switches the fetching off for the whole process; true when accepted.
bool leaveInTheCloud();
// True when the process's policy reads off.
bool leftInTheCloud();

// Test seam: answers whether the system accepts the change (empty: accept).
void setPolicyHookForTesting(std::function<bool()> accept);
// Test seam: the policy as at start (fetching on, no hook).
void resetForTesting();

}  // namespace tarnu::DatalessFiles
