/*
 * Judges one project and says whether there is something to raise and whether a background pass
 * should follow. A usable cache entry answers without a scan; otherwise a standard scan runs and
 * its verdict is weighed against the entry read back afterwards. Both ways go through the same two
 * lambdas, so a cached and a fresh verdict are held back by the same rules. The function works
 * only on its arguments and records no raise itself; that is left to the caller.
 */
#include <unistd.h>

#include "core/base/canonical_path.h"
#include "platform/log.h"
#include "repogate/check/repo_gap_summary.h"
#include "repogate/guard/repo_guard.h"
#include "repogate/guard/repo_sensor_columns.h"

namespace tarnu {

namespace {

const log::Logger logger("repo");

}  // namespace

RepoGuard::Evaluated RepoGuard::evaluateProject(const RepoCheck& check, const std::string& rootPath,
                                                const EvaluationOptions& options, const Clock& clock) {
    const auto rootURL = FileURL::fromPath(rootPath, true);
    // A path that gives no URL is reported as incomplete with no notice, so it does not pass for a
    // project without findings.
    if (!rootURL) return Evaluated{.evaluation = NoticeEvaluation{.incomplete = true, .stable = true}};
    const FileURL& root = *rootURL;

    // Whether a verdict is held back against an entry: it warrants nothing,
    // was raised already, or its escalation was shown already.
    const auto withheld = [&](const RepoVerdict& verdict, const std::optional<RepoVerdictCache::Entry>& entry,
                              std::optional<Raised::Pass> pass) {
        if (!warrantsNotice(verdict, entry)) return true;
        // An entry without an allowed fingerprint compares unequal here, so it never counts as
        // allowed.
        const bool allowedHere = entry && entry->allowedFingerprint == verdict.fingerprint;
        if (options.raised && options.raised->alreadyCovers(verdict, pass, options.standardPass, allowedHere))
            return true;
        // What was shown before matters only for the allowed version; ignoreShown switches this
        // test off but not the two above.
        if (!options.ignoreShown && allowedHere &&
            entry->escalationShown(RepoRiskSummary::storedVerdict(verdict), options.worktree)) {
            return true;
        }
        return false;
    };
    const auto fromVerdict = [&](const RepoVerdict& verdict, const std::optional<RepoVerdictCache::Entry>& entry,
                                 std::optional<Raised::Pass> pass) {
        NoticeEvaluation evaluation;
        // The notice is set only when nothing holds the verdict back, while the seen fields are
        // filled either way, so a caller can tell a withheld finding from none.
        if (!withheld(verdict, entry, pass)) evaluation.notice = verdict;
        evaluation.seen = verdict;
        evaluation.seenFlagged = warrantsNotice(verdict, entry);
        evaluation.incomplete = verdict.incomplete;
        evaluation.stable = verdict.stable;
        evaluation.rulesVersion = verdict.rulesVersion;
        evaluation.causes = RepoGapSummary::categories(
            verdict.skipped, verdict.incomplete, verdict.commandCoverage && verdict.commandCoverage->isIncomplete);
        evaluation.largeFiles = static_cast<std::int64_t>(RepoGapSummary::fileGapCount(verdict.skipped));
        return evaluation;
    };

    // Stays as it is when a fresh folder scope is asked for, since the cache is then passed over
    // and the scan always runs.
    RepoScanReason reason = RepoScanReason::folderScope;
    if (!options.freshFolderScope) {
        const auto entry = check.cache.entry(root);
        // The order of these cases matters. A missing high display forces a scan even if the entry
        // is otherwise current, and a held verdict is used before staleness is looked at.
        if (entry && options.needsHighDisplay && !entry->verdict.highDisplay) {
            reason = RepoScanReason::notice;
        } else if (!entry) {
            reason = RepoScanReason::noEntry;
        } else if (const auto held = options.reuseHeldHistory ? check.heldVerdict(entry, root) : std::nullopt) {
            NoticeEvaluation evaluation = fromVerdict(*held, entry, std::nullopt);
            // A held verdict is reported as incomplete whatever it says itself.
            evaluation.incomplete = true;
            return Evaluated{.evaluation = std::move(evaluation), .needsBackground = false};
        } else if (const auto stale = check.staleReason(*entry)) {
            reason = *stale;
        } else if (withheld(entry->verdict, entry, std::nullopt)) {
            // The cached verdict stands.
            NoticeEvaluation evaluation = fromVerdict(entry->verdict, entry, std::nullopt);
            evaluation.stable = true;
            return Evaluated{.evaluation = std::move(evaluation),
                             .needsBackground = !check.isSettled(*entry, RepoVerdictCache::Pass::background)};
        } else {
            // The cached verdict is current and would be raised, yet the project is scanned again
            // first, so that a notice rests on a fresh verdict.
            reason = RepoScanReason::notice;
        }
    }

    const Instant started = clock.now();
    const RepoVerdict verdict = check.scan(root, options.deadline, RepoVerdictCache::Pass::standard, std::nullopt);
    // A cancelled scan leaves before the sensor and the log, and reports no verdict as seen.
    if (verdict.cancelled()) {
        return Evaluated{.evaluation = NoticeEvaluation{.incomplete = true, .cancelled = true, .stable = true}};
    }
    if (options.sensor) {
        if (const auto subject = CanonicalPath::make(root.path())) {
            // A scan time that cannot be turned into a date is replaced by the present time.
            const auto at = DateCoding::standard().date(verdict.scannedAt).value_or(std::chrono::system_clock::now());
            options.sensor->publish(*subject, at, [&verdict] { return RepoColumns::columns(verdict); });
        }
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
    logger.info("repo scanned risk={} findings={} incomplete={} why={} ms={}", log::pub(toString(verdict.risk)),
                log::pub(static_cast<std::int64_t>(verdict.findings.size())), log::pub(verdict.incomplete),
                log::pub(toString(reason)), log::pub(static_cast<std::int64_t>(ms)));

    // Read again because the earlier entry predates the scan. Outside a standard pass no pass is
    // handed on, so a raised version of either pass can cover the verdict.
    const auto reloaded = check.cache.entry(root);
    NoticeEvaluation evaluation =
        fromVerdict(verdict, reloaded, options.standardPass ? std::optional(Raised::Pass::standard) : std::nullopt);
    evaluation.scanReason = reason;
    // An unstable verdict, or one with no entry in the cache, asks for no background pass.
    const bool needsBackground =
        verdict.stable && reloaded && !check.isSettled(*reloaded, RepoVerdictCache::Pass::background);
    return Evaluated{.evaluation = std::move(evaluation), .needsBackground = needsBackground};
}

}  // namespace tarnu
