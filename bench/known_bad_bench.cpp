// The known-bad package tables as shipped: decoding the shipped pack's
// tables (LZFSE and the table index), matching names against them, the
// decoder on a 1 MiB table, and the delta decoder on a delta of 20,000 rows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/lzfse.h"
#include "repo/knownbad/known_bad_delta.h"
#include "packs/bundled/bundled_packs.h"
#include "repo/knownbad/known_bad_packages.h"

namespace {

using tarnu::KnownBadPackages;

// Folder and digest are looked up once, outside the timing; each pass loads the tables anew.
// Incomplete tables are an error, so a missing pack cannot show up as a fast load.
void BM_LoadShippedTables(benchmark::State& state) {
    const auto folder = tarnu::BundledPacks::directory();
    const auto digest = tarnu::BundledPacks::manifestDigest(KnownBadPackages::packID);
    for (auto _ : state) {
        auto [tables, transient] = KnownBadPackages::loadBundled(folder, digest);
        if (!tables.isComplete()) state.SkipWithError("no shipped known-bad pack");
        benchmark::DoNotOptimize(tables.count());
    }
}
BENCHMARK(BM_LoadShippedTables)->Unit(benchmark::kMillisecond);

void BM_MatchShippedTables(benchmark::State& state) {
    const KnownBadPackages tables = KnownBadPackages::bundled();
    // An error raised before the loop keeps its body from running at all, so incomplete tables are
    // never timed.
    if (!tables.isComplete()) state.SkipWithError("no shipped known-bad pack");
    const std::vector<std::pair<std::string, std::string>> queries = {
        {"@acitons/artifact", "4.0.13"}, {"@aa-techops-ui/ping-authentication", "1.0.0"},
        {"left-pad", "1.3.0"}, {"react", "18.2.0"}, {"zzz-not-listed", "0.1.0"}};
    for (auto _ : state) {
        for (const auto& [name, version] : queries)
            benchmark::DoNotOptimize(tables.match(KnownBadPackages::Ecosystem::npm, name, version, false, true));
    }
    // Each pass asks for all five names, two scoped and three plain, so the rate is per name and
    // not per pass.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(queries.size()));
}
BENCHMARK(BM_MatchShippedTables);

void BM_LzfseDecodeLzvn(benchmark::State& state) {
    std::string text;
    // Rows are added until the text reaches 1 MiB, so it can end a few bytes above it. For i = 100
    // the row is `package-791900`, a tab and `1.0.3`.
    for (int i = 0; text.size() < (1 << 20); ++i) text += "package-" + std::to_string(i * 7919) + "\t1.0." + std::to_string(i % 97) + "\n";
    const auto stream = tarnu::lzfse::encodeLZVN(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    for (auto _ : state) benchmark::DoNotOptimize(KnownBadPackages::lzfseDecode(stream));
    // Counts the decoded bytes, not the smaller stream, so the rate is that of output.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LzfseDecodeLzvn)->Unit(benchmark::kMillisecond);

void BM_UnsortedTableIndex(benchmark::State& state) {
    std::string text;
    // Counting down from 50,000 puts the rows out of name order, with each name listed once.
    // Counting up would still not sort them, as `name-10` comes before `name-2`.
    for (int i = 50000; i > 0; --i) text += "name-" + std::to_string(i) + "\t1.0.0\n";
    for (auto _ : state) benchmark::DoNotOptimize(KnownBadPackages::Table(text, KnownBadPackages::Ecosystem::pypi).count());
}
BENCHMARK(BM_UnsortedTableIndex)->Unit(benchmark::kMillisecond);

void BM_DecodeFullDelta(benchmark::State& state) {
    std::string doc = R"({"schema":"tarnu-known-bad-packages-delta/v1","generatedAt":"2025-01-01T00:00:00Z",)"
                      R"("base":{"commit":"abcdef1","date":"2025-01-01"},"pypi":[],"npm":[)";
    for (int i = 0; i < 20000; ++i) {
        // JSON allows no trailing comma, so one goes before each row but the first.
        if (i) doc += ',';
        doc += R"({"name":"evil-)" + std::to_string(i) + R"(","versions":"1.0.0,1.0.1","ranges":"","advisory":"MAL-1"})";
    }
    doc += "]}";
    for (auto _ : state) {
        auto delta = tarnu::KnownBadDelta::decode(doc);
        // A refused document would stop the decoder early and make it look fast, so it counts as
        // an error.
        if (!delta) state.SkipWithError("refused");
        benchmark::DoNotOptimize(delta);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_DecodeFullDelta)->Unit(benchmark::kMillisecond);

}  // namespace
