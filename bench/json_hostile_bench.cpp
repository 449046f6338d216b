// JSON readers on about 1 MB of hostile input, each beside a plain input of
// the same size: a long key above many duplicates, above a few duplicates and
// above many numbers (the JSON-with-comments reader), and one object of many
// distinct keys (that reader, and the finding decoders over the order-keeping
// document). A hostile case should stay within a few times its plain one.
#include <benchmark/benchmark.h>

#include <string>

#include "core/findings/finding.h"
#include "core/foundation/ordered_document.h"
#include "rules/project-files/jsonc.h"

namespace {

constexpr std::size_t kSize = 980'000;

std::string joined(const std::string& unit, std::size_t count) {
    std::string out;
    out.reserve((unit.size() + 1) * count);
    for (std::size_t k = 0; k < count; ++k) {
        if (k) out += ',';
        out += unit;
    }
    return out;
}

// The members of one object with `count` distinct keys.
std::string distinctKeys(std::size_t count) {
    std::string out;
    out.reserve(count * 12);
    for (std::size_t k = 0; k < count; ++k) {
        if (k) out += ',';
        out += "\"k" + std::to_string(1'000'000 + k) + "\":1";
    }
    return out;
}

// As many strings as `distinctKeys` has keys and values, in an array.
std::string distinctStrings(std::size_t count) {
    std::string out;
    out.reserve(count * 12);
    for (std::size_t k = 0; k < count; ++k) {
        if (k) out += ',';
        out += "\"k" + std::to_string(1'000'000 + k) + "\",\"1\"";
    }
    return out;
}

const std::string& longKey() {
    static const std::string key(500'000, 'k');
    return key;
}

std::string jsoncInput(int kind) {
    const std::size_t duplicates = (kSize - longKey().size()) / 6;
    switch (kind) {
        case 0: return "{\"k\":{" + joined("\"a\":1", kSize / 6) + "}}";                          // plain: duplicates
        case 1: return "{\"" + longKey() + "\":{" + joined("\"a\":1", duplicates) + "}}";          // long key over duplicates
        case 2: return "{\"" + longKey() + "\":{" + joined("\"a\":1", 2'000) + "}}";               // long key over 2,000 duplicates
        case 3: return "{\"k\":[" + joined("1", kSize / 2) + "]}";                                 // plain: numbers
        case 4: return "{\"" + longKey() + "\":[" + joined("1", (kSize - longKey().size()) / 2) + "]}";  // long key over numbers
        case 5: return "[" + distinctStrings(kSize / 12) + "]";                                     // plain: strings
        default: return "{" + distinctKeys(kSize / 12) + "}";                                       // many distinct keys
    }
}

void BM_JsoncHostile(benchmark::State& state) {
    const std::string text = jsoncInput(static_cast<int>(state.range(0)));
    std::size_t issues = 0;
    for (auto _ : state) {
        const tarnu::JSONC::Parsed parsed = tarnu::JSONC::parse(text, false);
        issues = parsed.issues.size();
        benchmark::DoNotOptimize(parsed.object);
    }
    state.counters["issues"] = static_cast<double>(issues);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsoncHostile)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// Facts and findings as stored: many distinct keys at the top of the facts
// and inside a carried sub-record, against lists of as many strings.
std::string storedFinding(int kind) {
    const std::size_t count = kSize / 24;
    const std::string facts =
        kind == 0 ? "{\"addresses\":[" + distinctStrings(count) + "],\"added\":[" + distinctStrings(count) + "]}"
                  : "{" + distinctKeys(count) +
                        ",\"repoEvidence\":{\"ruleID\":\"r\",\"reason\":\"x\",\"rulesVersion\":1,\"context\":{" +
                        distinctKeys(count) + "}}}";
    return "{\"kind\":\"other\",\"risk\":1,\"title\":\"t\",\"facts\":" + facts + "}";
}

void BM_FindingDecodeManyKeys(benchmark::State& state) {
    const std::string text = storedFinding(static_cast<int>(state.range(0)));
    const tarnu::DateCoding dates = tarnu::DateCoding::standard();
    for (auto _ : state) {
        const tarnu::Finding finding = tarnu::Finding::fromJson(tarnu::OrderedJson::parse(text), dates);
        benchmark::DoNotOptimize(finding.facts.count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FindingDecodeManyKeys)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
