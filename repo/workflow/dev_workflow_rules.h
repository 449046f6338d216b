#pragma once
// Two judgements about a developer's machine set-up: what a git hook script
// does (fetches and runs code, was written by a known hook manager, or just
// runs commands), and which node runtimes and native libraries were placed
// in an editor's folder outside the editor's own extensions and server
// builds. The global development checks of the gate installers call them.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::DevWorkflowRules {

// The standard git hook file names (28).
const std::set<std::string>& hookNames();

struct HookVerdict {
    enum class Kind { fetchesAndRuns, managed, runs };
    Kind kind = Kind::runs;
    std::string rule{};                 // fetchesAndRuns: the deciding verdict's rule, or "unchecked"
    std::optional<std::string> host{};  // fetchesAndRuns
    bool operator==(const HookVerdict&) const = default;
};

HookVerdict hook(std::string_view text);
// The text carries a line that a known hook manager writes into its hooks.
bool isGeneratedHook(std::string_view text);

struct Drop {
    enum class Kind { nodeRuntime, nativeLibrary };
    std::string url{};  // absolute path of the dropped item
    Kind kind = Kind::nativeLibrary;
    bool operator==(const Drop&) const = default;
};
std::string_view rawValue(Drop::Kind kind);

struct DropScan {
    std::vector<Drop> drops{};  // sorted by path, unless the walk stopped at its entry limit
    bool incomplete = false;
    bool operator==(const DropScan&) const = default;
};

inline constexpr std::int64_t dropEntryLimit = 4000;
inline constexpr std::size_t dropDepthLimit = 5;

// Walks the folder (an absolute path), depth first, no link followed.
DropScan drops(const std::string& folder);
// The file opens as a regular file whose first four bytes are a Mach-O or
// universal-binary magic number, in either byte order.
bool isMachO(const std::string& path);

}  // namespace tarnu::DevWorkflowRules
