// Verdict merges: a pass that stopped early keeps what an earlier pass of
// the same project found (carry-over), and a pass meant to resolve an
// earlier verdict's required-file caps is joined with it (required merge).
// Each merge asks the `observe` closure once, over the sorted union of both
// watched lists, whether the files behind both verdicts are still the ones
// they describe.
#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <unordered_map>

#include "core/repo-state/repo_advisory_group_key.h"
#include "repo/reach/repo_finding_slot.h"
#include "repogate/check/repo_check.h"

namespace tarnu {

namespace {

// A repoGitHook finding with this reason does not count as a git setting in isGitSetting.
constexpr std::string_view hooksPathReason = "core.hooksPath";

// Grouped kinds can take overflow of their own kind into a kept finding; other kinds are just
// counted when they do not fit.
bool isGrouped(FindingKind kind) { return RepoAdvisoryGroupKey::kinds().contains(kind); }

// The observation of both verdicts' files, taken once per merge (or once
// per pass when the pass shares it).
struct BothObserved {
    // Sorted union of both watched lists; a merged verdict stores it as its own watched list.
    std::vector<std::string> paths;
    // Empty when no observation could be made, so test it before calling.
    RepoScanning::Observed fingerprint;

    std::optional<std::string> of(const std::vector<std::string>& watched) const {
        if (!fingerprint) return std::nullopt;
        return fingerprint(watched);
    }
    // A fingerprint that cannot be taken counts as a mismatch, so a failed observation never lets
    // a merge treat the files as unchanged.
    bool matches(const RepoVerdict& verdict) const {
        const auto taken = of(verdict.watched);
        return taken && *taken == verdict.fingerprint;
    }
};

// Uses the root of `fresh`; both verdicts are expected to belong to that project.
BothObserved observeBoth(const RepoCheck& check, const RepoVerdict& earlier, const RepoVerdict& fresh,
                        RepoCheck::SharedObservation* shared) {
    RepoCheck::Observation taken = check.observation(fresh.root, RepoCheck::sortedUnion(earlier.watched, fresh.watched), shared);
    return {std::move(taken.paths), std::move(taken.fingerprint)};
}

// A finding of `fresh` covers an earlier one in the same slot at a risk at
// least as high; a git-setting finding is covered only by another one.
bool covers(const Finding& fresh, const std::string& freshSlot, const Finding& earlier, const std::string& earlierSlot) {
    // An earlier high finding is not covered by a new medium one in its slot, so the drop in risk
    // does not hide it.
    if (freshSlot != earlierSlot || fresh.risk < earlier.risk) return false;
    // A core.hooksPath hook can share the slot of a git setting, and without this test it would
    // hide the setting.
    return !RepoCheck::isGitSetting(earlier) || RepoCheck::isGitSetting(fresh);
}

// With a display on one side only, the result is marked clipped, because the other verdict had
// nothing to add to it. With none on either side there is no display.
std::optional<RepoHighDisplay> mergedDisplay(const std::optional<RepoHighDisplay>& earlier,
                                             const std::optional<RepoHighDisplay>& fresh) {
    if (earlier && fresh) return earlier->merging(*fresh);
    const auto& one = earlier ? earlier : fresh;
    if (!one) return std::nullopt;
    RepoHighDisplay clipped = *one;
    clipped.clipped = true;
    return clipped;
}

// A finding without a count stands for itself alone.
std::int64_t countOf(const Finding& finding) { return finding.facts.count.value_or(1); }

}  // namespace

std::vector<std::string> RepoCheck::sortedUnion(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Greater-or-equal also stops at equal neighbours, so a list passes only when strictly
    // ascending. That matters because set_union would keep repeats found within one list: {"a",
    // "a", "b"} must take the slower path below.
    const auto ascending = [](const std::vector<std::string>& list) {
        return std::adjacent_find(list.begin(), list.end(), std::greater_equal<>()) == list.end();
    };
    std::vector<std::string> all;
    if (ascending(a) && ascending(b)) {
        all.reserve(a.size() + b.size());
        std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(all));
        return all;
    }
    // Sorting has to come before unique, which removes only adjacent repeats.
    all = a;
    all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

// Reuses the shared observation only if its paths are exactly the ones asked for. The root is not
// compared, so one shared slot must serve a single root.
RepoCheck::Observation RepoCheck::observation(const FileURL& root, std::vector<std::string> paths,
                                              SharedObservation* shared) const {
    // A failed observation is not kept: the next asker tries again.
    if (shared && *shared && (*shared)->fingerprint && (*shared)->paths == paths) return **shared;
    Observation out{std::move(paths), {}};
    if (scanning.observe) out.fingerprint = scanning.observe(root, out.paths);
    // A failed result is stored as well, but its empty fingerprint fails the test at the top,
    // which makes the next call observe again.
    if (shared) *shared = out;
    return out;
}

// True for high-risk hook findings with a reason other than core.hooksPath; a finding without a
// reason does not qualify. carryOver keeps a place for such a finding.
bool RepoCheck::isGitSetting(const Finding& finding) {
    return finding.kind == FindingKind::repoGitHook && finding.risk == RiskLevel::high && finding.facts.reason &&
           *finding.facts.reason != hooksPathReason;
}

// Highest risk first. The sort is stable, so findings of equal risk keep their input order, and
// that order decides which of them fall beyond the kept limit.
std::vector<Finding> RepoCheck::ordered(std::vector<Finding> findings) {
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.risk > b.risk; });
    return findings;
}

