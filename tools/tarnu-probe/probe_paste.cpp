// Probe operations on the paste analysis: the verdict of a text and the
// reply line the checker writes for it.
#include <cstdio>
#include <optional>
#include <string>

#include "core/foundation/language.h"
#include "core/base/unicode.h"
#include "probe.h"
#include "rules/analysis/paste_analyzer.h"
#include "rules/analysis/paste_protocol.h"

namespace tarnu::probe {
namespace {

// What the checker does with standard input: ill-formed UTF-8 is repaired,
// and input at the cap is held unread. "--uncapped" hands every input to the
// analyzer as it is.
struct PasteInput {
    // The repaired text that was analysed, or empty when the input was held at the cap.
    std::string text;
    PasteVerdict verdict;
};

// Takes just the flags that both commands share and reads the input. Calling args.done() is left
// to the caller, which may have options of its own.
PasteInput analyseInput(Args& args) {
    const bool honoured = args.flag("--comments");
    const bool notHonoured = args.flag("--no-comments");
    if (honoured && notHonoured) throw UsageError("--comments and --no-comments exclude each other");
    const bool script = args.flag("--script");
    const bool uncapped = args.flag("--uncapped");
    // Three states: without either flag the analyzer receives no value, which is distinct from
    // false.
    std::optional<bool> comments;
    if (honoured) comments = true;
    if (notHonoured) comments = false;
    const std::string bytes = readInput();
    // Measured on the raw bytes, before the repair. The comparison includes equality, so input of
    // exactly maxInputBytes is held too.
    if (!uncapped && static_cast<std::int64_t>(bytes.size()) >= PasteProtocol::maxInputBytes)
        return {std::string(),
                PasteVerdict{.level = PasteVerdict::Level::hold, .incompleteReason = AnalysisIncomplete::Reason::inputSize}};
    std::string text = unicode::repairUtf8(bytes);
    // The analysis has to finish before the text is moved into the result. Its hits refer to the
    // repaired text, not to the raw bytes.
    PasteVerdict verdict = PasteAnalyzer::analyze(text, comments, script);
    return {std::move(text), std::move(verdict)};
}

nlohmann::json verdictJson(const PasteVerdict& v) {
    nlohmann::json hits = nlohmann::json::array();
    for (const PasteHit& h : v.hits) {
        nlohmann::json hit = {{"concept", std::string(toString(h.concept_))}, {"risk", std::string(toString(h.risk))}};
        // A missing range or command becomes null, so each hit carries the same four keys.
        hit["range"] = h.range ? nlohmann::json::array({h.range->lowerBound, h.range->upperBound}) : nlohmann::json();
        hit["command"] = h.command ? nlohmann::json(*h.command) : nlohmann::json();
        hits.push_back(std::move(hit));
    }
    return {{"level", std::string(toString(v.level))},
            {"hits", std::move(hits)},
            {"hosts", v.hosts},
            {"stagingHost", v.stagingHost ? nlohmann::json(*v.stagingHost) : nlohmann::json()},
            {"incompleteReason", v.incompleteReason
                                     ? nlohmann::json(std::string(AnalysisIncomplete::toString(*v.incompleteReason)))
                                     : nlohmann::json()}};
}

const Command verdictCommand{"paste", "verdict", "[--comments|--no-comments] [--script] [--uncapped] < text",
                             [](Args& args) {
                                 const PasteInput input = analyseInput(args);
                                 args.done();
                                 printJson(verdictJson(input.verdict));
                                 return 0;
                             }};

const Command lineCommand{
    "paste", "line", "[--lang en|vi] [--comments|--no-comments] [--script] [--uncapped] [--allowed] < text",
    [](Args& args) {
        // Stays empty without --lang. An unknown word is refused before any input is read.
        std::optional<Language> language;
        if (const auto lang = args.option("--lang")) {
            language = parseLanguage(*lang);
            if (!language) throw UsageError("--lang must be en or vi");
        }
        const bool allowed = args.flag("--allowed");
        const PasteInput input = analyseInput(args);
        args.done();
        // The argument of value_or is evaluated in either case, so the detection runs even when
        // --lang was given.
        const Language chosen = language.value_or(detectLanguage(preferredLanguages()));
        // The length passed on counts Unicode scalars of the repaired text, not bytes: "é" as one
        // scalar counts 1 although it takes two bytes. For input held at the cap the text is empty
        // and the count is 0.
        const std::string line =
            PasteProtocol::line(input.verdict, unicode::scalarCount(input.text), chosen, allowed) + "\n";
        // The explicit length writes the line in full even if it contained a NUL byte.
        std::fwrite(line.data(), 1, line.size(), stdout);
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
