// Probe operations on the trigger collectors beyond package scripts.
//
//   tarnu-probe triggers tools|tasks|agents|devcontainer|hooks|all DIR [--budget B]
//   tarnu-probe triggers hostile --as PATH [--budget B] < input
//
// The first form walks DIR as a scan does and runs one collector (hooks: the
// git hooks and the hook managers' commands; all: the five in the order
// tasks, devcontainer, hooks, agents, tools), printing each trigger (action,
// source, file, label, command, title, moment, required, and where known
// the key path and position) with the gap tokens and
// unchecked records. hostile writes standard input to PATH inside a fresh
// temporary project, runs the five collectors over it and prints only the
// counts, so that the answer stays small whatever the input holds.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/base/clock.h"
#include "probe.h"
#include "probe_repo_support.h"
#include "repo/collectors/agent_config_triggers.h"
#include "repo/collectors/devcontainer_triggers.h"
#include "repo/collectors/editor_task_triggers.h"
#include "repo/collectors/tool_config_triggers.h"
#include "repo/git/git_triggers.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/scan/scan_limits.h"

namespace tarnu::probe {
namespace {




nlohmann::json slotsJson(const std::vector<JSONC::SourceMap::Slot>& path) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& slot : path) {
        if (const auto* key = std::get_if<JSONC::SourceMap::Slot::Key>(&slot.value)) out.push_back(key->text);
        else out.push_back(std::get<JSONC::SourceMap::Slot::Index>(slot.value).value);
    }
    return out;
}

nlohmann::json triggerJson(const Trigger& t) {
    nlohmann::json out{{"action", std::string(toString(t.action))},
                       {"source", std::string(toString(t.source))},
                       {"file", t.file},
                       {"label", t.label},
                       {"command", t.command ? nlohmann::json(*t.command) : nlohmann::json(nullptr)},
                       {"title", t.title()},
                       {"moment", std::string(toString(t.moment()))},
                       {"required", t.required}};
    if (t.sourcePath) out["sourcePath"] = slotsJson(*t.sourcePath);
    if (t.sourcePoint) out["sourcePoint"] = {{"line", t.sourcePoint->line}, {"column", t.sourcePoint->column}};
    return out;
}


std::vector<Trigger> collect(const std::string& which, RepoSnapshot& s) {
    if (which == "tools") return TriggerMap::toolConfigTriggers(s);
    if (which == "tasks") return TriggerMap::editorTaskTriggers(s);
    if (which == "agents") return TriggerMap::agentConfigTriggers(s);
    if (which == "devcontainer") return TriggerMap::devcontainerTriggers(s);
    if (which == "hooks") return TriggerMap::gitHookTriggers(s);
    std::vector<Trigger> all;
    for (const char* part : {"tasks", "devcontainer", "hooks", "agents", "tools"})
        for (auto& t : collect(part, s)) all.push_back(std::move(t));
    return all;
}

int printCollected(const std::string& which, Args& args) {
    const auto budget = budgetNamed(args.option("--budget").value_or("standard"));
    const FileURL root = folderURL(args.requiredPositional("DIR"));
    args.done();
    WalkedScan scan(root, budget);
    nlohmann::json triggers = nlohmann::json::array();
    for (const auto& t : collect(which, scan.snapshot)) triggers.push_back(triggerJson(t));
    printJson({{"triggers", triggers}, {"skipped", scan.snapshot.skipped}, {"unchecked", uncheckedJson(scan.snapshot)}});
    return 0;
}

const Command toolsCommand{"triggers", "tools", "DIR [--budget B]", [](Args& args) { return printCollected("tools", args); }};
const Command tasksCommand{"triggers", "tasks", "DIR [--budget B]", [](Args& args) { return printCollected("tasks", args); }};
const Command agentsCommand{"triggers", "agents", "DIR [--budget B]", [](Args& args) { return printCollected("agents", args); }};
const Command devcontainerCommand{"triggers", "devcontainer", "DIR [--budget B]",
                                  [](Args& args) { return printCollected("devcontainer", args); }};
const Command hooksCommand{"triggers", "hooks", "DIR [--budget B]", [](Args& args) { return printCollected("hooks", args); }};
const Command allCommand{"triggers", "all", "DIR [--budget B]", [](Args& args) { return printCollected("all", args); }};

const Command hostileCommand{"triggers", "hostile", "--as PATH [--budget B] < input", [](Args& args) {
    const std::string as = args.requiredOption("--as");
    const auto budget = budgetNamed(args.option("--budget").value_or("standard"));
    args.done();
    if (as.empty() || as.starts_with('/') || as.find("..") != std::string::npos) throw UsageError("--as takes a plain relative path");
    std::string folder = (std::filesystem::temp_directory_path() / "tarnu-collectors-XXXXXX").string();
    if (!::mkdtemp(folder.data())) throw std::runtime_error("cannot make a temporary folder");
    struct Remove {
        std::string path;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } remove{folder};
    const auto file = std::filesystem::path(folder) / as;
    std::filesystem::create_directories(file.parent_path());
    {
        const std::string input = readInput();
        std::ofstream out(file, std::ios::binary);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    WalkedScan scan(folderURL(folder), budget);
    std::size_t count = 0;
    for (const char* part : {"tasks", "devcontainer", "hooks", "agents", "tools"})
        count += collect(part, scan.snapshot).size();
    printJson({{"triggers", count}, {"unchecked", scan.snapshot.unchecked.size()}, {"skipped", scan.snapshot.skipped}});
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
