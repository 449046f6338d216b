// The task runtime's basic costs: an actor hop (a coroutine moving between
// two actors on the shared pool, and on one thread with a test executor,
// which leaves out the thread wake-ups), an awaited sub-call, and spawning a
// child task. A hop should cost microseconds, not milliseconds.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/async/task.h"

namespace {

using namespace tarnu;

constexpr int kPerRun = 1000;

Task<void> hopBetween(std::shared_ptr<Executor> a, std::shared_ptr<Executor> b) {
    for (int i = 0; i < kPerRun / 2; ++i) {
        co_await hopTo(a);
        co_await hopTo(b);
    }
}

void BM_ActorHopOnThePool(benchmark::State& state) {
    auto a = SerialExecutor::make("a");
    auto b = SerialExecutor::make("b");
    for (auto _ : state) blockingWait(hopBetween(a, b));
    state.SetItemsProcessed(state.iterations() * kPerRun);
}
BENCHMARK(BM_ActorHopOnThePool)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ActorHopOnOneThread(benchmark::State& state) {
    auto executor = std::make_shared<TestExecutor>();
    auto a = SerialExecutor::make("a", executor);
    auto b = SerialExecutor::make("b", executor);
    for (auto _ : state) {
        detach(hopBetween(a, b), executor);
        executor->runUntilIdle();
    }
    state.SetItemsProcessed(state.iterations() * kPerRun);
}
BENCHMARK(BM_ActorHopOnOneThread)->Unit(benchmark::kMicrosecond);

Task<int> leaf(int i) { co_return i; }

Task<int> subCalls() {
    int sum = 0;
    for (int i = 0; i < kPerRun; ++i) sum += co_await leaf(i);
    co_return sum;
}

void BM_AwaitedSubCall(benchmark::State& state) {
    auto executor = std::make_shared<TestExecutor>();
    for (auto _ : state) {
        detach(subCalls(), executor);
        executor->runUntilIdle();
    }
    state.SetItemsProcessed(state.iterations() * kPerRun);
}
BENCHMARK(BM_AwaitedSubCall)->Unit(benchmark::kMicrosecond);

Task<void> nothing() { co_return; }

Task<void> spawnChildren() {
    TaskGroup group;
    for (int i = 0; i < kPerRun; ++i) group.spawn(nothing());
    co_await group.wait();
}

void BM_TaskSpawnOnThePool(benchmark::State& state) {
    for (auto _ : state) blockingWait(spawnChildren());
    state.SetItemsProcessed(state.iterations() * kPerRun);
}
BENCHMARK(BM_TaskSpawnOnThePool)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TaskSpawnOnOneThread(benchmark::State& state) {
    auto executor = std::make_shared<TestExecutor>();
    for (auto _ : state) {
        detach(spawnChildren(), executor);
        executor->runUntilIdle();
    }
    state.SetItemsProcessed(state.iterations() * kPerRun);
}
BENCHMARK(BM_TaskSpawnOnOneThread)->Unit(benchmark::kMicrosecond);

}  // namespace
