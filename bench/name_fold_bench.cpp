// Name folding of attacker-chosen names: a plain name, and long names made of
// filler words, each stripped form of which would be another copy, with
// invisible marks and letters of other scripts in between.
#include <benchmark/benchmark.h>

#include <string>

#include "core/foundation/name_fold.h"

namespace {

std::string repeated(const std::string& unit, std::size_t size) {
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size) text += unit;
    return text;
}

std::string hostile(int kind, std::size_t size) {
    switch (kind) {
        case 0: return repeated("wallet app ", size);                   // fillers stripped from the front
        case 1: return "x" + repeated(" official", size);                // fillers stripped from the end
        case 2: return repeated("w\u0430ll\uFE0Fet\u20DD\u200D", size);  // marks and look-alikes inside
        default: return repeated("MetaMask ", size);                     // a plain name, repeated
    }
}

void BM_NameFoldCandidates(benchmark::State& state) {
    const std::string name = hostile(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    bool cut = false;
    for (auto _ : state) {
        const auto judged = tarnu::NameFold::candidates(name);
        cut = judged.cut;
        benchmark::DoNotOptimize(judged.skeletons.size());
    }
    state.counters["cut"] = cut ? 1 : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * name.size()));
}
BENCHMARK(BM_NameFoldCandidates)
    ->ArgsProduct({{0, 1, 2, 3}, {64, 90 * 1024, 1 << 20}})
    ->Unit(benchmark::kMicrosecond);

void BM_NameFoldFold(benchmark::State& state) {
    const std::string name = hostile(static_cast<int>(state.range(0)), 1 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(tarnu::NameFold::fold(name).size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * name.size()));
}
BENCHMARK(BM_NameFoldFold)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
