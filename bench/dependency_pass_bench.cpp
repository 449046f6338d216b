// The whole dependency pass over a project with large lockfiles: a 20 MiB
// package-lock.json at the root, a 10 MiB yarn.lock in a sub-folder and a
// package.json, walked and judged against the shipped known-bad tables.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "repo/deps/dependency_pass.h"

namespace {

using namespace tarnu;

// Times one whole pass over a project folder on disk: a new snapshot, its walk, then the
// dependency rules on what it holds. Project writes the generated files when constructed and
// removes the folder when destroyed. The benchmark keeps the project and the tables in statics, so
// writing about 30 MiB and loading the tables stay outside the timed loop. The shared integrity
// value has 86 characters and two padding signs, the base64 length of a 64-byte SHA-512 digest.
const std::string kIntegrity = "sha512-" + std::string(86, 'Q') + "==";

// Adds whole entries until the text reaches `size`, so the result runs over by less than one entry
// plus the closing braces and stays valid JSON.
std::string npmLock(std::size_t size) {
    std::string text = "{\n  \"name\": \"big\",\n  \"lockfileVersion\": 3,\n  \"packages\": {\n    \"\": {\"name\": \"big\"}";
    for (int i = 0; text.size() < size; ++i) {
        const std::string name = "pkg-" + std::to_string(i);
        text += ",\n    \"node_modules/" + name + "\": {\n      \"version\": \"1." + std::to_string(i % 50) +
                ".0\",\n      \"resolved\": \"https://registry.npmjs.org/" + name + "/-/" + name + "-1.0.0.tgz\",\n" +
                "      \"integrity\": \"" + kIntegrity + "\",\n      \"dependencies\": {\"dep-a\": \"^1.0.0\"}\n    }";
    }
    return text + "\n  }\n}\n";
}

// The version cycles through 40 values: entry 41 is lib-41 at 2.1.0.
std::string yarnLock(std::size_t size) {
    std::string text = "# yarn lockfile v1\n\n";
    for (int i = 0; text.size() < size; ++i) {
        const std::string name = "lib-" + std::to_string(i);
        text += name + "@^2.0.0:\n  version \"2." + std::to_string(i % 40) + ".0\"\n  resolved \"https://registry.yarnpkg.com/" +
                name + "/-/" + name + "-2.0.0.tgz\"\n  integrity " + kIntegrity + "\n\n";
    }
    return text;
}

struct Project {
    std::filesystem::path root;
    Project() {
        // mkdtemp fills in the X's in place, so the pattern must be a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-deps-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        // The stream in write() creates files but not folders, so "web" has to exist first.
        std::filesystem::create_directories(root / "web");
        write("package.json", R"({"name":"big","dependencies":{"left-pad":"^1.3.0"}})");
        write("package-lock.json", npmLock(20u << 20));
        write("web/yarn.lock", yarnLock(10u << 20));
    }
    ~Project() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    void write(const std::string& relative, const std::string& text) const {
        std::ofstream out(root / relative, std::ios::binary);
        out << text;
    }
};

void BM_DependencyPassLargeLockfiles(benchmark::State& state) {
    static const Project project;
    static const KnownBadPackages tables = KnownBadPackages::bundled();
    const auto root = FileURL::fromPath(project.root.string(), true);
    std::size_t hits = 0;
    for (auto _ : state) {
        const auto caps = RepoSnapshotCaps::forBudget(RepoScanner::Budget::extended, [] { return false; });
        const Instant start = ContinuousClock::now();
        // Set anew in each iteration, so the 60 seconds limit one pass and not the whole run.
        const Instant deadline = start + seconds(60);
        RepoSnapshot snapshot(RepoSnapshot::creationFor(*root, caps, start, deadline));
        snapshot.walk(deadline);
        std::int64_t uncompared = 0;
        const auto result = DependencyRules::findings(snapshot, uncompared, [&] { return tables; });
        // A pass that left something out would look too fast, so a gap is reported as an error.
        if (!snapshot.skipped.empty()) state.SkipWithError(("gap: " + snapshot.skipped.front()).c_str());
        hits = result.size();
        benchmark::DoNotOptimize(uncompared);
    }
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_DependencyPassLargeLockfiles)->Unit(benchmark::kMillisecond);

}  // namespace
