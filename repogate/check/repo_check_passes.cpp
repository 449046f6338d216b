// Scan passes and cache reuse: when a cached entry is still current and
// settled enough to answer, the standard pass of 1.5 s and the extended pass
// that ends 3 s after the standard one began, each compared with an earlier
// verdict and stored under the pass that made it.
#include <algorithm>
#include <array>
#include <memory>

#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_snapshot_carry.h"
#include "repogate/check/repo_check.h"

namespace tarnu {

namespace {

constexpr std::array<std::string_view, 9> reasonNames = {
    "no-entry", "rules", "knowledge", "membership", "volume", "fingerprint", "notice", "partial", "folder-scope"};

bool holds(const std::vector<std::string>& tokens, std::string_view token) {
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

RepoScanner::Budget budgetOf(RepoVerdictCache::Pass pass) {
    switch (pass) {
        case RepoVerdictCache::Pass::standard: return RepoScanner::Budget::standard;
        case RepoVerdictCache::Pass::extended: return RepoScanner::Budget::extended;
        case RepoVerdictCache::Pass::background: return RepoScanner::Budget::background;
    }
    return RepoScanner::Budget::standard;
}

// The standard verdict asks for the extended pass.
bool asksForExtension(const RepoVerdict& verdict) {
    if (!verdict.stable) return false;
    if (verdict.hasFixedRequiredGap()) return holds(verdict.skipped, RepoVerdict::independentRetry);
    const bool cutRunPath = std::any_of(verdict.findings.begin(), verdict.findings.end(), [](const Finding& finding) {
        return finding.kind == FindingKind::repoUncheckedRunPath && finding.facts.reason &&
               (*finding.facts.reason == "budget" || *finding.facts.reason == "deadline");
    });
    // What the triggers run was cut at a file cap (not by time): the
    // extended pass's larger caps may follow all of it, in the same ask.
    const bool reachCut = holds(verdict.skipped, RepoGapTokens::reachable) && !holds(verdict.skipped, RepoGapTokens::deadline);
    return cutRunPath || reachCut || !verdict.requiredCapLabels().empty();
}

// A standard walk cut short by its entry cap rather than by time: such a
// verdict is never current (its workspace membership must be read again), so
// the project would be scanned afresh on every check. The extended pass's
// larger cap may finish the walk and settle it. Tried once per project
// version: an entry that an extended (or background) pass already left cut
// is not extended again for the walk while its watched paths stand.
bool walkCutAsksForExtension(const RepoScanning& scanning, const RepoVerdict& verdict,
                             const std::optional<RepoVerdictCache::Entry>& before) {
    if (!verdict.stable || !holds(verdict.skipped, RepoGapTokens::walk) ||
        holds(verdict.skipped, RepoGapTokens::deadline))
        return false;
    const bool extendedBefore = before && before->pass && *before->pass != RepoVerdictCache::Pass::standard &&
                                before->verdict.hasListingCut() &&
                                before->verdict.rulesVersion == verdict.rulesVersion;
    return !(extendedBefore &&
             scanning.fingerprint(before->verdict.root, before->verdict.watched) == before->verdict.fingerprint);
}

}  // namespace

std::string_view toString(RepoScanReason reason) { return reasonNames[static_cast<std::size_t>(reason)]; }

std::optional<RepoScanReason> parseRepoScanReason(std::string_view raw) {
    for (std::size_t index = 0; index < reasonNames.size(); ++index) {
        if (reasonNames[index] == raw) return static_cast<RepoScanReason>(index);
    }
    return std::nullopt;
}

const std::vector<RepoScanReason>& allRepoScanReasons() {
    static const std::vector<RepoScanReason> all = {
        RepoScanReason::noEntry,    RepoScanReason::rules,       RepoScanReason::knowledge,
        RepoScanReason::membership, RepoScanReason::volume,      RepoScanReason::fingerprint,
        RepoScanReason::notice,     RepoScanReason::partial,     RepoScanReason::folderScope};
    return all;
}

namespace {

std::optional<RepoScanReason> staleness(const RepoScanning& scanning, const RepoVerdictCache::Entry& entry,
                                        const std::string* fingerprintNow) {
    const RepoVerdict& verdict = entry.verdict;
    if (verdict.rulesVersion != scanning.rulesVersion) return RepoScanReason::rules;
    if (verdict.knowledgeEpoch != scanning.knowledgeEpoch()) return RepoScanReason::knowledge;
    if (verdict.needsMembershipReread()) return RepoScanReason::membership;
    if (!scanning.stampsHold(verdict.root)) return RepoScanReason::volume;
    const std::string now = fingerprintNow ? *fingerprintNow : scanning.fingerprint(verdict.root, verdict.watched);
    if (now != verdict.fingerprint) return RepoScanReason::fingerprint;
    return std::nullopt;
}

}  // namespace

std::optional<RepoScanReason> RepoCheck::staleReason(const Entry& entry) const {
    return staleness(scanning, entry, nullptr);
}

std::optional<RepoScanReason> RepoCheck::staleReason(const Entry& entry, const std::string& fingerprintNow) const {
    return staleness(scanning, entry, &fingerprintNow);
}

bool RepoCheck::isFresh(const Entry& entry) const { return isCurrent(entry) && entry.verdict.isComplete(); }

namespace {

// Settledness of an entry already known to be current.
bool settledWhenCurrent(const RepoVerdictCache::Entry& entry, RepoVerdictCache::Pass by) {
    if (entry.verdict.isComplete()) return true;
    // A pass that ran out of time settles nothing: on a busy machine the
    // next check may finish what it could not.
    if (holds(entry.verdict.skipped, RepoGapTokens::deadline)) return false;
    if (entry.pass ? *entry.pass >= by : by == RepoVerdictCache::Pass::standard) return true;
    return by == RepoVerdictCache::Pass::extended && entry.verdict.hasFixedRequiredGap() &&
           !holds(entry.verdict.skipped, RepoVerdict::independentRetry);
}

}  // namespace

bool RepoCheck::isSettled(const Entry& entry, Pass by) const {
    return isCurrent(entry) && settledWhenCurrent(entry, by);
}

RepoCheck::Answer RepoCheck::verdict(const FileURL& root, const Extending& extending) const {
    const auto entry = cache.entry(root);
    if (entry) {
        const RepoVerdict& cached = entry->verdict;
        // The fingerprint is taken once for the whole check.
        std::optional<std::string> fingerprintNow;
        // A held workspace history answers as long as its files and rules
        // stand; stamps and membership are not asked on this way.
        if (cached.heldWorkspaceHistory() && cached.rulesVersion == scanning.rulesVersion &&
            cached.knowledgeEpoch == scanning.knowledgeEpoch()) {
            fingerprintNow = scanning.fingerprint(root, cached.watched);
            if (*fingerprintNow == cached.fingerprint) return {cached, false, entry};
        }
        const bool current = fingerprintNow && root == cached.root ? !staleReason(*entry, *fingerprintNow)
                                                                   : isCurrent(*entry);
        if (current) {
            if (settledWhenCurrent(*entry, Pass::extended)) return {cached, false, entry};
            const Instant end = clock_->now() + extendedDeadline;
            if (extending) extending();
            const Instant now = clock_->now();
            if (now < end) {
                return {RepoVerdictCache::stripEvidence(pass(root, end - now, Pass::extended, cached, end)), true};
            }
            return {RepoVerdictCache::stripEvidence(cached), true};
        }
    }
    const Instant start = clock_->now();
    // The extended pass takes the standard pass's listings and reads with
    // the status they were taken with; its stability check stamps every
    // watched path afresh, so a change between the passes still shows.
    const auto carried = RepoScanner::carriedReads().bind(std::make_shared<RepoSnapshotCarry>(true));
    // Each pass's merges take the stamps its scan's stability check took
    // instead of stamping the same paths again a few milliseconds later.
    // The merged fingerprint is the one of those stamps, all taken after
    // every read of both verdicts, so a change after them makes the next
    // check's fingerprint differ; a scan that took none leaves the shelf
    // empty and the merges stamp afresh.
    const auto restamps = RepoScanner::restampShelf().bind(std::make_shared<RepoScanner::RestampShelf>());
    RepoVerdict standard = pass(root, scanDeadline, Pass::standard, std::nullopt, std::nullopt);
    if (asksForExtension(standard) || walkCutAsksForExtension(scanning, standard, entry)) {
        const Instant end = start + extendedDeadline;
        if (extending) extending();
        const Instant now = clock_->now();
        if (now < end) {
            return {RepoVerdictCache::stripEvidence(
                        pass(root, end - now, Pass::extended, std::optional<RepoVerdict>(std::move(standard)), end)),
                    true};
        }
    }
    // Files that changed while they were read leave a verdict that judged no
    // one version of the project: read it once more in the time left.
    if (!standard.stable && !holds(standard.skipped, RepoGapTokens::cancelled)) {
        const Instant now = clock_->now();
        const Instant end = start + extendedDeadline;
        if (now < end) {
            RepoVerdict again = pass(root, std::min<Duration>(scanDeadline, end - now), Pass::standard, std::nullopt,
                                     std::nullopt);
            if (again.stable || !holds(again.skipped, RepoGapTokens::cancelled)) standard = std::move(again);
        }
    }
    return {RepoVerdictCache::stripEvidence(standard), true};
}

RepoVerdict RepoCheck::scan(const FileURL& root, Duration deadline, Pass kind,
                            const std::optional<RepoVerdict>& after) const {
    return pass(root, deadline, kind, after, std::nullopt);
}

RepoVerdict RepoCheck::pass(const FileURL& root, Duration duration, Pass kind,
                            const std::optional<RepoVerdict>& after, std::optional<Instant> until) const {
    const auto entry = cache.entry(root);
    // The stored verdict and the comparison base are looked at in place.
    const RepoVerdict* cached = entry ? &entry->verdict : nullptr;
    const bool currentRules = cached && cached->rulesVersion == scanning.rulesVersion;

    // The comparison base.
    const RepoVerdict* base = nullptr;
    if (kind == Pass::standard) {
        if (currentRules && cached->knowledgeEpoch != scanning.knowledgeEpoch()) {
            base = cached;
        } else if (currentRules && entry->pass && *entry->pass != Pass::standard) {
            base = cached;
        } else if (currentRules && cached->stable && cached->hasListingCut()) {
            base = cached;
        }
    } else {
        base = after ? &*after : cached;
    }

    // The proving end.
    std::optional<Instant> provingEnd = until;
    if (!provingEnd && kind != Pass::standard && base && !base->requiredCapLabels().empty() && base->stable) {
        const bool changed = !base->needsMembershipReread() && scanning.stampsHold(root) &&
                             scanning.fingerprint(root, base->watched) != base->fingerprint;
        if (!changed) provingEnd = clock_->now() + duration;
    }

    const RepoScanning::ScanOnce scanOnce = [&]() {
        const auto binding = bindOutsideReads();
        return scanning.scan(root, duration, budgetOf(kind));
    };
    const std::optional<RepoVerdict> proofBase = provingEnd && base ? std::optional<RepoVerdict>(*base) : std::nullopt;
    auto [raw, proved] = scanning.provingRequiredGraph ? (*scanning.provingRequiredGraph)(proofBase, scanOnce)
                                                       : std::pair<RepoVerdict, bool>{scanOnce(), false};

    // Carrying over what an earlier verdict found.
    const RepoVerdict* prior = base;
    if (!prior && holds(raw.skipped, RepoVerdict::knownBadTableGap) && currentRules && cached->stable) prior = cached;
    // The watched files of both verdicts are stamped once for this pass.
    // Without a prior there is no base either, so nothing below reads `raw`
    // and it is moved rather than copied.
    SharedObservation observed;
    RepoVerdict fresh = prior ? carryOver(*prior, raw, proved, &observed) : std::move(raw);

    if (until && base && holds(base->skipped, RepoVerdict::independentRetry)) {
        fresh = mergeRequired(fresh, *base, true, &observed);
    } else if (provingEnd && base && !base->requiredCapLabels().empty()) {
        const auto proven = [&] {
            if (!proved || base->hasMembershipGapBeyondDiscoveryCut() || base->hasFixedRequiredGap()) return false;
            if (fresh.needsMembershipReread() || !scanning.stampsHold(root)) return false;
            if (!base->stable || !raw.stable || !fresh.stable) return false;
            const bool onlyReadmes = fresh.skipped.size() == 1 && fresh.skipped.front() == RepoGapTokens::readmes;
            if (!fresh.isComplete() && !onlyReadmes) return false;
            if (fresh.commandCoverage && fresh.commandCoverage->isIncomplete) return false;
            if (fresh.uncompared != 0 || clock_->now() >= *provingEnd) return false;
            const auto taken = observation(root, sortedUnion(base->watched, raw.watched), &observed).fingerprint;
            if (!taken) return false;
            if (taken(base->watched) != std::optional<std::string>(base->fingerprint)) return false;
            if (taken(raw.watched) != std::optional<std::string>(raw.fingerprint)) return false;
            return clock_->now() < *provingEnd;
        };
        if (!fresh.hasUncheckedRunInput() && !proven()) fresh = mergeRequired(fresh, *base, false, &observed);
    }

    if (!(outsideReads && holds(fresh.skipped, RepoGapTokens::outsideGitUnreadable))) cache.store(fresh, kind);
    return fresh;
}

RepoCheck RepoCheck::admitted() const {
    RepoCheck copy = *this;
    copy.cache = cache.admitted();
    return copy;
}

RepoScanReason RepoCheck::guardReason(const RepoVerdict& after, const std::optional<Entry>& cached) const {
    if (!after.stable || after.hasRefusedGitLink() || !scanning.stampsHold(after.root)) return RepoScanReason::volume;
    if (after.needsMembershipReread()) return RepoScanReason::notice;
    if (cached && isCurrent(*cached)) return RepoScanReason::partial;
    return RepoScanReason::rules;
}

}  // namespace tarnu
