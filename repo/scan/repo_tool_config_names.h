#pragma once
// The project-relative names of the tool configurations that build, lint and
// test tools load and run: bundler, test-runner and linter configuration
// scripts, the Python set-up and test files, the Cargo build script and the
// Storybook main file. 433 names, built once, in a fixed order.
#include <string>
#include <vector>

namespace tarnu::TriggerMap {

const std::vector<std::string>& toolConfigNames();

}  // namespace tarnu::TriggerMap
