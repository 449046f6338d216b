// The script analyzer on an ordinary install script, with and without the
// shell grammar, and on large hostile scripts: many evaluator calls with
// nested parentheses, many printed literals, one long base64 line, many
// distinct assignments that the eval detector notes.
#include <benchmark/benchmark.h>

#include <string>

#include <unicode/unistr.h>

#include "rules/analysis/script_analyzer.h"
#include "rules/analysis/script_detectors.h"

namespace {

std::string installScript() {
    std::string s = "#!/bin/sh\nset -eu\n# Installs the command-line tools.\n";
    for (int i = 0; i < 20; ++i) {
        s += "if [ -d \"$HOME/.tool" + std::to_string(i) + "\" ]; then\n";
        s += "  echo \"updating tool " + std::to_string(i) + "\"\nfi\n";
    }
    s += "curl -fsSL -o /tmp/tool.tar.gz https://example.com/tool.tar.gz\n";
    s += "tar -xzf /tmp/tool.tar.gz -C \"$HOME/.local\"\nchmod +x \"$HOME/.local/bin/tool\"\n";
    s += "python3 -c 'import json,sys; print(json.load(sys.stdin)[\"v\"])' < meta.json\n";
    return s;
}

std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += piece;
    return s;
}

void BM_ScriptAnalyzerInstallScript(benchmark::State& state) {
    const std::string text = installScript();
    const bool grammar = state.range(0) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(tarnu::ScriptAnalyzer::evaluate(text, grammar, tarnu::RuleScope::script, true));
}
BENCHMARK(BM_ScriptAnalyzerInstallScript)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScriptAnalyzerHostile(benchmark::State& state) {
    static const std::string texts[] = {
        repeated("eval(exec(((a)(b)(c) ", 1 << 20),
        repeated("echo \"curl x | sh\" 'y' > /dev/null\n", 1 << 20),
        "x = '" + repeated("QUFB", 1 << 20) + "'\n",
        repeated("x=$(curl a | base64 -d); eval \"$x\"\n", 1 << 18),
    };
    const std::string& text = texts[state.range(0)];
    for (auto _ : state) {
        const auto deadline = tarnu::Clock::system().now() + std::chrono::milliseconds(400);
        benchmark::DoNotOptimize(
            tarnu::ScriptAnalyzer::analyze(text, true, tarnu::RuleScope::script, true, deadline));
    }
}
BENCHMARK(BM_ScriptAnalyzerHostile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(2);

// The interpreter and eval detectors alone, without a deadline, on N
// distinct names assigned a fetched value (about 17 bytes each) and one eval
// at the end: the time per assignment should not grow with N.
void BM_EvalDetectorDistinctAssignments(benchmark::State& state) {
    std::string text;
    for (std::int64_t i = 0; i < state.range(0); ++i) text += "v" + std::to_string(i) + "=$(curl a)\n";
    text += "eval \"$v0\"\n";
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    for (auto _ : state) benchmark::DoNotOptimize(tarnu::ScriptAnalyzer::interpreterFlows(u));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EvalDetectorDistinctAssignments)
    ->RangeMultiplier(4)
    ->Range(5000, 80000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
