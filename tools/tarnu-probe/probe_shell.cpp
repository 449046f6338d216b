// Probe operations on the shell scan, the work budget and the grammar passes.
#include <memory>
#include <optional>
#include <string>

#include "core/foundation/unicode.h"
#include "probe.h"
#include "rules/engine/rule_concept.h"
#include "rules/shell/paste_work_budget.h"
#include "rules/shell/pipeline_detector.h"
#include "rules/shell/risky_functions.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::probe {
namespace {

nlohmann::json rangeJson(const ScalarRange& r) { return nlohmann::json::array({r.lowerBound, r.upperBound}); }

nlohmann::json stagesJson(const std::vector<ShellScan::Stage>& stages) {
    nlohmann::json out = nlohmann::json::array();
    for (const ShellScan::Stage& s : stages) {
        nlohmann::json stage = {{"text", s.text}, {"range", rangeJson(s.range)}, {"bytes", s.bytes}};
        if (s.id) stage["index"] = s.id->index;
        out.push_back(std::move(stage));
    }
    return out;
}

nlohmann::json listJson(const std::vector<std::vector<ShellScan::Stage>>& list) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& stages : list) out.push_back(stagesJson(stages));
    return out;
}

nlohmann::json budgetJson(const PasteWorkBudget& b) {
    return {{"bytes", b.bytes()}, {"steps", b.steps()}, {"exhausted", b.isExhausted()}, {"scans", b.scans()}};
}

// "--budget BYTES,STEPS" gives a root budget; "--child BYTES,STEPS" (after
// it, repeatable) adds a child under the last budget; the scan runs under the
// deepest one.
std::shared_ptr<PasteWorkBudget> budgetFrom(Args& args, std::shared_ptr<PasteWorkBudget>& root) {
    auto parse = [](const std::string& text) {
        const auto comma = text.find(',');
        if (comma == std::string::npos) throw UsageError("budget must be BYTES,STEPS");
        return std::pair{parseInteger(text.substr(0, comma), "bytes"), parseInteger(text.substr(comma + 1), "steps")};
    };
    const std::optional<std::string> top = args.option("--budget");
    if (!top) return nullptr;
    auto [bytes, steps] = parse(*top);
    root = PasteWorkBudget::make(bytes, steps);
    std::shared_ptr<PasteWorkBudget> deepest = root;
    while (const std::optional<std::string> child = args.option("--child")) {
        auto [cb, cs] = parse(*child);
        deepest = PasteWorkBudget::make(cb, cs, deepest);
    }
    return deepest;
}

const Command scanCommand{
    "shell", "scan", "[--no-comments] [--max-stages N] [--steps N] [--budget B,S [--child B,S]...] < text",
    [](Args& args) {
        ShellScan::Options options;
        options.honourComments = !args.flag("--no-comments");
        if (auto m = args.option("--max-stages")) options.maxStages = parseInteger(*m, "max-stages");
        if (auto st = args.option("--steps")) options.steps = parseInteger(*st, "steps");
        std::shared_ptr<PasteWorkBudget> root;
        options.budget = budgetFrom(args, root);
        args.done();
        const std::string text = unicode::repairUtf8(readInput());
        const ShellScan scan = ShellScan::scan(text, options);
        nlohmann::json comments = nlohmann::json::array();
        for (const auto& c : scan.comments) comments.push_back(rangeJson(c));
        nlohmann::json literals = nlohmann::json::array();
        for (const auto& l : scan.literals) literals.push_back(rangeJson(l));
        nlohmann::json out = {
            {"statements", listJson(scan.statements)},
            {"pipelines", listJson(scan.pipelines)},
            {"projectionLimited", scan.projectionLimited},
            {"projectionCloseParses", scan.projectionCloseParses},
            {"commentSearchSteps", scan.commentSearchSteps},
            {"clean", scan.clean},
            {"unquoted", scan.unquoted},
            {"substitutions", scan.substitutions},
            {"commentTails", scan.commentTails},
            {"comments", comments},
            {"literals", literals},
            {"uncutDiffers", scan.uncutDiffers},
        };
        if (options.budget) {
            out["budget"] = budgetJson(*options.budget);
            out["root"] = budgetJson(*root);
            if (options.budget->isExhausted()) out["incompleteReason"] = "workBudget";
        }
        printJson(out);
        return 0;
    }};

nlohmann::json hitJson(const PasteHit& hit) {
    nlohmann::json out = {{"concept", std::string(toString(hit.concept_))}, {"risk", std::string(toString(hit.risk))}};
    if (hit.range) out["range"] = nlohmann::json::array({hit.range->lowerBound, hit.range->upperBound});
    if (hit.command) out["command"] = *hit.command;
    return out;
}

// The risky function names of the line, then the pipeline detector's hits
// for every pipeline of its scan.
const Command grammarCommand{
    "shell", "pipelines", "[--budget B,S [--child B,S]...] < text", [](Args& args) {
        std::shared_ptr<PasteWorkBudget> root;
        std::shared_ptr<PasteWorkBudget> budget = budgetFrom(args, root);
        args.done();
        const std::string text = unicode::repairUtf8(readInput());
        ShellGrammar::Read read(budget);
        const ShellScan& scan = read.scan(text, true);
        const std::set<std::string> functions = ShellGrammar::riskyFunctionNames(scan, read);
        nlohmann::json pipelines = nlohmann::json::array();
        for (const auto& stages : scan.pipelines) {
            nlohmann::json hits = nlohmann::json::array();
            for (const PasteHit& hit : ShellGrammar::pipelineHits(stages, functions, read)) hits.push_back(hitJson(hit));
            pipelines.push_back({{"stages", stagesJson(stages)}, {"hits", hits}});
        }
        nlohmann::json out = {{"riskyFunctions", functions}, {"pipelines", pipelines}, {"stopped", read.isStopped()}};
        if (budget) {
            out["budget"] = budgetJson(*budget);
            if (read.isStopped()) out["incompleteReason"] = "workBudget";
        }
        printJson(out);
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
