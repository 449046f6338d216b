#include "repo/hidden/folder_trigger_rules.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "core/foundation/unicode.h"
#include "repo/hidden/loader_rules.h"
#include "rules/project-files/prompt_git.h"

namespace tarnu::TriggerRules {
namespace {

constexpr std::string_view kSource = "repo/hidden/folder_trigger_rules";

const icu::RegexPattern& oddPlacePattern() {
    static const CompiledRegex r = compileBuiltinRegex(
        R"re(\b(node|bun|python3?|sh|bash)\s+(?:-(?:(?!\b(?:node|bun|python3?|sh|bash)\s)\S)+\s+)*["']?\.?/?((\S*/)?(test/fixtures|fixtures|__mocks__|vendor|\.github|\.vscode|node_modules/\.cache)/\S+|(\S*/)?\.[\w-]+/\S+))re",
        0, kSource);
    return *r;
}

const icu::RegexPattern& startsAppPattern() {
    static const CompiledRegex r = compileBuiltinRegex(
        R"re(\b(node|nodemon|bun|tsx|ts-node)\s+(?:-(?:(?!\b(?:node|nodemon|bun|tsx|ts-node)\s)\S)+\s+)*["']?\.?/?(\S*/)?(server|app|index|main)(\.(c|m)?(j|t)s)?["']?(\s|$)|\bnodemon\b|\bnpm\s+(run\s+)?(start|dev)\b)re",
        0, kSource);
    return *r;
}

struct FirstMatch {
    bool matched = false;
    bool failed = false;
};

// The first match over the whole command; a search the engine gave up on
// is a failure, never "no match".
FirstMatch firstMatch(const icu::RegexPattern& pattern, const std::string& command) {
    LoaderRules::Clock clock;
    const bool matched = !LoaderRules::collectMatches(pattern, LoaderRules::Text(command), 1, clock).empty();
    return {matched, !matched && clock.late};
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool isSpaceSeparator(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

}  // namespace

bool isWatchmanHook(std::string_view command) {
    std::u32string s = unicode::scalars(command);
    while (!s.empty() && isSpaceSeparator(s.front())) s.erase(s.begin());
    while (!s.empty() && isSpaceSeparator(s.back())) s.pop_back();
    return s == U"fsmonitor-watchman" || s == U"query-watchman";
}

std::string searchKey(const HitTrigger& t) {
    switch (t.source) {
        case HitSource::npmScript:
        case HitSource::npmTask: return "\"" + replaceAll(t.label, "scripts.", "") + "\"";
        case HitSource::task: return "folderOpen";
        case HitSource::devcontainerHost:
        case HitSource::devcontainer: return t.label;
        case HitSource::agentHook: {
            std::string last;
            std::size_t start = 0;
            while (start <= t.label.size()) {
                const std::size_t dot = std::min(t.label.find('.', start), t.label.size());
                if (dot > start) last = t.label.substr(start, dot - start);
                start = dot + 1;
            }
            return last;
        }
        default: {
            if (!t.command) return {};
            const std::string& c = *t.command;
            return c.substr(0, unicode::prefixBytes(c, Characters(40)));
        }
    }
}

std::set<std::string> highIDs(const HitTrigger& t, const HitAnalysis& analysis) {
    std::string prefix;
    switch (t.source) {
        case HitSource::npmScript: prefix = "repoInstallScript/T2/"; break;
        case HitSource::task:
        case HitSource::npmTask: prefix = "repoRunsOnOpen/T1/"; break;
        case HitSource::devcontainerHost: prefix = "repoRunsOnOpen/T6/"; break;
        case HitSource::gitHook: prefix = "repoGitHook/T5/"; break;
        case HitSource::gitConfig:
            if (t.reason == "core.fsmonitor") return {};
            prefix = "repoGitHook/T5/config-";
            break;
        case HitSource::agentHook: prefix = "repoRunsOnOpen/T7/"; break;
        default: return {};
    }
    std::set<std::string> ids;
    for (const HitVerdict& v : analysis.classifications)
        if (v.risk == RiskLevel::high && !v.vendorEligible) ids.insert(prefix + v.rule);
    return ids;
}

std::optional<RepoHit> hit(const HitTrigger& t, const std::string& command, RepoSnapshot& snapshot,
                           const HitAnalysis& analysis, const HitServices& services) {
    // Place the hit.
    std::optional<std::int64_t> line;
    std::optional<std::int64_t> column;
    if (t.hasSourcePath) {
        if (t.sourcePoint) {
            line = t.sourcePoint->line;
            column = t.sourcePoint->column;
        }
    } else {
        if (const auto text = snapshot.read(t.file, snapshot.caps.perFile)) {
            const std::size_t at = text->find(searchKey(t));
            if (at != std::string::npos) line = 1 + std::count(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(at), '\n');
        }
        if (t.sourcePoint) column = t.sourcePoint->column;
    }
    if (t.label == "main") return std::nullopt;

    const std::optional<HitVerdict>& v = analysis.classification;
    const bool usable = v && !(v->unread && v->risk < RiskLevel::high);
    const auto verdictFamily = [&] {
        return (v && (v->unread || v->commentOnly)) ? RepoHit::Family::unchecked : RepoHit::Family::trigger;
    };
    const auto make = [&](std::string rule, FindingKind kind, RiskLevel risk, RepoHit::Family family, std::string why,
                          bool withHost) {
        return RepoHit{.rule = std::move(rule),
                       .kind = kind,
                       .family = family,
                       .risk = risk,
                       .file = t.file,
                       .line = line,
                       .column = column,
                       .why = std::move(why),
                       .host = withHost && v ? v->host : std::nullopt,
                       .trigger = t.title,
                       .moment = t.moment,
                       .reason = t.reason,
                       .incompleteReason = analysis.incompleteReason,
                       .highIDs = highIDs(t, analysis)};
    };
    constexpr auto kOpen = FindingKind::repoRunsOnOpen;
    constexpr auto kInstall = FindingKind::repoInstallScript;
    constexpr auto kHook = FindingKind::repoGitHook;
    constexpr auto kTrigger = RepoHit::Family::trigger;

    switch (t.source) {
        case HitSource::npmScript: {
            const auto verdictRow = [&] {
                return make("T2/" + v->rule, kInstall, v->risk, verdictFamily(), t.label + " " + v->why, true);
            };
            if (usable) return verdictRow();
            if (t.installAction && t.label != "binding.gyp") {
                const FirstMatch odd = firstMatch(oddPlacePattern(), command);
                if (odd.matched)
                    return make("T2/odd-place", kInstall, RiskLevel::medium, kTrigger,
                                t.label + " runs a file from a test, vendor or hidden folder", false);
                const FirstMatch app = firstMatch(startsAppPattern(), command);
                if (app.matched)
                    return make("T2/starts-app", kInstall, RiskLevel::medium, kTrigger,
                                t.label + " starts the app during install", false);
                if (odd.failed || app.failed)
                    return make(odd.failed ? "T2/odd-place" : "T2/starts-app", kInstall, RiskLevel::medium,
                                RepoHit::Family::unchecked, t.label + " runs a command too long to check", false);
            }
            if (v) return verdictRow();
            return std::nullopt;
        }
        case HitSource::task:
        case HitSource::npmTask:
            if (usable)
                return make("T1/" + v->rule, kOpen, v->risk < RiskLevel::high ? RiskLevel::medium : RiskLevel::high,
                            verdictFamily(), "folderOpen task " + v->why, true);
            return make("T1", kOpen, RiskLevel::medium, kTrigger, "a task runs automatically when the folder opens",
                        false);
        case HitSource::devcontainerHost:
            if (v)
                return make("T6/" + v->rule, kOpen, v->risk, verdictFamily(), "devcontainer command on your Mac " + v->why,
                            true);
            return make("T6", kOpen, RiskLevel::low, kTrigger,
                        "devcontainer runs a command on your Mac before the container starts", false);
        case HitSource::devcontainer:
            if (v)
                return make("T6/" + v->rule, kOpen, v->rule == "T3" ? RiskLevel::medium : RiskLevel::low,
                            verdictFamily(), "devcontainer " + t.label + " " + v->why, true);
            return std::nullopt;
        case HitSource::gitHook:
            if (v) return make("T5/" + v->rule, kHook, v->risk, verdictFamily(), "git hook " + t.label + " " + v->why, true);
            if (t.file.starts_with(".git/hooks/") ||
                (t.file.starts_with(".git/modules/") && t.file.find("/hooks/") != std::string::npos))
                return make("T5", kHook, RiskLevel::low, kTrigger,
                            "the folder ships an active git hook (" + t.label + ")", false);
            return std::nullopt;
        case HitSource::gitConfig: {
            bool promptCheck = false;
            if (t.reason == "core.fsmonitor") {
                if (!isWatchmanHook(command))
                    return make("T5/config", kHook, RiskLevel::high, kTrigger,
                                t.label + " runs a command on almost every git command", false);
                promptCheck = true;
            }
            if (!promptCheck) {
                if (v && v->risk >= RiskLevel::medium)
                    return make("T5/config-" + v->rule, kHook, RiskLevel::high, verdictFamily(), t.label + " " + v->why,
                                true);
                if (services.namesProjectFile && services.namesProjectFile(command, snapshot))
                    return make("T5/config", kHook, RiskLevel::high, kTrigger, t.label + " runs a file from the project",
                                false);
                if (!t.reason) return std::nullopt;
            }
            const auto& reasons = PromptGit::reasons;
            if (std::find(reasons.begin(), reasons.end(), *t.reason) != reasons.end() &&
                PromptGit::runsProjectCode(*t.reason, command))
                return make("T5/prompt-git", kHook, RiskLevel::medium, kTrigger,
                            t.label + " runs when a prompt shows git status in this folder", false);
            return std::nullopt;
        }
        case HitSource::agentHook: {
            if (v)
                return make("T7/" + v->rule, kOpen, v->risk, verdictFamily(), "AI agent " + t.label + " " + v->why, true);
            const std::string l = lower(t.label);
            if (l == "hooks.sessionstart" || l == "hooks.workspaceopen")
                return make("T7", kOpen, RiskLevel::low, kTrigger, "AI agent runs a command when a session starts", false);
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

}  // namespace tarnu::TriggerRules
