// Probe operations on the script analyzer: the findings of a script and the
// detector flows.
#include <fstream>
#include <sstream>

#include "core/findings/finding.h"
#include "rules/analysis/script_analyzer.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

// Maps exactly the three words script, paste and hook to a scope and refuses anything else with a
// usage error. The scope serves `analyze`, which runs the full evaluation and prints its findings;
// `detectors` calls single detectors directly and needs no scope. Both commands get their text
// through `scriptText`, from a named file or from standard input.
RuleScope parseScope(const std::string& text) {
    if (text == "script") return RuleScope::script;
    if (text == "paste") return RuleScope::paste;
    if (text == "hook") return RuleScope::hook;
    throw UsageError("unknown scope: " + text);
}

// Standard input is read only when `--name` is absent. The file is opened in binary mode so that
// no line ending is translated, which would shift the locations reported later. An empty file
// gives an empty string: inserting an empty buffer only sets the fail bit of `out`, and `str()`
// ignores that.
std::string scriptText(Args& args) {
    const auto name = args.option("--name");
    if (!name) return readInput();
    std::ifstream in(*name, std::ios::binary);
    if (!in) throw UsageError("cannot read " + *name);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The concept is printed by name but the risk as its underlying number, unlike `rules search`,
// which prints the risk by name. No flows give an empty array, not null.
nlohmann::json flowsJson(const std::vector<ScriptAnalyzer::Flow>& flows) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& f : flows)
        out.push_back({{"concept", std::string(toString(f.concept_))},
                       {"risk", static_cast<int>(f.risk)},
                       {"location", f.range.location.value},
                       {"length", f.range.length.value}});
    return out;
}

const Command analyze{"script", "analyze", "[--name FILE] [--scope script|paste|hook] [--grammar] [--complete] [< text]",
                      [](Args& args) {
                          const auto scope = parseScope(args.option("--scope").value_or("script"));
                          const bool grammar = args.flag("--grammar");
                          const bool complete = args.flag("--complete");
                          // Has to come before `done`, since `scriptText` itself takes `--name`
                          // from the arguments.
                          const std::string text = scriptText(args);
                          args.done();
                          const auto result = ScriptAnalyzer::evaluate(text, grammar, scope, complete);
                          nlohmann::json findings = nlohmann::json::array();
                          for (const Finding& f : result.findings)
                              findings.push_back(nlohmann::json::parse(f.toJson(DateCoding::standard()).dump()));
                          printJson({{"findings", findings}, {"incomplete", result.incomplete}});
                          return 0;
                      }};

const Command detectors{"script", "detectors", "[--name FILE] [< text]", [](Args& args) {
                            const std::string text = scriptText(args);
                            args.done();
                            // Converted once and shared by all three detectors. ICU puts U+FFFD in
                            // place of ill-formed UTF-8, so bad bytes do not stop the run.
                            const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
                            nlohmann::json out = {{"interpreter", flowsJson(ScriptAnalyzer::interpreterFlows(u))},
                                                  {"runsOrPersists", ScriptAnalyzer::runsOrPersists(u)}};
                            // Without a blob the key is left out altogether, so its presence is
                            // the answer.
                            if (auto blob = ScriptAnalyzer::base64Blob(u))
                                out["base64Blob"] = {{"location", blob->location.value}, {"length", blob->length.value}};
                            printJson(out);
                            return 0;
                        }};

}  // namespace
}  // namespace tarnu::probe
