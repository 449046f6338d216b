// The git fast path: git commands run project code through hooks and git
// settings, so they are answered from what the cache already knows about
// those two, after the vouching test has confirmed that the project's files
// and rules behind the cached verdict are unchanged (or a re-read of the git
// settings when they changed, whether or not the verdict found git running
// project code), and from a hooks listing bounded by the same
// 1.5 s deadline. Nothing here writes the cache.
#include <algorithm>

#include "core/async/task.h"
#include "core/repo-state/repo_finding_evidence.h"
#include "repogate/check/repo_check.h"
#include "repogate/installers/repo_git_template.h"

namespace tarnu {

namespace {

std::string joinedPath(const FileURL& folder, const std::string& relative) {
    std::string path = folder.path();
    if (!path.ends_with('/')) path += '/';
    return path + relative;
}

}  // namespace

RepoCheck::Vouching RepoCheck::vouching(const Entry& entry, const FileURL& root) const {
    const RepoVerdict& verdict = entry.verdict;
    if (verdict.needsMembershipReread() || !scanning.stampsHold(root) ||
        scanning.fingerprint(verdict.root, verdict.watched) != verdict.fingerprint) {
        return Vouching::changed;
    }
    if (verdict.rulesVersion == scanning.rulesVersion && verdict.knowledgeEpoch == scanning.knowledgeEpoch()) {
        return Vouching::vouches;
    }
    // Under other rules or knowledge the cached verdict still speaks for the
    // git settings, unless it rests on the long-line rule.
    const bool longLine = std::any_of(verdict.findings.begin(), verdict.findings.end(), [](const Finding& finding) {
        return finding.facts.repoEvidence && finding.facts.repoEvidence->ruleID == RepoFindingEvidence::longLineRule;
    });
    return longLine ? Vouching::undecided : Vouching::vouches;
}

RepoGitHooks::Probe RepoCheck::probeGitHooks(const FileURL& root, Instant until) const {
    const auto repo = RepoGitHooks::repo(root, home);
    if (!repo) return RepoGitHooks::Probe::absent();
    const auto templateHooks = FileURL::fromPath(joinedPath(home, RepoGitTemplate::directory() + "/template/hooks"), true);
    return RepoGitHooks::probe(*repo, home, templateHooks, until);
}

std::optional<RepoCheck::Outcome> RepoCheck::gitFastPath(const FileURL& root, const RepoTrigger& trigger,
                                                         const WillCheck& willCheck, bool& willCheckCalled) const {
    const Instant until = clock_->now() + scanDeadline;
    const auto entry = cache.entry(root);
    const auto callWillCheck = [&] {
        if (willCheckCalled) return;
        willCheckCalled = true;
        if (willCheck) willCheck(root, trigger);
    };

    // Whether the cached git-setting finding decides the answer. With no
    // entry at all nothing has ever looked at the project's git settings
    // (a project unpacked with its .git folder, say), so they are read now.
    // A setting that runs a command holds at once. Settings the strict
    // re-read cannot decide (a linked worktree or a submodule keeps them
    // outside the project) are judged by the full check, which reads them
    // as git does and caches what it finds, rather than holding every git
    // command there for good.
    std::optional<Entry> vouched;
    if (!entry) {
        callWillCheck();
        const RepoGitConfigRead read = scanning.rereadGitConfig(root);
        if (read == RepoGitConfigRead::stillRuns) return unreadGitSettings(root, trigger);
        if (read == RepoGitConfigRead::inconclusive) return std::nullopt;
    } else if (RepoVerdictCache::gitRunsRepoCode(entry->verdict)) {
        switch (vouching(*entry, root)) {
            case Vouching::vouches: vouched = entry; break;
            case Vouching::undecided: break;
            case Vouching::changed: {
                callWillCheck();
                if (scanning.rereadGitConfig(root) != RepoGitConfigRead::clear) {
                    Outcome held;
                    held.level = PasteVerdict::Level::hold;
                    held.trigger = trigger;
                    held.verdict = entry->verdict;
                    held.terminalOnly = true;
                    return held;
                }
                break;
            }
        }
    } else if (vouching(*entry, root) == Vouching::changed) {
        // The cached verdict found nothing that git runs, but what it read
        // has changed since (the git settings among it, or the folder was
        // replaced): the settings are read again before it answers.
        callWillCheck();
        const RepoGitConfigRead read = scanning.rereadGitConfig(root);
        if (read == RepoGitConfigRead::stillRuns) return unreadGitSettings(root, trigger);
        if (read == RepoGitConfigRead::inconclusive) return std::nullopt;
    }

    if (trigger.kind == RepoTrigger::Kind::git) {
        callWillCheck();
        const auto probe = probeGitHooks(root, until);
        switch (probe.kind) {
            case RepoGitHooks::Probe::Kind::possible: return std::nullopt;
            case RepoGitHooks::Probe::Kind::incomplete: return incompleteListing(root, trigger, probe, vouched, until);
            case RepoGitHooks::Probe::Kind::absent: break;
        }
    }

    if (!vouched) return Outcome::nothingToCheck();
    Outcome out;
    out.allowed = vouched->effectivelyAllows(vouched->verdict);
    out.level = out.allowed ? PasteVerdict::Level::ok : PasteVerdict::Level::hold;
    out.trigger = trigger;
    out.verdict = vouched->verdict;
    return out;
}

RepoCheck::Outcome RepoCheck::unreadGitSettings(const FileURL& root, const RepoTrigger& trigger) const {
    // Only the git settings were read, and one of them runs a command.
    Finding finding;
    finding.kind = FindingKind::repoGitHook;
    finding.risk = RiskLevel::high;
    finding.title = "Project runs code on git commands";
    return terminalHold(root, trigger, {.risk = finding.risk, .findings = {finding}});
}

RepoCheck::Outcome RepoCheck::terminalHold(const FileURL& root, const RepoTrigger& trigger, TerminalParts parts) const {
    Outcome out;
    out.level = PasteVerdict::Level::hold;
    out.trigger = trigger;
    out.verdict = RepoVerdict::make({
        .root = root,
        .rulesVersion = scanning.rulesVersion,
        .fingerprint = "",
        .watched = {},
        .risk = parts.risk,
        .findings = std::move(parts.findings),
        .incomplete = true,
        .skipped = std::move(parts.skipped),
        .stable = false,
        .scannedAt = RepoVerdict::scanTime(std::chrono::system_clock::now()),
        .uncompared = parts.uncompared,
        .uncounted = parts.uncounted,
        .uncountedIsLowerBound = parts.uncountedIsLowerBound,
    });
    out.terminalOnly = true;
    return out;
}

RepoCheck::Outcome RepoCheck::incompleteListing(const FileURL& root, const RepoTrigger& trigger,
                                                const RepoGitHooks::Probe& probe, const std::optional<Entry>& vouched,
                                                Instant until) const {
    std::optional<RepoVerdict> terminal;
    if (probe.prefix && scanning.scoreTerminalHookPrefix) {
        terminal = (*scanning.scoreTerminalHookPrefix)(root, probe.prefix->files, probe.prefix->configured, until);
    }
    const std::vector<Finding> noFindings;
    const std::vector<Finding>& terminalFindings = terminal ? terminal->findings : noFindings;

    const std::optional<Entry> reference = vouched ? vouched : cache.entry(root);
    std::vector<Finding> earlier;
    if (reference) {
        for (const Finding& finding : reference->verdict.findings) {
            if (finding.risk != RiskLevel::high || finding.kind == FindingKind::repoUncheckedRunPath) continue;
            if (std::find(terminalFindings.begin(), terminalFindings.end(), finding) != terminalFindings.end()) continue;
            earlier.push_back(finding);
        }
    }
    const bool carried = !earlier.empty() && !isCancelled() && clock_->now() < until && reference &&
                         isCurrent(*reference) && clock_->now() < until;

    Finding cut;
    cut.kind = FindingKind::repoUncheckedRunPath;
    cut.risk = RiskLevel::medium;
    cut.title = "Git hooks could not be fully listed";
    cut.facts.reason = probe.reason;

    const std::string label = std::string(RepoGapTokens::runInputPrefix) + probe.label;
    std::vector<std::string> skipped = {label};
    RiskLevel risk = RiskLevel::medium;
    std::vector<Finding> findings = {cut};
    if (terminal) {
        for (const std::string& token : terminal->skipped) {
            if (token != label) skipped.push_back(token);
        }
        risk = std::max(risk, terminal->risk);
        findings.insert(findings.end(), terminal->findings.begin(), terminal->findings.end());
    }
    if (carried) {
        for (const Finding& finding : earlier) risk = std::max(risk, finding.risk);
        findings.insert(findings.end(), earlier.begin(), earlier.end());
    }

    Outcome out = terminalHold(root, trigger,
                               {.risk = risk,
                                .findings = std::move(findings),
                                .skipped = std::move(skipped),
                                .uncompared = terminal ? terminal->uncompared : 0,
                                .uncounted = terminal ? terminal->uncounted : 0,
                                .uncountedIsLowerBound = terminal ? terminal->uncountedIsLowerBound : false});
    if (!carried) out.earlierFindings = std::move(earlier);
    return out;
}

}  // namespace tarnu
