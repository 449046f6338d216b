#include "check/repo_mode.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "check/watchdog.h"
#include "core/base/unicode.h"
#include "repogate/verdicts/repo_gate_strings.h"
#include "rules/analysis/paste_input.h"
#include "rules/analysis/paste_protocol.h"

namespace tarnu::RepoMode {

namespace {

using Status = std::optional<std::int32_t>;

std::optional<FileURL> folderURL(const std::string& path, const CheckEnvironment& env) {
    if (path.empty()) return std::nullopt;
    if (path.front() == '/') return FileURL::fromPath(path, true);
    // A relative folder argument counts from the current directory.
    const std::string current = env.currentDirectory ? env.currentDirectory() : std::string();
    if (current.empty() || current.front() != '/') return std::nullopt;
    return FileURL::fromPath((std::filesystem::path(current) / path).string(), true);
}

void postFlagged(const CheckEnvironment& env, const FileURL& root) {
    if (env.notifications == nullptr) return;
    const std::string path = root.path();
    if (path.empty() || path.front() != '/') return;
    env.notifications->post(RepoGateProtocol::flaggedNotification(),
                            NotificationInfo{{std::string(RepoGateProtocol::rootKey), path}});
}

// Why the known-bad package tables were not used for the verdict's
// dependency files; absent when they were (or when it has none).
std::optional<std::string> knownBadMissing(const RepoCheck::Outcome& outcome, const RepoServices& repo) {
    if (!outcome.verdict) return std::nullopt;
    const auto& skipped = outcome.verdict->skipped;
    if (std::find(skipped.begin(), skipped.end(), RepoVerdict::knownBadTableGap) == skipped.end()) return std::nullopt;
    if (repo.knownBadUnavailable)
        if (auto reason = repo.knownBadUnavailable()) return reason;
    return std::string("their update file could not be read");
}

std::int32_t levelStatus(PasteVerdict::Level level) {
    switch (level) {
        case PasteVerdict::Level::ok: return CheckExit::ok;
        case PasteVerdict::Level::caution: return CheckExit::caution;
        case PasteVerdict::Level::hold: return CheckExit::hold;
    }
    return CheckExit::ok;
}

// What the main thread decides; absent when the watchdog answered first.
Status answer(const CheckArguments& args, CheckEnvironment& env, Watchdog& watchdog) {
    const bool trustedAsked = args.hasFlag("--trusted");
    const bool allowAsked = args.hasFlag("--allow");
    // The status is set before the timer is armed, so the handler sees it.
    // A trust question that runs out of time is answered "not trusted", and
    // a trust that was not recorded in time, "nothing recorded".
    if (trustedAsked || allowAsked) watchdog.setTimeoutStatus(CheckExit::notTrusted);
    watchdog.arm(trustedAsked ? CheckDeadline::trusted : CheckDeadline::repo);
    const std::optional<std::string> directory = directoryArgument(args.items());
    const Language language = args.requestedLanguage(env.preferredLanguages());

    if (args.hasFlag("--say-checking")) {
        env.writeOutput(checkingLine(language));
        return CheckExit::ok;
    }
    if (args.hasFlag("--say-not-allowed")) {
        env.writeOutput(notAllowedLine(language));
        return CheckExit::ok;
    }
    const RepoServices& repo = *env.repo;
    if (args.hasFlag("--say-scoped") && directory) {
        const auto folder = folderURL(*directory, env);
        if (!folder) return CheckExit::ok;
        const bool withheld = repo.trustWithheld && repo.trustWithheld(*folder);
        env.writeOutput(RepoGateStrings::scopedLine(*folder, args.hasFlag("--fsmonitor"), args.hasFlag("--filter"),
                                                    withheld, language) +
                        "\n");
        return CheckExit::ok;
    }

    const auto cwd = folderURL(directory ? *directory : (env.currentDirectory ? env.currentDirectory() : ""), env);
    // No folder to ask about: the quiet answer of a watchdog with no check.
    if (!cwd) return trustedAsked ? CheckExit::notTrusted : CheckExit::ok;

    std::optional<std::string> commandLine;
    bool unread = false;
    if (args.hasFlag("--command")) {
        // A line that has not come in (or whose pipe is still open) when the
        // deadline passes was never checked: "not checked", as in paste
        // mode, never the quiet ok of a check with nothing to judge.
        const bool answersNotChecked = !trustedAsked && !allowAsked;
        if (answersNotChecked) watchdog.setTimeoutStatus(CheckExit::notChecked);
        const PasteInput input = PasteInput::read(PasteProtocol::maxInputBytes, env.readInput);
        commandLine = unicode::repairUtf8(input.bytes);
        unread = input.end != PasteInput::End::eof;
        if (answersNotChecked) watchdog.setTimeoutStatus(CheckExit::ok);
    }

    const bool notify = RepoCheckNotify::allowed(env.environment ? env.environment() : std::map<std::string, std::string>{},
                                                 env.debug);
    const std::unique_ptr<RepoGateCheck> check = repo.makeCheck();

    if (trustedAsked) return check->trusted(*cwd) ? CheckExit::ok : CheckExit::notTrusted;
    if (allowAsked) {
        // A line that was cut short or failed to read is never allowed.
        if (unread) return CheckExit::notTrusted;
        return check->allow(*cwd, commandLine, shownText(args.items())) ? CheckExit::ok : CheckExit::notTrusted;
    }

    const bool hook = args.hasFlag("--hook");
    const RepoGateCheck::WillCheck willCheck = [&](const FileURL& root, const std::optional<RepoTrigger>& trigger) {
        watchdog.record([&env, &repo, root, trigger, hook, language, notify]() -> std::int32_t {
            const RepoCheck::Outcome late = repo.timedOut(root, trigger);
            if (hook && late.verdict)
                env.writeError(RepoGateStrings::cloneNote(*late.verdict, language, false) + "\n");
            else
                env.writeOutput(RepoGateStrings::line(late, language, false) + "\n");
            if (notify) postFlagged(env, root);
            return hook ? CheckExit::ok : CheckExit::hold;
        });
    };
    const RepoGateCheck::Extending extending = [&] { watchdog.arm(CheckDeadline::extended); };
    const RepoCheck::Outcome outcome = check->check(*cwd, commandLine, unread, willCheck, extending);

    // From here the watchdog stays silent; when it fired first it has
    // answered (and in the program ended the process) instead.
    if (!watchdog.finish()) return std::nullopt;

    const auto home = FileURL::fromPath(env.home ? env.home().string() : std::string(), true);
    const bool review =
        home && RepoCheckNotify::pointsAtReview(outcome, hook, notify, *home, repo.reviewGuard);
    // Without the known-bad tables the project's dependency files went
    // unchecked: never a plain ok, and said on standard error too, since a
    // checker that lost its tables otherwise looks like one that found
    // nothing (the tables' loader has logged it).
    const std::optional<std::string> missing = knownBadMissing(outcome, repo);
    const bool unchecked = missing && outcome.level == PasteVerdict::Level::ok;
    if (missing) {
        env.writeError("tarnu-check: known-bad package tables unusable (" + *missing +
                       "); this project's dependencies were not compared with them\n");
    }
    if (!hook) {
        env.writeOutput((unchecked ? RepoGateStrings::uncheckedDependenciesLine(outcome, *missing, language)
                                   : RepoGateStrings::line(outcome, language, review)) +
                        "\n");
    } else if (outcome.level != PasteVerdict::Level::ok && outcome.verdict) {
        env.writeError(RepoGateStrings::cloneNote(*outcome.verdict, language, review) + "\n");
    }
    if (notify && RepoCheckNotify::posts(outcome, hook) && outcome.verdict) postFlagged(env, outcome.verdict->root);
    if (hook) return CheckExit::ok;
    return unchecked ? CheckExit::caution : levelStatus(outcome.level);
}

}  // namespace

std::optional<std::string> directoryArgument(const std::vector<std::string>& arguments) {
    std::optional<std::string> found;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i].starts_with('-')) continue;
        if (i > 0 && arguments[i - 1] == "--lang") continue;
        found = arguments[i];
    }
    return found;
}

std::optional<std::string> shownText(const std::vector<std::string>& arguments) {
    constexpr std::string_view prefix = "--shown=";
    for (const auto& a : arguments)
        if (a.starts_with(prefix)) return a.substr(prefix.size());
    return std::nullopt;
}

std::string_view checkingLine(Language language) {
    return language == Language::vi ? "Tarnu: đang kiểm tra dự án này…\n" : "Tarnu: checking this project…\n";
}

std::string_view notAllowedLine(Language language) {
    return language == Language::vi
               ? "Tarnu: chưa ghi nhận được việc tin dự án này, nên lần sau lệnh này sẽ lại bị giữ.\n"
               : "Tarnu: trust in this project was not recorded, so this command will be held again next time.\n";
}

void run(const CheckArguments& repoArguments, CheckEnvironment& env) {
    Watchdog watchdog(*env.clock, env.startTime, env.exit);
    if (const Status status = answer(repoArguments, env, watchdog)) env.exit(*status);
    // The exit above ends the program; a test's exit returns here, and the
    // watchdog must stay alive until the process is gone.
    env.park();
}

}  // namespace tarnu::RepoMode