// Joins two findings about the same slot into one. `current` comes back unchanged unless both are
// compromised versions of equal risk and slot and both name a version, so callers can pass pairs
// that do not belong together.
Finding RepoCheck::mergeCompromisedVersions(const Finding& earlier, const Finding& current) {
    if (earlier.kind != FindingKind::repoCompromisedVersion || current.kind != FindingKind::repoCompromisedVersion ||
        earlier.risk != current.risk || !earlier.facts.version || !current.facts.version ||
        RepoFindingSlot::of(earlier) != RepoFindingSlot::of(current)) {
        return current;
    }
    // A missing flag counts as confirmed.
    const bool earlierUnconfirmed = earlier.facts.versionUnconfirmed.value_or(false);
    const bool currentUnconfirmed = current.facts.versionUnconfirmed.value_or(false);
    if (currentUnconfirmed != earlierUnconfirmed) {
        // A confirmed version wins over an unconfirmed one.
        if (earlierUnconfirmed) return current;
        // The confirmed version comes from the earlier finding, while detail and count follow the
        // current one.
        Finding out = earlier;
        out.detail = current.detail;
        out.facts.count = current.facts.count;
        return out;
    }
    const std::string joined = RepoFindingSlot::unionVersions(*earlier.facts.version, *current.facts.version);
    // When the earlier versions add nothing, the current finding is returned as it stands, so it
    // still compares equal to the original.
    if (joined == *current.facts.version) return current;
    Finding out = current;
    out.facts.version = joined;
    return out;
}

namespace {

// The detail without the " +N" count a group already appended to it.
std::string withoutCountSuffix(std::string detail) {
    // Walks back over trailing digits and cuts only if " +" stands before them. For "left-pad +2"
    // the walk stops at index 10, finds '+' at 9 and a space at 8, and cuts to "left-pad". A name
    // such as "lib2" is left alone. The test for at least 2 keeps both look-backs inside the
    // string.
    std::size_t digits = detail.size();
    while (digits > 0 && detail[digits - 1] >= '0' && detail[digits - 1] <= '9') --digits;
    if (digits < detail.size() && digits >= 2 && detail[digits - 1] == '+' && detail[digits - 2] == ' ')
        detail.resize(digits - 2);
    return detail;
}

}  // namespace

