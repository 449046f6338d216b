// Writing the snapshot a query reads at its limits: 10,000 rows of 16
// columns (half numbers, half short texts) into a fresh private folder,
// checked, written in one transaction, sized and made read-only, then
// removed with the snapshot. The rows handed in are the caller's copy,
// made outside the timing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "query/session/snapshot.h"

namespace {

using namespace tarnu;

ColumnID col(const std::string& name) { return *ColumnID::make(name); }

void BM_SnapshotWrite10kRows16Columns(benchmark::State& state) {
    std::vector<ColumnSpec> columns;
    for (int i = 0; i < 16; ++i)
        columns.push_back({col("c" + std::to_string(i)), i % 2 ? SQLType::text : SQLType::integer, ColumnTier::public_});
    const TableSpec spec = *TableSpec::make("wide", SensorID::listener, columns);
    std::vector<TableRow> rows;
    rows.reserve(Snapshot::maxRows);
    for (std::size_t r = 0; r < Snapshot::maxRows; ++r) {
        TableRow row;
        for (int i = 0; i < 16; ++i) {
            if (i % 2) row.emplace(columns[i].id, SQLValue::text("value-" + std::to_string(r % 997)));
            else row.emplace(columns[i].id, SQLValue::integer(static_cast<std::int64_t>(r * 16 + i)));
        }
        rows.push_back(std::move(row));
    }
    char folder[] = "/tmp/tarnu-snapshot-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const QueryOwner owner{.subscriber = {GuardID{"plugin.bundled.bench"}, 1}, .run = randomRunID()};
    for (auto _ : state) {
        // The caller's copy of its rows is not the writer's work.
        state.PauseTiming();
        std::vector<SnapshotTable> tables{SnapshotTable{.table = spec, .columns = columns, .rows = rows}};
        state.ResumeTiming();
        auto written = Snapshot::write(std::move(tables), {}, owner, folder);
        if (!written) {
            state.SkipWithError(("not written: " + written.error().message()).c_str());
            break;
        }
        benchmark::DoNotOptimize(written);
    }
    ::rmdir(folder);
}
BENCHMARK(BM_SnapshotWrite10kRows16Columns)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
