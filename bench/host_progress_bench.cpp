// The progress gate of a checkup under a flood: a million reports from four
// threads into one reporter on the continuous clock, the deliveries counted
// on a main executor of their own. Each report costs one lock; the main
// executor sees the first sample and then at most one delivery per quarter
// second (four a second), checked at the end of each run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/async/executor.h"
#include "core/async/task_clock.h"
#include "core/guard-host/checkup_progress_gate.h"

namespace tarnu {
namespace {

constexpr int threads = 4;
constexpr int reportsPerThread = 250'000;

void BM_ProgressFlood(benchmark::State& state) {
    auto main = std::make_shared<TestExecutor>();
    MainExecutor::set(main);
    std::int64_t deliveries = 0;
    std::int64_t allowed = 0;
    for (auto _ : state) {
        auto delivered = std::make_shared<std::atomic<std::int64_t>>(0);
        auto reporter = CheckupProgressReporter::make(
            GuardID::downloads(), [delivered](const CheckupEvent&) { delivered->fetch_add(1); },
            TaskClock::continuous(), ThreadPool::shared());
        const auto began = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&reporter, t] {
                for (int i = 0; i < reportsPerThread; ++i)
                    reporter->report(t * reportsPerThread + i, std::nullopt, CheckupProgress::Unit::files, std::nullopt);
            });
        for (auto& w : workers) w.join();
        // The flush still waiting delivers within a quarter second.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        main->runUntilIdle();
        state.ResumeTiming();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        deliveries += delivered->load();
        // The first at once, then at most one per quarter second.
        allowed += 2 + static_cast<std::int64_t>(seconds * 4);
    }
    MainExecutor::set(nullptr);
    if (deliveries > allowed) state.SkipWithError("more deliveries than four a second");
    state.SetItemsProcessed(state.iterations() * threads * reportsPerThread);
    state.counters["deliveries"] = benchmark::Counter(static_cast<double>(deliveries), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ProgressFlood)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnu
