#pragma once
// Which project files the triggers of a project really run. The walk starts
// from every trigger's files (those its command names, or the trigger's own
// file), follows run-script chains through the package file's scripts and
// the require and import edges of JavaScript and TypeScript files, within
// the scan's caps on reached files and import depth and a module budget for
// files of installed dependencies. Everything it cannot follow becomes a gap
// token or an unchecked record on the snapshot.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/scoped_local.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/triggers/trigger.h"
#include "rules/project-files/json_value.h"

namespace tarnu::Reachability {

// One reached file.
struct Entry {
    std::string file{};
    Trigger trigger{};
    std::int64_t depth = 0;  // import edges from the seed file
    bool vendored = false;   // under node_modules/, entered through the module budget
    // The trigger's command runs this seed file through sh, bash or zsh.
    bool shellRun = false;

    bool operator==(const Entry& other) const {
        return file == other.file && trigger == other.trigger && depth == other.depth && vendored == other.vendored &&
               shellRun == other.shellRun;
    }
};

// The identity of one visit.
struct Visit {
    std::string file{};
    bool required = false;
    bool configRoot = false;
    bool operator==(const Visit&) const = default;
};

struct VisitHash {
    std::size_t operator()(const Visit& v) const noexcept {
        return std::hash<std::string>{}(v.file) ^ (v.required ? 0x51ed27u : 0u) ^ (v.configRoot ? 0x2f9a4bu : 0u);
    }
};

// What a retry pass claims to prove: the root of its scan and the paths an
// earlier pass could not. `completed` belongs to the scan core.
struct RetryClaim {
    struct Completed {
        std::mutex lock;
        std::optional<std::string> value;
    };
    std::string root{};
    std::set<std::string> paths{};
    std::shared_ptr<Completed> completed = std::make_shared<Completed>();
};

// The claim bound for the caller, if any (task-local, inherited by child
// tasks).
const ScopedLocal<RetryClaim>& retryClaim();

// The reached files in processing order, at most `reachableFiles` of them.
std::vector<Entry> walk(const std::vector<Trigger>& triggers, RepoSnapshot& snapshot);

// The seed files of one trigger's command; those it runs through a shell
// are added to `shellRun` when it is given.
std::vector<std::string> commandFiles(const std::string& command, const std::string& packageFolder,
                                      const std::optional<std::string>& packageFile, RepoSnapshot& snapshot,
                                      const Trigger& trigger, std::int64_t* resolutionBudget = nullptr,
                                      std::set<std::string, std::less<>>* shellRun = nullptr);

// ---- run scripts, file resolution and import edges ----

// "js", "cjs", "mjs", "jsx", "ts", "cts", "mts", "tsx", in that order.
const std::vector<std::string>& moduleExtensions();
// The empty extension and "sh", "bash", "zsh", "py", "rs", "ps1", "bat", "cmd".
const std::set<std::string, std::less<>>& scriptExtensions();
// Whether a scalar separates the words of a command.
bool isCommandSeparator(char32_t scalar);

// Script names with the shallowest depth they were followed at.
using VisitedScripts = std::map<std::string, int, std::less<>>;
using CutScripts = std::set<std::string, std::less<>>;

// How many command words and module specifiers one walk resolves: a cap
// that keeps the cost of a hostile project (a command or file made of
// thousands of distinct names, each asking the snapshot up to 17 questions
// that it records) in proportion to what real projects need. Words and
// specifiers past it are not followed and the gap "reachable" says so.
inline constexpr std::int64_t resolutionsPerReachableFile = 32;

// Adds to `files` every command word that resolves to a project file under
// the package folder, then follows the package scripts that the command
// runs (npm, pnpm, bun and yarn calls) down to `maxDepth`; names met at the
// maximum depth with a trigger given are recorded as cut. With `shellRun`
// given, the files that a command runs through sh, bash or zsh (`sh FILE`,
// `bash -e FILE`) are added to it too.
void followRunScripts(std::string_view command, int depth, const std::string& packageFolder, RepoSnapshot& snapshot,
                      std::vector<std::string>& files, const JSONObject* scripts, int maxDepth, const Trigger* trigger,
                      VisitedScripts& visited, CutScripts& cut, std::int64_t* resolutionBudget = nullptr,
                      std::set<std::string, std::less<>>* shellRun = nullptr);

// The project path a command word names from the package folder, with the
// spellings of the working folder ($PWD, $(pwd), /proc/self/cwd), of the
// folder npm started in ($INIT_CWD) and of the project's absolute path read
// as the folders they stand for; an absolute path elsewhere stays absolute.
std::string placedPath(std::string_view word, const std::string& packageFolder, const RepoSnapshot& snapshot);

// The package scripts a command runs through npm, pnpm, bun and yarn calls,
// and those they run in turn, down to `maxDepth` calls; each once, in the
// order met.
std::vector<std::string> calledScripts(std::string_view command, const JSONObject& scripts, int maxDepth);

// The "scripts" object of a package file, or none.
std::optional<JSONObject> packageScripts(const std::string& path, RepoSnapshot& snapshot);

// The path itself, then with each module extension, then its index files.
std::optional<std::string> resolveFile(const std::string& path, RepoSnapshot& snapshot);

bool isScriptFile(std::string_view path);

// The module specifiers of a JavaScript or TypeScript text, in order,
// duplicates kept.
std::vector<std::string> importSpecifiers(std::string_view text);

// The texts a JavaScript text builds by joining string literals with "+"
// (`"child" + "_process"`), each with the offset of its first literal's
// quote; at most `joinedKept`, each at most `joinedBytes` long.
struct JoinedLiteral {
    std::string text;
    std::size_t offset = 0;
};
std::vector<JoinedLiteral> joinedLiterals(std::string_view text);
inline constexpr std::size_t joinedKept = 256;
inline constexpr std::size_t joinedBytes = 4096;

// The lower-cased extension of a path's last component ("" without one).
std::string extensionOf(std::string_view path);

}  // namespace tarnu::Reachability
