// Probe operations on the held-paste description: the paste shape and its
// download host, the held-paste record, and the paste anchors with their
// generated shell functions.
#include <cstdio>
#include <optional>
#include <string>

#include "core/base/unicode.h"
#include "probe.h"
#include "rules/analysis/held_paste_fields.h"
#include "rules/analysis/held_paste_record.h"
#include "rules/analysis/paste_anchors.h"
#include "rules/analysis/paste_shape.h"

namespace tarnu::probe {
namespace {

void printRaw(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

nlohmann::json optionalJson(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Without --host the host is the one the text fetches from; "--host -"
// makes the shape without a host.
const Command shapeCommand{
    "paste", "shape", "[--host HOST|-] [--defang] < text", [](Args& args) {
        const std::optional<std::string> hostOption = args.option("--host");
        const bool defang = args.flag("--defang");
        args.done();
        const std::string text = unicode::repairUtf8(readInput());
        const std::optional<std::string> found = PasteShape::fetchHost(text);
        std::optional<std::string> host = found;
        if (hostOption) host = *hostOption == "-" ? std::nullopt : hostOption;
        const PasteShape::Shape tokens = PasteShape::make(text, host);
        printJson({{"host", optionalJson(found)},
                   {"tokens", tokens},
                   {"count", tokens.size()},
                   {"display", PasteShape::display(tokens, host, defang)}});
        return 0;
    }};

// Builds the record a held paste leaves, from the pasted text on standard
// input, and prints its JSON exactly as the spool would store it. With
// --decode, standard input is a stored record instead: it is decoded,
// validated and printed again.
const Command recordCommand{
    "paste", "record",
    "--ref HEX32 --digest HEX32 --concept NAME [--term-program P] [--bundle-id B] < text | --decode < json",
    [](Args& args) {
        const bool decode = args.flag("--decode");
        if (decode) {
            args.done();
            const auto record = PasteHeldRecord::decode(readInput());
            if (!record) {
                printJson({{"error", record.error()}});
                return 1;
            }
            const std::optional<PasteHeldRecord> valid = record->validated();
            if (!valid) {
                printJson({{"error", "invalid record"}});
                return 1;
            }
            printRaw(valid->encoded().value_or("") + "\n");
            return 0;
        }
        const std::string ref = args.requiredOption("--ref");
        const std::string digest = args.requiredOption("--digest");
        const std::string concept_ = args.requiredOption("--concept");
        const std::optional<std::string> termProgram = args.option("--term-program");
        const std::optional<std::string> bundleID = args.option("--bundle-id");
        args.done();
        const std::string text = unicode::repairUtf8(readInput());
        const std::optional<std::string> host = PasteShape::fetchHost(text);
        const PasteHeldRecord record =
            PasteHeldRecord::make(ref, digest, concept_, host, PasteTerminal::key(termProgram, bundleID),
                                  PasteShape::make(text, host));
        const std::optional<std::string> bytes = record.encoded();
        if (!bytes) {
            printJson({{"error", "a field is not UTF-8"}});
            return 1;
        }
        if (bytes->size() > PasteHeldRecord::maxBytes) {
            printJson({{"error", "record too large"}, {"bytes", bytes->size()}});
            return 1;
        }
        printRaw(*bytes + "\n");
        return 0;
    }};

const Command anchorsCommand{
    "paste", "anchors", "test < text | zsh | fish", [](Args& args) {
        const std::string what = args.requiredPositional("test, zsh or fish");
        args.done();
        if (what == "zsh") {
            printRaw(PasteAnchors::zsh());
            return 0;
        }
        if (what == "fish") {
            printRaw(PasteAnchors::fish());
            return 0;
        }
        if (what != "test") throw UsageError("expected test, zsh or fish");
        const std::string text = unicode::repairUtf8(readInput());
        printJson({{"mightHold", PasteAnchors::mightHold(text)}, {"tokens", PasteAnchors::tokens(text)}});
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