// Adds the overflow's count to the kept finding and raises its risk to the higher of the two;
// everything else, such as the package, stays that of `kept`.
Finding RepoCheck::foldIntoGroup(const Finding& kept, const Finding& overflow) {
    Finding out = kept;
    const std::int64_t count = countOf(kept) + countOf(overflow);
    out.facts.count = count;
    // The suffix counts the findings besides the one named, hence one less than the total: 3 plus
    // 1 gives 4 and "+3". The old suffix is removed first so that suffixes do not pile up. A
    // finding without detail gets none.
    if (out.detail) out.detail = withoutCountSuffix(*out.detail) + " +" + std::to_string(count - 1);
    out.risk = std::max(kept.risk, overflow.risk);
    return out;
}

// Chooses one source verdict per kind: `prior` if any of its findings of that kind was uncovered,
// otherwise `fresh`. Only kinds among the kept findings get a reason, so the result never speaks
// of a kind the merged verdict does not show.
std::optional<RepoCompleteness> RepoCheck::mergeCommandCompleteness(const RepoVerdict& prior, const RepoVerdict& fresh,
                                                                    const std::vector<Finding>& uncovered,
                                                                    const std::vector<Finding>& kept) {
    std::set<FindingKind> fromPrior;
    for (const Finding& finding : uncovered) fromPrior.insert(finding.kind);
    std::unordered_map<FindingKind, AnalysisIncomplete::Reason> byKind;
    for (const Finding& finding : kept) {
        const RepoVerdict& source = fromPrior.contains(finding.kind) ? prior : fresh;
        std::optional<AnalysisIncomplete> analysis;
        if (source.commandCompleteness) analysis = source.commandCompleteness->analysis(finding.kind);
        if (analysis) {
            byKind.insert_or_assign(finding.kind, analysis->reason);
        } else {
            byKind.erase(finding.kind);
        }
    }
    // No reasons at all is reported as nullopt, not as an empty record.
    if (byKind.empty()) return std::nullopt;
    return RepoCompleteness::make(std::move(byKind));
}

