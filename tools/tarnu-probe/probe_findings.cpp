// Probe operations on the finding model: decode a finding or a facts record
// from standard input and write it back in its encoded form.
//
//   tarnu-probe finding decode [--dates standard|1970] < finding.json
//   tarnu-probe facts decode [--dates standard|1970] [--content-tag] < facts.json
//
// A failure prints {"error": "<the JSON reader's message>"} and exits 1.
#include <iostream>

#include "core/findings/finding.h"
#include "core/foundation/ordered_document.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

DateCoding datesOption(Args& args) {
    const auto form = args.option("--dates").value_or("standard");
    if (form == "standard") return DateCoding::standard();
    if (form == "1970") return DateCoding::secondsSince1970();
    throw UsageError("--dates must be standard or 1970");
}

template <typename Encode>
int decodeAndEncode(Encode encode) {
    try {
        printOrdered(encode(OrderedJson::parse(readInput())));
        return 0;
    } catch (const nlohmann::json::exception& e) {
        printJson({{"error", e.what()}});
        return 1;
    }
}

const Command findingDecode{"finding", "decode", "[--dates standard|1970] < finding.json", [](Args& args) {
    const DateCoding dates = datesOption(args);
    args.done();
    return decodeAndEncode([&](const OrderedJson& json) { return Finding::fromJson(json, dates).toJson(dates); });
}};

const Command factsDecode{"facts", "decode", "[--dates standard|1970] [--content-tag] < facts.json", [](Args& args) {
    const DateCoding dates = datesOption(args);
    const bool contentTag = args.flag("--content-tag");
    args.done();
    return decodeAndEncode([&](const OrderedJson& json) {
        const auto facts = FindingFacts::fromJson(json, dates);
        return contentTag ? FindingFacts::LegacyContentTagFacts{facts}.toJson() : facts.toJson(dates);
    });
}};

}  // namespace
}  // namespace tarnu::probe
