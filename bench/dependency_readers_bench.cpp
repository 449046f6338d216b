// The dependency readers over large lockfiles of ordinary shape: a 20 MiB
// package-lock.json and a 10 MiB pnpm-lock.yaml, inside the repository
// pass; and the yarn, Cargo and Go readers over lockfiles of similar shape.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "repo/deps/dependency_readers.h"

namespace {

using namespace tarnu::DependencyRules;

// Times the lockfile readers on text generated in memory, so no disk access enters the figures. A
// generator repeats one entry shape until the text has the wanted size. The benchmark then hands
// the text to run() with a small lambda that adapts the reader's signature, and run() loops,
// counts packages and reports throughput. The large texts are statics, because the library may
// call a benchmark function several times while it settles the iteration count.
const std::string kIntegrity = "sha512-" + std::string(86, 'Q') + "==";

// The root entry is written without a trailing comma, so each generated entry can begin with one
// and the JSON stays valid wherever the loop stops. Entry 53 is pkg-53 at version 1.3.0.
std::string npmLock(std::size_t size) {
    std::string text = "{\n  \"name\": \"big\",\n  \"version\": \"1.0.0\",\n  \"lockfileVersion\": 3,\n  \"requires\": true,\n"
                       "  \"packages\": {\n    \"\": {\"name\": \"big\", \"version\": \"1.0.0\"}";
    for (int i = 0; text.size() < size; ++i) {
        const std::string name = "pkg-" + std::to_string(i);
        text += ",\n    \"node_modules/" + name + "\": {\n      \"version\": \"1." + std::to_string(i % 50) +
                ".0\",\n      \"resolved\": \"https://registry.npmjs.org/" + name + "/-/" + name + "-1.0.0.tgz\",\n"
                "      \"integrity\": \"" + kIntegrity + "\",\n      \"dev\": true,\n"
                "      \"dependencies\": {\"dep-a\": \"^1.0.0\", \"dep-b\": \"~2.1.0\"},\n"
                "      \"engines\": {\"node\": \">=14\"}\n    }";
    }
    return text + "\n  }\n}\n";
}

std::string pnpmLock(std::size_t size) {
    std::string packages = "lockfileVersion: '9.0'\n\nsettings:\n  autoInstallPeers: true\n\npackages:\n\n";
    std::string snapshots = "snapshots:\n\n";
    for (int i = 0; packages.size() + snapshots.size() < size; ++i) {
        const std::string key = "pkg-" + std::to_string(i) + "@1." + std::to_string(i % 50) + ".0";
        packages += "  " + key + ":\n    resolution: {integrity: " + kIntegrity + "}\n    engines: {node: '>=14'}\n\n";
        snapshots += "  " + key + ":\n    dependencies:\n      dep-a: 1.0.0\n      dep-b: 2.1.0\n\n";
    }
    return packages + snapshots;
}

// Each header names two ranges of one package that share a single resolved version, so the reader
// has to split a list of selectors for every entry.
std::string yarnLock(std::size_t size) {
    std::string text = "# yarn lockfile v1\n\n";
    for (int i = 0; text.size() < size; ++i) {
        const std::string name = "pkg-" + std::to_string(i);
        text += name + "@^1.0.0, " + name + "@^1.1.0:\n  version \"1.2.0\"\n  resolved \"https://registry.yarnpkg.com/" + name +
                "/-/" + name + "-1.2.0.tgz#0123456789abcdef\"\n  integrity " + kIntegrity +
                "\n  dependencies:\n    dep-a \"^1.0.0\"\n\n";
    }
    return text;
}

// The checksum has 64 hex digits, the length of a SHA-256 digest, and the dependency list spans
// several lines, so a block is more than plain key and value lines.
std::string cargoLock(std::size_t size) {
    std::string text = "version = 4\n\n";
    for (int i = 0; text.size() < size; ++i)
        text += "[[package]]\nname = \"crate-" + std::to_string(i) +
                "\"\nversion = \"0.1.0\"\nsource = \"registry+https://github.com/rust-lang/crates.io-index\"\n"
                "checksum = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n"
                "dependencies = [\n \"dep-a\",\n]\n\n";
    return text;
}

// A line takes 71 bytes plus the digits of its number, so 10 MiB holds about 137,000 modules, with
// far less text for each than in the other lockfiles.
std::string goSum(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += "example.com/mod" + std::to_string(i) + " v1.2.3 h1:0123456789abcdefghijklmnopqrstuvwxyzABCDEFG=\n";
    return text;
}

template <typename Read>
void run(benchmark::State& state, const std::string& text, Read read) {
    // Declared outside the loop so that the counter can show the last iteration's package count; a
    // reader that gave up early would show up there as a low number.
    std::size_t count = 0;
    for (auto _ : state) {
        // New vectors in each iteration keep results from piling up. Growing and freeing them is
        // therefore part of the measured time.
        std::vector<Package> packages;
        std::vector<Remote> remotes;
        const bool complete = read(text, packages, remotes);
        count = packages.size();
        benchmark::DoNotOptimize(complete);
    }
    state.counters["packages"] = static_cast<double>(count);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NpmLock20MiB(benchmark::State& state) {
    static const std::string text = npmLock(20 << 20);
    run(state, text, [](const std::string& t, auto& p, auto& r) { return readNpmLock(t, "package-lock.json", p, r); });
}
BENCHMARK(BM_NpmLock20MiB)->Unit(benchmark::kMillisecond);

// The parse alone, for comparison: most of the npm reader's time is here.
void BM_NpmLock20MiBParseOnly(benchmark::State& state) {
    // Same generator and size as BM_NpmLock20MiB, so the two times can be compared directly.
    static const std::string text = npmLock(20 << 20);
    for (auto _ : state) {
        const tarnu::JSONC::Parsed parsed = tarnu::JSONC::parse(text, false);
        benchmark::DoNotOptimize(parsed.object.has_value());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NpmLock20MiBParseOnly)->Unit(benchmark::kMillisecond);

void BM_PnpmLock10MiB(benchmark::State& state) {
    static const std::string text = pnpmLock(10 << 20);
    run(state, text, [](const std::string& t, auto& p, auto& r) { return readPnpmLock(t, "pnpm-lock.yaml", p, r); });
}
BENCHMARK(BM_PnpmLock10MiB)->Unit(benchmark::kMillisecond);

void BM_YarnLock10MiB(benchmark::State& state) {
    static const std::string text = yarnLock(10 << 20);
    run(state, text, [](const std::string& t, auto& p, auto& r) { return readYarnLock(t, "yarn.lock", p, r); });
}
BENCHMARK(BM_YarnLock10MiB)->Unit(benchmark::kMillisecond);

void BM_CargoLock10MiB(benchmark::State& state) {
    static const std::string text = cargoLock(10 << 20);
    run(state, text, [](const std::string& t, auto& p, auto& r) { return readCargoLock(t, "Cargo.lock", p, r); });
}
BENCHMARK(BM_CargoLock10MiB)->Unit(benchmark::kMillisecond);

void BM_GoSum10MiB(benchmark::State& state) {
    static const std::string text = goSum(10 << 20);
    // readGoModules takes no list of remotes, so the lambda accepts run()'s third argument and
    // drops it.
    run(state, text, [](const std::string& t, auto& p, auto&) { return readGoModules(t, "go.sum", p); });
}
BENCHMARK(BM_GoSum10MiB)->Unit(benchmark::kMillisecond);

// Hostile shapes of 1 MiB: one line of repeated resolution keys, and one
// yarn entry whose header lists many registry tarballs.
void BM_HostileLines(benchmark::State& state) {
    // Not static, unlike the other texts, because the shape depends on the range argument. It is
    // built before the loop and so is not timed.
    std::string text;
    std::string file;
    switch (state.range(0)) {
        case 0:
            file = "pnpm-lock.yaml";
            // The brace is never closed and no newline follows, so about 209,700 repeats of the
            // key form one line. A reader that searched the rest of the line again at each key
            // would take quadratic time.
            text = "packages:\n  a@1.0.0:\n    resolution: {";
            while (text.size() < (1 << 20)) text += "repo:";
            break;
        case 1:
            file = "pnpm-lock.yaml";
            // The same unclosed line, but here each repeated key has a value, about 116,500 of
            // them.
            text = "packages:\n  a@1.0.0:\n    resolution: {";
            while (text.size() < (1 << 20)) text += "tarball:x";
            break;
        default:
            file = "yarn.lock";
            // One header line of about 20,000 selectors; the first goes without the leading comma.
            for (int i = 0; text.size() < (1 << 20); ++i)
                text += (i ? ", " : "") + std::string("a") + std::to_string(i) +
                        "@https://registry.yarnpkg.com/a/-/a-1.0.0.tgz";
            // The colon ends the header. The resolved address adds 524,288 characters on top of
            // it, so any work that pairs each selector with that address multiplies two large
            // sizes.
            text += ":\n  version \"1.0.0\"\n  resolved \"https://registry.yarnpkg.com/a/-/" + std::string(1 << 19, 'a') +
                    ".tgz\"\n";
            break;
    }
    // The file name set in the switch also picks the reader, so a new case must set both `file`
    // and `text`.
    run(state, text, [&](const std::string& t, auto& p, auto& r) {
        return file == "yarn.lock" ? readYarnLock(t, file, p, r) : readPnpmLock(t, file, p, r);
    });
}
// The range is inclusive: 0 and 1 are the pnpm shapes, and 2 reaches the default branch.
BENCHMARK(BM_HostileLines)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