// Works in stages: find the earlier findings that `fresh` does not cover, check that both verdicts
// still hold, join and sort the findings, cut them to the limit, fold or count the rest, then
// build the verdict. If any check fails, `fresh` is returned unchanged. `proved` affects only the
// uncompared count.
RepoVerdict RepoCheck::carryOver(const RepoVerdict& prior, const RepoVerdict& fresh, bool proved,
                                 SharedObservation* shared) const {
    // Runs parallel to fresh.findings, so both must be read with the same index.
    std::vector<std::string> freshSlots;
    freshSlots.reserve(fresh.findings.size());
    for (const Finding& finding : fresh.findings) freshSlots.push_back(RepoFindingSlot::of(finding));

    std::vector<Finding> uncovered;
    std::set<std::string> uncoveredSlots;
    for (const Finding& earlier : prior.findings) {
        // Unchecked run paths of the earlier pass are not carried; the merged verdict shows only
        // those of the new pass.
        if (earlier.kind == FindingKind::repoUncheckedRunPath) continue;
        const std::string slot = RepoFindingSlot::of(earlier);
        bool covered = false;
        for (std::size_t index = 0; index < fresh.findings.size() && !covered; ++index) {
            covered = covers(fresh.findings[index], freshSlots[index], earlier, slot);
        }
        if (covered) continue;
        uncovered.push_back(earlier);
        uncoveredSlots.insert(slot);
    }

    // Only a pass that stopped early needs earlier findings. It must also be stable and judged by
    // the same rules version, or the two sets of findings could not be compared.
    if (!(fresh.incomplete || !fresh.skipped.empty()) || !fresh.stable || prior.rulesVersion != fresh.rulesVersion) {
        return fresh;
    }
    const BothObserved observed = observeBoth(*this, prior, fresh, shared);
    // Each verdict is checked against its own watched list within the same observation; one
    // mismatch means its findings may describe files that have changed.
    if (!observed.matches(prior) || !observed.matches(fresh)) return fresh;
    // The merged verdict watches both lists, so it needs a fingerprint over the union; neither
    // stored fingerprint covers that when the lists differ.
    const auto unionFingerprint = observed.of(observed.paths);
    if (!unionFingerprint) return fresh;

    // Each new finding takes in the earlier compromised versions of its
    // slot; new findings in the slot of an uncovered one give way to it.
    std::vector<Finding> all;
    for (std::size_t index = 0; index < fresh.findings.size(); ++index) {
        // If the earlier finding is high and the new one medium, only the high one stays, so the
        // slot is not reported twice.
        if (uncoveredSlots.contains(freshSlots[index])) continue;
        Finding finding = fresh.findings[index];
        // Each result feeds the next round, so versions from several earlier findings of the slot
        // accumulate in one finding.
        for (const Finding& earlier : prior.findings) {
            if (earlier.kind != FindingKind::repoCompromisedVersion || earlier.risk != finding.risk) continue;
            if (RepoFindingSlot::of(earlier) != freshSlots[index]) continue;
            finding = mergeCompromisedVersions(earlier, finding);
        }
        all.push_back(std::move(finding));
    }
    // New findings go in first, so after the stable sort they precede carried ones of equal risk.
    all.insert(all.end(), uncovered.begin(), uncovered.end());
    all = ordered(std::move(all));

    // Indexes into `all` rather than copies, so that the findings left out can be told apart
    // later.
    std::vector<std::size_t> keptIndexes;
    for (std::size_t index = 0; index < all.size() && index < keptFindings; ++index) keptIndexes.push_back(index);
    const auto keptHasGitSetting = std::any_of(keptIndexes.begin(), keptIndexes.end(),
                                               [&](std::size_t index) { return isGitSetting(all[index]); });
    if (!keptHasGitSetting) {
        const auto gitSetting = std::find_if(all.begin(), all.end(), isGitSetting);
        if (gitSetting != all.end() && !keptIndexes.empty()) {
            // The git-setting finding is never the one pushed out.
            auto replaced = keptIndexes.end();
            // Looks for the last kept finding that is not grouped, which leaves kept groups in
            // place to take overflow below. If every kept finding is grouped, the last one gives
            // way.
            for (auto it = keptIndexes.begin(); it != keptIndexes.end(); ++it) {
                if (!isGrouped(all[*it].kind)) replaced = it;
            }
            if (replaced == keptIndexes.end()) replaced = keptIndexes.end() - 1;
            *replaced = static_cast<std::size_t>(gitSetting - all.begin());
        }
    }
    std::vector<Finding> kept;
    std::vector<bool> isKept(all.size(), false);
    for (std::size_t index : keptIndexes) {
        kept.push_back(all[index]);
        isKept[index] = true;
    }

    // Overflow of advisory groups goes into the kept finding of its kind.
    std::vector<std::int64_t> surplus(kept.size(), 0);
    std::vector<bool> folded(kept.size(), false);
    // A kept group of count 3 shows one finding and already speaks for 2 more, so that many
    // overflow findings of its kind can be absorbed without being counted again.
    for (std::size_t index = 0; index < kept.size(); ++index) {
        if (isGrouped(kept[index].kind) && kept[index].facts.count && *kept[index].facts.count >= 2) {
            surplus[index] = *kept[index].facts.count - 1;
        }
    }
    std::int64_t overflowCount = 0;
    for (std::size_t index = 0; index < all.size(); ++index) {
        if (isKept[index]) continue;
        const Finding& overflow = all[index];
        if (isGrouped(overflow.kind)) {
            std::optional<std::size_t> target;
            // There is no early exit, so the last kept finding of the kind becomes the target.
            for (std::size_t k = 0; k < kept.size(); ++k) {
                if (kept[k].kind == overflow.kind) target = k;
            }
            if (target) {
                const std::size_t k = *target;
                if (surplus[k] > 0) {
                    --surplus[k];
                    continue;
                }
                // Only a finding that is not yet a group takes a fold, and only once. With "a"
                // kept and "b" and "c" left over, "b" makes it "a +1" and "c" is counted as
                // overflow.
                if (!folded[k] && (!kept[k].facts.count || *kept[k].facts.count < 2)) {
                    kept[k] = foldIntoGroup(kept[k], overflow);
                    folded[k] = true;
                    continue;
                }
            }
        }
        // An overflow group adds its whole count, so a group of 4 adds 4; anything else adds 1.
        const bool groupCount = isGrouped(overflow.kind) && overflow.facts.count && *overflow.facts.count >= 2;
        overflowCount += groupCount ? *overflow.facts.count : 1;
    }

    const RiskLevel risk = kept.empty() ? fresh.risk : std::max(fresh.risk, kept.front().risk);
    const RepoRiskSummary priorSummary = RepoRiskSummary::storedVerdict(prior);
    const RepoRiskSummary freshSummary = RepoRiskSummary::storedVerdict(fresh);
    RepoRiskSummary summary{.risk = risk, .high = {}, .bad = {}, .legacy = priorSummary.legacy || freshSummary.legacy};
    // Identities of unchecked run paths are dropped from the earlier summary, in step with the
    // findings skipped above.
    for (const std::string& identity : priorSummary.high) {
        if (!identity.starts_with("repoUncheckedRunPath/")) summary.high.insert(identity);
    }
    summary.high.insert(freshSummary.high.begin(), freshSummary.high.end());
    summary.bad = priorSummary.bad;
    summary.bad.insert(freshSummary.bad.begin(), freshSummary.bad.end());

    // Stays unset if neither verdict recorded coverage; otherwise one incomplete side makes the
    // whole incomplete.
    std::optional<RepoCommandCoverage> coverage;
    if (prior.commandCoverage || fresh.commandCoverage) {
        coverage = RepoCommandCoverage{
            .isIncomplete = (prior.commandCoverage && prior.commandCoverage->isIncomplete) ||
                            (fresh.commandCoverage && fresh.commandCoverage->isIncomplete)};
    }
    const auto completeness = mergeCommandCompleteness(prior, fresh, uncovered, kept);
    // Takes the largest number, not the sum, since both passes may have left out the same
    // findings. Counts of 3, 0 and 2 give 3, and a result above zero is marked as a lower bound.
    const std::int64_t uncounted = std::max({prior.uncounted, fresh.uncounted, overflowCount});

    // The fingerprint and the watched list both cover the union and must stay paired, or a later
    // comparison would fail. Stable can be set outright because the checks above have already
    // passed.
    RepoVerdict merged = RepoVerdict::make({
        .root = fresh.root,
        .rulesVersion = fresh.rulesVersion,
        .fingerprint = *unionFingerprint,
        .watched = observed.paths,
        .risk = risk,
        .findings = std::move(kept),
        .incomplete = fresh.incomplete,
        .skipped = fresh.skipped,
        .stable = true,
        .scannedAt = fresh.scannedAt,
        .commandCoverage = coverage,
        .commandCompleteness = completeness,
        .knowledgeEpoch = fresh.knowledgeEpoch,
        .riskSummary = std::move(summary),
        .contentDigest = RepoVerdict::joined(prior.contentDigest, fresh.contentDigest),
        .uncompared = proved ? fresh.uncompared : std::max(prior.uncompared, fresh.uncompared),
        .uncounted = uncounted,
        .uncountedIsLowerBound = prior.uncountedIsLowerBound || uncounted > 0 || fresh.uncountedIsLowerBound,
    });
    return merged.withHighDisplay(mergedDisplay(prior.highDisplay, fresh.highDisplay))
        .withProjectEvidence(RepoProjectEvidence::union_(prior.projectEvidence, fresh.projectEvidence))
        .withOwnRead(fresh.presentationRead());
}

