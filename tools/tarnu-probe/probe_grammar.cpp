// Probe operation on the command-line grammar: the hits of one analysed text.
#include <memory>
#include <optional>
#include <string>

#include "core/base/unicode.h"
#include "probe.h"
#include "rules/grammar/command_line_analysis.h"
#include "rules/shell/paste_work_budget.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::probe {
namespace {

// Analyses shell text from standard input with the grammar and prints the hits as JSON. The text
// is repaired, scanned and then analysed, and an optional budget object is shared by the scan and
// the analysis, so both draw on one allowance.
nlohmann::json hitJson(const PasteHit& hit) {
    nlohmann::json out = {{"concept", std::string(toString(hit.concept_))}, {"risk", std::string(toString(hit.risk))}};
    // Ranges of grammar hits count Unicode scalars of the input.
    if (hit.range) out["range"] = nlohmann::json::array({hit.range->lowerBound, hit.range->upperBound});
    if (hit.command) out["command"] = *hit.command;
    return out;
}

const Command analyzeCommand{
    "grammar", "analyze", "[--budget BYTES,STEPS] < text", [](Args& args) {
        std::shared_ptr<PasteWorkBudget> budget;
        if (const std::optional<std::string> b = args.option("--budget")) {
            // Splits at the first comma: "4096,200" gives 4096 bytes and 200 steps. Without a
            // comma the option is a usage error.
            const auto comma = b->find(',');
            if (comma == std::string::npos) throw UsageError("budget must be BYTES,STEPS");
            budget = PasteWorkBudget::make(parseInteger(b->substr(0, comma), "bytes"),
                                           parseInteger(b->substr(comma + 1), "steps"));
        }
        args.done();
        // Repair comes before the scan, so the printed ranges count scalars of the repaired text,
        // which can differ from the raw input.
        const std::string text = unicode::repairUtf8(readInput());
        const ShellScan scan = budget ? ShellScan::scan(text, ShellScan::Options{.budget = budget}) : ShellScan(text);
        const ShellGrammarResult result = ShellGrammar::analyze(scan, budget);
        nlohmann::json hits = nlohmann::json::array();
        for (const PasteHit& hit : result.hits) hits.push_back(hitJson(hit));
        nlohmann::json out = {{"hits", hits}};
        // Hits found before the analysis stopped are still printed beside the reason.
        if (result.incompleteReason)
            out["incompleteReason"] = std::string(AnalysisIncomplete::toString(*result.incompleteReason));
        printJson(out);
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
