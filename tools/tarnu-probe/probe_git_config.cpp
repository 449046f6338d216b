// Probe operations on a project's own git configuration.
//
//   tarnu-probe repo reread DIR
//   tarnu-probe repo git-config < text
//   tarnu-probe repo git-triggers DIR
//
// reread runs the strict re-read of DIR's git configuration, as the gate does
// while a git command waits, and prints {"answer": clear | stillRuns |
// inconclusive}. git-config parses a configuration text from standard input
// and prints how many settings it holds, how many of them run a command (the
// collector's keys, and the wider set of the re-read) and whether the strict
// check accepts it. git-triggers walks DIR as a scan does and prints the
// triggers of the git hooks and git configuration collectors, with the gap
// tokens and unchecked records.
#include <cstdlib>

#include "probe.h"
#include "probe_repo_support.h"
#include "repo/git/git_config.h"
#include "core/base/clock.h"
#include "repo/git/git_triggers.h"
#include "repo/scanner/scanner_driver.h"

namespace tarnu::probe {
namespace {


std::string_view answerText(RepoGitConfigRead answer) {
    switch (answer) {
        case RepoGitConfigRead::clear: return "clear";
        case RepoGitConfigRead::stillRuns: return "stillRuns";
        case RepoGitConfigRead::inconclusive: return "inconclusive";
    }
    return "inconclusive";
}

const Command rereadCommand{"repo", "reread", "DIR", [](Args& args) {
    const FileURL root = folderURL(args.requiredPositional("DIR"));
    args.done();
    printJson({{"answer", std::string(answerText(RepoScanner::rereadGitConfig(root)))}});
    return 0;
}};

const Command gitConfigCommand{"repo", "git-config", "< text", [](Args& args) {
    args.done();
    const std::string text = readInput();
    std::int64_t settings = 0;
    std::int64_t commands = 0;
    std::int64_t runs = 0;
    for (const auto& e : GitConfig::parse(text, "-")) {
        ++settings;
        if (const auto canonical = GitConfig::commandKey(e.key); canonical && GitConfig::command(e.value, *canonical))
            ++commands;
        if (GitConfig::runsCommand(e.key, e.value)) ++runs;
    }
    printJson({{"settings", settings}, {"commands", commands}, {"runsCommand", runs}, {"strict", GitConfig::isStrict(text)}});
    return 0;
}};

nlohmann::json optionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

const Command gitTriggersCommand{"repo", "git-triggers", "DIR", [](Args& args) {
    const FileURL root = folderURL(args.requiredPositional("DIR"));
    args.done();
    const auto caps = RepoSnapshotCaps::standard([] { return false; });
    const Instant start = ContinuousClock::now();
    const Instant deadline = start + milliseconds(10000);
    RepoSnapshot snapshot(RepoSnapshot::creationFor(root, caps, start, deadline));
    snapshot.walk(RepoScanner::walkDeadline(start, snapshot.runDeadline, caps.walkShare));
    JsonStream out;
    out.beginObject();
    const auto list = [&](std::string_view key, const std::vector<Trigger>& triggers) {
        out.key(key);
        out.beginArray();
        for (const auto& t : triggers) {
            out.value({{"file", t.file},
                       {"label", t.label},
                       {"command", optionalText(t.command)},
                       {"reason", optionalText(t.reason)},
                       {"title", t.title()}});
        }
        out.endArray();
    };
    // In the order of the scan's collector row.
    const auto hooks = TriggerMap::gitHookTriggers(snapshot);
    const auto config = TriggerMap::gitConfigTriggers(snapshot);
    list("config", config);
    list("hooks", hooks);
    out.member("skipped", snapshot.skipped);
    nlohmann::json unchecked = nlohmann::json::array();
    for (const auto& u : snapshot.unchecked) unchecked.push_back({{"file", u.file}, {"reason", u.reason}});
    out.member("unchecked", unchecked);
    out.endObject();
    out.finish();
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
