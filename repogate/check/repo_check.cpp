// The check of one typed command, the user's trust, and the watchdog's
// answer.
#include "repogate/check/repo_check.h"

namespace tarnu {

namespace {

using Level = PasteVerdict::Level;

Level levelOf(const RepoVerdict& verdict) {
    if (verdict.hasUncheckedRunInput() || verdict.risk == RiskLevel::high) return Level::hold;
    if (verdict.risk == RiskLevel::medium || verdict.incompleteProjection()) return Level::caution;
    return Level::ok;
}

bool isGitKind(const std::optional<RepoTrigger>& trigger) {
    return trigger && (trigger->kind == RepoTrigger::Kind::git || trigger->kind == RepoTrigger::Kind::gitConfig);
}

std::optional<FileURL> folderURL(const std::string& path) {
    const auto url = FileURL::fromPath(path, true);
    if (!url) return std::nullopt;
    return url->standardized();
}

std::string appended(const FileURL& folder, std::string_view rest) {
    std::string path = folder.path();
    if (!path.ends_with('/')) path += '/';
    path += rest;
    return path;
}

}  // namespace

struct RepoCheck::Found {
    std::optional<RepoTrigger> trigger;
    FileURL root;
};

std::optional<RepoCheck::Found> RepoCheck::locate(const FileURL& cwd, const std::optional<std::string>& commandLine,
                                                  bool triggerRequired) const {
    std::optional<RepoTrigger> trigger;
    if (commandLine) {
        trigger = match_ ? match_(*commandLine) : std::nullopt;
        if (!trigger && triggerRequired) return std::nullopt;
    }
    // The folder the command runs in.
    std::optional<FileURL> folder = cwd.standardized();
    if (trigger && trigger->directory && !trigger->directory->empty()) {
        const std::string& named = *trigger->directory;
        if (named == "~") {
            folder = folderURL(home.path());
        } else if (named.starts_with("~/")) {
            folder = folderURL(appended(home, std::string_view(named).substr(2)));
        } else if (named.starts_with('/')) {
            folder = folderURL(named);
        } else {
            folder = folderURL(appended(cwd, named));
        }
    }
    if (folder && isGitKind(trigger)) folder = RepoGitHooks::top(*folder, home);
    if (!folder) return std::nullopt;
    // The check's own use of the root closure, without the admission.
    auto root = scanning.root(*folder);
    if (!root) return std::nullopt;
    return Found{std::move(trigger), std::move(*root)};
}

RepoCheck::Outcome RepoCheck::check(const FileURL& cwd, const std::optional<std::string>& commandLine, bool unread,
                                    const WillCheck& willCheck, const Extending& extending) const {
    Outcome first = evaluate(cwd, commandLine, willCheck, extending);
    if (!unread || !commandLine) return first;
    Outcome answer = std::move(first);
    if (answer.level != Level::hold) {
        // The cut text may hide another command: the whole project answers too.
        Outcome whole = evaluate(cwd, std::nullopt, willCheck, extending);
        if (whole.level > answer.level) answer = std::move(whole);
    }
    answer.unread = answer.level != Level::ok;
    return answer;
}

RepoCheck::Outcome RepoCheck::evaluate(const FileURL& cwd, const std::optional<std::string>& commandLine,
                                       const WillCheck& willCheck, const Extending& extending) const {
    const auto found = locate(cwd, commandLine, true);
    if (!found) return Outcome::nothingToCheck();
    bool willCheckCalled = false;
    if (isGitKind(found->trigger)) {
        if (auto answer = gitFastPath(found->root, *found->trigger, willCheck, willCheckCalled)) return *answer;
    }
    if (!willCheckCalled && willCheck) willCheck(found->root, found->trigger);
    return fullPath(found->root, found->trigger, extending);
}

RepoCheck::Outcome RepoCheck::fullPath(const FileURL& root, const std::optional<RepoTrigger>& trigger,
                                       const Extending& extending) const {
    Answer answer = verdict(root, extending);
    const auto entry = cache.entry(root);
    const bool allowed = entry && entry->effectivelyAllows(answer.verdict);

    Level level = allowed ? Level::ok : levelOf(answer.verdict);
    if (entry && entry->allowedFingerprint && *entry->allowedFingerprint == answer.verdict.fingerprint) {
        // The same files as the user allowed, but something more serious.
        if (const auto allowedSummary = entry->allowedSummary()) {
            if (RepoRiskSummary::storedVerdict(answer.verdict).escalation(*allowedSummary)) level = Level::hold;
        }
    }
    const bool projection = answer.verdict.incompleteProjection().has_value();
    if (projection && level < Level::caution) level = Level::caution;
    if (trigger && trigger->kind == RepoTrigger::Kind::git && level == Level::caution && !projection) {
        level = Level::ok;
    }

    Outcome out;
    out.level = level;
    out.trigger = trigger;
    out.verdict = std::move(answer.verdict);
    out.allowed = allowed;
    out.scanned = answer.scanned;
    return out;
}

RepoCheck::Outcome RepoCheck::timedOut(const FileURL& root, const std::optional<RepoTrigger>& trigger) {
    Finding unfinished;
    unfinished.kind = FindingKind::repoUncheckedRunPath;
    unfinished.risk = RiskLevel::medium;
    unfinished.title = "Check did not finish in time";
    unfinished.facts.reason = std::string(RepoGapTokens::deadline);

    Outcome out;
    out.level = Level::hold;
    out.trigger = trigger;
    out.timedOut = true;
    out.verdict = RepoVerdict::make({
        .root = root,
        .rulesVersion = RepoScanning::currentRulesVersion,
        .fingerprint = "",
        .watched = {},
        .risk = RiskLevel::medium,
        .findings = {unfinished},
        .incomplete = true,
        .skipped = {std::string(RepoGapTokens::deadline)},
        .stable = false,
        .scannedAt = RepoVerdict::scanTime(std::chrono::system_clock::now()),
    });
    return out;
}

bool RepoCheck::allow(const FileURL& cwd, const std::optional<std::string>& commandLine,
                      const std::optional<std::string>& shown) const {
    const auto found = locate(cwd, commandLine, false);
    if (!found) return false;
    const auto& trigger = found->trigger;
    const bool git = trigger && trigger->kind == RepoTrigger::Kind::git;
    if (git) {
        if (!shown || shown->empty() || *shown == runOnceTag) return false;
        const auto probe = probeGitHooks(found->root, clock_->now() + scanDeadline);
        if (probe.kind == RepoGitHooks::Probe::Kind::incomplete) return false;
    }
    const FileURL root = found->root;
    return cache.recordTrust(root, [&](const Entry& entry) {
        if (!trigger) return true;
        // Only the version the user was shown: a rescan between the hold
        // and the approval must not be trusted in its place.
        if (!shown || *shown != entry.verdict.gitApprovalID()) return false;
        switch (trigger->kind) {
            case RepoTrigger::Kind::git:
                return !RepoVerdictCache::gitRunsRepoCode(entry.verdict) ||
                       vouching(entry, root) == Vouching::vouches;
            case RepoTrigger::Kind::gitConfig:
                return RepoVerdictCache::gitRunsRepoCode(entry.verdict) && vouching(entry, root) == Vouching::vouches;
            default: return true;
        }
    });
}

bool RepoCheck::trusted(const FileURL& top) const {
    const auto entry = cache.entry(top);
    if (entry && entry->effectivelyAllows(entry->verdict) && isCurrent(*entry)) return true;
    cache.setMarker(RepoVerdictCache::gitAllowedFolder, top, false);
    return false;
}

}  // namespace tarnu
