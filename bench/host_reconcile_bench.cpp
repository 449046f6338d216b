// The reconcile of one checkup's holds: 2,000 fresh notices of one guard
// (every fourth high, the others low or medium, over 1,500 subjects) against
// 1,000 stored dismissals of that guard's subjects, 300 of them stamped, with
// 200 earlier holds in the digest; the digest, holds and dismissals are put
// back before each run.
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

// Equal numbers give the same path, so a fresh notice, an earlier hold and a dismissal concern the
// same subject exactly when they share a number.
NoticeSubject subject(int n) {
    return NoticeSubject::file(*FileURL::fromPath("/Users/ann/Downloads/file-" + std::to_string(n) + ".dmg", false));
}

GuardNotice finding(int id, int subjectNumber, RiskLevel risk, FindingKind kind) {
    return GuardNotice(GuardNotice::Init{.id = uuid(id),
                                         .guardID = GuardID::downloads(),
                                         .kind = kind,
                                         .risk = risk,
                                         .title = "Risky download",
                                         .subject = subject(subjectNumber),
                                         .createdAt = T});
}

struct Bench : host_bench::HostBench {
    std::vector<GuardNotice> fresh;
    // These three are master copies, filled once and copied into the host before each run, so what
    // one reconcile changes does not reach the next.
    std::vector<GuardNotice> digest;
    std::unordered_map<FindingKey, Uuid> held;
    std::unordered_map<std::string, HostState::Dismissal> dismissed;

    Bench() {
        GuardHost::Parameters p = parameters();
        host = GuardHost::make(std::move(p));
        static constexpr FindingKind kinds[] = {FindingKind::unsigned_, FindingKind::notNotarized,
                                                FindingKind::typeMismatch};
        // Subjects 0 to 499 come up twice. Since 1,500 divides by both 3 and 4, the repeat has the
        // same kind and risk and only a new id: i = 4 and i = 1,504 are both high, `notNotarized`,
        // on subject 4.
        for (int i = 0; i < 2'000; ++i) {
            const RiskLevel risk = i % 4 == 0 ? RiskLevel::high : i % 2 ? RiskLevel::low : RiskLevel::medium;
            fresh.push_back(finding(i + 1, i % 1'500, risk, kinds[i % 3]));
        }
        onHost([this](GuardHost& h, GuardHostTestAccess) {
            // Subjects 1,400 to 1,599: the first hundred also have a fresh notice, the last
            // hundred have none. Ids from 10,000 stay clear of the fresh ones, 1 to 2,000.
            for (int i = 0; i < 200; ++i) {
                const GuardNotice old = finding(10'000 + i, 1'400 + i, RiskLevel::high, FindingKind::other);
                digest.push_back(old);
                held.emplace(FindingKey{old.guardID, old.subject}, old.id);
            }
            for (int i = 0; i < 1'000; ++i) {
                // The tag comes from the host under test, which is why this loop runs on its
                // executor. Subjects 1,000 to 1,499 get no dismissal.
                const std::string tag = h.subjectTags(GuardID::downloads(), {subject(i)}).front();
                HostState::Dismissal d{.tag = tag,
                                       .guardID = GuardID::downloads(),
                                       .kind = kinds[i % 3],
                                       .risk = RiskLevel::high,
                                       .since = T,
                                       .kinds = std::vector{kinds[i % 3], kinds[(i + 1) % 3]}};
                // Numbers ending in 0, 1 or 2 carry a stamp and no kinds. The others keep two
                // kinds, the first being that of the fresh notices on the same subject.
                if (i % 10 < 3) {
                    d.stamp = "stamp-" + std::to_string(i);
                    d.kinds.reset();
                }
                dismissed.emplace(tag, std::move(d));
            }
        });
    }
};

void BM_HostReconcileCheckup(benchmark::State& state) {
    Bench bench;
    const std::unordered_set<GuardID> guards = {GuardID::downloads()};
    std::size_t heldAfter = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Capturing by reference is sound here because `onHost` drains the executor before it
        // returns.
        bench.onHost([&](GuardHost&, GuardHostTestAccess a) {
            a.digest() = bench.digest;
            a.checkupHeld() = bench.held;
            a.heldEpoch().clear();
            a.hostRemoved().clear();
            a.dismissed() = bench.dismissed;
        });
        state.ResumeTiming();
        bench.onHost([&](GuardHost& h, GuardHostTestAccess a) {
            h.reconcileCheckup(bench.fresh, guards, {}, std::nullopt);
            heldAfter = a.checkupHeld().size();
        });
    }
    // Guards against timing a reconcile that held nothing; the count is that of the last run.
    if (heldAfter == 0) state.SkipWithError("nothing was held");
    state.counters["held"] = static_cast<double>(heldAfter);
}
BENCHMARK(BM_HostReconcileCheckup)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnu
