// Whole-process cost of `tarnu-check repo --command` as the shell integration
// sees it before a typed line runs: start, read the line, match it, check the
// project, answer and exit. The program is found beside this benchmark's
// build tree (../bin/tarnu-check) or at $TARNU_CHECK, and runs from a copy
// (see InstalledChecker).
//
// The project is generated: 2,000 files (a package file whose postinstall
// runs a project script, a lockfile of 500 packages, source folders of
// modules that import each other, a few images); it comes out clean, so
// every answer is ok.
//   paste_ls        `tarnu-check paste` of "ls -la", for comparison
//   repo_ls         a line without a trigger ("ls"): no project access at all
//   repo_cached     "npm install" answered from the sealed verdict cache (a
//                   home with a device key and the cache gate on; the verdict
//                   is cached before timing starts)
//   repo_fresh_2000 "npm install" with a fresh standard pass every time (a
//                   home without a device key: nothing is cached)
//   repo_fresh_workspace
//                   "yarn install" in the generated yarn-workspaces project
//                   of about 27,500 files (bench/generated_workspace.h), nothing
//                   cached: the whole first check, the standard pass and the
//                   extended one its cut asks for
//   BM_RepoCheckGivenProject
//                   with TARNU_BENCH_PROJECT (a project folder, such as a
//                   clone of a real monorepo), the first answer there:
//                   TARNU_BENCH_LINE ("yarn install" unless set) with
//                   nothing cached, in an empty home. Every run must answer
//                   as the first did.
//
// BM_RepoCheckCpu counts what the kernel charges the child processes
// (getrusage RUSAGE_CHILDREN): each iteration runs /bin/true, the paste
// check of "ls -la" and the cached "npm install" check in turn, so that the
// three share the machine's load. Its counters are medians over the
// iterations, so that a run slowed by another program on the machine does
// not move them:
//   true_ms, paste_ms, cached_ms   CPU time of each program
//   paste_x                        the paste check against the /bin/true
//                                  run beside it
//   cached_x                       the cached check against the paste
//                                  check beside it
//
// What holds cached_x up is the fingerprint that proves the cached verdict
// still current: one status call for every path the verdict watched (here
// 231, one in ten of them images the scan read, and 23 folders, each opened
// refusing links), none of which a cached answer may skip. On a loaded
// virtual machine those calls alone, made by a bare C program in a fresh
// process, cost 0.30 to 0.35 of a paste check, and the cached check with its
// fingerprint left out came to 1.11 to 1.16 times one: together about 1.45,
// above 1.3, before the fingerprint does anything but its system calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/generated_workspace.h"
#include "bench/process_run.h"
#include "core/async/task.h"
#include "ledger/sealed_ledger.h"
#include "repogate/cache/repo_cache_gate.h"

