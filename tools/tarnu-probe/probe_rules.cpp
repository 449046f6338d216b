// Probe operations on the rule engine, the rule book, reasons and command words.
#include "core/findings/risk_level.h"
#include "core/base/unicode.h"
#include "probe.h"
#include "rules/engine/rule_book.h"
#include "rules/engine/rule_concept.h"
#include "rules/engine/rule_engine.h"
#include "rules/shell/command_word.h"

namespace tarnu::probe {
namespace {

// Turns the mandatory `--scope` into the rule scope that `search`, `book` and `reason` work under,
// so the three accept the same words and fail alike, with a usage error that quotes the unknown
// one. Those commands select or explain rules for that scope, while `words` splits a command line
// and needs none. Commands that take text read it from standard input after the options have been
// parsed, so a bad scope is reported without waiting for input.
RuleScope scopeOption(Args& args) {
    const std::string raw = args.requiredOption("--scope");
    auto scope = parseRuleScope(raw);
    if (!scope) throw UsageError("unknown scope: " + raw);
    return *scope;
}

const Command search{"rules", "search", "--scope paste|script|hook [--limit N] < text", [](Args& args) {
    const RuleScope scope = scopeOption(args);
    const auto limitText = args.option("--limit");
    // Without `--limit` the engine is asked for at most 8 hits.
    const int limit = limitText ? static_cast<int>(parseInteger(*limitText, "limit")) : 8;
    args.done();
    const std::string text = readInput();
    const auto found = RuleEngine::search(text, RuleBook::rules(scope), scope, limit);
    nlohmann::json hits = nlohmann::json::array();
    for (const RuleHit& hit : found.hits) {
        // The risk comes from the hit and not from its rule, whereas the concept and the id are
        // the rule's own. Anyone comparing outputs should expect the risk to belong to this match.
        hits.push_back({{"concept", toString(hit.rule.concept_)},
                        {"risk", toString(hit.risk)},
                        {"rule", hit.rule.id},
                        {"range", {{"location", hit.range.location.value}, {"length", hit.range.length.value}}}});
    }
    printJson({{"hits", hits}, {"unjudged", found.unjudged}});
    return 0;
}};

const Command book{"rules", "book", "--scope paste|script|hook", [](Args& args) {
    const RuleScope scope = scopeOption(args);
    args.done();
    nlohmann::json ids = nlohmann::json::array();
    // Ids are printed in the order in which the book holds its rules, so a reordering of the book
    // shows up in the output.
    for (const TextRule& rule : RuleBook::rules(scope)) ids.push_back(rule.id);
    printJson(ids);
    return 0;
}};

const Command reason{"rules", "reason", "CONCEPT [--host H] --scope S --lang en|vi", [](Args& args) {
    const auto host = args.option("--host");
    const RuleScope scope = scopeOption(args);
    const std::string lang = args.requiredOption("--lang");
    const auto language = parseLanguage(lang);
    if (!language) throw UsageError("unknown language: " + lang);
    const std::string raw = args.requiredPositional("concept");
    args.done();
    const auto concept_ = parseRuleConcept(raw);
    if (!concept_) throw UsageError("unknown concept: " + raw);
    // A missing `--host` is passed as no value, while `--host ""` is passed as an empty host, so
    // the two stay distinct. The view points into `host`, which outlives the call.
    printJson(ConceptStrings::reason(*concept_, host ? std::optional<std::string_view>(*host) : std::nullopt, scope,
                                     *language));
    return 0;
}};

const Command words{"rules", "words", "< command line", [](Args& args) {
    args.done();
    // Parts of the input are printed back as JSON strings, which must be valid UTF-8, so stray
    // bytes are repaired before the line is parsed. `search` prints no input text and skips this
    // step.
    const std::string text = unicode::repairUtf8(readInput());
    const CommandWord::Command found = CommandWord::command(text);
    printJson({{"word", found.word}, {"typed", found.typed}, {"args", found.args}});
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
