// The gate check of a typed command inside a project of 200 files over the
// real scanner: answered from the sealed cache (what every later command in
// an unchanged project costs), and a line that runs no project code. Then
// the trigger matcher over every command of a line: an ordinary line of
// several commands, and hostile lines of 1 MiB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "repogate/check/repo_check.h"
#include "rules/project-files/repo_triggers.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnu;

// A checker gate that is always on and free.
class OpenGate final : public RepoCacheGateAccess {
public:
    std::optional<std::string> current() const override { return std::string(32, 'a'); }
    std::shared_ptr<void> shared() const override { return std::make_shared<int>(0); }
    Task<std::shared_ptr<void>> exclusive(Duration, TaskClock&) const override { co_return std::make_shared<int>(0); }
};

struct Fixture {
    fs::path home;
    fs::path project;
    Fixture() {
        std::string templ = (fs::temp_directory_path() / "tarnu-gate-XXXXXX").string();
        home = fs::canonical(::mkdtemp(templ.data()));
        project = home / "project";
        fs::create_directories(project / "src");
        std::ofstream(project / "package.json")
            << R"({"name":"gen","version":"1.0.0","scripts":{"postinstall":"node scripts/setup.js"}})";
        fs::create_directories(project / "scripts");
        std::ofstream(project / "scripts/setup.js") << "const lib = require('../src/f0');\nconsole.log(lib);\n";
        for (int f = 0; f < 200; ++f) {
            std::ofstream(project / "src" / ("f" + std::to_string(f) + ".js"))
                << "module.exports = function f" << f << "(x) { return x + " << f << "; };\n";
        }
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    RepoCheck check() const {
        const SymmetricKey key = *SymmetricKey::make(std::string(32, 'k'));
        RepoVerdictCache cache(home / "cache", [key] { return std::optional(key); }, nullptr,
                               std::make_shared<OpenGate>());
        return RepoCheck(cache, RepoScanning::live(), *FileURL::fromPath(home.string(), true),
                         [](std::string_view line) -> std::vector<RepoTrigger> {
                             if (line != "npm install") return {};
                             return {RepoTrigger{RepoTrigger::Kind::install, "npm", std::nullopt}};
                         });
    }
};

void checkFromTheCache(benchmark::State& state) {
    const Fixture fixture;
    const RepoCheck check = fixture.check();
    const FileURL cwd = *FileURL::fromPath(fixture.project.string(), true);
    check.check(cwd, "npm install", false, {}, {});
    bool scanned = false;
    for (auto _ : state) {
        const auto outcome = check.check(cwd, "npm install", false, {}, {});
        scanned = scanned || outcome.scanned;
        benchmark::DoNotOptimize(outcome);
    }
    if (scanned) state.SkipWithError("the cached verdict was not reused");
}
BENCHMARK(checkFromTheCache)->Unit(benchmark::kMicrosecond);

void checkWithoutTrigger(benchmark::State& state) {
    const Fixture fixture;
    const RepoCheck check = fixture.check();
    const FileURL cwd = *FileURL::fromPath(fixture.project.string(), true);
    for (auto _ : state) benchmark::DoNotOptimize(check.check(cwd, "ls -la", false, {}, {}));
}
BENCHMARK(checkWithoutTrigger)->Unit(benchmark::kMicrosecond);

void matchEveryCommand(benchmark::State& state) {
    const std::string line = "git pull && cd web && npm ci && pushd ../api && make -j4; popd; ls -la | wc -l";
    for (auto _ : state) benchmark::DoNotOptimize(RepoTriggers::matchAll(line));
}
BENCHMARK(matchEveryCommand)->Unit(benchmark::kMicrosecond);

// 1 MiB of one piece repeated.
std::string repeated(std::string_view piece) {
    std::string out;
    while (out.size() + piece.size() <= (std::size_t{1} << 20)) out += piece;
    return out;
}

void matchHostileLine(benchmark::State& state) {
    static const char* const pieces[] = {"cd a; ", "npm i; ", "echo $(npm i) ", "(cd a; ", "pushd a; ",
                                         "cd /d; npm i; ", "cd a; echo $(npm i) `make`; "};
    const std::string line = repeated(pieces[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(RepoTriggers::matchAll(line));
    state.SetLabel(pieces[state.range(0)]);
}
BENCHMARK(matchHostileLine)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// Folder states of the longest followed spelling, saved and used over and
// over: pushd of long folders, then subshells and commands in them.
void matchUnderLongFolders(benchmark::State& state) {
    const std::string folder = "/" + std::string(4000, 'a');
    std::string line;
    for (int i = 0; i < 64; ++i) line += "pushd " + folder + "; ";
    line += repeated(state.range(0) == 0 ? "(npm i; make); " : "npm i; make; x=$(yarn); ");
    for (auto _ : state) benchmark::DoNotOptimize(RepoTriggers::matchAll(line));
}
BENCHMARK(matchUnderLongFolders)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
