#pragma once
// The disk-image helper's command line: the archive tool, the image, a mode
// ("list", "top", "extract", "stream", optionally ":" and a format word) and,
// for the extracting modes, a member path and a CPU allowance; from it the
// tool's fixed argument vector, the CPU limit and the sandbox profile.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::diskimage {

// The address space the archive tool may hold: enough for listing and
// extracting ordinary images, not for the dictionary a hostile stream
// declares.
inline constexpr unsigned long long memoryBytes = 512ULL * 1024 * 1024;

struct Command {
    std::string tool;   // real path
    std::string image;  // real path
    std::vector<std::string> argv;  // the tool's, its own path first
    int cpuSeconds = 2;
    bool operator==(const Command&) const = default;
};

// The command, or the exit status that refuses it: 64 for the command line,
// 65 for a member path. `resolve` turns a path into its real path (empty
// when it cannot).
using Resolve = std::string (*)(const std::string&);
std::expected<Command, int> parse(const std::vector<std::string>& arguments, Resolve resolve);

// The real path, or empty.
std::string realPath(const std::string& path);

// Whether a member path may be asked for: in stream form a file directly in
// an application's Contents/MacOS folder, else an Info.plist of an
// application or an entry at most one folder down.
bool memberAllowed(std::string_view member, bool stream);

// The sandbox: read the libraries, "/", /dev/null, the tool and the image;
// run the tool alone.
std::string profile(std::string_view tool, std::string_view image);

}  // namespace tarnu::diskimage
