// The guard host's save: 800 digest notices (none or half of them high
// risk, the argument; a tenth listed by a checkup) and 200 dismissals,
// snapshot and write, into the memory store and into the sealed file in a
// temporary home; and a save that finds nothing changed. Every high-risk
// row is kept up to 500, the others up to 100 rows in all, so the half of
// high risk is the heavy case: 400 rows encoded, measured and written.
// Then an operation with the digest beyond the row cap (1,200 notices, 600 of
// them high risk, so the 500 high-risk rows that fit are measured each save):
// one row changes and the host saves, copying and measuring every row afresh
// (the saved rows forgotten before each save) and with the saved rows and
// their lengths kept from the previous save, side by side.
// Then the restore at launch of a saved record of 150, 300 and 600 rows (the
// most a save keeps), a tenth of them external, into a fresh host each time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>

#include "bench/host_bench_host.h"
#include "bench/host_bench_support.h"
#include "core/async/executor.h"
#include "core/async/task_clock.h"
#include "core/guard-host/guard_host.h"
#include "core/guard-host/guard_host_test_access.h"
#include "platform/defaults.h"

namespace tarnu {

namespace {

using host_bench::T;
using host_bench::uuid;
using host_bench::hexTag;

struct Bench : host_bench::HostBench {
    std::filesystem::path home;

    Bench(std::shared_ptr<HostStateStore> store, int high, int count = 800) {
        GuardHost::Parameters p = parameters();
        host = GuardHost::make(std::move(p));
        onHost([&](GuardHost& h, GuardHostTestAccess a) {
            for (int i = 0; i < count; ++i) {
                GuardNotice::Init init{
                    .id = uuid(i),
                    .guardID = i % 2 ? GuardID::downloads() : GuardID::seeds(),
                    .kind = FindingKind::other,
                    .risk = i < 2 * high && i % 2 == 0 ? RiskLevel::high : RiskLevel::medium,
                    .title = "Risky download",
                    .detail = "A file that runs code when opened.",
                    .subject = NoticeSubject::file(
                        *FileURL::fromPath("/Users/ann/Downloads/file-" + std::to_string(i) + ".dmg", false)),
                    .createdAt = T - std::chrono::seconds(i)};
                a.digest().emplace_back(std::move(init));
                if (i % 10 == 1) a.checkupListed().insert(uuid(i));
            }
            for (int i = 0; i < 200; ++i)
                a.dismissed().emplace(hexTag(i), HostState::Dismissal{.tag = hexTag(i),
                                                                      .guardID = GuardID::downloads(),
                                                                      .place = "Downloads",
                                                                      .since = T - std::chrono::seconds(i)});
            a.tagsSaved() = true;
            h.attachStateStore(store);
        });
    }
};

void saveEachTime(benchmark::State& state, std::shared_ptr<HostStateStore> store) {
    Bench bench(store, static_cast<int>(state.range(0)));
    std::int64_t n = 0;
    for (auto _ : state) {
        // A new reset instant: every save writes.
        bench.onHost([&](GuardHost& h, GuardHostTestAccess a) {
            a.resetAt() = T + std::chrono::seconds(++n);
            h.saveState();
        });
    }
    HostStateLoad load = store->load();
    if (!load.loaded() || load.loaded()->dismissed.size() != 200) state.SkipWithError("the save did not write");
}

void BM_HostSave_Memory(benchmark::State& state) { saveEachTime(state, std::make_shared<MemoryHostStateStore>()); }
BENCHMARK(BM_HostSave_Memory)->Arg(0)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_HostSave_Sealed(benchmark::State& state) {
    const auto home = std::filesystem::temp_directory_path() / ("tarnu-host-save-" + std::to_string(::getpid()));
    std::array<std::uint8_t, 32> key{};
    key.fill(7);
    auto defaults = std::make_shared<MemoryUserDefaults>();
    saveEachTime(state, std::make_shared<SealedHostStateStore>(SealedHostStateStore::defaultURL(home), SymmetricKey(key),
                                                               SavedOnceMark::userDefaults("saved", defaults)));
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_HostSave_Sealed)->Arg(0)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_HostSave_Unchanged(benchmark::State& state) {
    auto store = std::make_shared<MemoryHostStateStore>();
    Bench bench(store, static_cast<int>(state.range(0)));
    bench.onHost([](GuardHost& h, GuardHostTestAccess) { h.saveState(); });
    for (auto _ : state) bench.onHost([](GuardHost& h, GuardHostTestAccess) { h.saveState(); });
}
BENCHMARK(BM_HostSave_Unchanged)->Arg(0)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_HostOperationAtCap(benchmark::State& state) {
    const bool remembered = state.range(0) != 0;
    auto store = std::make_shared<MemoryHostStateStore>();
    Bench bench(store, 600, 1200);
    bench.onHost([](GuardHost& h, GuardHostTestAccess) { h.saveState(); });
    std::size_t n = 0;
    for (auto _ : state) {
        bench.onHost([&](GuardHost& h, GuardHostTestAccess a) {
            // A high-risk row among those kept changes its title.
            GuardNotice& changed = a.digest()[2 * (n++ % 250)];
            changed.title = "Risky download " + std::to_string(n);
            if (!remembered) a.savedRows() = {};
            h.saveState();
        });
    }
    state.SetLabel(remembered ? "saved rows kept" : "every row measured");
    HostStateLoad load = store->load();
    if (!load.loaded() || load.loaded()->rows.size() != 500) state.SkipWithError("the save did not keep the cap");
}
BENCHMARK(BM_HostOperationAtCap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Loads the same record every time and takes every save.
class FixedStore final : public HostStateStore {
public:
    explicit FixedStore(HostState state) : state_(std::move(state)) {}
    HostStateLoad load() const override { return HostStateLoad::state(state_); }
    bool save(const HostState&) const override { return true; }
    HostStateWriteOutcome saveAcknowledged(const HostState&) const override {
        return HostStateWriteOutcome::persisted;
    }

private:
    HostState state_;
};

HostState savedRecord(int rows) {
    HostState state;
    for (int i = 0; i < rows; ++i) {
        GuardNotice::Init init{
            .id = uuid(i),
            .guardID = GuardID::downloads(),
            .kind = FindingKind::other,
            .risk = i < 500 ? RiskLevel::high : RiskLevel::medium,
            .title = "Risky download",
            .detail = "A file that runs code when opened.",
            .subject = NoticeSubject::file(
                *FileURL::fromPath("/Users/ann/Downloads/file-" + std::to_string(i) + ".dmg", false)),
            .createdAt = T - std::chrono::seconds(i)};
        state.rows.push_back(HostState::Row{.notice = GuardNotice(std::move(init)), .external = i % 10 == 3});
    }
    return state;
}

void BM_HostRestore(benchmark::State& state) {
    const auto store = std::make_shared<FixedStore>(savedRecord(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = std::make_unique<host_bench::HostBench>();
        bench->host = GuardHost::make(bench->parameters());
        bench->executor->runUntilIdle();
        state.ResumeTiming();
        detach(bench->host->restore(store, std::nullopt), bench->executor);
        bench->executor->runUntilIdle();
        state.PauseTiming();
        std::size_t restored = 0;
        bench->onHost([&](GuardHost&, GuardHostTestAccess a) { restored = a.digest().size(); });
        if (restored != static_cast<std::size_t>(state.range(0))) state.SkipWithError("the restore lost rows");
        bench.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HostRestore)->Arg(150)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnu
