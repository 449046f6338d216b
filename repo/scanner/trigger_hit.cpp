/*
 * Turns one trigger and the analysis of its command into at most one reported hit. `hit` first
 * works out the file, line and column, then branches on the trigger's source, where the first
 * matching row wins and fixes the rule, risk and family. The helpers before it supply the extra
 * evidence used when the command verdict is absent or too weak: two install-command patterns, a
 * search for project files the command names, and a test for the watchman hook names. `highIDs`
 * repeats the rule prefixes used in `hit`, so the two must change together.
 */
#include "repo/scanner/trigger_hit.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/base/unicode.h"
#include "repo/reach/reachability.h"
#include "rules/project-files/prompt_git.h"

namespace tarnu::TriggerRules {
namespace {

constexpr std::string_view kSource = "repo/scanner/trigger_hit";

// Matches an interpreter, optional dash flags, then a path through a listed folder or a dot
// folder: `node ./.cache/run.js` matches, `node scripts/build.js` does not. The lookahead stops a
// flag from swallowing a further interpreter name that is followed by white space. The static is
// compiled on first use and kept.
const icu::RegexPattern& oddPlacePattern() {
    static const CompiledRegex r = compileBuiltinRegex(
        R"re(\b(node|bun|python3?|sh|bash)\s+(?:-(?:(?!\b(?:node|bun|python3?|sh|bash)\s)\S)+\s+)*["']?\.?/?((\S*/)?(test/fixtures|fixtures|__mocks__|vendor|\.github|\.vscode|node_modules/\.cache)/\S+|(\S*/)?\.[\w-]+/\S+))re",
        0, kSource);
    return *r;
}

// The file name must end after its optional extension, so `node dist/index.js` matches and `node
// serverless.js` does not. `nodemon` as a word, or `npm start` and `npm run dev`, match without a
// file name.
const icu::RegexPattern& startsAppPattern() {
    static const CompiledRegex r = compileBuiltinRegex(
        R"re(\b(node|nodemon|bun|tsx|ts-node)\s+(?:-(?:(?!\b(?:node|nodemon|bun|tsx|ts-node)\s)\S)+\s+)*["']?\.?/?(\S*/)?(server|app|index|main)(\.(c|m)?(j|t)s)?["']?(\s|$)|\bnodemon\b|\bnpm\s+(run\s+)?(start|dev)\b)re",
        0, kSource);
    return *r;
}

// Both flags false means that the search finished and found nothing; `failed` lets the caller
// report the command as unchecked instead of staying silent.
struct InstallCheck {
    bool matched = false;
    bool failed = false;
};

// The first match over the whole command; a search the engine gave up on,
// or cut by the deadline bound to the running thread, is a failure, never
// "no match".
InstallCheck check(const icu::RegexPattern& pattern, const std::string& command) {
    // ICU matches UTF-16 text, hence the conversion. Only the presence of a match is used, so no
    // offset has to be mapped back to the UTF-8 command.
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(command.data(), static_cast<int32_t>(command.size())));
    const FirstMatch found = firstMatch(pattern, text);
    return {found.match.has_value(), found.failed};
}

// Whether the run-script follower, from the project root with no package
// folder and to depth 3, names at least one project file for the command.
bool namesProjectFile(const std::string& command, RepoSnapshot& snapshot) {
    // This optional has to outlive the follower call below, which receives a raw pointer into it,
    // or null when there are no scripts. The visited and cut records start empty for each command
    // and are dropped afterwards; only `files` decides the answer.
    const std::optional<JSONObject> scripts = Reachability::packageScripts("package.json", snapshot);
    std::vector<std::string> files;
    Reachability::VisitedScripts visited;
    Reachability::CutScripts cut;
    Reachability::followRunScripts(command, 0, "", snapshot, files, scripts ? &*scripts : nullptr, 3, nullptr, visited,
                                   cut);
    return !files.empty();
}

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters stay intact.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The search resumes after the inserted text, so a replacement is not scanned again. `from` must
// not be empty, because an empty text would be found without end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Tab is a control character in Unicode, not a space separator, so it is named apart. Line breaks
// are control characters too and are not trimmed.
bool isSpaceSeparator(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

}  // namespace

// The whole trimmed command must equal one of the names: an added argument, a leading path or a
// trailing line break makes the answer false, and `hit` then reports a `core.fsmonitor` setting as
// high.
bool isWatchmanHook(std::string_view command) {
    std::u32string s = unicode::scalars(command);
    while (!s.empty() && isSpaceSeparator(s.front())) s.erase(s.begin());
    while (!s.empty() && isSpaceSeparator(s.back())) s.pop_back();
    return s == U"fsmonitor-watchman" || s == U"query-watchman";
}

std::string searchKey(const Trigger& t) {
    switch (t.source) {
        case Trigger::Source::npmScript:
        // The quotes keep a script name from matching inside a longer key: `scripts.install`
        // becomes `"install"`, which is not found in `"postinstall"`.
        case Trigger::Source::npmTask: return "\"" + replaceAll(t.label, "scripts.", "") + "\"";
        case Trigger::Source::task: return "folderOpen";
        case Trigger::Source::devcontainerHost:
        case Trigger::Source::devcontainer: return t.label;
        // Keeps the last non-empty part between dots: `hooks.SessionStart` gives `SessionStart`,
        // and a trailing dot changes nothing.
        case Trigger::Source::agentHook: {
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

// Looks at the whole list of verdicts, not just the deciding one, so the set can name rules other
// than that of the hit. A high verdict `X` on an npm script gives `repoInstallScript/T2/X`.
std::set<std::string> highIDs(const Trigger& t, const RepoCommandAnalysis& analysis) {
    std::string prefix;
    switch (t.source) {
        case Trigger::Source::npmScript: prefix = "repoInstallScript/T2/"; break;
        case Trigger::Source::task:
        case Trigger::Source::npmTask: prefix = "repoRunsOnOpen/T1/"; break;
        case Trigger::Source::devcontainerHost: prefix = "repoRunsOnOpen/T6/"; break;
        case Trigger::Source::gitHook: prefix = "repoGitHook/T5/"; break;
        case Trigger::Source::gitConfig:
            // `hit` does not build a row from the verdict for this setting, so there is no
            // matching identifier to give.
            if (t.reason == "core.fsmonitor") return {};
            prefix = "repoGitHook/T5/config-";
            break;
        case Trigger::Source::agentHook: prefix = "repoRunsOnOpen/T7/"; break;
        default: return {};
    }
    std::set<std::string> ids;
    for (const Verdict& v : analysis.classifications)
        if (v.risk == RiskLevel::high && !v.vendorEligible) ids.insert(prefix + v.rule);
    return ids;
}

std::optional<RepoHit> hit(const Trigger& t, const std::string& command, RepoSnapshot& snapshot,
                           const RepoCommandAnalysis& analysis) {
    // An npm script that a folder-open task runs is reported at that task,
    // naming the script's package file beside it.
    const bool viaTask = t.source == Trigger::Source::npmTask && t.taskFile;
    const std::string& file = viaTask ? *t.taskFile : t.file;
    // Place the hit.
    std::optional<std::int64_t> line;
    std::optional<std::int64_t> column;
    // A trigger with a key path takes its position from there alone; if it has no point, the hit
    // goes out without a line and the file is not read.
    if (t.sourcePath) {
        if (t.sourcePoint) {
            line = t.sourcePoint->line;
            column = t.sourcePoint->column;
        }
    } else if (t.source == Trigger::Source::gitHook && analysis.classification && analysis.classification->at &&
               *analysis.classification->at <= command.size()) {
        // A hook's command is its file's whole text: the hit names the line
        // of what decided the verdict.
        const auto end = command.begin() + static_cast<std::ptrdiff_t>(*analysis.classification->at);
        line = 1 + std::count(command.begin(), end, '\n');
        if (t.sourcePoint) column = t.sourcePoint->column;
    } else {
        // If the read yields no text or the key is not found, `line` stays empty and the hit can
        // still be reported.
        if (const auto text = snapshot.read(file, snapshot.caps.perFile)) {
            // For a script run by a task, `file` is the task file, while `searchKey` would give
            // the script's name in its package file, so `folderOpen` is searched instead.
            const std::size_t at = text->find(viaTask ? std::string("folderOpen") : searchKey(t));
            if (at != std::string::npos) line = 1 + std::count(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(at), '\n');
        }
        if (t.sourcePoint) column = t.sourcePoint->column;
    }
    // Comes after the placement, so a file read above, with any gap it records on the snapshot,
    // happens for these triggers as well.
    if (t.label == "main") return std::nullopt;

    const std::optional<Verdict>& v = analysis.classification;
    // An unread verdict below high is held back so that a more definite row can come first; an
    // unread high verdict is used at once, in the unchecked family.
    const bool usable = v && !(v->unread && v->risk < RiskLevel::high);
    const auto verdictFamily = [&] {
        return (v && (v->unread || v->commentOnly)) ? RepoHit::Family::unchecked : RepoHit::Family::trigger;
    };
    // Builds the row from the position found above. The incomplete reason and the high identifiers
    // go on each row, even one whose rule does not come from the verdict; the host is copied only
    // when asked for.
    const auto make = [&](std::string rule, FindingKind kind, RiskLevel risk, RepoHit::Family family, std::string why,
                          bool withHost) {
        return RepoHit{.rule = std::move(rule),
                       .kind = kind,
                       .family = family,
                       .risk = risk,
                       .file = file,
                       .line = line,
                       .column = column,
                       .why = std::move(why),
                       .host = withHost && v ? v->host : std::nullopt,
                       .trigger = t.title(),
                       .moment = t.moment(),
                       .reason = t.reason,
                       .incompleteReason = analysis.incompleteReason,
                       .highIDs = highIDs(t, analysis),
                       .targets = viaTask ? std::vector<std::string>{t.file} : std::vector<std::string>{},
                       .hooks = t.source == Trigger::Source::gitHook ? t.hooks : std::vector<std::string>{}};
    };
    constexpr auto kOpen = FindingKind::repoRunsOnOpen;
    constexpr auto kInstall = FindingKind::repoInstallScript;
    constexpr auto kHook = FindingKind::repoGitHook;
    constexpr auto kTrigger = RepoHit::Family::trigger;

    switch (t.source) {
        case Trigger::Source::npmScript: {
            // Dereferences `v`, so it may be called only once a verdict is known to exist.
            const auto verdictRow = [&] {
                return make("T2/" + v->rule, kInstall, v->risk, verdictFamily(), t.label + " " + v->why, true);
            };
            if (usable) return verdictRow();
            if (t.action == Trigger::Action::install && t.label != "binding.gyp") {
                // The odd place is tested first, so `node vendor/index.js`, which fits both
                // patterns, is reported as `T2/odd-place`.
                const InstallCheck odd = check(oddPlacePattern(), command);
                if (odd.matched)
                    return make("T2/odd-place", kInstall, RiskLevel::medium, kTrigger,
                                t.label + " runs a file from a test, vendor or hidden folder", false);
                const InstallCheck app = check(startsAppPattern(), command);
                if (app.matched)
                    return make("T2/starts-app", kInstall, RiskLevel::medium, kTrigger,
                                t.label + " starts the app during install", false);
                // A definite match on either pattern comes before a failed search. If both
                // searches failed, the row carries the odd-place rule.
                if (odd.failed || app.failed)
                    return make(odd.failed ? "T2/odd-place" : "T2/starts-app", kInstall, RiskLevel::medium,
                                RepoHit::Family::unchecked, t.label + " runs a command too long to check", false);
            }
            // Only a verdict held back as unread can arrive here; it is reported after the install
            // checks had nothing to say.
            if (v) return verdictRow();
            return std::nullopt;
        }
        case Trigger::Source::task:
        case Trigger::Source::npmTask:
            // Opening the folder is enough to run the command, so medium is the floor: a low
            // verdict is raised to medium.
            if (usable)
                return make("T1/" + v->rule, kOpen, v->risk < RiskLevel::high ? RiskLevel::medium : RiskLevel::high,
                            verdictFamily(), "folderOpen task " + v->why, true);
            // Also reached by an unread verdict below high, whose rule and reason text are then
            // left out.
            return make("T1", kOpen, RiskLevel::medium, kTrigger, "a task runs automatically when the folder opens",
                        false);
        case Trigger::Source::devcontainerHost:
            // Tests `v` rather than `usable`, so an unread verdict is reported here with its own
            // risk, in the unchecked family.
            if (v)
                return make("T6/" + v->rule, kOpen, v->risk, verdictFamily(), "devcontainer command on your Mac " + v->why,
                            true);
            return make("T6", kOpen, RiskLevel::low, kTrigger,
                        "devcontainer runs a command on your Mac before the container starts", false);
        case Trigger::Source::devcontainer:
            // The verdict's own risk is not used: rule `T3` gives medium and others give low, even
            // for a high verdict.
            if (v)
                return make("T6/" + v->rule, kOpen, v->rule == "T3" ? RiskLevel::medium : RiskLevel::low,
                            verdictFamily(), "devcontainer " + t.label + " " + v->why, true);
            return std::nullopt;
        case Trigger::Source::gitHook:
            if (v) return make("T5/" + v->rule, kHook, v->risk, verdictFamily(), "git hook " + t.label + " " + v->why, true);
            // The verdict is tested before this, so a managed hook is passed over only when its
            // command has none.
            if (t.managed) return std::nullopt;
            // `.git/hooks/pre-commit` and `.git/modules/lib/hooks/pre-commit` qualify; a hook file
            // elsewhere, such as `.husky/pre-commit`, gives no hit without a verdict.
            if (t.file.starts_with(".git/hooks/") ||
                (t.file.starts_with(".git/modules/") && t.file.find("/hooks/") != std::string::npos))
                return make("T5", kHook, RiskLevel::low, kTrigger,
                            "the folder ships an active git hook (" + t.label + ")", false);
            return std::nullopt;
        case Trigger::Source::gitConfig: {
            bool promptCheck = false;
            if (t.reason == "core.fsmonitor") {
                if (!isWatchmanHook(command))
                    return make("T5/config", kHook, RiskLevel::high, kTrigger,
                                t.label + " runs a command on almost every git command", false);
                // A watchman name skips the verdict and project-file checks and leaves only the
                // prompt check.
                promptCheck = true;
            }
            if (!promptCheck) {
                // A medium verdict is raised to high. A low one gives no row by itself, and the
                // checks below still run.
                if (v && v->risk >= RiskLevel::medium)
                    return make("T5/config-" + v->rule, kHook, RiskLevel::high, verdictFamily(), t.label + " " + v->why,
                                true);
                if (namesProjectFile(command, snapshot))
                    return make("T5/config", kHook, RiskLevel::high, kTrigger, t.label + " runs a file from the project",
                                false);
                // The prompt check dereferences the reason, so a missing one has to leave here; on
                // the watchman path it is already known to be set.
                if (!t.reason) return std::nullopt;
            }
            const auto& reasons = PromptGit::reasons;
            if (std::find(reasons.begin(), reasons.end(), *t.reason) != reasons.end() &&
                PromptGit::runsProjectCode(*t.reason, command))
                return make("T5/prompt-git", kHook, RiskLevel::medium, kTrigger,
                            t.label + " runs when a prompt shows git status in this folder", false);
            return std::nullopt;
        }
        case Trigger::Source::agentHook: {
            if (v)
                return make("T7/" + v->rule, kOpen, v->risk, verdictFamily(), "AI agent " + t.label + " " + v->why, true);
            // Lowercased so that spellings such as `hooks.SessionStart` and `hooks.sessionStart`
            // count alike; other events without a verdict give no hit.
            const std::string l = lower(t.label);
            if (l == "hooks.sessionstart" || l == "hooks.workspaceopen")
                return make("T7", kOpen, RiskLevel::low, kTrigger, "AI agent runs a command when a session starts", false);
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

}  // namespace tarnu::TriggerRules
