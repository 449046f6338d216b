// Probe operations on the shell scan, the work budget and the grammar passes.
#include <memory>
#include <optional>
#include <string>

#include "core/base/unicode.h"
#include "probe.h"
#include "rules/engine/rule_concept.h"
#include "rules/shell/paste_work_budget.h"
#include "rules/shell/pipeline_detector.h"
#include "rules/shell/risky_functions.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::probe {
namespace {

// Gives the two bounds as a two-element array, so a range from 3 to 7 prints as [3,7]. Stages,
// comments and literals all go through here and so share one shape.
nlohmann::json rangeJson(const ScalarRange& r) { return nlohmann::json::array({r.lowerBound, r.upperBound}); }

// Answers grow with the input (a stage per ";"), so they are streamed:
// one stage is built at a time, and keys are written in byte order.
void writeStages(JsonStream& out, std::span<const ShellScan::Stage> stages) {
    out.beginArray();
    for (const ShellScan::Stage& s : stages) {
        nlohmann::json stage = {{"text", s.text}, {"range", rangeJson(s.range)}, {"bytes", s.bytes}};
        // A stage without an id leaves the key out instead of printing null, so a reader has to
        // test for the key.
        if (s.id) stage["index"] = s.id->index;
        out.value(stage);
    }
    out.endArray();
}

// Nests one level deeper than writeStages: the outer array holds one inner array of stages per
// pipeline or statement. An empty list still prints as [].
void writeList(JsonStream& out, const ShellScan::StageLists& list) {
    out.beginArray();
    for (const auto& stages : list) writeStages(out, stages);
    out.endArray();
}

void writeRanges(JsonStream& out, const std::vector<ScalarRange>& ranges) {
    out.beginArray();
    for (const auto& r : ranges) out.value(rangeJson(r));
    out.endArray();
}

void writeTexts(JsonStream& out, const std::vector<std::string>& texts) {
    out.beginArray();
    for (const auto& t : texts) out.string(t);
    out.endArray();
}

// Copies the counters as they stand at the call, so it has to be called after the work it reports
// on.
nlohmann::json budgetJson(const PasteWorkBudget& b) {
    return {{"bytes", b.bytes()}, {"steps", b.steps()}, {"exhausted", b.isExhausted()}, {"scans", b.scans()}};
}

// "--budget BYTES,STEPS" gives a root budget; "--child BYTES,STEPS" (after
// it, repeatable) adds a child under the last budget; the scan runs under the
// deepest one.
std::shared_ptr<PasteWorkBudget> budgetFrom(Args& args, std::shared_ptr<PasteWorkBudget>& root) {
    auto parse = [](const std::string& text) {
        // Splits at the first comma: "100,20" gives 100 bytes and 20 steps, while for "1,2,3" the
        // text "2,3" goes to parseInteger as the steps.
        const auto comma = text.find(',');
        if (comma == std::string::npos) throw UsageError("budget must be BYTES,STEPS");
        return std::pair{parseInteger(text.substr(0, comma), "bytes"), parseInteger(text.substr(comma + 1), "steps")};
    };
    const std::optional<std::string> top = args.option("--budget");
    // Without --budget the result and root both stay null, and a --child is left unread in the
    // arguments.
    if (!top) return nullptr;
    auto [bytes, steps] = parse(*top);
    root = PasteWorkBudget::make(bytes, steps);
    // root keeps hold of the top budget so the caller can report it later, while deepest moves
    // down the chain.
    std::shared_ptr<PasteWorkBudget> deepest = root;
    while (const std::optional<std::string> child = args.option("--child")) {
        auto [cb, cs] = parse(*child);
        // The previous budget becomes the parent. With "--budget 100,50 --child 40,20 --child
        // 10,5" the 40,20 budget hangs under 100,50, and the 10,5 budget under that one is
        // returned.
        deepest = PasteWorkBudget::make(cb, cs, deepest);
    }
    return deepest;
}

const Command scanCommand{
    "shell", "scan", "[--no-comments] [--max-stages N] [--steps N] [--budget B,S [--child B,S]...] < text",
    [](Args& args) {
        ShellScan::Options options;
        // The flag is negative and the option positive, hence the inversion: comments are honoured
        // unless --no-comments is given.
        options.honourComments = !args.flag("--no-comments");
        if (auto m = args.option("--max-stages")) options.maxStages = parseInteger(*m, "max-stages");
        if (auto st = args.option("--steps")) options.steps = parseInteger(*st, "steps");
        std::shared_ptr<PasteWorkBudget> root;
        options.budget = budgetFrom(args, root);
        args.done();
        // The scan sees the repaired text, so the ranges and texts in the answer belong to that
        // and not to the raw input bytes.
        const std::string text = unicode::repairUtf8(readInput());
        const ShellScan scan = ShellScan::scan(text, options);
        JsonStream out;
        out.beginObject();
        // This is the deepest budget, the one the scan ran under, with its counters read after the
        // scan.
        if (options.budget) out.member("budget", budgetJson(*options.budget));
        out.key("clean");
        out.string(scan.clean);
        out.member("commentSearchSteps", scan.commentSearchSteps);
        out.key("commentTails");
        writeTexts(out, scan.commentTails);
        out.key("comments");
        writeRanges(out, scan.comments);
        // Placed between "comments" and "literals" to keep the byte order of the keys. It appears
        // only when the deepest budget ran out.
        if (options.budget && options.budget->isExhausted()) out.member("incompleteReason", "workBudget");
        out.key("literals");
        writeRanges(out, scan.literals);
        out.key("pipelines");
        writeList(out, scan.pipelines);
        out.member("projectionCloseParses", scan.projectionCloseParses);
        out.member("projectionLimited", scan.projectionLimited);
        // budgetFrom sets root whenever it returns a budget, so the test on options.budget covers
        // this dereference. With no --child both names point at one budget, and "root" repeats the
        // numbers of "budget".
        if (options.budget) out.member("root", budgetJson(*root));
        out.key("statements");
        writeList(out, scan.statements);
        out.key("substitutions");
        writeTexts(out, scan.substitutions);
        out.member("uncutDiffers", scan.uncutDiffers);
        out.key("unquoted");
        out.string(scan.unquoted);
        out.endObject();
        out.finish();
        return 0;
    }};

// Range and command are optional in a hit and are left out when absent, while concept and risk are
// printed for every hit.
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
        // The names are collected from the whole scan before the first pipeline is judged, because
        // every pipelineHits call below takes the complete set.
        const std::set<std::string> functions = ShellGrammar::riskyFunctionNames(scan, read);
        // The hits of every pipeline first: they may stop the read, which
        // the budget and reason printed before the pipelines show.
        std::vector<std::vector<PasteHit>> hits;
        // hits[k] belongs to scan.pipelines[k]. The printing loop relies on this pairing, so a
        // pipeline without hits still needs its empty entry.
        hits.reserve(scan.pipelines.size());
        for (const auto& stages : scan.pipelines) hits.push_back(ShellGrammar::pipelineHits(stages, functions, read));
        JsonStream out;
        out.beginObject();
        if (budget) {
            out.member("budget", budgetJson(*budget));
            // Goes by the state of the read, where the scan command asks the budget itself.
            // Without a budget this key is left out, and only "stopped" below tells.
            if (read.isStopped()) out.member("incompleteReason", "workBudget");
        }
        out.key("pipelines");
        out.beginArray();
        for (std::size_t k = 0; k < scan.pipelines.size(); ++k) {
            out.beginObject();
            out.key("hits");
            out.beginArray();
            for (const PasteHit& hit : hits[k]) out.value(hitJson(hit));
            out.endArray();
            out.key("stages");
            writeStages(out, scan.pipelines[k]);
            out.endObject();
        }
        out.endArray();
        out.key("riskyFunctions");
        out.beginArray();
        // The set is ordered and free of duplicates, so the names come out sorted and once each.
        for (const std::string& name : functions) out.string(name);
        out.endArray();
        out.member("stopped", read.isStopped());
        out.endObject();
        out.finish();
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
