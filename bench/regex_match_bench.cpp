// A full match request of the regex helper: 64 patterns of a pack's kinds
// (literals, classes, counted repetitions after a literal, alternations,
// anchors) over
// 256 KiB of views, as four views of 64 KiB and as 256 views of 1 KiB. The
// request has 0.4 s; each run reports the share of it used and fails when a
// view was not fully searched.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "helpers/tarnu-regex/byte_regex.h"

namespace {

std::vector<std::string> patterns() {
    std::vector<std::string> p;
    const char* words[] = {"password", "secret", "token", "curl", "wget", "base64", "eval", "chmod"};
    for (int k = 0; k < 64; ++k) {
        const std::string w = words[k % 8];
        switch (k / 8) {
            case 0: p.push_back(w + std::to_string(k)); break;
            case 1: p.push_back("(?i)" + w + "\\s*[=:]\\s*\\S{8,40}"); break;
            case 2: p.push_back("\\b" + w + "\\b.{0,20}\\d{3}"); break;
            case 3: p.push_back("k" + std::to_string(k) + "=[A-Za-z0-9+/]{24,}={0,2}"); break;
            case 4: p.push_back("(?m)^" + w + " -[a-z]+ https?://[a-z0-9.-]+/"); break;
            case 5: p.push_back("(?:" + w + "|x" + std::to_string(k) + ")[0-9a-f]{16}"); break;
            case 6: p.push_back("\\x" + std::to_string(10 + k % 8) + "[^\\n]{2,9}" + w); break;
            default: p.push_back(w.substr(0, 3) + "[_-]?" + w.substr(3) + "$"); break;
        }
    }
    return p;
}

std::vector<std::string> views(std::size_t count) {
    std::mt19937 rng(2026);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789 =:/._-\nABCDEF";
    std::vector<std::string> v(count);
    for (auto& view : v) {
        view.resize((256 * 1024) / count);
        for (auto& c : view) c = alphabet[rng() % alphabet.size()];
    }
    return v;
}

void fullRequest(benchmark::State& state) {
    auto compiled = tarnu::regex::compileSet(patterns());
    if (!compiled.ok) {
        state.SkipWithError("the patterns did not load");
        return;
    }
    const auto input = views(static_cast<std::size_t>(state.range(0)));
    const tarnu::regex::MonotonicClock clock;
    double worst = 0;
    for (auto _ : state) {
        const std::int64_t begin = clock.now();
        auto reply = tarnu::regex::matchViews(*compiled.set, input, clock);
        const double used = static_cast<double>(clock.now() - begin) / 4e8;
        worst = std::max(worst, used);
        benchmark::DoNotOptimize(reply);
        if (reply.incomplete) {
            state.SkipWithError("a view was not fully searched");
            break;
        }
    }
    state.counters["share_of_deadline"] = worst;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256 * 1024);
}
BENCHMARK(fullRequest)->Arg(4)->Arg(256)->Unit(benchmark::kMillisecond);

// A set that overflows the lazy automaton's cache, over random a/b views of
// about 64 KiB: each view must stay well inside its 50 ms.
void cacheOverflowView(benchmark::State& state) {
    auto compiled = tarnu::regex::compileSet({"[ab]*a[ab]{20}"});
    if (!compiled.ok) {
        state.SkipWithError("the pattern did not load");
        return;
    }
    std::mt19937 rng(99);
    std::string text;
    for (int k = 0; k < 65536; ++k) text.push_back(rng() % 2 ? 'a' : 'b');
    const std::vector<std::string> views{text};
    const tarnu::regex::MonotonicClock clock;
    for (auto _ : state) {
        auto reply = tarnu::regex::matchViews(*compiled.set, views, clock);
        benchmark::DoNotOptimize(reply);
        if (reply.incomplete) {
            state.SkipWithError("the view was not fully searched within its deadline");
            break;
        }
    }
}
BENCHMARK(cacheOverflowView)->Unit(benchmark::kMillisecond);

}  // namespace
