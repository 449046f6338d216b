// The loader rules over one script file, as the loader step runs them (the
// script and marker rules, decode-and-run, obfuscation, hidden web
// addresses): over a typical module of a few KiB, and over 2 MiB files built
// to make the rules' patterns work hard (every anchor present, almost-matches
// everywhere). The hostile runs carry the run-path deadline of a standard
// scan (1.5 s) and report whether it cut them.
#include <benchmark/benchmark.h>

#include <string>

#include "repo/hidden/decode_and_run.h"
#include "repo/hidden/hidden_files.h"
#include "repo/hidden/loader_rules.h"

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

}  // namespace
