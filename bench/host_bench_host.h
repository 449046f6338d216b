#pragma once
// A guard host for the host's benchmarks: on a test executor that is also
// the main executor, at a fixed instant, with every file present and a
// community lane in memory. A benchmark derives from it, adjusts
// `parameters()` and makes `host` from them.
#include <memory>
#include <utility>

#include "bench/host_bench_support.h"
#include "core/async/executor.h"
#include "core/async/task_clock.h"
#include "core/guard-host/community_lane.h"
#include "core/guard-host/guard_host.h"
#include "core/guard-host/guard_host_test_access.h"

namespace tarnu::host_bench {

struct HostBench {
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    TestClock clock;
    std::shared_ptr<GuardHost> host;

    HostBench() { MainExecutor::set(executor); }
    HostBench(const HostBench&) = delete;
    HostBench& operator=(const HostBench&) = delete;
    ~HostBench() {
        host.reset();
        executor->runUntilIdle();
        MainExecutor::set(nullptr);
    }

    GuardHost::Parameters parameters() {
        GuardHost::Parameters p;
        p.now = [] { return T; };
        p.exists = [](const FileURL&) { return true; };
        p.communityLane = std::make_shared<MemoryCommunityLaneStore>();
        p.executor = executor;
        p.continuousClock = &clock;
        return p;
    }

    // Runs `f(host, access)` on the host's executor to its end.
    template <typename F>
    void onHost(F f) {
        detach(host->isolated([f](GuardHost& h) mutable { f(h, GuardHostTestAccess{h}); }), executor);
        executor->runUntilIdle();
    }
};

}  // namespace tarnu::host_bench
