// The TOML settings readers through the settings tree: a Cargo.toml of
// ordinary size read by the build-script collector and by the dependency
// pass (each alone, and the two of one scan with and without the shared
// tree), the manifest's tree by stage (the guard, toml++'s own parse, the
// whole tree), a cargo settings file, and the guard and parse of hostile
// texts of 1 MiB (deep dotted keys, deep headers, a long flat table).
#include <benchmark/benchmark.h>

#include <string>

#include <toml++/toml.h>

#include "repo/collectors/build_script_triggers.h"
#include "repo/collectors/cargo_config.h"
#include "repo/deps/dependency_readers.h"
#include "rules/formats/config_tree.h"
#include "rules/formats/toml_guard.h"

namespace {

using namespace tarnu;

const std::string& manifest() {
    static const std::string text = [] {
        std::string t = "[package]\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\nbuild = \"build.rs\"\n\n"
                        "[dependencies]\n";
        for (int k = 0; k < 40; ++k)
            t += "dep" + std::to_string(k) + " = { version = \"1.2\", features = [\"a\", \"b\"] }\n";
        t += "local = { path = \"../local\" }\ngit = { git = \"https://github.com/o/g\" }\n[dev-dependencies]\n";
        for (int k = 0; k < 10; ++k) t += "dev" + std::to_string(k) + " = \"0.3\"\n";
        return t + "[profile.release]\nlto = true\n";
    }();
    return text;
}

// Where a manifest's reading goes: the guard's scan, toml++'s own parse of
// the text (what the tree cannot do without), and the whole tree.
void BM_CargoManifestStage(benchmark::State& state) {
    const auto stage = state.range(0);
    for (auto _ : state) {
        if (stage == 0) benchmark::DoNotOptimize(TomlGuard::check(manifest(), ConfigTree::maxDepth, ConfigTree::maxNodes));
        else if (stage == 1) benchmark::DoNotOptimize(toml::parse(manifest()));
        else benchmark::DoNotOptimize(ConfigTree::parse(manifest(), ConfigTree::Format::toml));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifest().size()));
}
BENCHMARK(BM_CargoManifestStage)->ArgName("guard0_library1_tree2")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_CargoManifestBuildScripts(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(TriggerMap::readCargoManifest(manifest()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifest().size()));
}
BENCHMARK(BM_CargoManifestBuildScripts)->Unit(benchmark::kMicrosecond);

void BM_CargoManifestDependencies(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<DependencyRules::Package> packages;
        std::vector<DependencyRules::Remote> remotes;
        benchmark::DoNotOptimize(DependencyRules::readCargoManifest(manifest(), "Cargo.toml", packages, remotes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifest().size()));
}
BENCHMARK(BM_CargoManifestDependencies)->Unit(benchmark::kMicrosecond);

// One scan's reading of the manifest: both readers, each parsing the text
// (0), or the second taking the tree the first parsed (1).
void BM_CargoManifestPerScan(benchmark::State& state) {
    const bool shared = state.range(0) == 1;
    for (auto _ : state) {
        ConfigTree::TreeCache trees;
        std::vector<DependencyRules::Package> packages;
        std::vector<DependencyRules::Remote> remotes;
        if (shared) {
            benchmark::DoNotOptimize(
                TriggerMap::readCargoManifest(*trees.get("Cargo.toml", manifest(), ConfigTree::Format::toml)));
            benchmark::DoNotOptimize(DependencyRules::readCargoManifest(
                *trees.get("Cargo.toml", manifest(), ConfigTree::Format::toml), manifest(), "Cargo.toml", packages,
                remotes));
        } else {
            benchmark::DoNotOptimize(TriggerMap::readCargoManifest(manifest()));
            benchmark::DoNotOptimize(DependencyRules::readCargoManifest(manifest(), "Cargo.toml", packages, remotes));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifest().size()));
}
BENCHMARK(BM_CargoManifestPerScan)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CargoSettings(benchmark::State& state) {
    const std::string text = "[build]\nrustflags = [\"-C\", \"target-cpu=native\"]\n"
                             "[target.x86_64-unknown-linux-gnu]\nlinker = \"clang\"\nrunner = \"cargo run -p xtask --\"\n"
                             "[alias]\nxtask = \"run -p xtask --\"\n";
    for (auto _ : state) benchmark::DoNotOptimize(CargoConfig::programs(text));
}
BENCHMARK(BM_CargoSettings)->Unit(benchmark::kMicrosecond);

void BM_HostileToml1MiB(benchmark::State& state) {
    std::string text;
    const auto kind = state.range(0);
    while (text.size() < (1u << 20)) {
        if (kind == 0) text += "a.";
        else if (kind == 1) text += "x.";
        else text += "k" + std::to_string(text.size()) + " = \"v\"\n";
    }
    if (kind == 0) text += "a = 1\n";
    if (kind == 1) text = "[" + text + "x]\n";
    for (auto _ : state) benchmark::DoNotOptimize(ConfigTree::parse(text, ConfigTree::Format::toml));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HostileToml1MiB)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
