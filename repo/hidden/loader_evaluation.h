#pragma once
// The loader step of a repository check: reads every file reached from a
// trigger through the snapshot, picks the rule lists and checks by the kind
// of file, and collects the hits; then the project-wide passes over the
// editor task files, the environment files and the font and image files.
// Whatever a deadline leaves unexamined goes to the snapshot as unchecked
// files and gap tokens.
//
// The reached files come in as `LoaderEntry` values: the few facts of a
// reached file and of the trigger that reaches it that this step reads, so
// that the reachability walk's entries bind to them one to one.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/guard/analysis_incomplete.h"
#include "repo/hidden/loader_rules.h"
#include "repo/scan/repo_snapshot.h"

namespace tarnu::LoaderRules {

// What this step reads of the trigger that reaches a file.
struct LoaderTrigger {
    std::string title{};
    RepoMoment moment = RepoMoment::install;
    bool required = false;
    // The trigger runs by itself (open, install, commit, agent), not only
    // when the developer runs or tests the project.
    bool outsideRunAndTest = true;
    bool fromToolConfig = false;
    bool fromDevcontainer = false;

    bool operator==(const LoaderTrigger&) const = default;
};

// One reached file.
struct LoaderEntry {
    std::string file{};
    LoaderTrigger trigger{};
    std::int64_t depth = 0;
    bool vendored = false;  // inside an installed dependency
    bool shellRun = false;  // the reaching command runs it through sh, bash or zsh

    bool operator==(const LoaderEntry&) const = default;
};

// The judgement of one command line of a shell script, as the trigger
// command rules give it.
struct ScriptVerdict {
    RiskLevel risk = RiskLevel::clean;
    std::string rule{};
    std::string why{};
    std::optional<std::string> host{};
    bool vendorEligible = false;
    bool unread = false;
    bool commentOnly = false;

    bool operator==(const ScriptVerdict&) const = default;
};

// A whole shell script judged: every verdict in order, the strongest of
// them, and why the script analysis stopped short, if it did.
struct ScriptJudgement {
    std::vector<ScriptVerdict> verdicts{};
    std::optional<ScriptVerdict> strongest{};
    std::optional<AnalysisIncomplete::Reason> incompleteReason{};
};

struct EvaluationInputs {
    // Judges a shell script's text; without one shell scripts give no hit.
    std::function<ScriptJudgement(const std::string& text)> judgeScript{};
    // Whether a path names a script file (a module or run-script extension,
    // or no extension).
    std::function<bool(std::string_view path)> isScriptFile{};
};

struct EvaluationResult {
    std::vector<RepoHit> hits{};
    bool incomplete = false;  // a shell script's analysis stopped short
};

inline constexpr std::int64_t buildConfigLineLimit = 1000;
const std::vector<std::string>& editorTaskFiles();

EvaluationResult evaluate(const std::vector<LoaderEntry>& entries, RepoSnapshot& snapshot,
                          const EvaluationInputs& inputs);

// The entry's label: the trigger's title, then " · " and the file when the
// two differ.
std::string label(const LoaderEntry& entry);
// Records an entry the clock left unexamined (nothing for a dependency file
// or a clock that is not late).
void noteLate(const Clock& clock, const LoaderEntry& entry, RepoSnapshot& snapshot, const EvaluationInputs& inputs);
void noteUnread(const LoaderEntry& entry, RepoSnapshot& snapshot, const EvaluationInputs& inputs);

// The text with decoder names blanked out where they only import a decoder
// or decode JSON data; the same length in UTF-16 units.
std::string maskPythonDecoders(const std::string& text);
// The 1-based number of the first line longer than `limit` UTF-8 bytes.
std::optional<std::int64_t> longLine(std::string_view text, std::int64_t limit);
std::set<std::string> scriptHighIDs(const std::vector<ScriptVerdict>& verdicts, bool fromDevcontainer);
// The hit of a judged shell script.
std::optional<RepoHit> scriptHit(const LoaderEntry& entry, const ScriptJudgement& judgement);
// Whether a text starts with a "#!" line that names sh, bash or zsh, also
// through env.
bool startsWithShellLine(std::string_view text);
// The ASCII-lower-cased text after the last "." of a file name; "" when it
// has none or its only "." opens it (".env").
std::string extensionOf(std::string_view name);

}  // namespace tarnu::LoaderRules
