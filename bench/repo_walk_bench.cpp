// The snapshot walk over a generated project of 20,000 files (20 top
// folders of 10 subfolders of 100 files each, plus a skipped dependency
// folder and a few links), listed with the extended budget so nothing is
// cut; the walk over the generated workspace in the shape of the largest
// real monorepo (about 27,500 files in about 9,000 small folders: a
// listing, and an opening, for every three files); and the fingerprint of
// the first project's stamped set.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/generated_workspace.h"
#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_snapshot.h"

namespace {

namespace fs = std::filesystem;

struct GeneratedProject {
    fs::path root;
    GeneratedProject() {
        std::string templ = (fs::temp_directory_path() / "tarnu-walk-XXXXXX").string();
        root = fs::path(::mkdtemp(templ.data())) / "project";
        for (int top = 0; top < 20; ++top) {
            for (int sub = 0; sub < 10; ++sub) {
                const fs::path folder = root / ("pkg" + std::to_string(top)) / ("mod" + std::to_string(sub));
                fs::create_directories(folder);
                for (int f = 0; f < 100; ++f) std::ofstream(folder / ("file" + std::to_string(f) + ".js")) << "x";
            }
        }
        fs::create_directories(root / "node_modules" / "dep");
        std::ofstream(root / "package.json") << "{}";
        fs::create_directory_symlink("pkg0", root / "alias");
        fs::create_symlink("/etc", root / "outside");
    }
    ~GeneratedProject() {
        std::error_code ec;
        fs::remove_all(root.parent_path(), ec);
    }
};

const GeneratedProject& project() {
    static const GeneratedProject generated;
    return generated;
}

struct GeneratedWorkspace {
    fs::path root;
    GeneratedWorkspace() {
        std::string templ = (fs::temp_directory_path() / "tarnu-walk-ws-XXXXXX").string();
        root = fs::path(::mkdtemp(templ.data())) / "project";
        tarnu::bench::generateWorkspaceProject(root);
    }
    ~GeneratedWorkspace() {
        std::error_code ec;
        fs::remove_all(root.parent_path(), ec);
    }
};

void walkOnce(const fs::path& root, benchmark::State& state) {
    const auto url = *tarnu::FileURL::fromPath(root.string(), true);
    std::size_t files = 0;
    for (auto _ : state) {
        const auto caps = tarnu::RepoSnapshotCaps::forBudget(tarnu::RepoScanner::Budget::extended, [] { return false; });
        const tarnu::Instant start = tarnu::ContinuousClock::now();
        tarnu::RepoSnapshot snapshot(tarnu::RepoSnapshot::Creation{
            .root = url,
            .caps = caps,
            .deadline = start + tarnu::seconds(60),
            .runDeadline = start + tarnu::seconds(60),
        });
        snapshot.walk(start + tarnu::seconds(60));
        files = snapshot.files.size();
        benchmark::DoNotOptimize(snapshot.told);
    }
    state.counters["files"] = static_cast<double>(files);
}

void BM_RepoWalk(benchmark::State& state) { walkOnce(project().root, state); }
BENCHMARK(BM_RepoWalk)->Unit(benchmark::kMillisecond);

void BM_RepoWalkWorkspace(benchmark::State& state) {
    static const GeneratedWorkspace workspace;
    walkOnce(workspace.root, state);
}
BENCHMARK(BM_RepoWalkWorkspace)->Unit(benchmark::kMillisecond);

void BM_RepoFingerprint(benchmark::State& state) {
    const auto url = *tarnu::FileURL::fromPath(project().root.string(), true);
    for (auto _ : state) benchmark::DoNotOptimize(tarnu::RepoScanner::fingerprint(url, {}));
}
BENCHMARK(BM_RepoFingerprint)->Unit(benchmark::kMillisecond);

}  // namespace