namespace {

namespace fs = std::filesystem;

fs::path builtChecker() {
    if (const char* given = std::getenv("TARNU_CHECK")) return given;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "tarnu-check";
}

// The program runs from a copy, as an installer leaves it. The linker
// writes its output in small pieces, and the page cache then holds that
// file in single pages: every start of it maps its code a page at a time
// and pays about 0.4 ms more page-fault handling than the same bytes copied
// in large writes (or read back from the disk) do. /bin/true is measured
// installed; so is the checker. The copy sits in a tree of its own whose
// "share" and "libexec" are the build tree's (packs and helpers are found
// from the program's place), and goes when the benchmark ends.
struct InstalledChecker {
    fs::path folder;
    fs::path program;
    InstalledChecker() {
        const fs::path built = builtChecker();
        if (!fs::exists(built)) return;
        std::string pattern = (fs::temp_directory_path() / "tarnu-repo-bench-bin-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder = pattern;
        std::error_code ec;
        fs::create_directory(folder / "bin", ec);
        const fs::path tree = fs::absolute(built).parent_path().parent_path();
        for (const char* shared : {"share", "libexec"})
            if (!ec && fs::exists(tree / shared)) fs::create_directory_symlink(tree / shared, folder / shared, ec);
        if (!ec) fs::copy_file(built, folder / "bin" / "tarnu-check", ec);
        if (!ec) program = folder / "bin" / "tarnu-check";
    }
    ~InstalledChecker() {
        std::error_code ec;
        if (!folder.empty()) fs::remove_all(folder, ec);
    }
};

fs::path checkerPath() {
    static const InstalledChecker installed;
    return installed.program.empty() ? builtChecker() : installed.program;
}

void generateProject(const fs::path& root, int files) {
    fs::create_directories(root / "scripts");
    std::ofstream(root / "package.json")
        << R"({"name":"gen","version":"1.0.0","scripts":{"postinstall":"node scripts/setup.js",)"
           R"("build":"node scripts/build.js"},"dependencies":{"left-pad":"1.3.0"}})";
    std::string lock = R"({"name":"gen","lockfileVersion":3,"packages":{"":{"name":"gen"})";
    for (int i = 0; i < 500; ++i) {
        const std::string n = std::to_string(i);
        lock += R"(,"node_modules/gen-dep-)" + n + R"(":{"version":"1.0.0","resolved":"https://registry.npmjs.org/gen-dep-)" +
                n + "/-/gen-dep-" + n + R"(-1.0.0.tgz","integrity":"sha512-AAAA"})";
    }
    std::ofstream(root / "package-lock.json") << lock << "}}";
    std::ofstream(root / "scripts/setup.js") << "const lib = require('../src/m0/f0');\nconsole.log(lib);\n";
    std::ofstream(root / "scripts/build.js") << "console.log('build');\n";
    std::ofstream(root / "README.md") << "# gen\n";
    int written = 5;
    for (int folder = 0; written < files; ++folder) {
        const fs::path dir = root / "src" / ("m" + std::to_string(folder));
        fs::create_directories(dir);
        for (int f = 0; f < 100 && written < files; ++f, ++written) {
            std::ofstream out(dir / ("f" + std::to_string(f) + (f % 10 == 9 ? ".png" : ".js")));
            if (f % 10 == 9) {
                out << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(200, '\x01');
            } else {
                out << "// module " << f << "\n";
                if (f % 4 != 3) out << "const next = require('./f" << f + 1 << "');\n";
                out << "module.exports = function f" << f << "(x) { return x + " << f << "; };\n";
            }
        }
    }
}