// Unlike carryOver, this always produces a merged verdict; if the files cannot be shown unchanged,
// the result is merely marked unstable. `retry` says that the new pass tried the earlier verdict's
// gaps again.
RepoVerdict RepoCheck::mergeRequired(const RepoVerdict& fresh, const RepoVerdict& base, bool retry,
                                     SharedObservation* shared) const {
    const BothObserved observed = observeBoth(*this, base, fresh, shared);
    std::optional<std::string> mergedFingerprint;
    // A joint fingerprint needs every condition here: no membership reread on either side, stamps
    // that hold for the root, two stable verdicts, and files that match both.
    if (!base.needsMembershipReread() && !fresh.needsMembershipReread() && scanning.stampsHold &&
        scanning.stampsHold(fresh.root) && base.stable && fresh.stable && observed.matches(base) &&
        observed.matches(fresh)) {
        mergedFingerprint = observed.of(observed.paths);
    }

    // On a retry, earlier unchecked run paths with these reasons are dropped, since the new pass
    // reports its own. Other reasons, such as "overCap", stay.
    static const std::set<std::string> retriedReasons = {"budget", "deadline", "fanOut", "importDepth"};
    std::vector<Finding> all = fresh.findings;
    for (const Finding& finding : base.findings) {
        if (retry && finding.kind == FindingKind::repoUncheckedRunPath && finding.facts.reason &&
            retriedReasons.contains(*finding.facts.reason)) {
            continue;
        }
        // Compares whole findings rather than slots, so two that differ only in reason or risk are
        // both kept.
        if (std::find(fresh.findings.begin(), fresh.findings.end(), finding) != fresh.findings.end()) continue;
        all.push_back(finding);
    }
    all = ordered(std::move(all));
    // Counted before the cut, since the number left out is worked out from it below.
    const auto mergedCount = static_cast<std::int64_t>(all.size());
    if (all.size() > keptFindings) all.resize(keptFindings);

    std::vector<std::string> skipped = fresh.skipped;
    const std::set<std::string> held(fresh.skipped.begin(), fresh.skipped.end());
    // A retry takes over only the tokens that fixedGapTokens returns; otherwise every earlier
    // token is kept. Tokens the new pass already holds are not added twice.
    for (const std::string& token : retry ? base.fixedGapTokens() : base.skipped) {
        if (!held.contains(token)) skipped.push_back(token);
    }

    // With 8 findings and room for 6 the difference is 2. Below the limit it is negative and one
    // of the stored counts wins.
    const std::int64_t uncounted =
        std::max({fresh.uncounted, base.uncounted, mergedCount - static_cast<std::int64_t>(keptFindings)});
    const bool stable = mergedFingerprint.has_value();
    // The result is always incomplete and at least medium in risk, whatever the two verdicts said.
    // Without a joint fingerprint it keeps that of `fresh`, although the watched list is still the
    // union.
    RepoVerdict merged = RepoVerdict::make({
        .root = fresh.root,
        .rulesVersion = fresh.rulesVersion,
        .fingerprint = mergedFingerprint.value_or(fresh.fingerprint),
        .watched = observed.paths,
        .risk = std::max({base.risk, fresh.risk, RiskLevel::medium}),
        .findings = std::move(all),
        .incomplete = true,
        .skipped = std::move(skipped),
        .stable = stable,
        .scannedAt = fresh.scannedAt,
        .commandCoverage = fresh.commandCoverage,
        .commandCompleteness = fresh.commandCompleteness,
        .knowledgeEpoch = fresh.knowledgeEpoch,
        .riskSummary = RepoRiskSummary::storedVerdict(fresh).union_(RepoRiskSummary::storedVerdict(base)),
        .contentDigest = std::nullopt,
        .uncompared = fresh.uncompared,
        .uncounted = uncounted,
        .uncountedIsLowerBound = fresh.uncounted > 0 || base.uncounted > 0,
    });
    return merged.withHighDisplay(mergedDisplay(base.highDisplay, fresh.highDisplay))
        .withProjectEvidence(RepoProjectEvidence::union_(base.projectEvidence, fresh.projectEvidence));
}

}  // namespace tarnu
