/*
 * Links the files a script writes from a download or a decoder to the commands that run, source or
 * make them executable. scriptFlows takes the written paths first, then has readStage sort the
 * paths used by each stage into three groups, and last looks up each written path in those groups.
 * Only membership is compared, so a run that stands before the write counts as well. At most two
 * flows come out, one for downloads and one for decoded files.
 */
#include "rules/shell/script_data_flow.h"

#include <algorithm>

#include "core/base/identity.h"
#include "rules/shell/command_word.h"
#include "rules/shell/file_writes.h"

namespace tarnu::ShellGrammar {
namespace {

// The paths a script runs, sources or makes executable.
struct PathGroup {
    std::unordered_set<std::string> paths;
    // The last component of every noted path, used when the written path is a bare name.
    std::unordered_set<std::string> leaves;
    // Only the paths noted without a slash. Keeping them apart from leaves is what stops two
    // different directories from meeting through an equal file name.
    std::unordered_set<std::string> bareNames;

    void note(std::string_view word) {
        const std::string cleaned = cleanedPath(word);
        leaves.insert(leafName(cleaned));
        if (cleaned.find('/') == std::string::npos) bareNames.insert(cleaned);
        paths.insert(cleaned);
    }

    // "/tmp/x.sh" written meets "x.sh" run, and "x.sh" written meets
    // "/tmp/x.sh" run; "/a/x.sh" and "/b/x.sh" do not meet.
    bool holds(const std::string& written) const {
        // The written path is compared as it stands, so it must already have the form cleanedPath
        // gives.
        if (paths.contains(written) || bareNames.contains(leafName(written))) return true;
        return written.find('/') == std::string::npos && leaves.contains(written);
    }
};

constexpr std::string_view kChmodOptionLetters = "RfvhHLPE";

bool isChmodOption(std::string_view arg) {
    if (arg.size() < 2 || arg.front() != '-') return false;
    // A mode can start with "-" too, so each letter has to be a known option: "-Rv" is skipped as
    // options, while "-x" fails at the "x" and is left to be read as the mode.
    return std::all_of(arg.begin() + 1, arg.end(),
                       [](char c) { return kChmodOptionLetters.find(c) != std::string_view::npos; });
}

bool isOpenable(std::string_view arg) {
    const std::string name = lowercased(leafName(cleanedPath(arg)));
    const auto dot = name.rfind('.');
    // A leading dot does not start an extension, so ".setup" counts as having none and is
    // openable.
    if (dot == std::string::npos || dot == 0) return true;  // no extension
    // The second test is needed because only the part after the last dot is looked up:
    // "Tool.app.zip" gives "zip", which is not in the set. "Setup.PKG" passes as "pkg", and
    // "notes.txt" does not.
    return openableExtensions().contains(name.substr(dot + 1)) || name.ends_with(".app.zip");
}

// The checks are independent, so one stage can add to a group more than once: "/bin/bash x.sh" can
// note both the typed path and the script.
void readStage(const ShellScan::Stage& stage, PathGroup& run, PathGroup& sourced, PathGroup& executable) {
    const CommandWord::Command command = CommandWord::command(CommandWord::words(stage.text));
    const std::string& word = command.word;
    const std::vector<std::string>& args = command.args;

    // A command typed with a slash or through a variable names a file itself. A plain name such as
    // "ls" is looked up by the shell and is not noted.
    if (!command.typed.empty() &&
        (command.typed.find('/') != std::string::npos || cleanedPath(command.typed).starts_with('$')))
        run.note(command.typed);

    if (word == "source" || word == ".") {
        // Only the first operand is the sourced file; what follows are its parameters.
        const auto operand = std::find_if(args.begin(), args.end(), [](const auto& a) { return !a.starts_with('-'); });
        if (operand != args.end()) sourced.note(*operand);
    }

    if (scriptRunners().contains(word)) {
        const auto options = valueOptions().find(word);
        bool valueExpected = false;
        for (const auto& arg : args) {
            // An option's value is noted as run because it can be the file itself, as in
            // "installer -pkg a.pkg". The loop then goes on: in "bash -o pipefail /tmp/x.sh" both
            // "pipefail" and "/tmp/x.sh" are noted, and the first does no harm unless a written
            // file bears that name.
            if (valueExpected) {
                run.note(arg);
                valueExpected = false;
            } else if (arg.starts_with('-') || arg.starts_with('+')) {
                // A runner without an entry in the table, such as perl, has no options that take a
                // value.
                valueExpected = options != valueOptions().end() &&
                                std::find(options->second.begin(), options->second.end(), arg) != options->second.end();
            } else {
                run.note(arg);
                // The first operand is the script, and the rest are its own arguments.
                break;
            }
        }
    }

    if (word == "open") {
        for (const auto& arg : args)
            if (!arg.starts_with('-') && isOpenable(arg)) run.note(arg);
    }

    if (word == "chmod") {
        std::size_t k = 0;
        while (k < args.size() && (args[k] == "--" || isChmodOption(args[k]))) ++k;
        // In "chmod -R +x a b" k stops at 1, the mode is "+x", and a and b are noted. With no mode
        // left, k equals the argument count and nothing is read.
        if (k < args.size() && grantsExecute(args[k]))
            for (std::size_t j = k + 1; j < args.size(); ++j) executable.note(args[j]);
    }
}

PasteHit flowHit(RuleConcept concept_, RiskLevel risk) {
    return PasteHit{.concept_ = concept_, .risk = risk, .range = std::nullopt, .command = std::nullopt};
}

}  // namespace

const std::unordered_set<std::string>& scriptRunners() {
    static const std::unordered_set<std::string> words = {"sh",        "bash",   "zsh",  "dash", "ksh",      "osascript",
                                                          "python",    "perl",   "ruby", "node", "installer"};
    return words;
}

// Options whose value is the next argument. If "-o" were missing for bash, readStage would take
// "pipefail" for the script and stop before the real one.
const std::unordered_map<std::string, std::vector<std::string>>& valueOptions() {
    static const std::unordered_map<std::string, std::vector<std::string>> table = [] {
        const std::vector<std::string> shell = {"-o", "+o", "-O", "+O", "--rcfile", "--init-file"};
        return std::unordered_map<std::string, std::vector<std::string>>{
            {"sh", shell},
            {"bash", shell},
            {"zsh", shell},
            {"dash", shell},
            {"ksh", shell},
            {"python", {"-W", "-X"}},
            {"node", {"-r", "--require", "--import", "--loader", "--experimental-loader"}},
            {"ruby", {"-r", "-I", "-C", "-E"}},
            {"osascript", {"-l", "-s"}},
            {"installer", {"-pkg", "-target"}},
        };
    }();
    return table;
}

// Lower case and without the dot, to match what isOpenable looks up.
const std::unordered_set<std::string>& openableExtensions() {
    static const std::unordered_set<std::string> extensions = {"app", "command", "tool",        "pkg",      "mpkg",
                                                               "dmg", "sh",      "scpt",        "applescript",
                                                               "terminal", "workflow"};
    return extensions;
}

std::vector<ScriptFlow> scriptFlows(const ShellScan& scan) {
    const std::vector<std::string> downloaded = writtenPaths(downloadWrites(), scan);
    const std::vector<std::string> decoded = writtenPaths(decodeWrites(), scan);
    // Without a written file there is nothing to link, so the stages need not be split into words.
    if (downloaded.empty() && decoded.empty()) return {};

    PathGroup run, sourced, executable;
    for (const auto& statement : scan.statements)
        for (const auto& stage : statement) readStage(stage, run, sourced, executable);

    std::vector<ScriptFlow> flows;
    const auto ranOrSourced = std::find_if(downloaded.begin(), downloaded.end(), [&](const std::string& path) {
        return run.holds(path) || sourced.holds(path);
    });
    if (ranOrSourced != downloaded.end()) {
        // One flow stands for all downloads and names the first written path that was run or
        // sourced.
        flows.push_back({flowHit(RuleConcept::splitDownloadRun, RiskLevel::high), *ranOrSourced});
    } else {
        // Reached only when no download was run or sourced. If a.sh is made executable and b.sh is
        // run, the single flow is the high one for b.sh.
        const auto madeExecutable = std::find_if(downloaded.begin(), downloaded.end(),
                                                 [&](const std::string& path) { return executable.holds(path); });
        if (madeExecutable != downloaded.end())
            flows.push_back({flowHit(RuleConcept::splitDownloadRun, RiskLevel::medium), *madeExecutable});
    }
    // Decoded files are checked against the run group alone, and independently of the downloads,
    // so a script can yield both flows.
    const auto decodedRun =
        std::find_if(decoded.begin(), decoded.end(), [&](const std::string& path) { return run.holds(path); });
    if (decodedRun != decoded.end()) flows.push_back({flowHit(RuleConcept::decodeAndRun, RiskLevel::high), *decodedRun});
    return flows;
}

}  // namespace tarnu::ShellGrammar
