#pragma once
// The global development check: settings that make code run for every
// project on the machine. git's core.hooksPath points every repository at
// one hooks folder, and the hooks of the template that init.templateDir
// names are copied into every repository git creates; programs dropped into
// the home folder's ".vscode" folder run inside the editor. The check reads
// the hook files itself, has the development-workflow rules judge them, and
// never reports the product's own clone-check hook. It writes nothing.
//
// The rules that judge a hook text and walk the editor folder belong to the
// trigger and workflow rules; the check receives them as `Rules`. What it
// finds comes back as `Notice` values, holding exactly the parts of a guard
// notice that this check decides; the guard host gives them the notice
// shape every repository guard notice shares (guard, actions, occurrence,
// time, subject identity).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/findings/finding_facts.h"
#include "core/findings/finding_kind.h"
#include "core/findings/risk_level.h"
#include "repogate/installers/checkup_folder_scope.h"

namespace tarnu::RepoGlobalDev {

// The git setting that named a hooks folder.
enum class Place { hooksPath, templateDir };
// "global.core.hooksPath" or "global.init.templateDir".
std::string_view rawValue(Place place);

struct Folder {
    std::string url;  // standardized; links not resolved
    Place place;
    bool operator==(const Folder&) const = default;
};

// What the workflow rules say of a hook text.
struct HookVerdict {
    enum class Kind { fetchesAndRuns, managed, runs };
    Kind kind = Kind::runs;
    std::string rule;                 // fetchesAndRuns
    std::optional<std::string> host;  // fetchesAndRuns
    bool operator==(const HookVerdict&) const = default;
};

struct Drop {
    enum class Kind { nodeRuntime, nativeLibrary };
    std::string url;
    Kind kind;
    bool operator==(const Drop&) const = default;
};

struct DropScan {
    std::vector<Drop> drops;  // sorted by path
    bool incomplete = false;
};

struct Rules {
    // The standard git hook file names.
    std::set<std::string> hookNames;
    std::function<HookVerdict(std::string_view text)> hook;
    // The Node runtimes and native libraries placed in an editor folder.
    std::function<DropScan(const std::string& folder)> drops;
};

struct Notice {
    FindingKind kind;
    RiskLevel risk;
    std::string title;
    std::string subject;  // the file (or folder) reported
    std::string trigger;
    FindingFacts facts;
    std::string contentKey;
    bool operator==(const Notice&) const = default;
};

struct Result {
    std::vector<Notice> notices;
    std::vector<Notice> facts;
    std::set<std::string> read;
    bool incomplete = false;
    bool hooksIncomplete = false;
    std::set<CheckupLocationLabel> omitted;
    std::set<CheckupLocationLabel> seenRoots;
};

inline constexpr std::size_t hookReadCap = 1'048'576;
inline constexpr std::int64_t rulesVersion = 45;  // the repository rules version

// The post-checkout hook the clone-check template writes.
const std::string& ownPostCheckout();
// The rules' hook names and "post-checkout.user".
std::set<std::string> hookFileNames(const Rules& rules);

std::vector<Folder> folders(const std::optional<std::string>& hooksPath, const std::optional<std::string>& templateDir,
                            const std::string& home);

Result check(const std::vector<Folder>& folders, const std::string& vscode, const CheckupFolderScope* scope,
             const std::optional<std::set<CheckupLocationLabel>>& approved, const Rules& rules);

// "V1:" or "G…:" and the first 12 bytes of the SHA-256 digest, in hex.
std::string contentKey(std::string_view ruleID, std::string_view bytes);
// size.ctime-seconds.ctime-nanoseconds.inode from lstat, or "?".
std::string dropStamp(const std::string& path);

}  // namespace tarnu::RepoGlobalDev
