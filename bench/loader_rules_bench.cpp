// The loader rules over one script file, as the loader step runs them (the
// script and marker rules, decode-and-run, obfuscation, hidden web
// addresses): over a typical module of a few KiB, and over 2 MiB files built
// to make the rules' patterns work hard (every anchor present, almost-matches
// everywhere). The hostile runs carry the run-path deadline of a standard
// scan (1.5 s) and report whether it cut them.
//
// With TARNU_BENCH_PROJECT (a project folder) and TARNU_BENCH_FILES (a list
// of its files, one relative path a line, such as the files a repository
// check reaches in it), the whole loader step runs over those files as the
// scanner runs it, reads and shell-command judgements included: the
// measure of a real monorepo's first answer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/foundation/file_url.h"
#include "repo/hidden/decode_and_run.h"
#include "repo/hidden/hidden_files.h"
#include "repo/hidden/loader_evaluation.h"
#include "repo/hidden/loader_rules.h"
#include "repo/scan/scan_limits.h"
#include "repo/scanner/rule_bindings.h"

namespace {

using namespace tarnu::LoaderRules;

std::size_t runAll(const Text& text, Clock& clock) {
    std::size_t hits = apply(scriptRules(), text, "f.js", clock).size();
    hits += apply(markerRules(), text, "f.js", clock).size();
    hits += decodeAndRun(text, "f.js", clock) ? 1 : 0;
    hits += obfuscationLine(text, clock) ? 1 : 0;
    hits += hiddenWebAddress(text, "f.js", clock) ? 1 : 0;
    return hits;
}

std::string typicalModule() {
    const std::string block =
        "'use strict';\n"
        "const path = require('path');\n"
        "const { readFileSync } = require('fs');\n"
        "// Reads the configuration and returns the merged options.\n"
        "function loadOptions(dir, overrides = {}) {\n"
        "  const file = path.join(dir, 'options.json');\n"
        "  const base = JSON.parse(readFileSync(file, 'utf8'));\n"
        "  return { ...base, ...overrides, data: base.data || [] };\n"
        "}\n"
        "module.exports = { loadOptions };\n"
        "fetch('https://registry.example.org/x').then((res) => res.json()).catch((err) => console.error(err));\n";
    std::string text;
    while (text.size() < 8 * 1024) text += block;
    return text;
}

std::string hostile(int shape) {
    const std::string pieces[] = {
        "eval(await x) Function('require' ",                        // runner and L1 near-misses
        "Buffer.from(a(b)(c)(d)(e)(f)(g)(h)(i)(j)(k) ",             // the bounded Buffer.from alternatives
        "p.catch((e) => e.response e.response e.response e.data ",  // the error-body back-reference
        "a          \t          \t          b ",                    // runs of blanks under 80
        "'abcdefghijklmnopqrstuvwxyz _0xabcd aHR0cHM6Ly9 ",         // alphabet strings, hex names, base64 starts
        "(",                                                        // one huge unclosed call
    };
    const std::string& piece = pieces[shape];
    std::string text = "eval(x); atob(y); charCodeAt(1) ^ fromCharCode readFile .data. process.env .cache\n";
    while (text.size() < 2 * 1024 * 1024) text += piece;
    return text;
}

void BM_LoaderRulesTypicalFile(benchmark::State& state) {
    const Text text(typicalModule());
    for (auto _ : state) {
        Clock clock;
        benchmark::DoNotOptimize(runAll(text, clock));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.utf8.size()));
}
BENCHMARK(BM_LoaderRulesTypicalFile)->Unit(benchmark::kMicrosecond);

void BM_LoaderRulesHostile2MiB(benchmark::State& state) {
    const Text text(hostile(static_cast<int>(state.range(0))));
    bool late = false;
    for (auto _ : state) {
        Clock clock{.until = tarnu::Clock::system().now() + tarnu::seconds(1.5)};
        benchmark::DoNotOptimize(runAll(text, clock));
        late = clock.late;
    }
    state.SetLabel(late ? "cut at the deadline" : "searched to the end");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.utf8.size()));
}
BENCHMARK(BM_LoaderRulesHostile2MiB)->DenseRange(0, 5, 1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoaderStepOverProjectFiles(benchmark::State& state, std::string root, std::vector<std::string> files) {
    const auto url = tarnu::FileURL::fromPath(root, true);
    if (!url) {
        state.SkipWithError("TARNU_BENCH_PROJECT is not an absolute folder path");
        return;
    }
    const tarnu::Instant start = tarnu::ContinuousClock::now();
    tarnu::RepoSnapshot snapshot(tarnu::RepoSnapshot::Creation{
        .root = *url,
        .caps = tarnu::RepoSnapshotCaps::forBudget(tarnu::RepoScanner::Budget::background, [] { return false; }),
        .deadline = start + tarnu::seconds(3600),
        .runDeadline = start + tarnu::seconds(3600),
    });
    snapshot.walk(start + tarnu::seconds(3600));
    std::vector<LoaderEntry> entries;
    for (std::string& file : files)
        entries.push_back(LoaderEntry{.file = std::move(file),
                                      .trigger = LoaderTrigger{.title = "yarn", .moment = tarnu::RepoMoment::install},
                                      .depth = 1});
    const EvaluationInputs inputs = tarnu::RepoScanner::evaluationInputs();
    std::size_t hits = 0;
    for (auto _ : state) {
        const EvaluationResult result = evaluate(entries, snapshot, inputs);
        hits = result.hits.size();
        benchmark::DoNotOptimize(result.hits.data());
    }
    state.counters["files"] = static_cast<double>(entries.size());
    state.counters["hits"] = static_cast<double>(hits);
}

const bool projectRegistered = [] {
    const char* root = std::getenv("TARNU_BENCH_PROJECT");
    const char* list = std::getenv("TARNU_BENCH_FILES");
    if (!root || !list) return false;
    std::vector<std::string> files;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) files.push_back(line);
    benchmark::RegisterBenchmark("BM_LoaderStepOverProjectFiles", BM_LoaderStepOverProjectFiles, std::string(root),
                                 std::move(files))
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
