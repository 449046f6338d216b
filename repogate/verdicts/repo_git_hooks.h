#pragma once
// Whether git would run a hook of the repository when a git command runs in
// a work tree: the top folder and git folders above the current folder, the
// repository's own `core.hooksPath`, and a bounded listing of the hooks
// folder. Read-only and synchronous; it keeps no state, starts no process,
// reads the running task's cancellation and stops at the caller's deadline.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/foundation/file_url.h"
#include "repo/git/git_config.h"
#include "repo/workflow/template_hook.h"

namespace tarnu::RepoGitHooks {

struct Repo {
    // The folder that holds the ".git" entry.
    FileURL top;
    // Where the shared "config" and "hooks" are looked for.
    FileURL commonDir;
    // The work tree's own git folder, where git keeps a linked work tree's
    // "config.worktree"; the common folder for the main work tree.
    FileURL gitDir;
    bool operator==(const Repo&) const = default;
};

struct Prefix {
    // Hook files found before the listing stopped, in listing order.
    std::vector<FileURL> files{};
    // The hooks folder was named by `core.hooksPath`.
    bool configured = false;
    bool operator==(const Prefix&) const = default;
};

struct Probe {
    enum class Kind { incomplete, absent, possible };
    Kind kind = Kind::absent;
    // Only for `incomplete`.
    std::string label{};
    std::string reason{};
    std::optional<Prefix> prefix{};

    static Probe absent() { return {}; }
    static Probe possible() { return {Kind::possible}; }
    static Probe incomplete(std::string label, std::string reason, std::optional<Prefix> prefix = std::nullopt) {
        return {Kind::incomplete, std::move(label), std::move(reason), std::move(prefix)};
    }
    bool operator==(const Probe&) const = default;
};

using FileRead = TemplateHook::Read;

inline constexpr std::string_view configLabel = "Git hooks";
inline constexpr std::int64_t gitFileLimit = 4096;
inline constexpr std::int64_t configLimit = 524'288;
inline constexpr std::int64_t hookCompareLimit = 1'048'576;

// The top folder of the nearest work tree: the start folder or a parent
// holding a ".git" entry of any type, searched up to the home folder (when
// the start lies below it) or "/".
std::optional<FileURL> top(const FileURL& from, const FileURL& home);
// The work tree's top, common git folder and own git folder; absent when
// there is no repository or its ".git" entry cannot be understood.
std::optional<Repo> repo(const FileURL& at, const FileURL& home);
std::optional<Repo> repo(const std::string& at, const std::string& home);
Probe probe(const Repo& repo, const FileURL& home, const std::optional<FileURL>& templateHooks, Instant until);
FileRead read(const std::string& path, std::int64_t limit, bool noFollow);

// The `core.hooksPath` of one configuration text and whether it includes
// other files, read by the scan's own reader of the format.
using HooksSetting = GitConfig::HooksSetting;
HooksSetting hooksSetting(std::string_view text);

// The listing of a chosen hooks folder (exposed for tests).
Probe listing(const std::string& hooks, const std::string& top, const std::string& label, bool configured,
              const std::optional<std::string>& templateHooks, Instant until);

}  // namespace tarnu::RepoGitHooks
