// Probe operations on what a project runs by itself.
//
//   tarnu-probe repo triggers DIR [--budget B]
//   tarnu-probe repo verdicts < command
//   tarnu-probe repo reach DIR [--budget B]
//
// triggers walks DIR as a scan does, collects the package-script triggers and
// prints each one's action, source, file, label, command, title and moment,
// with the gap tokens and unchecked records. verdicts judges the command on
// standard input and prints its verdicts and the strongest (or null). reach
// prints the files the triggers reach (file, trigger title, depth, vendored)
// with the gap tokens and unchecked records.
#include <cstdlib>

#include "core/base/clock.h"
#include "probe.h"
#include "probe_repo_support.h"
#include "repo/reach/reachability.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/triggers/npm_scripts.h"
#include "repo/triggers/trigger_rules.h"
#include "rules/analysis/paste_analyzer.h"

namespace tarnu::probe {
namespace {




nlohmann::json optionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}


nlohmann::json triggerJson(const Trigger& t) {
    return {{"action", std::string(toString(t.action))},
            {"source", std::string(toString(t.source))},
            {"file", t.file},
            {"label", t.label},
            {"command", optionalText(t.command)},
            {"title", t.title()},
            {"moment", std::string(toString(t.moment()))},
            {"required", t.required}};
}

nlohmann::json verdictJson(const TriggerRules::Verdict& v) {
    return {{"risk", std::string(toString(v.risk))}, {"rule", v.rule},       {"why", v.why},
            {"host", optionalText(v.host)},          {"vendorEligible", v.vendorEligible},
            {"unread", v.unread},                    {"commentOnly", v.commentOnly}};
}

const Command triggersCommand{"repo", "triggers", "DIR [--budget B]", [](Args& args) {
    const auto budget = budgetNamed(args.option("--budget").value_or("standard"));
    const FileURL root = folderURL(args.requiredPositional("DIR"));
    args.done();
    WalkedScan scan(root, budget);
    nlohmann::json triggers = nlohmann::json::array();
    for (const auto& t : TriggerMap::npmScriptTriggers(scan.snapshot)) triggers.push_back(triggerJson(t));
    printJson({{"triggers", triggers}, {"skipped", scan.snapshot.skipped}, {"unchecked", uncheckedJson(scan.snapshot)}});
    return 0;
}};

const Command verdictsCommand{"repo", "verdicts", "< command", [](Args& args) {
    args.done();
    const std::string command = readInput();
    const auto analysis = PasteAnalyzer::analyze(command, std::nullopt, true);
    const auto verdicts = TriggerRules::verdict(command, analysis);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& v : verdicts) list.push_back(verdictJson(v));
    const auto strongest = TriggerRules::Verdict::strongest(verdicts);
    printJson({{"verdicts", list}, {"strongest", strongest ? verdictJson(*strongest) : nlohmann::json(nullptr)}});
    return 0;
}};

const Command reachCommand{"repo", "reach", "DIR [--budget B]", [](Args& args) {
    const auto budget = budgetNamed(args.option("--budget").value_or("standard"));
    const FileURL root = folderURL(args.requiredPositional("DIR"));
    args.done();
    WalkedScan scan(root, budget);
    const auto triggers = TriggerMap::npmScriptTriggers(scan.snapshot);
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& e : Reachability::walk(triggers, scan.snapshot)) {
        entries.push_back({{"file", e.file}, {"trigger", e.trigger.title()}, {"depth", e.depth}, {"vendored", e.vendored}});
    }
    printJson({{"entries", entries}, {"skipped", scan.snapshot.skipped}, {"unchecked", uncheckedJson(scan.snapshot)}});
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
