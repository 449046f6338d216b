// The strict JSON reader and the manifest decoder on hostile shapes of about
// 1 MiB: deep nesting (refused at the manifest depth, and read under a limit
// that admits it), one object with many keys, many keys that are equivalent
// only after NFC (the duplicate is the last), long strings with and without
// escapes, many numbers, many small objects, and one key in each of many
// nested objects.
#include <benchmark/benchmark.h>

#include <string>

#include "packs/format/pack_error.h"
#include "packs/format/pack_manifest.h"
#include "packs/format/strict_json.h"

namespace {

constexpr std::size_t kSize = 1 << 20;

std::string manyKeys(std::size_t size, bool accented) {
    std::string text = "{";
    for (std::size_t i = 0; text.size() < size; ++i) {
        if (i) text += ',';
        text += accented ? "\"\xC3\xA9" : "\"k";
        text += std::to_string(i) + "\":" + std::to_string(i);
    }
    // A decomposed spelling of the first key, found only after NFC.
    if (accented) text += ",\"e\xCC\x81" "0\":0";
    return text + "}";
}

std::string shape(int kind) {
    switch (kind) {
        case 0: return std::string(kSize / 2, '[') + std::string(kSize / 2, ']');
        case 1: return std::string(kSize / 2, '[') + std::string(kSize / 2, ']');
        case 2: return manyKeys(kSize, false);
        case 3: return manyKeys(kSize, true);
        case 4: return "[\"" + std::string(kSize, 'x') + "\"]";
        case 5: {
            std::string text = "[\"";
            while (text.size() < kSize) text += "\\u00e9\\n\\uD83D\\uDE00";
            return text + "\"]";
        }
        case 6: {
            std::string text = "[";
            for (std::size_t i = 0; text.size() < kSize; ++i) text += (i % 2 ? "1.5e3," : "0,");
            return text + "0]";
        }
        case 7: {
            std::string text = "[";
            while (text.size() < kSize) text += "{\"a\":[],\"b\":\"\"},";
            return text + "{}]";
        }
        default: {
            // One key in every one of many open objects.
            std::string text;
            std::size_t depth = 0;
            for (; text.size() < kSize; ++depth) text += "{\"a\":";
            return text + "0" + std::string(depth, '}');
        }
    }
}

const char* const kNames[] = {"deep-refused", "deep-admitted", "many-keys", "nfc-keys",
                              "long-string", "escapes", "numbers", "small-objects", "deep-objects-admitted"};

void BM_StrictJSON(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string text = shape(kind);
    const std::int64_t depth = kind == 1 || kind == 8 ? static_cast<std::int64_t>(text.size()) : 8;
    bool ok = false;
    for (auto _ : state) {
        auto value = tarnu::StrictJSON::parse(text, depth);
        ok = value.has_value();
        benchmark::DoNotOptimize(value);
    }
    state.SetLabel(kNames[kind]);
    state.counters["accepted"] = ok ? 1 : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictJSON)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

// A manifest at the size cap whose baseline holds many keys: the decoder
// reads every root key, then finishes the root.
void BM_ManifestDecode(benchmark::State& state) {
    std::string text = R"({"apiVersion":2,"id":"com.example.pack","version":"1.0.0","minCoreVersion":"1.0.0",)"
                       R"("catalogVersion":2,"license":"MIT","files":[],"rules":[],"maxRisk":"low","strings":[],)"
                       R"("baseline":)";
    text += manyKeys(tarnu::PackLimits::standard().manifestBytes - text.size() - 64, false);
    text += "}";
    for (auto _ : state) {
        auto manifest = tarnu::PackManifest::decode(text, tarnu::PackLimits::standard());
        benchmark::DoNotOptimize(manifest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ManifestDecode)->Unit(benchmark::kMillisecond);

}  // namespace
