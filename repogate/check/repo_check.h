#pragma once
// The repository gate check behind `tarnu-check repo`: before a typed line
// runs, whether it would run project code, and if so an answer on three
// levels (ok, caution, hold) from nothing at all, from the project's git
// settings and hooks, or from the project's verdict, which the scan passes
// take from the sealed verdict cache or compute through the scanning
// closures. The same value records the user's trust (`allow`), answers the
// shell's trust question (`trusted`) and makes the watchdog's answer.
//
// A plain value: it keeps no state between calls (every call reads the cache
// afresh) and runs synchronously on the caller's thread.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/findings/finding.h"
#include "core/base/clock.h"
#include "core/foundation/file_url.h"
#include "repo/scan/repo_outside_reads.h"
#include "repo/scan/repo_root_finding.h"
#include "repo/scan/repo_verdict.h"
#include "repogate/check/repo_scanning.h"
#include "repogate/verdicts/repo_check_outcome.h"
#include "repogate/verdicts/repo_git_hooks.h"
#include "repogate/verdicts/repo_verdict_cache.h"
#include "rules/project-files/repo_trigger.h"

namespace tarnu {

// Why a project is checked again.
enum class RepoScanReason { noEntry, rules, knowledge, membership, volume, fingerprint, notice, partial, folderScope };

std::string_view toString(RepoScanReason reason);
std::optional<RepoScanReason> parseRepoScanReason(std::string_view raw);
const std::vector<RepoScanReason>& allRepoScanReasons();

class RepoCheck {
public:
    using Outcome = RepoCheckOutcome;
    using Entry = RepoVerdictCache::Entry;
    using Pass = RepoVerdictCache::Pass;
    // Classifies every command of a typed line that runs project code, in
    // line order; empty when none does.
    using TriggerMatch = std::function<std::vector<RepoTrigger>(std::string_view commandLine)>;
    using WillCheck = std::function<void(const FileURL& root, const std::optional<RepoTrigger>& trigger)>;
    using Extending = std::function<void()>;

    // The standard pass and the git fast path; the end of an extended pass,
    // counted from the start of the standard one.
    static constexpr Duration scanDeadline = std::chrono::milliseconds(1500);
    static constexpr Duration extendedDeadline = std::chrono::seconds(3);
    // A merged verdict keeps this many findings; the rest are counted.
    static constexpr std::size_t keptFindings = 6;
    // The projects one typed line is checked in; a command in a further one
    // answers as a project that could not be checked.
    static constexpr std::size_t maxProjectsPerLine = 8;

    RepoCheck(RepoVerdictCache cache, RepoScanning scanning, FileURL home, TriggerMatch match,
              const Clock& clock = Clock::system());

    RepoVerdictCache cache;
    RepoScanning scanning;
    FileURL home;
    // Bound as the outside-read admission around every call into the
    // scanner; the checker never sets it.
    std::optional<RepoOutsideReads::Admission> outsideReads{};

    const RepoVerdictCache& verdictCache() const { return cache; }

    // ---- the check of a typed command ----
    Outcome check(const FileURL& cwd, const std::optional<std::string>& commandLine, bool unread,
                  const WillCheck& willCheck, const Extending& extending) const;
    // The answer for a check that ran out of time.
    static Outcome timedOut(const FileURL& root, const std::optional<RepoTrigger>& trigger);
    // Records the user's trust in the current version of the project for
    // this command; `shown` is the source tag the user was shown.
    bool allow(const FileURL& cwd, const std::optional<std::string>& commandLine,
               const std::optional<std::string>& shown) const;
    // Whether the cached entry of a folder carries the user's trust and is
    // still current; otherwise clears the folder's git-allowed marker.
    bool trusted(const FileURL& top) const;
    // The unreadable dependency file of a verdict that speaks for the
    // command: for no command, the first; for a command, the first its
    // package manager reads (the project's own, or a declared workspace
    // member's, of that ecosystem); none for a command of no package
    // manager. Any other stays a gap of the scan.
    static std::optional<std::string> projectionFor(const RepoVerdict& verdict, const std::optional<RepoTrigger>& trigger);
    // The risk of a verdict for the command: the verdict's own, less what
    // the command provably does not run. A git command leaves out the
    // high-risk hooks git does not run for it (those of other subcommands,
    // or those its "--no-verify" skips); an install with the lifecycle
    // scripts off leaves out the package scripts. A part that cannot be
    // told apart keeps the verdict's risk.
    static RiskLevel riskFor(const RepoVerdict& verdict, const std::optional<RepoTrigger>& trigger);

    // ---- the scanning closures under the outside-read admission ----
    std::optional<FileURL> root(const FileURL& containing) const;
    std::optional<FileURL> root(const FileURL& containing, RootProbe& probe) const;
    std::optional<RepoVerdict> openTimeVerdict(const FileURL& root) const;
    // Whether the volume of a path keeps reliable change stamps.
    static bool stampsHold(const FileURL& url);

    // ---- scan passes and cache reuse ----
    struct Answer {
        RepoVerdict verdict;
        // False only when the cached entry answered as it stood.
        bool scanned = false;
        // That entry, when it did: read once for the whole check.
        std::optional<Entry> entry = std::nullopt;
    };
    std::optional<RepoScanReason> staleReason(const Entry& entry) const;
    // The same, with the project's fingerprint already taken for the
    // entry's root and watched paths in this check.
    std::optional<RepoScanReason> staleReason(const Entry& entry, const std::string& fingerprintNow) const;
    bool isCurrent(const Entry& entry) const { return !staleReason(entry); }
    bool isFresh(const Entry& entry) const;
    bool isSettled(const Entry& entry, Pass by) const;
    // The entry's verdict when it holds its workspace history and its rules
    // version, knowledge epoch and fingerprint over its watched paths are
    // still the scanner's; otherwise none.
    std::optional<RepoVerdict> heldVerdict(const std::optional<Entry>& entry, const FileURL& root) const;
    Answer verdict(const FileURL& root, const Extending& extending) const;
    // One pass of a given duration, compared with an earlier verdict.
    RepoVerdict scan(const FileURL& root, Duration deadline, Pass pass,
                     const std::optional<RepoVerdict>& after) const;
    // A copy whose cache writes hold only while the cache's life cycle stays
    // at its current generation.
    RepoCheck admitted() const;
    // The repository guard's reason for a verdict it has just received.
    RepoScanReason guardReason(const RepoVerdict& after, const std::optional<Entry>& cached) const;

    // ---- merges ----
    // The stamps of the sorted union of two verdicts' watched paths. One
    // pass takes them once: its carry-over, its proof and its required merge
    // ask about the same union a few milliseconds apart.
    struct Observation {
        std::vector<std::string> paths;
        RepoScanning::Observed fingerprint;
    };
    using SharedObservation = std::optional<Observation>;
    // Both path lists as one, sorted and each path once. Watched lists come
    // that way, so they merge in one pass; others are sorted first.
    static std::vector<std::string> sortedUnion(const std::vector<std::string>& a, const std::vector<std::string>& b);
    // The observation of `paths`: the one in `shared` when it covers the
    // same paths, otherwise taken now (and kept there when given).
    Observation observation(const FileURL& root, std::vector<std::string> paths, SharedObservation* shared) const;
    RepoVerdict carryOver(const RepoVerdict& prior, const RepoVerdict& fresh, bool proved,
                          SharedObservation* shared = nullptr) const;
    RepoVerdict mergeRequired(const RepoVerdict& fresh, const RepoVerdict& base, bool retry,
                              SharedObservation* shared = nullptr) const;
    static Finding mergeCompromisedVersions(const Finding& earlier, const Finding& current);
    static Finding foldIntoGroup(const Finding& kept, const Finding& overflow);
    static std::optional<RepoCompleteness> mergeCommandCompleteness(const RepoVerdict& prior, const RepoVerdict& fresh,
                                                                    const std::vector<Finding>& uncovered,
                                                                    const std::vector<Finding>& kept);
    // Stable by risk, highest first.
    static std::vector<Finding> ordered(std::vector<Finding> findings);
    // A high git-hook finding whose reason is present and not the bare
    // hooks setting.
    static bool isGitSetting(const Finding& finding);

    // ---- git fast path ----
    enum class Vouching { vouches, undecided, changed };
    Vouching vouching(const Entry& entry, const FileURL& root) const;
    RepoGitHooks::Probe probeGitHooks(const FileURL& root, Instant until) const;

    const Clock& clock() const { return *clock_; }

    // The answer for a command whose folder the line does not tell, or that
    // names a folder not there yet: held as a project that could not be
    // checked, for this run only.
    Outcome unknownFolder(const FileURL& cwd, const RepoTrigger& trigger) const;
    // The hold for a local package an install names that the check cannot
    // read (an archive): shown for this run only.
    Outcome unreadLocalPackage(const FileURL& cwd, const RepoTrigger& trigger, const std::string& path) const;

    // The answer for a local package an install names by path: its folder
    // checked as a project of its own; a hold for one that cannot be read
    // (an archive, a file); none when there is nothing there or it is the
    // command's own project.
    std::optional<Outcome> localPackage(const FileURL& cwd, const RepoTrigger& trigger, const std::string& path,
                                        const std::optional<FileURL>& projectRoot,
                                        std::vector<std::pair<std::string, std::string>>& asked, const WillCheck& willCheck,
                                        const Extending& extending) const;

private:
    struct Found;
    // Where a command runs: its project root, or none when the folder
    // cannot be known (absent altogether: no project to check).
    struct Place {
        std::optional<FileURL> root;
    };
    Outcome evaluate(const FileURL& cwd, const std::optional<std::string>& commandLine, const WillCheck& willCheck,
                     const Extending& extending) const;
    // The folder a command runs in, as its line tells it from `cwd`.
    std::string commandFolder(const FileURL& cwd, const RepoTrigger& trigger) const;
    // The judgement of a file a typed command names by its project path
    // (the configuration a pre-commit command or LEFTHOOK_CONFIG names, the
    // ".pre-commit-hooks.yaml" `pre-commit try-repo` runs) through `judge`;
    // without a judge the file is held as one that could not be checked.
    Outcome namedFileCheck(const FileURL& root, const RepoTrigger& trigger, const std::string& path,
                           const std::optional<RepoScanning::NamedFileJudge>& judge, const std::string& what) const;
    // The local packages a pip install takes from the requirement files
    // and package folders its line names, read as pip reads them: each
    // checked as a local package; a file that cannot be read, or one
    // outside the project, is held as unchecked.
    std::optional<Outcome> pipInputs(const FileURL& cwd, const RepoTrigger& trigger,
                                     const std::optional<FileURL>& projectRoot,
                                     std::vector<std::pair<std::string, std::string>>& asked, const WillCheck& willCheck,
                                     const Extending& extending) const;
    // The judgement of the hooks in the folders the git command's settings
    // name: none when they hold no hook; a hold for a folder outside the
    // project, or one that could not be listed or read.
    std::optional<Outcome> namedHooksCheck(const FileURL& cwd, const RepoTrigger& trigger,
                                           const std::optional<FileURL>& root) const;
    Outcome evaluateOne(const FileURL& root, const RepoTrigger& trigger, const WillCheck& willCheck,
                        const Extending& extending) const;
    std::optional<Place> place(const FileURL& cwd, const std::optional<RepoTrigger>& trigger) const;
    std::vector<RepoTrigger> triggers(const std::optional<std::string>& commandLine) const;
    // `found` with each git alias the repository's own settings define read
    // as what it runs: a plain one as the git command it expands to, one
    // starting "!" as a line the shell runs at the top of the work tree.
    // An alias it cannot read keeps its trigger, which the whole project
    // answers for.
    std::vector<RepoTrigger> withAliases(const FileURL& cwd, std::vector<RepoTrigger> found) const;
    std::vector<RepoTrigger> withAliases(const FileURL& cwd, std::vector<RepoTrigger> found, int depth,
                                         int& lookups) const;
    Outcome fullPath(const FileURL& root, const std::optional<RepoTrigger>& trigger, const Extending& extending) const;
    // Answers, or hands over to the full path (none) with `willCheck` called.
    std::optional<Outcome> gitFastPath(const FileURL& root, const RepoTrigger& trigger, const WillCheck& willCheck,
                                       bool& willCheckCalled) const;
    // The hold of a git command in a project with no cached entry whose
    // git settings still run a command or could not be read whole.
    Outcome unreadGitSettings(const FileURL& root, const RepoTrigger& trigger) const;
    // A hold answered from what the git fast path read alone: never cached,
    // never trusted, shown for this run only.
    struct TerminalParts {
        RiskLevel risk = RiskLevel::clean;
        std::vector<Finding> findings{};
        std::vector<std::string> skipped{};
        std::int64_t uncompared = 0;
        std::int64_t uncounted = 0;
        bool uncountedIsLowerBound = false;
    };
    Outcome terminalHold(const FileURL& root, const RepoTrigger& trigger, TerminalParts parts) const;
    Outcome incompleteListing(const FileURL& root, const RepoTrigger& trigger, const RepoGitHooks::Probe& probe,
                              const std::optional<Entry>& vouched, Instant until) const;
    RepoVerdict pass(const FileURL& root, Duration duration, Pass pass, const std::optional<RepoVerdict>& after,
                     std::optional<Instant> until) const;
    RepoOutsideReads::Binding bindOutsideReads() const;

    TriggerMatch match_;
    const Clock* clock_;
};

}  // namespace tarnu