// A temporary home with the generated project in it; `keyed` adds the
// device key and turns the cache gate on, as the desktop application does.
struct Home {
    fs::path path;
    fs::path project;
    explicit Home(bool keyed, bool workspace = false) {
        std::string pattern = (fs::temp_directory_path() / "tarnu-repo-bench-XXXXXX").string();
        path = fs::path(::mkdtemp(pattern.data()));
        project = path / "project";
        if (workspace) {
            tarnu::bench::generateWorkspaceProject(project);
        } else {
            generateProject(project, 2000);
        }
        if (!keyed) return;
        (void)tarnu::SealedLedger::standard(path).derivedKey("setup");
        const auto gate = tarnu::RepoCacheGate::forFolder(path / "Library/Caches/com.korvanel.tarnu/repo");
        if (auto held = tarnu::blockingWait(gate.exclusive(std::chrono::seconds(2)))) gate.mintToken();
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs `arguments` once in `home` with `input` on standard input, output
// dropped; its exit status, or -1.
int runOnce(const std::vector<std::string>& arguments, const std::string& input, const fs::path& home) {
    return tarnu::bench::runProcessOnce(arguments, input, home);
}

enum class Case { pasteLs, repoLs, cached, fresh, freshWorkspace };

void BM_RepoCheckProcess(benchmark::State& state, Case which) {
    const std::string program = checkerPath().string();
    if (!fs::exists(program)) {
        state.SkipWithError("tarnu-check not built");
        return;
    }
    const bool fresh = which == Case::fresh || which == Case::freshWorkspace;
    const Home home(!fresh, which == Case::freshWorkspace);
    std::vector<std::string> arguments{program, "repo", "--command", home.project.string()};
    std::string line = which == Case::freshWorkspace ? "yarn install" : "npm install";
    if (which == Case::pasteLs) {
        arguments = {program, "paste"};
        line = "ls -la";
    } else if (which == Case::repoLs) {
        line = "ls";
    }
    // The cached case answers from the verdict of this first run.
    if (runOnce(arguments, line, home.path) != 0) {
        state.SkipWithError("tarnu-check did not answer ok");
        return;
    }
    for (auto _ : state) {
        const int status = runOnce(arguments, line, home.path);
        if (status != 0) {
            state.SkipWithError("tarnu-check did not answer ok");
            return;
        }
        benchmark::DoNotOptimize(status);
    }
}

// CPU time (user and system) charged for children so far, in seconds.
double childSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Appends the CPU time of one run to `costs`; false unless it answered ok.
bool charge(std::vector<double>& costs, const std::vector<std::string>& arguments, const std::string& input,
            const fs::path& home) {
    const double before = childSeconds();
    const int status = runOnce(arguments, input, home);
    costs.push_back(childSeconds() - before);
    return status == 0;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The ratio of each run of `over` to the run of `under` beside it.
std::vector<double> ratios(const std::vector<double>& over, const std::vector<double>& under) {
    std::vector<double> out;
    for (std::size_t i = 0; i < over.size() && i < under.size(); ++i)
        if (under[i] > 0) out.push_back(over[i] / under[i]);
    return out;
}

void BM_RepoCheckCpu(benchmark::State& state) {
    const std::string program = checkerPath().string();
    if (!fs::exists(program)) {
        state.SkipWithError("tarnu-check not built");
        return;
    }
    const Home home(true);
    const std::vector<std::string> repo{program, "repo", "--command", home.project.string()};
    const std::vector<std::string> paste{program, "paste"};
    // The cached case answers from the verdict of this first run.
    if (runOnce(repo, "npm install", home.path) != 0) {
        state.SkipWithError("tarnu-check did not answer ok");
        return;
    }
    std::vector<double> trueCosts, pasteCosts, cachedCosts;
    for (auto _ : state) {
        if (!charge(trueCosts, {"/bin/true"}, "", home.path) || !charge(pasteCosts, paste, "ls -la", home.path) ||
            !charge(cachedCosts, repo, "npm install", home.path)) {
            state.SkipWithError("a program did not run or did not answer ok");
            return;
        }
    }
    state.counters["true_ms"] = median(trueCosts) * 1e3;
    state.counters["paste_ms"] = median(pasteCosts) * 1e3;
    state.counters["cached_ms"] = median(cachedCosts) * 1e3;
    state.counters["paste_x"] = median(ratios(pasteCosts, trueCosts));
    state.counters["cached_x"] = median(ratios(cachedCosts, pasteCosts));
}

void BM_RepoCheckGivenProject(benchmark::State& state) {
    const std::string program = checkerPath().string();
    const char* project = std::getenv("TARNU_BENCH_PROJECT");
    const char* given = std::getenv("TARNU_BENCH_LINE");
    if (!project || !fs::is_directory(project)) {
        state.SkipWithError("TARNU_BENCH_PROJECT is not a folder");
        return;
    }
    if (!fs::exists(program)) {
        state.SkipWithError("tarnu-check not built");
        return;
    }
    std::string pattern = (fs::temp_directory_path() / "tarnu-repo-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary home");
        return;
    }
    const fs::path home = pattern;
    const std::vector<std::string> arguments{program, "repo", "--command", project};
    const std::string line = given ? given : "yarn install";
    const int first = runOnce(arguments, line, home);
    for (auto _ : state) {
        const int status = runOnce(arguments, line, home);
        if (status != first) {
            state.SkipWithError("tarnu-check answered otherwise than at first");
            break;
        }
    }
    state.counters["status"] = first;
    std::error_code ec;
    fs::remove_all(home, ec);
}

BENCHMARK(BM_RepoCheckGivenProject)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK(BM_RepoCheckCpu)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_RepoCheckProcess, paste_ls, Case::pasteLs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepoCheckProcess, repo_ls, Case::repoLs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepoCheckProcess, repo_cached, Case::cached)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepoCheckProcess, repo_fresh_2000, Case::fresh)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepoCheckProcess, repo_fresh_workspace, Case::freshWorkspace)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
