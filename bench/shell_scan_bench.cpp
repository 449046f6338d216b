// The shell scan over 1 MiB of hostile paste under a paste-sized budget:
// deep nesting, long quotes, many stages, statements and groups.
#include <benchmark/benchmark.h>

#include <string>

#include "rules/shell/paste_work_budget.h"
#include "rules/shell/shell_scan.h"

namespace {

constexpr std::size_t kSize = 1 << 20;

std::string repeated(const std::string& unit) {
    std::string text;
    text.reserve(kSize + unit.size());
    while (text.size() < kSize) text += unit;
    return text;
}

std::string hostile(int kind) {
    switch (kind) {
        case 0: return repeated("$(");                            // deep substitution nesting
        case 1: return repeated("(");                             // a subshell group per scalar
        case 2: return repeated("{ ");                            // brace groups that never close
        case 3: return "echo '" + repeated("a\"b$(c)") + "'";     // one long quote
        case 4: return repeated("a|");                            // many stages
        case 5: return repeated("curl x | { a; sh; } | (b) # c\n");  // groups to project
        case 6: return repeated("${x:-\"$(`y`)\"} \\\n");         // mixed contexts
        case 7: return repeated("é ");
        case 8: return repeated(";");                             // an empty statement per scalar
        case 9: return repeated("\r\n");                          // a blank one-byte stage per statement
        default: return repeated("ls\n");                        // many short statements
    }
}

void BM_ShellScanHostile(benchmark::State& state) {
    const std::string text = hostile(static_cast<int>(state.range(0)));
    bool limited = false;
    for (auto _ : state) {
        auto budget = tarnu::PasteWorkBudget::make(64 * 1024 * 1024, 1 << 20);
        const tarnu::ShellScan scan = tarnu::ShellScan::scan(text, {.budget = budget});
        limited = scan.projectionLimited;
        benchmark::DoNotOptimize(scan.statements);
    }
    state.counters["limited"] = limited ? 1 : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ShellScanHostile)->DenseRange(0, 10)->Unit(benchmark::kMillisecond);

void BM_ShellScanUnbudgeted(benchmark::State& state) {
    const std::string text = hostile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const tarnu::ShellScan scan(text);
        benchmark::DoNotOptimize(scan.statements);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ShellScanUnbudgeted)->DenseRange(0, 10)->Unit(benchmark::kMillisecond);

}  // namespace
