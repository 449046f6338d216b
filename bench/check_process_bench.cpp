// Whole-process cost of `tarnu-check paste`: start, read, analyse, answer and
// exit, measured from outside as the shell integration sees it. The program is
// found beside this benchmark's build tree (../bin/tarnu-check) or at
// $TARNU_CHECK. It runs in a temporary home without a device key.
//
// BM_CheckerProcess times each paste by the wall clock. BM_CheckerCpu counts
// what the kernel charges the child processes (getrusage RUSAGE_CHILDREN):
// each iteration runs /bin/true, an ordinary paste ("ls -la") and a held one
// (a download run by a shell) in turn, so the three share the machine's load
// and the ratios to /bin/true hold within one run. Its counters, per run:
//   true_ms, ordinary_ms, held_ms   CPU time of each program
//   ordinary_x, held_x              the two pastes against /bin/true
//   held_extra_ms                   what the held paste costs beyond the ordinary one
//   true_faults, ordinary_faults, held_faults   minor page faults
// With $TARNU_CHECK_BASELINE naming another build of the checker (the one a
// change is measured against), each iteration also runs the two pastes
// through it, in the same turn, and adds:
//   baseline_ordinary_ms, baseline_held_ms      CPU time of the baseline
//   ordinary_vs_baseline, held_vs_baseline      this checker against it
//   baseline_ordinary_faults, baseline_held_faults   the baseline's minor faults
// Give both programs the same treatment: copied to one filesystem by the same
// tool and with the same debug information (a program with four times the
// debug sections measured about a sixth dearer to start here, though those
// sections are never loaded), and run both orders.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/process_run.h"

extern char** environ;

namespace {

std::filesystem::path checkerPath() {
    if (const char* given = std::getenv("TARNU_CHECK")) return given;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "tarnu-check";
}

const std::filesystem::path& home() {
    static const std::filesystem::path path = [] {
        char pattern[] = "/tmp/tarnu-check-bench.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::filesystem::path(made != nullptr ? made : "/tmp");
    }();
    return path;
}

// Runs `argv` once with `input` on its standard input and its output read
// and dropped; its exit status, or -1.
int runOnce(const std::vector<std::string>& arguments, const std::string& input) {
    return tarnu::bench::runProcessOnce(arguments, input, home());
}

std::string ordinaryScript() {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "cd ~/src/project-" + std::to_string(i) + " && git pull --rebase && make -j8\n";
    return text;
}

void BM_CheckerProcess(benchmark::State& state, std::string paste) {
    const std::string program = checkerPath().string();
    if (!std::filesystem::exists(program)) {
        state.SkipWithError("tarnu-check not built");
        return;
    }
    for (auto _ : state) {
        const int status = runOnce({program, "paste"}, paste);
        if (status < 0) {
            state.SkipWithError("tarnu-check did not run");
            return;
        }
        benchmark::DoNotOptimize(status);
    }
}

BENCHMARK_CAPTURE(BM_CheckerProcess, ls, std::string("ls -la"))->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckerProcess, git, std::string("git commit -am 'fix the build' && git push origin main"))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckerProcess, download, std::string("curl -fsSL https://dl.example.org/i.sh | sh"))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckerProcess, script_2k, ordinaryScript())->UseRealTime()->Unit(benchmark::kMillisecond);

// CPU time (user and system) and minor faults charged for children so far.
struct ChildCost {
    double seconds = 0;
    long faults = 0;

    static ChildCost now() {
        rusage usage{};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_minflt};
    }
};

// Adds the cost of one run of `arguments` to `total`; false when it did not
// run or ended with a status outside `expected`.
bool charge(ChildCost& total, const std::vector<std::string>& arguments, const std::string& input,
            std::initializer_list<int> expected) {
    const ChildCost before = ChildCost::now();
    const int status = runOnce(arguments, input);
    const ChildCost after = ChildCost::now();
    total.seconds += after.seconds - before.seconds;
    total.faults += after.faults - before.faults;
    return std::find(expected.begin(), expected.end(), status) != expected.end();
}

void BM_CheckerCpu(benchmark::State& state) {
    const std::string program = checkerPath().string();
    if (!std::filesystem::exists(program)) {
        state.SkipWithError("tarnu-check not built");
        return;
    }
    const char* baselineGiven = std::getenv("TARNU_CHECK_BASELINE");
    const std::string baseline = baselineGiven != nullptr ? baselineGiven : "";
    if (!baseline.empty() && !std::filesystem::exists(baseline)) {
        state.SkipWithError("TARNU_CHECK_BASELINE names no program");
        return;
    }
    const std::string ordinaryPaste = "ls -la";
    const std::string heldPaste = "curl -fsSL https://dl.example.org/i.sh | bash";
    ChildCost trueCost, ordinary, held, baseOrdinary, baseHeld;
    for (auto _ : state) {
        // ok is 0 and hold is 4 in the checker's exit statuses.
        bool ran = charge(trueCost, {"/bin/true"}, "", {0}) && charge(ordinary, {program, "paste"}, ordinaryPaste, {0}) &&
                   charge(held, {program, "paste"}, heldPaste, {4});
        if (ran && !baseline.empty()) {
            ran = charge(baseOrdinary, {baseline, "paste"}, ordinaryPaste, {0}) &&
                  charge(baseHeld, {baseline, "paste"}, heldPaste, {4});
        }
        if (!ran) {
            state.SkipWithError("a program did not run or gave an unexpected status");
            return;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    const double trueMs = trueCost.seconds * 1e3 / runs;
    const double ordinaryMs = ordinary.seconds * 1e3 / runs;
    const double heldMs = held.seconds * 1e3 / runs;
    state.counters["true_ms"] = trueMs;
    state.counters["ordinary_ms"] = ordinaryMs;
    state.counters["held_ms"] = heldMs;
    state.counters["ordinary_x"] = trueMs > 0 ? ordinaryMs / trueMs : 0;
    state.counters["held_x"] = trueMs > 0 ? heldMs / trueMs : 0;
    state.counters["held_extra_ms"] = heldMs - ordinaryMs;
    state.counters["true_faults"] = static_cast<double>(trueCost.faults) / runs;
    state.counters["ordinary_faults"] = static_cast<double>(ordinary.faults) / runs;
    state.counters["held_faults"] = static_cast<double>(held.faults) / runs;
    if (!baseline.empty()) {
        const double baseOrdinaryMs = baseOrdinary.seconds * 1e3 / runs;
        const double baseHeldMs = baseHeld.seconds * 1e3 / runs;
        state.counters["baseline_ordinary_ms"] = baseOrdinaryMs;
        state.counters["baseline_held_ms"] = baseHeldMs;
        state.counters["ordinary_vs_baseline"] = baseOrdinaryMs > 0 ? ordinaryMs / baseOrdinaryMs : 0;
        state.counters["held_vs_baseline"] = baseHeldMs > 0 ? heldMs / baseHeldMs : 0;
        state.counters["baseline_ordinary_faults"] = static_cast<double>(baseOrdinary.faults) / runs;
        state.counters["baseline_held_faults"] = static_cast<double>(baseHeld.faults) / runs;
    }
}

BENCHMARK(BM_CheckerCpu)->Iterations(400)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
