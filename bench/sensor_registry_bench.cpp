// The registry's hot path: a push sensor publishing rows that reach several
// subscribers (admission per root, projection per subscriber, two bounded
// hops), and the broker resolving a table token (cell conversion and
// masking of a 6-by-10 piece).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/sensors/push_sensor.h"
#include "core/sensors/sensor_registry.h"
#include "evidence/broker/evidence_broker.h"

namespace {

using namespace tarnu;

ColumnID col(std::string_view name) { return *ColumnID::make(name); }

// Runs a task to its end on the test executor: a void coroutine awaits it and puts the value in
// `out`, and draining the executor drives both. The task must have finished once the executor is
// idle, since `out` is read straight after.
template <typename T>
T runOn(const std::shared_ptr<TestExecutor>& executor, Task<T> task) {
    std::optional<T> out;
    auto body = [](Task<T> inner, std::optional<T>& o) -> Task<void> { o.emplace(co_await std::move(inner)); };
    detach(body(std::move(task), out), executor);
    executor->runUntilIdle();
    return std::move(*out);
}

void BM_PublishToSubscribers(benchmark::State& state) {
    const auto executor = std::make_shared<TestExecutor>();
    auto registry = SensorRegistry::make(executor);
    NativeSensors natives;
    const CanonicalPath root = *CanonicalPath::make(std::filesystem::temp_directory_path().string());
    std::int64_t received = 0;
    SensorDeliver deliver = [&received](SensorEvent) -> Task<void> {
        ++received;
        co_return;
    };
    // Everything comes in as a parameter by value, so the coroutine's own frame keeps it alive
    // across suspensions. It returns an int because `runOn` stores a value and cannot take a
    // Task<void>.
    auto setUp = [](std::shared_ptr<SensorRegistry> r, NativeSensors n, CanonicalPath p, SensorDeliver d,
                    int subscribers) -> Task<int> {
        co_await n.register_(r);
        for (int i = 0; i < subscribers; ++i) {
            // The scope leaves out "note", which the builder below does produce, so projection has
            // a column to drop.
            SensorScope scope{.roots = {p}, .columns = {col("n"), col("kind")}};
            SubscriberID who{GuardID::repo(), 0};
            co_await r->subscribe(SensorID::repoSnapshot, std::move(scope), std::move(who), d);
        }
        co_return subscribers;
    };
    runOn(executor, setUp(registry, natives, root, deliver, static_cast<int>(state.range(0))));
    const auto builder = [] {
        return SensorColumnMap{{col("n"), SensorValue::integer(1)},
                               {col("kind"), SensorValue::code("lockfile")},
                               {col("note"), SensorValue::text("a short note")}};
    };
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            natives.repoSnapshot->publish(root, std::chrono::system_clock::time_point{}, builder);
        // Draining inside the loop puts the deliveries in the timing and starts the next round of
        // 100 with an idle executor.
        executor->runUntilIdle();
    }
    // Items are publications, not deliveries: a round counts 100 with one subscriber and with
    // eight.
    state.SetItemsProcessed(state.iterations() * 100);
    benchmark::DoNotOptimize(received);
    // The executor is drained once more after this reference goes, while `received`, which the
    // deliveries count into, still exists.
    registry.reset();
    executor->runUntilIdle();
}
BENCHMARK(BM_PublishToSubscribers)->Arg(1)->Arg(8);

void BM_ResolveTable(benchmark::State& state) {
    const auto executor = std::make_shared<TestExecutor>();
    auto broker = EvidenceBroker::make(Redaction(), [] { return std::chrono::system_clock::now(); }, executor);
    std::vector<EvidenceColumn> columns;
    for (int c = 0; c < 9; ++c) columns.push_back({col("c" + std::to_string(c)), false});
    std::vector<EvidenceTable::Row> rows;
    for (int r = 0; r < 15; ++r) {
        EvidenceTable::Row row(9);
        // A row starts with nine empty cells, one per column; each gets a text with a token-like
        // part for the masking to examine.
        for (auto& cell : row) cell.emplace(SensorValue::Text{"value of a cell, token=abcdef0123456789abcdef0123456789"});
        rows.push_back(std::move(row));
    }
    EvidenceSnapshot snapshot;
    snapshot.tables.emplace("q", *EvidenceTable::make(std::move(columns), std::move(rows)));
    const EvidenceUse use{.key = *PackKey::make(CatalogID::bundled(), *PackID::make("acme.bench")),
                          .digest = "d",
                          .subject = std::nullopt,
                          .generation = 0};
    const RunID run = RunID::make();
    // Wraps `open` so that it yields an int for `runOn`; the run is opened before a token is
    // minted for it.
    runOn(executor, [](std::shared_ptr<EvidenceBroker> b, RunID id, EvidenceUse u, EvidenceSnapshot s) -> Task<int> {
        co_await b->open(id, u, std::move(s), {});
        co_return 0;
    }(broker, run, use, std::move(snapshot)));
    // The field names the table "q" placed in the snapshot above; this one token serves all the
    // timed resolves.
    const EvidenceToken token = runOn(executor, broker->mint(run, EvidenceField::query("q"), EvidenceKind::table));
    for (auto _ : state) {
        auto rendered = runOn(executor, broker->resolve(token, use, EvidenceSurface::island));
        benchmark::DoNotOptimize(rendered.has_value());
    }
}
BENCHMARK(BM_ResolveTable);

}  // namespace
