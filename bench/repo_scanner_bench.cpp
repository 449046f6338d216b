// A standard pass of the repository scanner over generated projects of
// 2,000 and 20,000 files: a package file whose scripts run project files, a
// lockfile, source folders of JavaScript modules that import each other, and
// a few documents and images. Both come out clean; the larger one is cut by
// the standard entry limit.
//
// The first check of a large project: the standard pass and then the
// extended one that its cut asks for, over a generated yarn-workspaces
// project of about 27,500 files (bench/generated_workspace.h), as the gate runs
// them when nothing is cached. The extended pass comes out clean and
// complete but for its READMEs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/generated_workspace.h"
#include "repo/scan/repo_snapshot_carry.h"
#include "repo/scanner/repo_scanner.h"

namespace {

namespace fs = std::filesystem;

struct GeneratedProject {
    fs::path root;
    explicit GeneratedProject(int files) {
        std::string templ = (fs::temp_directory_path() / "tarnu-scan-XXXXXX").string();
        root = fs::path(::mkdtemp(templ.data())) / "project";
        fs::create_directories(root);
        std::ofstream(root / "package.json")
            << R"({"name":"gen","version":"1.0.0","scripts":{"postinstall":"node scripts/setup.js",)"
               R"("build":"node scripts/build.js","test":"jest"},"dependencies":{"left-pad":"1.3.0"}})";
        std::string lock = R"({"name":"gen","lockfileVersion":3,"packages":{"":{"name":"gen"})";
        for (int i = 0; i < 500; ++i)
            lock += R"(,"node_modules/gen-dep-)" + std::to_string(i) + R"(":{"version":"1.0.0","resolved":"https://registry.npmjs.org/gen-dep-)" +
                    std::to_string(i) + "/-/gen-dep-" + std::to_string(i) + R"(-1.0.0.tgz","integrity":"sha512-AAAA"})";
        lock += "}}";
        std::ofstream(root / "package-lock.json") << lock;
        fs::create_directories(root / "scripts");
        std::ofstream(root / "scripts/setup.js") << "const lib = require('../src/m0/f0');\nconsole.log(lib);\n";
        std::ofstream(root / "scripts/build.js") << "console.log('build');\n";
        std::ofstream(root / "README.md") << "# gen\n";
        const int folders = files / 100;
        int written = 5;
        for (int folder = 0; folder < folders && written < files; ++folder) {
            const fs::path dir = root / "src" / ("m" + std::to_string(folder));
            fs::create_directories(dir);
            for (int f = 0; f < 100 && written < files; ++f, ++written) {
                std::ofstream out(dir / ("f" + std::to_string(f) + (f % 10 == 9 ? ".png" : ".js")));
                if (f % 10 == 9) {
                    out << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(200, '\x01');
                } else {
                    // Short import chains (f0 -> f1 -> f2 -> f3, f4 -> ...), as in real source folders.
                    out << "// module " << f << "\n";
                    if (f % 4 != 3) out << "const next = require('./f" << f + 1 << "');\n";
                    out << "module.exports = function f" << f << "(x) { return x + " << f << "; };\n";
                }
            }
        }
    }
    ~GeneratedProject() {
        std::error_code ec;
        fs::remove_all(root.parent_path(), ec);
    }
};

void scanProject(benchmark::State& state) {
    const GeneratedProject project(static_cast<int>(state.range(0)));
    const tarnu::FileURL root = *tarnu::FileURL::fromPath(project.root.string(), true);
    std::size_t findings = 0;
    bool complete = true;
    for (auto _ : state) {
        const tarnu::RepoVerdict verdict =
            tarnu::RepoScanner::scan(root, std::chrono::seconds(10), tarnu::RepoScanner::Budget::standard);
        findings = verdict.findings.size();
        complete = !verdict.incomplete;
        benchmark::DoNotOptimize(verdict);
    }
    state.counters["findings"] = static_cast<double>(findings);
    state.counters["complete"] = complete ? 1 : 0;
}
BENCHMARK(scanProject)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void firstCheckOfWorkspace(benchmark::State& state) {
    std::string templ = (fs::temp_directory_path() / "tarnu-workspace-XXXXXX").string();
    const fs::path folder(::mkdtemp(templ.data()));
    const int files = tarnu::bench::generateWorkspaceProject(folder / "project");
    const tarnu::FileURL root = *tarnu::FileURL::fromPath((folder / "project").string(), true);
    bool extendedAsked = true;
    bool clean = true;
    for (auto _ : state) {
        // As the gate check runs them: the extended pass over the standard
        // pass's listings and reads.
        const auto carried =
            tarnu::RepoScanner::carriedReads().bind(std::make_shared<tarnu::RepoSnapshotCarry>(true));
        const tarnu::RepoVerdict standard =
            tarnu::RepoScanner::scan(root, std::chrono::milliseconds(1'500), tarnu::RepoScanner::Budget::standard);
        extendedAsked = extendedAsked && standard.incomplete && !standard.requiredCapLabels().empty();
        const tarnu::RepoVerdict extended =
            tarnu::RepoScanner::scan(root, std::chrono::milliseconds(3'000), tarnu::RepoScanner::Budget::extended);
        clean = clean && extended.findings.empty() && extended.skipped == std::vector<std::string>{"readmes"};
        benchmark::DoNotOptimize(extended);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    state.counters["files"] = files;
    if (!extendedAsked) state.SkipWithError("the standard pass did not ask for the extended one");
    if (!clean) state.SkipWithError("the extended pass did not come out clean and complete");
}
BENCHMARK(firstCheckOfWorkspace)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(5);

}  // namespace
