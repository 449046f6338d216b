#pragma once
// The project's own git configuration as git reads it, without running git
// and without the user's global or system files: where the project's git
// directories are (inside the project, and those its `.git` file points to
// outside it), the text format of configuration files with their includes,
// which settings make git run a command, and a strict, self-contained
// re-read that tells whether a held repository still carries such a setting.
//
// Texts are UTF-8 (repaired when read). Every delimiter of the format is
// ASCII, so the readers walk bytes; a multi-byte character is never split in
// a way that changes a result.
//
// Every project read goes through the scan's snapshot; every read outside
// the project goes through the outside-read admission and its hardened
// reader (status first, regular files only, no link as the last component,
// re-checked once open, size-capped). A value that starts with "~" is
// expanded to the home folder, as git expands it. Nothing here throws: what
// cannot be read gives nothing, and the snapshot records why.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/foundation/file_url.h"
#include "repo/scan/repo_git_config_read.h"
#include "repo/scan/repo_snapshot.h"

namespace tarnu::GitConfig {

// One setting: `key` is the section, "." and the name, or the section, ".",
// the subsection, "." and the name (section and name lower-cased, the
// subsection as written); `file` is the project-relative path of the file it
// was read from, or the display label of a file outside the project.
struct Entry {
    std::string key;
    std::string value;
    std::string file;
    bool operator==(const Entry&) const = default;
};

// A place outside the project: the absolute path used for reading, and how
// it is shown and recorded (the absolute path when it was written absolute,
// else a project-relative form that may begin with "..").
struct Outside {
    std::string path;
    std::string label;
    bool operator==(const Outside&) const = default;
};

enum class Presence { missing, readable, unreadable };
std::string_view toString(Presence presence);

// ---- the text format ----

using Lines = std::vector<std::string_view>;

// One leading byte-order mark dropped, split at every LF (empty lines kept,
// also the last one after a final LF), one trailing CR removed from each.
Lines lines(std::string_view text);
// TAB, CR and SPACE.
constexpr bool isBlank(char c) { return c == '\t' || c == '\r' || c == ' '; }
// The value after a line's "=": quotes removed, escapes resolved, an inline
// comment and trailing blanks outside quotes dropped. A backslash at a line's
// end continues on `lines[next]`, and `next` moves past every line consumed.
std::string value(std::string_view afterEquals, const Lines& lines, std::size_t& next);
// The section written between "[" and the first "]": its name lower-cased,
// a quoted subsection kept as written. A section longer than
// `sectionKeptBytes` is cut there (at a character boundary), which keeps its
// first part and whether it has a subsection.
std::string sectionName(std::string_view inside);
inline constexpr std::size_t sectionKeptBytes = 256;
// Every setting of a text, in text order.
std::vector<Entry> parse(std::string_view text, const std::string& file);

// ---- core.hooksPath ----

// The last non-empty `core.hooksPath` of one configuration text, its last
// non-empty `core.worktree` (the work tree git runs hooks in, relative to the
// git folder), and whether it includes other files.
struct HooksSetting {
    std::optional<std::string> hooksPath{};
    std::optional<std::string> worktree{};
    bool hasInclude = false;
    bool operator==(const HooksSetting&) const = default;
};
HooksSetting hooksSetting(std::string_view text);
// The absolute folder a `core.hooksPath` value names, as git places it for
// the hooks it runs: "~" and "~/…" in the home folder, "/proc/self/cwd/…" at
// the work tree's top (git's own working folder when it runs hooks), an
// absolute path as written, any other from the top; normalised. None for
// another user's home ("~user/…") and an empty value.
std::optional<std::string> hooksFolder(std::string_view value, std::string_view top, std::string_view home);
// The absolute, normalised work tree a `core.worktree` value names from the
// git folder `gitDir` (absolute) that holds its configuration.
std::string worktreeFolder(std::string_view value, std::string_view gitDir);
// The same, one setting at a time, without keeping them.
void parseEach(std::string_view text, const std::function<void(std::string_view key, std::string_view value)>& each);
// "include.path", or a key starting "includeif." and ending ".path" (the
// condition is never evaluated), whatever the case.
bool isInclude(std::string_view key);

// ---- git directories and outside reads ----

// The project's git directories (the `.git` folder, or where a `.git` file
// points inside the project, its common directory, and submodule git
// directories below them), computed once per scan.
std::vector<std::string> gitDirs(RepoSnapshot& snapshot);
// Submodule git directories below one git directory, breadth first: at most
// 256 folders examined and 64 directories returned.
std::vector<std::string> moduleGitDirs(const std::string& gitDir, RepoSnapshot& snapshot);
// A path as written in a git file, relative to a project folder ("" for the
// root), to a project-relative path; none when it is empty, starts with "~"
// or leaves the project (expand "~" first with `expandHome`).
std::optional<std::string> projectPath(std::string_view value, std::string_view base, const RepoSnapshot& snapshot);

struct OutsideDirs {
    std::vector<Outside> dirs;
    // A home-relative or unreadable outside directory was not followed.
    bool refused = false;
};
// The git directories outside the project that its `.git` file names.
OutsideDirs outsideGitDirs(RepoSnapshot& snapshot);
// A value as git expands it: "~" or "~/..." below the home folder,
// "~user/..." below that user's; none when the home is not known. Other
// values come back as they are.
std::optional<std::string> expandHome(std::string_view value);
// The text of a project file that git or a hook runs (a hook file, a file
// a hook sources, a configuration file), read whole under the run path's
// cap. A file there that cannot be read whole (too large, unreadable, a link
// out of the project) is recorded as an unchecked run input naming it, for
// `trigger`; a file that is not there gives nothing and records nothing.
std::optional<std::string> readRunInput(const std::string& path, const std::string& trigger, RepoSnapshot& snapshot);
// A path as written joined to a base path and label.
Outside outside(std::string_view value, std::string_view basePath, std::string_view baseLabel);
// Whether an outside folder is there and may be read.
Presence presence(const std::string& folder, RepoSnapshot& snapshot);
// The text of an outside file (at most `limit` bytes), recorded in the told
// answers under "outside|" and stamped, so a cached verdict that rests on
// it no longer holds once it changes. A file that is there but cannot be
// read is recorded as an unchecked run input under `label` when a label is
// given.
std::optional<std::string> readOutside(const std::string& path, std::int64_t limit, RepoSnapshot& snapshot,
                                       const std::string& label = {});
// Stamps an outside file under its path relative to the project's real
// root.
void stampOutside(const std::string& path, RepoSnapshot& snapshot);
// The bytes of an outside regular file of at most `limit` bytes.
std::optional<std::string> readRegularFile(const std::string& path, std::int64_t limit);

struct HookFile {
    std::string path;
    std::string label;
    std::string text;
    bool operator==(const HookFile&) const = default;
};
struct OutsideHooks {
    std::vector<HookFile> files;
    // More than 32 names, a file left unread, or a folder refused or unreadable.
    bool incomplete = false;
};
inline constexpr std::size_t outsideHookFilesRead = 32;
inline constexpr std::int64_t outsideConfigLimit = 262'144;
inline constexpr std::int64_t pointerLimit = 4096;
// The hook files of a hooks folder outside the project.
OutsideHooks outsideHookFiles(const std::string& folder, const std::string& label, RepoSnapshot& snapshot);

// ---- the project's configuration ----

// Every setting of the project's configuration, in reading order: "config"
// and "config.worktree" of each git directory, then of each outside git
// directory, each include followed where it is named (as deep as git
// follows them, each file once). Every file is read whole under the run
// path's cap; one that cannot be is recorded as an unchecked run input.
std::vector<Entry> entries(RepoSnapshot& snapshot);
// The same, one setting at a time (`file` is the entry's file).
void gather(RepoSnapshot& snapshot,
            const std::function<void(std::string_view key, std::string_view value, const std::string& file)>& each);

// The settings of the repository itself in the order git reads them: its
// shared git directory's files, then the work tree's own, with their
// includes, and those of an outside git directory; no submodule's.
void gatherRepository(RepoSnapshot& snapshot,
                      const std::function<void(std::string_view key, std::string_view value, const std::string& file)>& each);

// ---- settings that run commands ----

// The nine words that switch a setting on or off rather than name a program.
const std::unordered_set<std::string>& booleanWords();
// The canonical name of a command-running key ("core.fsmonitor",
// "filter.clean", "alias", ...), or none.
std::optional<std::string> commandKey(std::string_view key);
// The command a value runs for a canonical key, or none.
std::optional<std::string> command(std::string_view value, std::string_view canonicalKey);
// Whether a setting makes git run a command, with the further keys only the
// strict re-read looks at.
bool runsCommand(std::string_view key, std::string_view value);

// ---- the strict re-read ----

// The path text of a pointer file ("gitdir: " line or commondir): trailing
// CR and LF removed; none when empty or holding NUL, LF or CR.
std::optional<std::string> pointerValue(std::string_view text);
// Whether git reads a text exactly as this reader does: no NUL, VT, FF or
// replacement character, no stray CR, only sound headers and values, no
// include without a value.
bool isStrict(std::string_view text);
struct StrictSection {
    std::string name;
    std::string_view rest;
};
std::optional<StrictSection> strictSection(std::string_view afterBracket);
bool isStrictValue(std::string_view afterEquals, const Lines& lines, std::size_t& next);

inline constexpr Duration rereadTime = std::chrono::milliseconds(200);

// Re-reads only the project's git configuration with a snapshot of its own,
// through `opener`, until `deadline`: clear only when every file git would
// read was read whole, passed the strict check and runs nothing.
RepoGitConfigRead reread(const FileURL& root, Instant deadline, const RepoSnapshot::OpenHook& opener,
                         const Clock* clock = nullptr, std::function<bool()> cancelled = {});

}  // namespace tarnu::GitConfig

namespace tarnu::RepoScanner {

// The strict re-read of a project's git configuration within 0.2 seconds,
// through the opener that refuses links anywhere in a path; the running
// task's cancellation is honoured.
RepoGitConfigRead rereadGitConfig(const FileURL& root);

}  // namespace tarnu::RepoScanner

namespace tarnu::TriggerMap {

// Whether a project path is a symbolic link (recorded under "isLink|").
bool isLink(const std::string& path, RepoSnapshot& snapshot);

}  // namespace tarnu::TriggerMap
