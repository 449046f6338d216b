// The quick checks that reuse the scan's pieces under tight limits: what
// runs when a folder is opened, the listing of a git hooks folder, and the
// judgement of the git hook files alone.
#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>

#include "core/async/task.h"
#include "repo/collectors/collector_paths.h"
#include "repo/git/git_config.h"
#include "repo/git/hook_manager_triggers.h"
#include "repo/hidden/loader_evaluation.h"
#include "repo/hidden/scorer.h"
#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scanner/repo_scanner.h"
#include "repo/scanner/rule_bindings.h"
#include "repo/scanner/scanner_driver.h"
#include "repo/scanner/scanner_internal.h"
#include "repo/scanner/scanner_rows.h"
#include "repo/workflow/dev_workflow_rules.h"
#include "rules/engine/deadline_regex.h"
#include "rules/engine/rule_engine.h"
#include "rules/shell/command_word.h"

namespace tarnu::RepoScanner {

namespace T = RepoGapTokens;

namespace {

// Counted from the entry of openTimeCheck and handed to its snapshot as a fixed instant, so the
// steps share one budget instead of getting 200 ms each.
constexpr Duration kOpenTimeDeadline = std::chrono::milliseconds(200);

// A path without a slash is returned whole: ".githooks/pre-commit" gives "pre-commit", and
// "pre-commit" stays as it is.
std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the time or the task ran out (the gap noted); and the judgement
// of one trigger, its hit kept.
using Stopped = std::function<bool()>;
using JudgeOne = std::function<void(const Trigger&)>;

// Judges the triggers `judgeEach` finds, in a snapshot of the project of its
// own and inside `until`, into the verdict of that judgement alone: never
// complete, never stable. What could not be read counts as unchecked.
RepoVerdict judgeAlone(const FileURL& root, Instant until,
                       const std::function<void(RepoSnapshot&, const Stopped&, const JudgeOne&)>& judgeEach) {
    const Clock& clock = Clock::system();
    const RepoSnapshotCaps caps = RepoSnapshotCaps::standard(taskCancellation());
    auto creation = RepoSnapshot::creationFor(root.standardized(), caps, clock.now(), until);
    // The snapshot gets the same clock that `stopped` reads below, so its deadline and that check
    // are measured on one time line.
    creation.clock = &clock;
    RepoSnapshot snapshot(std::move(creation));
    std::vector<RepoHit> hits;
    {
        // Both deadlines hold until this block ends and so cover the whole of `judgeEach`.
        // `stopped` is only asked between steps and could not end a rule or a pattern already at
        // work.
        const RuleEngine::ScopedDeadline ruleDeadline(until);
        const RegexDeadline::ScopedDeadline regexDeadline(until, clock);
        // The marker outlives the inner block on purpose: it is read after the log scope has
        // closed, and whatever was left unjudged then becomes one gap.
        const auto marker = std::make_shared<RuleEngine::Unjudged>();
        {
            const RuleEngine::ScopedUnjudgedLog scope(marker);
            // Cancellation is asked first, so when both apply the gap says cancelled and not
            // deadline. Asking has a side effect: a true answer has already noted its gap.
            const Stopped stopped = [&] {
                if (caps.cancelled && caps.cancelled()) {
                    snapshot.noteGap(std::string(T::cancelled));
                    return true;
                }
                if (clock.now() >= snapshot.deadline) {
                    snapshot.noteGap(std::string(T::deadline));
                    return true;
                }
                return false;
            };
            // It captures the local hits and snapshot by reference, so it must not be kept beyond
            // the `judgeEach` call. Hits are stored in the order the triggers are judged.
            const JudgeOne judge = [&](const Trigger& trigger) {
                const RepoCommandAnalysis analysis = analyzeCommand(*trigger.command);
                if (auto hit = TriggerRules::hit(trigger, *trigger.command, snapshot, analysis))
                    hits.push_back(std::move(*hit));
            };
            judgeEach(snapshot, stopped, judge);
        }
        if (marker->any()) snapshot.noteGap(std::string(T::rules));
    }
    // Asked for after the judging, because the reads that fail during it are what these hits stand
    // for. Added before scoring, they count towards the risk.
    appendHits(hits, snapshot.uncheckedHits());
    const Scorer::Outcome outcome = Scorer::score(hits, snapshot.rootPath, scoringPolicy());
    // The fingerprint and the watched list stay empty because this verdict covers only the
    // triggers it was given, not the project's state. A negative uncounted value is raised to 0.
    return RepoVerdict::make(RepoVerdict::Parts{
        .root = root,
        .rulesVersion = rulesVersion,
        .fingerprint = "",
        .watched = {},
        .risk = outcome.risk,
        .findings = outcome.findings,
        .incomplete = true,
        .skipped = snapshot.skipped,
        .stable = false,
        .scannedAt = RepoVerdict::scanTime(std::chrono::system_clock::now()),
        .uncompared = 0,
        .uncounted = std::max<std::int64_t>(outcome.uncounted, 0),
        .uncountedIsLowerBound = false,
    });
}

}  // namespace

// Collects the open-time triggers, judges their commands, follows them to the files they reach,
// evaluates the loaders among those, and scores all the hits together. One snapshot serves every
// step, so gaps noted along the way end up in the same verdict.
RepoVerdict openTimeCheck(const FileURL& root) {
    const Clock& clock = Clock::system();
    const RepoSnapshotCaps caps = RepoSnapshotCaps::standard(taskCancellation());
    const Instant deadline = clock.now() + kOpenTimeDeadline;
    auto creation = RepoSnapshot::creationFor(root.standardized(), caps, clock.now(), deadline);
    creation.clock = &clock;
    RepoSnapshot snapshot(std::move(creation));

    const std::vector<Trigger> triggers = collectOpenTimeTriggers(snapshot);
    CommandAnalysis commands;
    LoaderRules::EvaluationResult loader;
    std::vector<Reachability::Entry> reached;
    {
        const auto marker = std::make_shared<RuleEngine::Unjudged>();
        {
            const RuleEngine::ScopedUnjudgedLog scope(marker);
            commands = analyzeCommands(triggers, snapshot);
            // The walk must come before the loader evaluation, which takes its entries from
            // `reached`.
            reached = Reachability::walk(triggers, snapshot);
            loader = LoaderRules::evaluate(loaderEntries(reached), snapshot, evaluationInputs());
        }
        if (marker->any()) snapshot.noteGap(std::string(T::rules));
    }

    // Only the hits vector is moved out; `commands.incomplete` remains valid and is read further
    // down.
    std::vector<RepoHit> hits = std::move(commands.hits);
    appendHits(hits, std::move(loader.hits));
    // Added last, once the command, walk and loader steps have done their reading.
    appendHits(hits, snapshot.uncheckedHits());

    const Scorer::Outcome outcome = Scorer::score(hits, snapshot.rootPath, scoringPolicy());
    // Findings and hits are paired by index, so the scorer's own hits go in, not the longer-lived
    // `hits` list. The final false leaves out the change times, which would cost more file lookups
    // within the short budget.
    std::vector<Finding> findings = attachEvidence(outcome.findings, outcome.hits, snapshot, triggers, reached, false);

    // Taken after the evidence step, since that step can still read files through the snapshot.
    const std::vector<std::string> watched = watchedList(snapshot.stamps);
    const std::string fingerprint = fingerprintText(stampsWithWatched(root, watched));

    // Kept apart from the skipped files: the verdict as a whole is incomplete for either reason,
    // but the command coverage reports only this one.
    const bool analysisIncomplete = commands.incomplete || loader.incomplete;
    RepoVerdict verdict = RepoVerdict::make(RepoVerdict::Parts{
        .root = root,
        .rulesVersion = rulesVersion,
        .fingerprint = fingerprint,
        .watched = watched,
        .risk = outcome.risk,
        .findings = std::move(findings),
        .incomplete = analysisIncomplete || !snapshot.skipped.empty(),
        .skipped = snapshot.skipped,
        .stable = true,
        .scannedAt = RepoVerdict::scanTime(std::chrono::system_clock::now()),
        .commandCoverage = RepoCommandCoverage{.isIncomplete = analysisIncomplete},
        .commandCompleteness = RepoCompleteness::of(outcome.hits),
        .knowledgeEpoch = std::nullopt,
        .riskSummary = outcome.riskSummary,
        .contentDigest = snapshot.toldDigest(),
        .uncompared = 0,
        .uncounted = std::max<std::int64_t>(outcome.uncounted, 0),
        .uncountedIsLowerBound = false,
    });
    return verdict.withHighDisplay(outcome.highDisplay).withProjectEvidence(outcome.projectEvidence);
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::unordered_set<std::string>& openTimeFolders() {
    static const std::unordered_set<std::string> folders = [] {
        std::unordered_set<std::string> out;
        const auto add = [&out](const std::vector<std::string>& files) {
            for (const std::string& file : files) {
                // Only the first folder counts: ".vscode/tasks.json" adds ".vscode". A file in the
                // root has no slash and adds nothing.
                const std::size_t slash = file.find('/');
                if (slash != std::string::npos) out.insert(file.substr(0, slash));
            }
        };
        add(TriggerMap::openTimeFiles());
        return out;
    }();
    return folders;
}

TerminalHookListing terminalHookListing(const std::string& folder, std::int64_t limit, Instant until) {
    // A caller can lower the entry limit but not raise it above the fixed one.
    const std::int64_t effective = std::min(limit, terminalHookEntryLimit);
    // The callback can end the listing early: cancellation is asked before the time, and an empty
    // answer means go on.
    const RepoSnapshot::Listing listing = RepoSnapshot::boundedList(
        folder, effective, [until]() -> std::optional<RepoSnapshot::Failure> {
            if (isCancelled()) return RepoSnapshot::Failure::cancelled;
            if (ContinuousClock::now() >= until) return RepoSnapshot::Failure::budget;
            return std::nullopt;
        });
    TerminalHookListing out{.opened = listing.opened, .error = static_cast<std::int32_t>(listing.error)};
    out.names.reserve(listing.names.size());
    for (const auto& name : listing.names) out.names.push_back(name.name);
    // The names collected before a cut are still returned, so a caller must look at `cut` before
    // treating the list as whole.
    if (listing.cut) out.cut = std::string(RepoSnapshot::toString(*listing.cut));
    return out;
}

std::optional<RepoVerdict> scoreTerminalHookPrefix(const FileURL& root, const std::vector<FileURL>& files,
                                                   bool configured, Instant until) {
    // Returning nothing keeps "not judged" apart from "judged without findings". No snapshot is
    // made in this case.
    if (files.empty() || isCancelled() || Clock::system().now() >= until) return std::nullopt;
    return judgeAlone(root, until, [&](RepoSnapshot& snapshot, const Stopped& stopped, const JudgeOne& judge) {
        for (const FileURL& file : files) {
            if (stopped()) break;
            // The snapshot reads by project path, so a file with no path relative to the root is
            // passed over.
            const std::optional<std::string> relative = RepoSnapshot::projectRelative(file.path(), root);
            if (!relative) continue;
            // Only a file named as one of git's hooks is run by git.
            if (!DevWorkflowRules::hookNames().contains(lastComponent(*relative))) continue;
            const std::optional<std::string> text = snapshot.read(*relative);
            if (!text) continue;
            // Asked again because the read may have used up the time. The files judged so far
            // still make up the verdict, and the gap records the stop.
            if (stopped()) break;
            // The whole text of the hook file is judged as the command, and the label is the bare
            // hook name.
            Trigger trigger{.action = Trigger::Action::commit,
                            .source = Trigger::Source::gitHook,
                            .file = *relative,
                            .label = lastComponent(*relative),
                            .command = *text};
            // Names the git setting that points git at a hooks folder; otherwise the trigger keeps
            // its default reason.
            if (configured) trigger.reason = "core.hooksPath";
            judge(trigger);
        }
    });
}

namespace {

// Judges each trigger of a configuration a command names, and the text of
// the project file a trigger's command starts (a script entry,
// "./tools/check.sh"): that file runs at the trigger's hooks. A command
// that runs `pre-commit try-repo` runs that repository's hooks, judged in
// turn (each hook list once; the configuration itself is not read again).
void judgeConfigured(RepoSnapshot& snapshot, const Stopped& stopped, const JudgeOne& judge,
                     std::vector<Trigger> triggers, const std::string& named) {
    // Starts with the configuration's own path, so a try-repo command that leads back to it does
    // not queue its hooks again.
    std::unordered_set<std::string> listsRead{named};
    // The list grows inside the loop, so the size is asked anew on each round and hooks added by a
    // try-repo command get their turn too.
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        if (stopped()) break;
        // A copy, not a reference: the push_back below may move the vector's storage while the
        // trigger is still in use.
        const Trigger trigger = triggers[i];
        judge(trigger);
        if (trigger.command)
            for (Trigger& hook : TriggerMap::tryRepoTriggers(snapshot, trigger.file, "", *trigger.command, listsRead))
                triggers.push_back(std::move(hook));
        const std::vector<std::string> words = CommandWord::words(trigger.command.value_or(""));
        // Only a command that starts with the file itself is followed: "./tools/check.sh --fast"
        // leads to tools/check.sh, while "bash ./x.sh" stops here. The empty test also protects
        // front() when there is no command.
        if (words.empty() || !words.front().starts_with("./")) continue;
        const std::string path = RepoPathRules::normalize(words.front().substr(2));
        // Tested after normalizing, so that ".." parts are already resolved when the path is
        // checked for leaving the project.
        if (path.empty() || !RepoPathRules::isContained(path)) continue;
        const auto text = GitConfig::readRunInput(path, trigger.file, snapshot);
        if (!text || stopped()) continue;
        // The label and hooks come from the trigger that starts the script, while the file is the
        // script itself. It is judged at once and not queued, so a "./" command inside it is not
        // followed from here.
        Trigger file{.action = Trigger::Action::commit,
                     .source = Trigger::Source::gitHook,
                     .file = path,
                     .label = trigger.label,
                     .command = *text};
        file.hooks = trigger.hooks;
        judge(file);
    }
}

}  // namespace

// The path is passed twice because the configuration is both the file to read and the file that
// names it. If it cannot be read, no trigger is judged, but a verdict is still made from what the
// snapshot noted.
RepoVerdict judgePreCommitConfiguration(const FileURL& root, const std::string& path, Instant until) {
    return judgeAlone(root, until, [&](RepoSnapshot& snapshot, const Stopped& stopped, const JudgeOne& judge) {
        const auto text = GitConfig::readRunInput(path, path, snapshot);
        if (!text) return;
        judgeConfigured(snapshot, stopped, judge, TriggerMap::preCommitConfigTriggers(snapshot, path, *text), path);
    });
}

// The same path as for a configuration, but the text is parsed as a list of hooks that a
// repository offers.
RepoVerdict judgePreCommitHooks(const FileURL& root, const std::string& path, Instant until) {
    return judgeAlone(root, until, [&](RepoSnapshot& snapshot, const Stopped& stopped, const JudgeOne& judge) {
        const auto text = GitConfig::readRunInput(path, path, snapshot);
        if (!text) return;
        judgeConfigured(snapshot, stopped, judge, TriggerMap::preCommitHooksTriggers(snapshot, path, *text), path);
    });
}

// The text is not read here first: the trigger map gets the snapshot and the path and has to do
// the reading itself.
RepoVerdict judgeLefthookConfiguration(const FileURL& root, const std::string& path, Instant until) {
    return judgeAlone(root, until, [&](RepoSnapshot& snapshot, const Stopped& stopped, const JudgeOne& judge) {
        judgeConfigured(snapshot, stopped, judge, TriggerMap::lefthookConfigTriggers(snapshot, path), path);
    });
}

}  // namespace tarnu::RepoScanner
