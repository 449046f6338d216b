// A package install seen by the repository guard: 10,000 changed folders
// below node_modules, each cut at its first noisy folder to find the project
// it belongs to, then the groups of each project filtered. The events lie in
// build output folders of the packages, so every one is read before the
// group is found to be noise (the filter's worst case).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "repogate/guard/repo_event_filter.h"
#include "repogate/guard/repo_guard_paths.h"

namespace {

using namespace tarnu;

struct Install {
    std::string top;
    std::vector<std::string> events;

    Install(int projects, int count) {
        char pattern[] = "/tmp/tarnu-event-filter-XXXXXX";
        top = ::mkdtemp(pattern);
        for (int p = 0; p < projects; ++p) std::filesystem::create_directories(top + "/p" + std::to_string(p));
        for (int i = 0; i < count; ++i)
            events.push_back(top + "/p" + std::to_string(i % projects) + "/node_modules/pkg" + std::to_string(i) +
                             "/dist/chunk" + std::to_string(i % 7));
    }
    ~Install() { std::filesystem::remove_all(top); }
};

void run(benchmark::State& state, int projects) {
    const Install install(projects, 10'000);
    const RepoEventFilter::Stamped stamped = RepoEventFilter::stamped({"package.json", "scripts/postinstall.js"});
    for (auto _ : state) {
        std::map<std::string, std::vector<std::string>> groups;
        for (const auto& event : install.events) groups[RepoGuardPaths::cutAtNoisyFolder(event)].push_back(event);
        RepoEventFilter::Decisions decisions([&](const std::string&) { return stamped; });
        std::size_t touched = 0;
        for (const auto& [root, events] : groups) touched += decisions.passes(root, events) ? 1 : 0;
        if (touched != 0) state.SkipWithError("a group of noise passed");
        benchmark::DoNotOptimize(touched);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10'000);
}

void BM_CutAndFilterOneProject(benchmark::State& state) { run(state, 1); }
BENCHMARK(BM_CutAndFilterOneProject)->Unit(benchmark::kMillisecond);

void BM_CutAndFilterHundredProjects(benchmark::State& state) { run(state, 100); }
BENCHMARK(BM_CutAndFilterHundredProjects)->Unit(benchmark::kMillisecond);

}  // namespace
