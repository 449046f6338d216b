// Probe operations on the evidence forms the window receives: a rendered
// piece of evidence and one cell, read from standard input and written back
// in their fixed form.
//
//   tarnu-probe evidence rendered < rendering.json
//   tarnu-probe evidence cell < cell.json
//
// Bad input prints {"error": "…"} and exits 1; bad arguments exit 2.
#include <iostream>

#include "core/findings/json_coding.h"
#include "core/base/json_nesting.h"
#include "core/foundation/ordered_document.h"
#include "evidence/records/evidence_cell.h"
#include "evidence/records/rendered_evidence.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

template <typename Read>
int readAndPrint(Args& args, Read read) {
    args.done();
    try {
        // The parsed document goes before the answer is built, so the two
        // trees never sit in memory at once.
        const auto value = [&] {
            const nlohmann::json document = readJsonInput();
            return read(document);
        }();
        printOrdered(value.toJson());
        return 0;
    } catch (const nlohmann::json::exception& e) {
        return printError(e.what());
    }
}

const Command renderedCommand{"evidence", "rendered", "< rendering.json", [](Args& args) {
    return readAndPrint(args, [](const nlohmann::json& j) { return RenderedEvidence::fromJson(j); });
}};

const Command cellCommand{"evidence", "cell", "< cell.json", [](Args& args) {
    return readAndPrint(args, [](const nlohmann::json& j) { return EvidenceCell::fromJson(j); });
}};

}  // namespace
}  // namespace tarnu::probe
