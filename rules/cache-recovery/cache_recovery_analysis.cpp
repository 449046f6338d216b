/*
 * Finds commands that run content taken from a browser cache, or that make a copy of it
 * executable. analyze first applies cheap filters, then sends the statements through follow, which
 * passes a Flow from stage to stage and a map of artifacts, files holding cache content, from
 * statement to statement. Command substitutions go through nestedFlow, which scans their text and
 * calls follow again. Each step may exhaust the shared work budget; the stopped result then
 * travels up through the callers, and analyze reports the analysis as incomplete.
 */
#include "rules/cache-recovery/cache_recovery_analysis.h"

#include <algorithm>

#include "core/base/unicode.h"
#include "rules/cache-recovery/cache_command.h"
#include "rules/cache-recovery/execution_tests.h"
#include "rules/cache-recovery/reader_stages.h"
#include "rules/shell/command_word.h"

namespace tarnu::CacheRecoveryAnalysis {
namespace {

// Below this depth nested texts are still followed.
constexpr int kDeepestNesting = 3;

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

PasteHit stageHit(RuleConcept concept_, RiskLevel risk, const ShellScan::Stage& stage, const std::string& word) {
    return PasteHit{.concept_ = concept_,
                    .risk = risk,
                    .range = PasteHit::Range{stage.range.lowerBound, stage.range.upperBound},
                    .command = word};
}

// Fills the same record that the work budget would supply, for runs that have no budget.
PasteWorkBudget::Parsed parseWithoutBudget(std::string_view text) {
    PasteWorkBudget::Parsed parsed;
    parsed.words = CommandWord::words(text);
    CommandWord::Command command = CommandWord::command(parsed.words);
    parsed.word = std::move(command.word);
    parsed.typed = std::move(command.typed);
    parsed.args = std::move(command.args);
    return parsed;
}

bool isPathFlow(Flow f) { return f == Flow::cachePaths || f == Flow::cachePathsNul; }

// Once a path is written again it no longer holds the cache content tracked for it. The usability
// test comes first because the normalised path is dereferenced without a check, and the key must
// have the form used when artifacts are stored.
void forget(const Command& c, std::string_view p, ArtifactMap& shared, ArtifactMap& local) {
    if (!isUsable(p, c)) return;
    const std::string key = *normalizedPath(p);
    shared.erase(key);
    local.erase(key);
}

// Whether command x runs cache content: a cache entry or an artifact by
// path, a nested text that yields cache content, or a stream of it.
Answer runsCacheContent(const Command& x, Flow f, ArtifactMap& shared, Read& read, int depth) {
    const ExecutionSource source = executionSource(x);
    if (const auto* p = std::get_if<ExecutionSource::Path>(&source.value)) {
        // A cache path that the command itself writes does not count, since its old content is
        // then replaced.
        bool runs = isCachePath(p->path, false, x) && !writesPath(p->path, x);
        // Kept apart from the line above so that the call happens even when the answer is already
        // yes; joined with "||" it would be skipped.
        if (markExecuted(p->path, x, shared)) runs = true;
        return runs ? Answer::yes : Answer::no;
    }
    if (const auto* t = std::get_if<ExecutionSource::Text>(&source.value)) {
        const std::optional<std::string> inner = substitutionText(t->text);
        if (!inner) return Answer::no;
        const Flow g = nestedFlow(*inner, read, depth);
        if (g == Flow::stopped) return Answer::stopped;
        return g == Flow::cacheContent ? Answer::yes : Answer::no;
    }
    if (std::holds_alternative<ExecutionSource::StandardInput>(source.value)) {
        // Content on standard input is run directly. A list of cache paths is only text to a plain
        // shell, so it counts only when xargs turns the paths into arguments.
        bool runs = f == Flow::cacheContent || (isPathFlow(f) && x.xargs);
        if (x.input && x.replacesInput && markExecuted(*x.input, x, shared)) runs = true;
        return runs ? Answer::yes : Answer::no;
    }
    return Answer::no;
}

// Requires each operand after the mode to be usable, and follow relies on that when it
// dereferences their normalised paths. A mode with no files is accepted and changes nothing.
bool isRecognisedChmod(const Command& c) {
    if (c.word != "chmod" || c.args.empty()) return false;
    if (!executableModes().contains(c.args.front()) && !clearedModes().contains(c.args.front())) return false;
    return std::all_of(c.args.begin() + 1, c.args.end(), [&](const std::string& a) { return isUsable(a, c); });
}

}  // namespace

Flow follow(std::span<const ShellScan::Stage> stages, ArtifactMap& shared, std::vector<PasteHit>& hits,
            Read& read, Flow flow, int depth, bool carry) {
    // Files filled by this statement are collected here and merged into shared only at the end, so
    // no stage of a pipeline sees a copy made by another stage of the same pipeline.
    ArtifactMap local;
    // Without carry the statement starts from nothing known, and further down no new artifacts are
    // recorded either.
    if (!carry) shared.clear();
    Flow f = flow;
    for (const ShellScan::Stage& stage : stages) {
        PasteWorkBudget::Parsed owned;
        const PasteWorkBudget::Parsed* parsed = nullptr;
        if (read.work) {
            parsed = read.work->parsed(stage);
            if (!parsed) {
                read.stop();
                return Flow::stopped;
            }
        } else {
            owned = parseWithoutBudget(stage.text);
            parsed = &owned;
        }
        // The charge is 24 per byte with a minimum of one byte, so an empty stage still costs 24
        // and a stage of 10 bytes costs 240.
        if (!read.pay(24 * std::max<std::int64_t>(stage.bytes, 1), 0)) return Flow::stopped;
        const Lexical* view = lexical(stage, read);
        if (!view) return Flow::stopped;
        const Command c = makeCommand(*parsed, *view);

        // A redirected input replaces whatever the previous stage sent, so the flow is set anew
        // before any test looks at it.
        if (c.replacesInput) {
            f = c.input && isCachePath(*c.input, false, c) && !writesPath(*c.input, c) ? Flow::cacheContent : Flow::none;
        }

        if (!c.supported) {
            bool hit = viewerRunsInterpreter(c, f, shared);
            if (!hit) {
                if (const std::optional<Command> i = interpreterCommand(c)) {
                    const Answer runs = runsCacheContent(*i, f, shared, read, depth);
                    if (runs == Answer::stopped) return Flow::stopped;
                    // For a stage that was not understood, an interpreter with any flow reaching
                    // it is enough for a hit, even if the flow is only a list of paths.
                    hit = runs == Answer::yes || f != Flow::none;
                }
            }
            if (hit) hits.push_back(stageHit(RuleConcept::cacheContentExecution, RiskLevel::high, stage, c.word));
            // What the stage wrote is uncertain, so no tracked file can still be relied on, and
            // nothing is assumed about its output.
            shared.clear();
            local.clear();
            f = Flow::none;
            continue;
        }

        // Comes before the execution tests, so a file this stage overwrites is no longer taken for
        // a cache copy, and before the stage's own outputs are stored, which would otherwise be
        // erased again.
        for (const std::string& w : c.writes) forget(c, w, shared, local);

        // The execution decision: the first of four tests that gives a hit.
        bool hit = false;
        const Answer own = runsCacheContent(c, f, shared, read, depth);
        if (own == Answer::stopped) return Flow::stopped;
        // A stage that is one substitution runs whatever the inner text prints, so the inner flow
        // decides. The answer computed above then matters only if the budget ran out.
        if (c.commandBody) {
            const Flow g = nestedFlow(*c.commandBody, read, depth);
            if (g == Flow::stopped) return Flow::stopped;
            hit = g == Flow::cacheContent;
        } else {
            hit = own == Answer::yes;
        }
        const std::string name = CommandWord::programName(c.word);
        // Shells and interpreters were already judged by the first test. They are kept from the
        // next one because it accepts any flow: a plain "sh" fed a list of cache paths would
        // become a hit there.
        const bool isRunner = !endsWith(c.word, "/") && (shells().contains(name) || interpreters().contains(name));
        if (!hit && !isRunner) {
            if (const std::optional<Command> i = interpreterCommand(c)) {
                const Answer runs = runsCacheContent(*i, f, shared, read, depth);
                if (runs == Answer::stopped) return Flow::stopped;
                hit = runs == Answer::yes || f != Flow::none;
            }
        }
        if (!hit) hit = viewerRunsInterpreter(c, f, shared);
        if (hit) hits.push_back(stageHit(RuleConcept::cacheContentExecution, RiskLevel::high, stage, c.word));

        const bool chmod = isRecognisedChmod(c);
        if (chmod) {
            const bool executable = executableModes().contains(c.args.front());
            for (std::size_t a = 1; a < c.args.size(); ++a) {
                // Only files from earlier statements are looked up. The last chmod decides: an
                // executable mode stores a pending hit, and a clearing mode removes it.
                const auto it = shared.find(*normalizedPath(c.args[a]));
                if (it == shared.end()) continue;
                if (executable)
                    it->second.preparation = stageHit(RuleConcept::cacheContentPreparation, RiskLevel::medium, stage, c.word);
                else
                    it->second.preparation.reset();
            }
        } else if (!isModeledReader(c)) {
            // A command without a model might change any file, so the tracked artifacts are
            // dropped. Outputs of this very stage are stored later and survive.
            shared.clear();
            local.clear();
        }

        Flow o = c.word == "find" ? findFlow(c) : outputFlow(c, f, false);
        // Under xargs the incoming data is a list of arguments, so the ordinary flow is void.
        // Content comes out only if the options are understood and the separators agree: "-0"
        // needs NUL-separated paths, and its absence needs the other kind.
        if (c.xargs) {
            o = Flow::none;
            if (c.xargsReads && isPathFlow(f) && c.nul == (f == Flow::cachePathsNul) && !c.replacesInput)
                o = outputFlow(c, Flow::none, true);
        }

        std::vector<std::string> outputs;
        bool ddTarget = false;
        if (c.word == "dd") {
            // With "of=" the data goes to that file and not to standard output, so a ">" on the
            // same stage receives no content and is not added.
            if (const std::optional<std::string> of = ddOutput(c.args)) {
                outputs.push_back(*of);
                ddTarget = true;
            }
        }
        if (!ddTarget && c.output) outputs.push_back(*c.output);
        if (c.word == "tee" && o == Flow::cacheContent) {
            if (const auto targets = teeTargets(c.args)) outputs.insert(outputs.end(), targets->begin(), targets->end());
        }
        if (carry && o == Flow::cacheContent) {
            for (const std::string& out : outputs)
                if (isUsable(out, c)) local.insert_or_assign(*normalizedPath(out), Artifact{});
        }
        // Data sent to a file does not reach the next stage. tee is not affected, as it copies to
        // its files and still passes the content on.
        f = ddTarget || c.replacesOutput ? Flow::none : o;
    }
    // Reached only when all stages were followed; a stop on the way leaves this statement's copies
    // out.
    for (auto& [key, artifact] : local) shared.insert_or_assign(key, std::move(artifact));
    return f;
}

Flow nestedFlow(std::string_view text, Read& read, int depth) {
    // Counting from 0, depths 0 to 3 are scanned, which allows four nested levels. A deeper text
    // yields no flow instead of an error, which also bounds the recursion.
    if (depth > kDeepestNesting) return read.isStopped() ? Flow::stopped : Flow::none;
    const ShellScan scan = ShellScan::scan(text, ShellScan::Options{.budget = read.work});
    if (scan.projectionLimited || read.isStopped()) {
        read.stop();
        return Flow::stopped;
    }
    // The result is the flow of a single pipeline, so a text with no statement or with several
    // yields nothing.
    if (scan.statements.size() != 1) return Flow::none;
    ArtifactMap artifacts;
    // Hits inside the nested text are thrown away. Only its final flow matters, and the caller
    // reports the outer stage.
    std::vector<PasteHit> dropped;
    return follow(scan.statements.front(), artifacts, dropped, read, Flow::none, depth + 1, false);
}

ShellGrammarResult analyze(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work) {
    const ShellGrammarResult incomplete{.hits = {}, .incompleteReason = AnalysisIncomplete::Reason::workBudget};
    if (scan.projectionLimited) return incomplete;
    const auto inputBytes = static_cast<std::int64_t>(scan.input.size());
    if (work && !work->spend(inputBytes, 0)) return incomplete;
    // Runs before the costlier checks: a text without any of these characters cannot matter, and
    // the result is complete and empty.
    if (scan.input.find_first_of(kCacheHintCharacters) == std::string::npos) return {};

    Read read(work);
    ArtifactMap shared;
    ShellGrammarResult result;
    // A false answer can also mean that the budget ran out, so the two cases are told apart before
    // an empty result is returned.
    if (!mentionsBrowserCache(scan.input, read)) return read.isStopped() ? incomplete : ShellGrammarResult{};
    if (!read.pay(inputBytes, 0)) return incomplete;

    const std::u32string scalars = unicode::scalars(scan.input);
    const Answer joined = statementsJoinCleanly(scan, scalars, read);
    if (joined == Answer::stopped) return incomplete;
    // Artifacts pass from one statement to the next only if the statements join cleanly; otherwise
    // each statement is judged alone.
    const bool carry = joined == Answer::yes;

    // Unlike the incomplete result used earlier, this keeps the hits found so far.
    auto stop = [&] {
        result.incompleteReason = AnalysisIncomplete::Reason::workBudget;
        return result;
    };
    for (const auto& statement : scan.statements)
        if (follow(statement, shared, result.hits, read, Flow::none, 0, carry) == Flow::stopped) return stop();
    // Pipelines beyond the number of statements are followed one by one, each with its own empty
    // map, so they neither use nor change the artifacts of the statements. Those that are not
    // clean are skipped.
    for (std::size_t p = scan.statements.size(); p < scan.pipelines.size(); ++p) {
        const Answer clean = extraPipelinesClean(scan.pipelines[p], scalars, read);
        if (clean == Answer::stopped) return stop();
        if (clean == Answer::no) continue;
        ArtifactMap own;
        if (follow(scan.pipelines[p], own, result.hits, read, Flow::none, 0, false) == Flow::stopped) return stop();
    }

    if (!read.pay(0, static_cast<std::int64_t>(shared.size()))) return stop();
    // A copy made executable is reported here only if it was not marked as executed. An artifact
    // dropped from the map on the way takes its pending hit with it.
    for (const auto& [key, artifact] : shared)
        if (!artifact.executed && artifact.preparation) result.hits.push_back(*artifact.preparation);
    return result;
}

}  // namespace tarnu::CacheRecoveryAnalysis
