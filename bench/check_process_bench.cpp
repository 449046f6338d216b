// Whole-process time of `tarnu-check paste`: start, read, analyse, answer and
// exit, measured from outside as the shell integration sees it. The program is
// found beside this benchmark's build tree (../bin/tarnu-check) or at
// $TARNU_CHECK. It runs in a temporary home without a device key.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs the checker once on `paste`; its exit status, or -1.
int runOnce(const std::string& program, const std::string& paste) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    static const std::string homeVariable = "HOME=" + home().string();
    std::vector<char*> env{const_cast<char*>(homeVariable.c_str()), const_cast<char*>("LANG=C"), nullptr};
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("paste"), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return -1;
    }
    (void)!::write(in[1], paste.data(), paste.size());
    ::close(in[1]);
    char buffer[4096];
    while (::read(out[0], buffer, sizeof buffer) > 0) {
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
        const int status = runOnce(program, paste);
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

}  // namespace
