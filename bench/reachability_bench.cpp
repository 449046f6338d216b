// The reachability walk over a generated project: a root package whose
// install script runs an entry that imports 40 packages of 50 modules each
// through relative imports, tsconfig paths and the "@/" prefix (about 2,000
// modules, walked with the background budget so the file cap does not cut
// it), collected and walked from a fresh snapshot each time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "repo/reach/reachability.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/triggers/npm_scripts.h"

namespace {

namespace fs = std::filesystem;

struct GeneratedProject {
    fs::path root;
    GeneratedProject() {
        std::string templ = (fs::temp_directory_path() / "tarnu-reach-XXXXXX").string();
        root = fs::path(::mkdtemp(templ.data())) / "project";
        fs::create_directories(root / "src");
        std::ofstream(root / "package.json") << R"({"scripts": {"postinstall": "npm run setup", "setup": "node src/main.ts"}})";
        std::ofstream(root / "tsconfig.json") << R"({"compilerOptions": {"baseUrl": ".", "paths": {"lib/*": ["libs/*"]}}})";
        std::ofstream main(root / "src" / "main.ts");
        for (int pkg = 0; pkg < 40; ++pkg) {
            const std::string name = "p" + std::to_string(pkg);
            const fs::path folder = root / "libs" / name;
            fs::create_directories(folder);
            main << "import " << name << " from 'lib/" << name << "/m0';\n";
            for (int m = 0; m < 50; ++m) {
                std::ofstream file(folder / ("m" + std::to_string(m) + ".ts"));
                if (m + 1 < 50) file << "import next from './m" << (m + 1) << "';\n";
                file << "export const value = " << m << ";\n// " << std::string(200, 'x') << "\n";
            }
        }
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

void BM_Reachability(benchmark::State& state) {
    const auto url = *tarnu::FileURL::fromPath(project().root.string(), true);
    std::size_t reached = 0;
    for (auto _ : state) {
        auto caps = tarnu::RepoSnapshotCaps::forBudget(tarnu::RepoScanner::Budget::background, [] { return false; });
        caps.importDepth = 64;
        const tarnu::Instant start = tarnu::ContinuousClock::now();
        tarnu::RepoSnapshot snapshot(tarnu::RepoSnapshot::Creation{
            .root = url,
            .caps = caps,
            .deadline = start + tarnu::seconds(60),
            .runDeadline = start + tarnu::seconds(60),
        });
        snapshot.walk(start + tarnu::seconds(60));
        const auto triggers = tarnu::TriggerMap::npmScriptTriggers(snapshot);
        const auto entries = tarnu::Reachability::walk(triggers, snapshot);
        reached = entries.size();
        benchmark::DoNotOptimize(entries.data());
    }
    state.counters["reached"] = static_cast<double>(reached);
}
BENCHMARK(BM_Reachability)->Unit(benchmark::kMillisecond);

}  // namespace
