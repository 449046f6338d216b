// Probe operations on the repository verdict model.
//
//   tarnu-probe repo verdict-json < verdict.json
//
// Reads a verdict from standard input and writes it back in its encoded
// form. A failure prints {"error": "<the reader's message>"} and exits 1.
#include <iostream>

#include "core/foundation/ordered_document.h"
#include "probe.h"
#include "repo/scan/repo_verdict.h"

namespace tarnu::probe {
namespace {

const Command verdictJson{"repo", "verdict-json", "< verdict.json", [](Args& args) {
    args.done();
    try {
        const auto verdict = RepoVerdict::fromJsonText(readInput());
        std::cout << verdict.toJson().dump(-1, ' ', false, OrderedJson::error_handler_t::replace) << "\n";
        return 0;
    } catch (const nlohmann::json::exception& e) {
        printJson({{"error", e.what()}});
        return 1;
    }
}};

}  // namespace
}  // namespace tarnu::probe
