// The full static check of one project folder, in its fixed order: stamps,
// clock, snapshot, walk, triggers, reachability, command and loader rules
// under one unjudged marker, dependency, hidden-cache and unchecked-file
// hits, scoring, evidence, fingerprint, stability, verdict, retry claim.
#include "repo/scanner/scanner_driver.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "core/async/task.h"
#include "repo/deps/dependency_pass.h"
#include "repo/hidden/loader_evaluation.h"
#include "repo/hidden/scorer.h"
#include "repo/reach/reachability.h"
#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot_carry.h"
#include "repo/scanner/repo_scanner.h"
#include "repo/scanner/rule_bindings.h"
#include "repo/scanner/scanner_internal.h"
#include "repo/scanner/scanner_rows.h"
#include "platform/log.h"
#include "rules/engine/rule_engine.h"

namespace tarnu::RepoScanner {

namespace T = RepoGapTokens;

const log::Logger& scanLogger() {
    // Built on the first call and shared by later ones; initialization of a local static is
    // thread-safe.
    static const log::Logger logger("repo");
    return logger;
}

std::function<bool()> taskCancellation() {
    // The token is taken when this function is called, not when the result is polled. Call it
    // inside the task whose cancellation should count; the returned function can then be polled
    // from elsewhere.
    return [token = currentStopToken()] { return token.stop_requested(); };
}

bool inStampedSet(const std::string& path) {
    const auto& set = stampedManifests();
    // Binary search needs stampedManifests() in ascending order. An unsorted list would make some
    // members look absent.
    return std::binary_search(set.begin(), set.end(), path);
}

std::vector<std::string> watchedList(const StampMap& stamps) {
    std::vector<std::string> out;
    out.reserve(stamps.size());
    for (const auto& [path, line] : stamps) {
        // A fixed manifest whose line was built from two empty values is left out.
        // stampsWithWatched adds every fixed manifest again, so the stability check still covers
        // it. Any other path stays even with such a line, since nothing else would bring it back.
        if (inStampedSet(path) && line == RepoPathRules::stampLine(path, std::nullopt, std::nullopt)) continue;
        out.push_back(path);
    }
    return out;  // a std::map's keys are already ascending
}

StampMap stampsWithWatched(const FileURL& root, const std::vector<std::string>& watched) {
    // The set merges both lists without duplicates. The result covers the same paths as the
    // fingerprint in runScan, which is needed because the two texts are compared for equality.
    std::set<std::string> paths(stampedManifests().begin(), stampedManifests().end());
    paths.insert(watched.begin(), watched.end());
    return stamps(std::vector<std::string>(paths.begin(), paths.end()), root, std::nullopt);
}

Instant walkDeadline(Instant t, Instant runDeadline, double share) {
    // With 10 seconds left and a share of 0.6, the walk may run until 6 seconds after t, which
    // leaves 4 for the later steps. The product is a floating-point duration, so it is cast back
    // to Duration.
    return t + std::chrono::duration_cast<Duration>((runDeadline - t) * share);
}

bool completesRetryClaim(const RepoVerdict& verdict, bool finishedRetryGraph, bool uncheckedEmpty,
                         bool runDeadlinePassed) {
    if (!finishedRetryGraph || !verdict.stable || !uncheckedEmpty || runDeadlinePassed) return false;
    // A verdict without coverage data counts as incomplete.
    if (!verdict.commandCoverage || verdict.commandCoverage->isIncomplete) return false;
    if (verdict.uncompared != 0) return false;
    // An empty list passes, and so does one holding only the readmes token. Readmes together with
    // a cancelled token fails.
    return std::all_of(verdict.skipped.begin(), verdict.skipped.end(),
                       [](const std::string& token) { return token == T::readmes; });
}

void logHits(const std::vector<RepoHit>& hits) {
    for (const RepoHit& hit : hits)
        scanLogger().info("repo {} {}", log::pub(hit.rule), log::pub(static_cast<long>(hit.risk)));
}

void appendHits(std::vector<RepoHit>& into, std::vector<RepoHit> more) {
    // The elements are moved, so callers hand over a temporary or a list they no longer need.
    into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

RepoVerdict runScan(const DriverRun& run) {
    const Clock& clock = run.clock ? *run.clock : Clock::system();
    const RepoSnapshotCaps& caps = run.caps;

    // 1. The known-bad slot of this run, filled on first need.
    std::optional<KnownBadPackages> knownBadSlot;

    // The bound shelf holds this scan's stability stamps or none.
    const std::shared_ptr<RestampShelf> shelf = restampShelf().get().value_or(nullptr);
    // Cleared up front because a cancelled run skips the keep in step 18, which would leave an
    // earlier run's stamps on the shelf.
    if (shelf) shelf->clear();

    // 2. Stamps before the scan.
    const bool cancelledAtStart = caps.cancelled && caps.cancelled();
    StampMap before;
    // A run cancelled before it starts skips this stamping but still goes on to build a verdict.
    // The flag is kept because the gap can be noted only once the snapshot exists.
    if (!cancelledAtStart) before = stamps(stampedManifests(), run.root, std::nullopt);

    // 3. The snapshot deadline.
    const Instant deadline = clock.now() + run.deadline;
    // 5. The second reading gives the run deadline, which the snapshot is
    // made with and which the retry claim is tested against at the end.
    const Instant t = clock.now();
    const Instant runDeadline = RepoSnapshot::runDeadlineFor(t, caps, deadline);

    // 4. The snapshot.
    RepoSnapshot snapshot(RepoSnapshot::Creation{
        .root = run.root.standardized(),
        .caps = caps,
        .deadline = deadline,
        .runDeadline = runDeadline,
        .clock = &clock,
        .carry = run.carry ? run.carry : carriedReads().get().value_or(nullptr),
    });
    // Runs before the walk, so the callback sees the snapshot before any of the scan's own steps
    // have used it.
    if (run.onSnapshot) run.onSnapshot(snapshot);

    // 6. The walk.
    snapshot.walk(walkDeadline(t, runDeadline, caps.walkShare));
    // 7.
    if (cancelledAtStart) snapshot.noteGap(std::string(T::cancelled));

    // 8. Triggers; 9. what they reach.
    const std::vector<Trigger> triggers = collectTriggers(snapshot);
    const std::vector<Reachability::Entry> reached = Reachability::walk(triggers, snapshot);

    // 10. Command analysis and loader rules under one unjudged marker.
    CommandAnalysis commands;
    LoaderRules::EvaluationResult loader;
    {
        // Both rule passes report into this one marker, so trouble in either or both adds a single
        // rules gap. The inner block ends the scope before the marker is read.
        const auto marker = std::make_shared<RuleEngine::Unjudged>();
        {
            const RuleEngine::ScopedUnjudgedLog scope(marker);
            commands = analyzeCommands(triggers, snapshot);
            loader = LoaderRules::evaluate(loaderEntries(reached), snapshot, evaluationInputs());
        }
        if (marker->any()) snapshot.noteGap(std::string(T::rules));
    }

    // 11. The hit list.
    std::vector<RepoHit> hits = std::move(commands.hits);
    // The hit lists of commands and loader are moved out here; later steps use only their
    // incomplete flags.
    appendHits(hits, std::move(loader.hits));
    std::int64_t uncompared = 0;
    const DependencyRules::KnownBadSource knownBad = [&]() -> KnownBadPackages {
        // The tables are fetched at most once per run, and only if the dependency rules ask.
        // Whether the slot was filled also decides later which knowledge epoch the verdict
        // carries.
        if (!knownBadSlot) knownBadSlot.emplace(run.knownBad ? run.knownBad() : KnownBadPackages::bundled());
        return *knownBadSlot;
    };
    appendHits(hits, DependencyRules::findings(snapshot, uncompared, knownBad));
    appendHits(hits, hiddenCacheHits(snapshot));
    appendHits(hits, snapshot.uncheckedHits());

    // 12. Scoring; 13. evidence; 14. one log line per scored hit.
    const Scorer::Outcome outcome = Scorer::score(hits, snapshot.rootPath, scoringPolicy());
    // Evidence works on the scorer's own hits, not on the raw list built above, and so do the log
    // lines and the completeness value.
    std::vector<Finding> findings = attachEvidence(outcome.findings, outcome.hits, snapshot, triggers, reached, true);
    logHits(outcome.hits);

    // 15. Watched paths; 16. the fingerprint.
    const std::vector<std::string> watched = watchedList(snapshot.stamps);
    // Lines recorded by the snapshot win over those taken before the scan. With a=1, b=1 before
    // and b=2, c=1 from the snapshot, the fingerprint covers a=1, b=2, c=1. Manifests the snapshot
    // did not stamp thus still count.
    StampMap fingerprintStamps = std::move(before);
    for (const auto& [path, line] : snapshot.stamps) fingerprintStamps.insert_or_assign(path, line);
    const std::string fingerprint = fingerprintText(fingerprintStamps);

    // 17.
    if (caps.cancelled && caps.cancelled()) snapshot.noteGap(std::string(T::cancelled));
    // Called after the fingerprint is fixed and before files are stamped again, so a change to a
    // stamped file made here shows up as instability.
    if (run.beforeRestamp) run.beforeRestamp();

    // 18. Stability.
    bool stable = false;
    // The cancelled gap may come from the start of the run or from the check just above. Either
    // way the verdict stays unstable and the shelf stays empty.
    if (!snapshot.skipIndex.contains(std::string(T::cancelled))) {
        auto restamped = std::make_shared<const StampMap>(stampsWithWatched(run.root, watched));
        // The comparison must come before the keep, which moves the stamps away.
        stable = fingerprintText(*restamped) == fingerprint;
        if (shelf) shelf->keep(run.root, std::move(restamped));
    }
    if (!stable) scanLogger().info("repo scan unstable: files changed while it read them");

    // 19, 20. The verdict.
    const bool analysisIncomplete = commands.incomplete || loader.incomplete;
    // knowledgeEpoch comes from the loaded tables if the dependency rules asked for them, and
    // otherwise from the caller's value. Negative counts are raised to zero.
    RepoVerdict verdict = RepoVerdict::make(RepoVerdict::Parts{
        .root = run.root,
        .rulesVersion = rulesVersion,
        .fingerprint = fingerprint,
        .watched = watched,
        .risk = outcome.risk,
        .findings = std::move(findings),
        .incomplete = analysisIncomplete || !snapshot.skipped.empty(),
        .skipped = snapshot.skipped,
        .stable = stable,
        .scannedAt = RepoVerdict::scanTime(std::chrono::system_clock::now()),
        .commandCoverage = RepoCommandCoverage{.isIncomplete = analysisIncomplete},
        .commandCompleteness = RepoCompleteness::of(outcome.hits),
        .knowledgeEpoch = knownBadSlot ? knownBadSlot->knowledgeEpoch() : run.knowledgeEpoch,
        .riskSummary = outcome.riskSummary,
        .contentDigest = snapshot.toldDigest(),
        .uncompared = std::max<std::int64_t>(uncompared, 0),
        .uncounted = std::max<std::int64_t>(outcome.uncounted, 0),
        .uncountedIsLowerBound = false,
    });
    verdict = verdict.withHighDisplay(outcome.highDisplay).withProjectEvidence(outcome.projectEvidence);

    // 21.
    if (!snapshot.skipped.empty())
        scanLogger().info("repo scan incomplete: {}", log::priv(snapshot.skipped.front()));

    // 22. The retry claim, tested against the run deadline of step 5.
    if (const auto claim = Reachability::retryClaim().get()) {
        // The clock is read again here, and reaching the deadline exactly already counts as
        // passed.
        if (completesRetryClaim(verdict, snapshot.finishedRetryGraph, snapshot.unchecked.empty(),
                                clock.now() >= snapshot.runDeadline)) {
            // The completed slot is shared with provingRequiredGraph, which reads it under the
            // same lock. Storing the fingerprint rather than a flag ties the proof to this
            // verdict.
            const std::lock_guard lock(claim->completed->lock);
            claim->completed->value = verdict.fingerprint;
        }
    }
    // 23.
    return verdict;
}

RepoVerdict scan(const FileURL& root, std::chrono::nanoseconds deadline, Budget budget,
                 std::function<KnownBadPackages()> knownBad, std::string knowledgeEpoch) {
    // taskCancellation() runs here, so the scan follows the stop token of the calling task. Clock
    // and carry are not set, so runScan uses the system clock and the carry bound through
    // carriedReads(), if there is one.
    return runScan(DriverRun{
        .root = root,
        .caps = RepoSnapshotCaps::forBudget(budget, taskCancellation()),
        .deadline = std::chrono::duration_cast<Duration>(deadline),
        .knownBad = std::move(knownBad),
        .knowledgeEpoch = std::move(knowledgeEpoch),
    });
}

RepoVerdict scan(const FileURL& root, std::chrono::nanoseconds deadline, Budget budget,
                 std::function<KnownBadPackages()> knownBad) {
    // The shipped epoch labels the verdict only if the dependency rules never call knownBad;
    // otherwise the epoch of the returned tables is used.
    return scan(root, deadline, budget, std::move(knownBad), KnownBadPackages::shippedKnowledgeEpoch());
}

RepoVerdict scan(const FileURL& root, std::chrono::nanoseconds deadline, Budget budget) {
    // The built-in tables are read once per process.
    static const std::function<KnownBadPackages()> bundled = [] {
        // Loaded on the first request, not on the first scan, so a process whose scans never need
        // the tables does not read them. Each request returns a copy.
        static const KnownBadPackages tables = KnownBadPackages::bundled();
        return tables;
    };
    return scan(root, deadline, budget, bundled, KnownBadPackages::shippedKnowledgeEpoch());
}

const ScopedLocal<std::shared_ptr<RepoSnapshotCarry>>& carriedReads() {
    // One shared instance, so a value bound by a caller is the one runScan finds. With nothing
    // bound, runScan passes a null carry.
    static const ScopedLocal<std::shared_ptr<RepoSnapshotCarry>> local;
    return local;
}

std::pair<RepoVerdict, bool> provingRequiredGraph(const std::optional<RepoVerdict>& after,
                                                  const std::function<RepoVerdict()>& scan) {
    // Without an earlier verdict, without required cap labels, or with a fixed required gap, there
    // is nothing a retry could prove. The scan still runs, and its verdict is returned with false.
    if (!after || after->requiredCapLabels().empty() || after->hasFixedRequiredGap()) return {scan(), false};
    std::set<std::string> inputs;
    // Only tokens with the run-input prefix name a path. Cutting the prefix leaves that path, and
    // the set drops repeats.
    for (const std::string& token : after->skipped)
        if (token.starts_with(T::runInputPrefix)) inputs.insert(token.substr(T::runInputPrefix.size()));
    if (inputs.empty()) return {scan(), false};
    Reachability::RetryClaim claim{.root = after->root.standardized().path(), .paths = std::move(inputs)};
    // The shared slot and the root are copied out first because the claim is moved into the
    // binding below.
    const auto completed = claim.completed;
    const std::string claimRoot = claim.root;
    // The claim is bound only while this lambda runs, so a later scan cannot complete it.
    RepoVerdict verdict = [&] {
        const auto bound = Reachability::retryClaim().bind(std::move(claim));
        return scan();
    }();
    bool proved = false;
    // Roots are compared in standardized form, so two spellings of one folder that standardize
    // alike match.
    if (verdict.root.standardized().path() == claimRoot) {
        const std::lock_guard lock(completed->lock);
        // The recorded fingerprint must equal that of the returned verdict. An empty slot, or a
        // value left by a different scan under the same claim, proves nothing.
        proved = completed->value && *completed->value == verdict.fingerprint;
    }
    return {std::move(verdict), proved};
}

}  // namespace tarnu::RepoScanner
