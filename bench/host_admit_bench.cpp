// The guard host's admission of one own notice through its sink (expiry
// sweep, action policy, dismissal gate over 200 dismissals, budget, filing
// in place), with a digest of the first argument's size, and with the
// save into the memory store that ends it when the second is 1 (the save's
// snapshot of the digest is most of that cost); and the search of a stamp across the 255 renumbered
// device numbers that a file dismissal falls back on, which finds nothing.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/host_bench_host.h"
#include "bench/host_bench_support.h"
#include "core/async/executor.h"
#include "core/async/task_clock.h"
#include "core/guard-host/guard_host.h"
#include "core/guard-host/guard_host_test_access.h"

namespace tarnu {

namespace {

using host_bench::T;
using host_bench::uuid;
using host_bench::hexTag;

GuardNotice download(int n) {
    return GuardNotice(GuardNotice::Init{
        .id = uuid(n),
        .guardID = GuardID::downloads(),
        .kind = FindingKind::other,
        .risk = RiskLevel::medium,
        .title = "Risky download",
        .detail = "A file that runs code when opened.",
        .subject = NoticeSubject::file(*FileURL::fromPath("/Users/ann/Downloads/file-" + std::to_string(n) + ".dmg", false)),
        .createdAt = T - std::chrono::seconds(n),
        .occurrence = GuardNoticeOccurrence::issue()});
}

struct Bench : host_bench::HostBench {
    Bench(int digest, bool saves) {
        GuardHost::Parameters p = parameters();
        p.presentNotice = [](const GuardNotice&) {};
        host = GuardHost::make(std::move(p));
        onHost([digest, saves](GuardHost& h, GuardHostTestAccess a) {
            for (int i = 1; i <= digest; ++i) a.digest().push_back(download(i));
            for (int i = 0; i < 200; ++i)
                a.dismissed().emplace(hexTag(i), HostState::Dismissal{.tag = hexTag(i),
                                                                      .guardID = GuardID::downloads(),
                                                                      .since = T - std::chrono::seconds(i)});
            a.tagsSaved() = true;
            if (saves) h.attachStateStore(std::make_shared<MemoryHostStateStore>());
        });
    }
};

void BM_HostAdmit_OwnNotice(benchmark::State& state) {
    Bench bench(static_cast<int>(state.range(0)), state.range(1) != 0);
    // The budget is spent after two: from then on each admission files the
    // notice again in place of its own entry.
    const GuardNotice notice = download(0);
    for (int i = 0; i < 3; ++i) {
        detach(bench.host->notice(notice), bench.executor);
        bench.executor->runUntilIdle();
    }
    for (auto _ : state) {
        detach(bench.host->notice(notice), bench.executor);
        bench.executor->runUntilIdle();
    }
    std::size_t size = 0;
    bench.onHost([&](GuardHost&, GuardHostTestAccess a) { size = a.digest().size(); });
    if (size != static_cast<std::size_t>(state.range(0)) + 1) state.SkipWithError("the notice was not filed");
}
BENCHMARK(BM_HostAdmit_OwnNotice)->Args({0, 0})->Args({100, 0})->Args({0, 1})->Args({100, 1})->Unit(benchmark::kMicrosecond);

void BM_HostRenumberSearch(benchmark::State& state) {
    Bench bench(0, false);
    const FileURL file = *FileURL::fromPath("/Users/ann/Downloads/a.dmg", false);
    const ShownFile::ID identity{.device = 42, .inode = 1234, .content = ShownFile::ID::Content{10, 1'700'000'000, 5}};
    const std::string stamp(64, 'a');
    bool found = true;
    for (auto _ : state) {
        bench.onHost([&](GuardHost& h, GuardHostTestAccess) {
            found = h.stampMatchesRenumbered(stamp, GuardID::downloads(), file, identity);
        });
    }
    if (found) state.SkipWithError("a stamp that matches nothing matched");
}
BENCHMARK(BM_HostRenumberSearch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnu
