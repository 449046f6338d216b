// Probe operations on a project's own git configuration.
//
//   tarnu-probe repo reread DIR
//   tarnu-probe repo git-config < text
//
// reread runs the strict re-read of DIR's git configuration, as the gate does
// while a git command waits, and prints {"answer": clear | stillRuns |
// inconclusive}. git-config parses a configuration text from standard input
// and prints how many settings it holds, how many of them run a command (the
// collector's keys, and the wider set of the re-read) and whether the strict
// check accepts it.
#include <cstdlib>

#include "probe.h"
#include "repo/git/git_config.h"

namespace tarnu::probe {
namespace {

FileURL folderFrom(const std::string& path) {
    std::string absolute = path;
    if (!absolute.starts_with('/')) {
        const char* pwd = std::getenv("PWD");
        absolute = std::string(pwd ? pwd : ".") + "/" + path;
    }
    const auto url = FileURL::fromPath(absolute, true);
    if (!url) throw UsageError("not a folder path: " + path);
    return url->standardized();
}

std::string_view answerText(RepoGitConfigRead answer) {
    switch (answer) {
        case RepoGitConfigRead::clear: return "clear";
        case RepoGitConfigRead::stillRuns: return "stillRuns";
        case RepoGitConfigRead::inconclusive: return "inconclusive";
    }
    return "inconclusive";
}

const Command rereadCommand{"repo", "reread", "DIR", [](Args& args) {
    const FileURL root = folderFrom(args.requiredPositional("DIR"));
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
    GitConfig::parseEach(text, [&](std::string_view key, std::string_view value) {
        ++settings;
        if (const auto canonical = GitConfig::commandKey(key); canonical && GitConfig::command(value, *canonical))
            ++commands;
        if (GitConfig::runsCommand(key, value)) ++runs;
    });
    printJson({{"settings", settings}, {"commands", commands}, {"runsCommand", runs}, {"strict", GitConfig::isStrict(text)}});
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
