// The check of one typed command, the user's trust, and the watchdog's
// answer.
#include "repogate/check/repo_check.h"
#include "repogate/verdicts/repo_gate_strings.h"
#include "repo/git/hook_manager_configs.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace tarnu {

namespace {

using Level = PasteVerdict::Level;

Level levelOf(const RepoVerdict& verdict, const std::optional<RepoTrigger>& trigger) {
    if (verdict.hasUncheckedRunInput()) return Level::hold;
    const RiskLevel risk = RepoCheck::riskFor(verdict, trigger);
    if (risk == RiskLevel::high) return Level::hold;
    if (risk == RiskLevel::medium || RepoCheck::projectionFor(verdict, trigger)) return Level::caution;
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

// A command outside git whose project version answers it with a caution,
// as the user was shown it: such a caution can always be allowed.
bool isCautionFor(const RepoVerdict& verdict, const RepoTrigger& trigger) {
    if (isGitKind(trigger)) return false;
    return levelOf(verdict, trigger) == Level::caution;
}

// A hold for code the check could not read: one unchecked finding with its
// reason and the gap that names what was not read.
RepoCheckOutcome uncheckedHold(const FileURL& cwd, const RepoTrigger& trigger, std::int64_t rulesVersion,
                               std::string reason, std::string gap) {
    Finding unchecked;
    unchecked.kind = FindingKind::repoUncheckedRunPath;
    unchecked.risk = RiskLevel::medium;
    unchecked.title = "Project runs code the scan could not fully read";
    unchecked.facts.reason = std::move(reason);
    RepoCheckOutcome out;
    out.level = Level::hold;
    out.trigger = trigger;
    out.verdict = RepoVerdict::make({
        .root = cwd.standardized(),
        .rulesVersion = rulesVersion,
        .fingerprint = "",
        .watched = {},
        .risk = RiskLevel::medium,
        .findings = {unchecked},
        .incomplete = true,
        .skipped = {std::move(gap)},
        .stable = false,
        .scannedAt = RepoVerdict::scanTime(std::chrono::system_clock::now()),
    });
    return out;
}

// The project path of the configuration a pre-commit command names: from
// the folder the command runs in, else, as pre-commit takes a path that is
// not there, from the project's top; none when it leads out of the project.
std::optional<std::string> namedConfiguration(const std::string& base, const std::string& named, const FileURL& root,
                                              const FileURL& home) {
    namespace fs = std::filesystem;
    const auto full = [&](const std::string& from) {
        if (named.starts_with('/')) return fs::path(named).lexically_normal();
        if (named == "~" || named.starts_with("~/")) return fs::path(appended(home, std::string_view(named).substr(
                                                                                      std::min<std::size_t>(2, named.size()))))
                                                         .lexically_normal();
        return (fs::path(from) / named).lexically_normal();
    };
    fs::path path = full(base);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) path = full(root.path());
    std::string top = fs::path(root.path()).lexically_normal().string();
    while (top.size() > 1 && top.ends_with('/')) top.pop_back();
    const std::string text = path.string();
    if (!text.starts_with(top + "/") || text.size() == top.size() + 1) return std::nullopt;
    return text.substr(top.size() + 1);
}

}  // namespace

struct RepoCheck::Found {
    std::optional<RepoTrigger> trigger;
    FileURL root;
};

std::optional<RepoCheck::Place> RepoCheck::place(const FileURL& cwd, const std::optional<RepoTrigger>& trigger) const {
    // The folder the command runs in.
    std::optional<FileURL> folder = cwd.standardized();
    if (trigger && trigger->folderUnknown) return Place{std::nullopt};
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
        // A folder the line names that is not there yet (made by a clone
        // earlier in the line, say) holds what no check has seen.
        struct stat st {};
        if (!folder || ::stat(folder->path().c_str(), &st) != 0) return Place{std::nullopt};
        // An editor opened on a file (a workspace file) opens its folder's
        // project.
        if (trigger->kind == RepoTrigger::Kind::editor && S_ISREG(st.st_mode)) {
            std::string parent = folder->path();
            while (parent.size() > 1 && parent.ends_with('/')) parent.pop_back();
            parent.resize(parent.rfind('/') == 0 ? 1 : parent.rfind('/'));
            folder = folderURL(parent);
        }
    }
    if (folder && isGitKind(trigger)) folder = RepoGitHooks::top(*folder, home);
    // lefthook and pre-commit read their configuration at the top of the
    // work tree they are run in, whatever folder of it they are typed in.
    if (folder && trigger && (trigger->command == "lefthook" || trigger->command == "pre-commit")) {
        if (auto top = RepoGitHooks::top(*folder, home)) folder = std::move(top);
    }
    if (!folder) return std::nullopt;
    // The check's own use of the root closure, without the admission.
    auto root = scanning.root(*folder);
    if (!root) return std::nullopt;
    return Place{std::move(*root)};
}

std::vector<RepoTrigger> RepoCheck::triggers(const std::optional<std::string>& commandLine) const {
    if (!commandLine || !match_) return {};
    return match_(*commandLine);
}

RepoCheck::Outcome RepoCheck::check(const FileURL& cwd, const std::optional<std::string>& commandLine, bool unread,
                                    const WillCheck& willCheck, const Extending& extending) const {
    Outcome answer = evaluate(cwd, commandLine, willCheck, extending);
    if (unread && commandLine) {
        if (answer.level != Level::hold) {
            // The cut text may hide another command: the whole project answers too.
            Outcome whole = evaluate(cwd, std::nullopt, willCheck, extending);
            if (whole.level > answer.level) answer = std::move(whole);
        }
        answer.unread = answer.level != Level::ok;
    }
    // A hold promises trust for later runs only where it can be recorded.
    if (answer.level == Level::hold) answer.trustUnrecordable = !cache.canRecordTrust();
    return answer;
}

RepoCheck::Outcome RepoCheck::evaluate(const FileURL& cwd, const std::optional<std::string>& commandLine,
                                       const WillCheck& willCheck, const Extending& extending) const {
    if (!commandLine) {
        const auto found = place(cwd, std::nullopt);
        if (!found || !found->root) return Outcome::nothingToCheck();
        if (willCheck) willCheck(*found->root, std::nullopt);
        return fullPath(*found->root, std::nullopt, extending);
    }
    const std::vector<RepoTrigger> found = triggers(commandLine);
    if (found.empty()) return Outcome::nothingToCheck();

    // Every command of the line answers; the strongest answer stands, the
    // first of equals. A project is asked once per kind of path (git
    // settings, git hooks, or its whole verdict) and part of it the command
    // runs (the hooks of one git command, an install without its scripts).
    std::optional<Outcome> best;
    std::vector<std::pair<std::string, std::string>> asked;
    for (const RepoTrigger& trigger : found) {
        std::optional<Outcome> answer;
        const auto at = place(cwd, trigger);
        if (at && !at->root) {
            answer = unknownFolder(cwd, trigger);
        } else if (at) {
            std::string path = trigger.kind == RepoTrigger::Kind::git         ? "git"
                               : trigger.kind == RepoTrigger::Kind::gitConfig ? "gitConfig"
                                                                              : "";
            if (trigger.kind == RepoTrigger::Kind::git) {
                path += ' ' + trigger.command;
                path += static_cast<char>('0' + static_cast<int>(trigger.hooks));
            } else if (trigger.scriptsOff) {
                path = "scriptsOff";
            } else if (!trigger.runsHooks.empty()) {
                path = "hooks";
                for (const std::string& hook : trigger.runsHooks) path += ' ' + hook;
            }
            // pre-commit's command runs the configuration it names.
            RepoTrigger judged = trigger;
            std::optional<std::string> configuration;
            if (trigger.configuration) {
                configuration = namedConfiguration(commandFolder(cwd, trigger), *trigger.configuration, *at->root, home);
                judged.configuration = configuration.value_or(*trigger.configuration);
                path = "configuration " + judged.configuration.value_or("");
            }
            std::pair<std::string, std::string> key{at->root->path(), std::move(path)};
            if (std::find(asked.begin(), asked.end(), key) != asked.end()) continue;
            if (asked.size() == maxProjectsPerLine) {
                answer = unknownFolder(cwd, trigger);
            } else if (trigger.configuration && !configuration) {
                answer = uncheckedHold(cwd, trigger, scanning.rulesVersion,
                                       "runs a configuration outside the project: " + *trigger.configuration,
                                       std::string(RepoGapTokens::runInputPrefix) + *trigger.configuration);
            } else {
                asked.push_back(std::move(key));
                answer = evaluateOne(*at->root, judged, willCheck, extending);
                if (configuration && answer->level != Level::hold) {
                    auto named = namedConfigurationCheck(*at->root, judged, *configuration);
                    if (named && named->level > answer->level) answer = std::move(named);
                }
            }
        }
        // The local packages the install names run their install code too.
        // They do in a folder that is no project yet as well: the folder
        // named is the package that runs its code.
        for (const std::string& local : trigger.localPackages) {
            if ((answer && answer->level == Level::hold) || (best && best->level == Level::hold)) break;
            if (at && !at->root) break;
            auto more = localPackage(cwd, trigger, local, at ? at->root : std::nullopt, asked, willCheck, extending);
            if (more && (!answer || more->level > answer->level)) answer = std::move(more);
        }
        if (!answer) continue;
        if (!best || answer->level > best->level) best = std::move(answer);
        if (best->level == Level::hold) break;
    }
    return best ? std::move(*best) : Outcome::nothingToCheck();
}

std::optional<RepoCheck::Outcome> RepoCheck::localPackage(const FileURL& cwd, const RepoTrigger& trigger,
                                                          const std::string& path,
                                                          const std::optional<FileURL>& projectRoot,
                                                          std::vector<std::pair<std::string, std::string>>& asked,
                                                          const WillCheck& willCheck, const Extending& extending) const {
    if (trigger.folderUnknown) return std::nullopt;
    // The folder the command runs in, then the path from there.
    const std::string base = commandFolder(cwd, trigger);
    std::string full;
    if (path == "~") full = home.path();
    else if (path.starts_with("~/")) full = appended(home, std::string_view(path).substr(2));
    else if (path.starts_with('/')) full = path;
    else full = (base.ends_with('/') ? base : base + "/") + path;
    const std::optional<FileURL> folder = folderURL(full);
    struct stat st {};
    if (!folder || ::stat(full.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode)) return unreadLocalPackage(cwd, trigger, path);
    if (projectRoot && folder->path() == projectRoot->standardized().path()) return std::nullopt;
    std::pair<std::string, std::string> key{folder->path(), trigger.scriptsOff ? "scriptsOff" : ""};
    if (std::find(asked.begin(), asked.end(), key) != asked.end()) return std::nullopt;
    if (asked.size() == maxProjectsPerLine) return unknownFolder(cwd, trigger);
    asked.push_back(std::move(key));
    return evaluateOne(*folder, trigger, willCheck, extending);
}

std::string RepoCheck::commandFolder(const FileURL& cwd, const RepoTrigger& trigger) const {
    std::string base = cwd.standardized().path();
    if (trigger.directory && !trigger.directory->empty()) {
        const std::string& named = *trigger.directory;
        if (named == "~") base = home.path();
        else if (named.starts_with("~/")) base = appended(home, std::string_view(named).substr(2));
        else if (named.starts_with('/')) base = named;
        else base = appended(cwd, named);
    }
    return base;
}

std::optional<RepoCheck::Outcome> RepoCheck::namedConfigurationCheck(const FileURL& root, const RepoTrigger& trigger,
                                                                     const std::string& path) const {
    if (path == HookManagerConfigs::preCommitFile) return std::nullopt;
    if (!scanning.judgePreCommitConfiguration)
        return uncheckedHold(root, trigger, scanning.rulesVersion, "runs a configuration it could not check: " + path,
                             std::string(RepoGapTokens::runInputPrefix) + path);
    Outcome out;
    out.verdict = (*scanning.judgePreCommitConfiguration)(root, path, clock_->now() + scanDeadline);
    out.level = levelOf(*out.verdict, trigger);
    out.trigger = trigger;
    return out;
}

RepoCheck::Outcome RepoCheck::evaluateOne(const FileURL& root, const RepoTrigger& trigger, const WillCheck& willCheck,
                                          const Extending& extending) const {
    bool willCheckCalled = false;
    if (isGitKind(trigger)) {
        if (auto answer = gitFastPath(root, trigger, willCheck, willCheckCalled)) return *answer;
    }
    if (!willCheckCalled && willCheck) willCheck(root, trigger);
    return fullPath(root, trigger, extending);
}

RepoCheck::Outcome RepoCheck::unreadLocalPackage(const FileURL& cwd, const RepoTrigger& trigger,
                                              const std::string& path) const {
    return uncheckedHold(cwd, trigger, scanning.rulesVersion, "installs a local package it could not read: " + path,
                         std::string(RepoGapTokens::runInputPrefix) + path);
}

RepoCheck::Outcome RepoCheck::unknownFolder(const FileURL& cwd, const RepoTrigger& trigger) const {
    // The folder as the line spells it names what was not checked.
    std::string gap(RepoGapTokens::unknown);
    if (trigger.directory && !trigger.directory->empty() && !trigger.directory->starts_with('/')) {
        gap = std::string(RepoGapTokens::runInputPrefix) + *trigger.directory;
    }
    return uncheckedHold(cwd, trigger, scanning.rulesVersion, std::string(RepoGapTokens::unknown), std::move(gap));
}

RepoCheck::Outcome RepoCheck::fullPath(const FileURL& root, const std::optional<RepoTrigger>& trigger,
                                       const Extending& extending) const {
    Answer answer = verdict(root, extending);
    // A verdict answered from the cache comes with the entry it was read
    // from; after a scan the entry is read again, as the scan stored it.
    const auto entry = answer.scanned || !answer.entry ? cache.entry(root) : std::move(answer.entry);
    const bool allowed = entry && entry->effectivelyAllows(answer.verdict);

    Level level = allowed ? Level::ok : levelOf(answer.verdict, trigger);
    if (entry && entry->allowedFingerprint && *entry->allowedFingerprint == answer.verdict.fingerprint) {
        // The same files as the user allowed, but something more serious.
        if (const auto allowedSummary = entry->allowedSummary()) {
            if (RepoRiskSummary::storedVerdict(answer.verdict).escalation(*allowedSummary)) level = Level::hold;
        }
    }
    // A file the command reads but the scan could not compare keeps the
    // answer at caution, until the user allows this version.
    const bool projection = projectionFor(answer.verdict, trigger).has_value();
    if (projection && !allowed && level < Level::caution) level = Level::caution;
    if (trigger && trigger->kind == RepoTrigger::Kind::git && level == Level::caution && !projection) {
        level = Level::ok;
    }
    // A verdict that vouches for only part of what a command outside git
    // may run answers at caution, with a finding that says why. Git
    // commands keep the answer of their own hooks and settings.
    const auto partOnly = [&](std::string title, std::string_view reason) {
        if (allowed || level >= Level::caution || isGitKind(trigger)) return;
        level = Level::caution;
        Finding part;
        part.kind = FindingKind::repoUncheckedRunPath;
        part.risk = RiskLevel::medium;
        part.title = std::move(title);
        part.facts.reason = std::string(reason);
        answer.verdict.findings.push_back(std::move(part));
        if (answer.verdict.risk < RiskLevel::medium) answer.verdict.risk = RiskLevel::medium;
    };
    // Files that changed while they were read, and again when read once
    // more: the verdict vouches for no one version of them.
    if (!answer.verdict.stable) partOnly("Files changed while it was checked", RepoGateStrings::changedWhileCheckedReason);
    // A walk of what the project runs that was cut short, even after the
    // extended pass.
    if (std::ranges::find(answer.verdict.skipped, RepoGapTokens::reachable) != answer.verdict.skipped.end())
        partOnly("Part of what it runs was not followed", RepoGapTokens::reachable);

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
    // The project whose version the user was shown: with no trigger, the
    // folder's own; otherwise the first command of the line whose project's
    // cached version carries the shown tag.
    std::optional<Found> found;
    const std::vector<RepoTrigger> all = triggers(commandLine);
    if (all.empty()) {
        const auto at = place(cwd, std::nullopt);
        if (!at || !at->root) return false;
        found = Found{std::nullopt, *at->root};
    } else {
        if (shown && *shown == runOnceTag) return false;
        // A caution is shown with an empty tag: it names the project whose
        // cached version answers the command with a caution.
        const bool caution = !shown || shown->empty();
        std::vector<std::string> looked;
        for (const RepoTrigger& trigger : all) {
            const auto at = place(cwd, trigger);
            if (!at || !at->root) continue;
            const std::string path = at->root->path();
            if (std::find(looked.begin(), looked.end(), path) != looked.end()) continue;
            if (looked.size() == maxProjectsPerLine) break;
            looked.push_back(path);
            const auto entry = cache.entry(*at->root);
            if (!entry) continue;
            if (caution ? isCautionFor(entry->verdict, trigger) : entry->verdict.gitApprovalID() == *shown) {
                found = Found{trigger, *at->root};
                break;
            }
        }
        if (!found) return false;
    }
    const auto& trigger = found->trigger;
    const bool git = trigger && trigger->kind == RepoTrigger::Kind::git;
    if (git) {
        const auto probe = probeGitHooks(found->root, clock_->now() + scanDeadline);
        if (probe.kind == RepoGitHooks::Probe::Kind::incomplete) return false;
    }
    const FileURL root = found->root;
    return cache.recordTrust(root, [&](const Entry& entry) {
        if (!trigger) return true;
        if (!shown || shown->empty()) return isCautionFor(entry.verdict, *trigger);
        // Only the version the user was shown: a rescan between the hold
        // and the approval must not be trusted in its place.
        if (*shown != entry.verdict.gitApprovalID()) return false;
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
