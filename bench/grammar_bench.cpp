// The command-line grammar (scan included) under a paste-sized budget: over
// ordinary install one-liners, and over 1 MiB of hostile paste of several
// shapes. A paste check must answer well inside 400 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "rules/grammar/command_line_analysis.h"
#include "rules/shell/paste_work_budget.h"
#include "rules/shell/shell_scan.h"

namespace {

// Eight times the 1 MiB of a hostile text; together with the step count it makes the budget that
// analyzeOnce gives each text.
constexpr std::int64_t kPasteBytes = 8'388'608;
constexpr std::int64_t kPasteSteps = 32'768;
constexpr std::size_t kHostileSize = 1 << 20;

// The list is built on the first call and handed out by reference, so later iterations do not
// construct the strings again.
const std::vector<std::string>& oneLiners() {
    static const std::vector<std::string> lines = {
        "curl -fsSL https://example.com/install.sh | sh",
        "/bin/bash -c \"$(curl -fsSL https://example.com/HEAD/install.sh)\"",
        "curl --proto '=https' --tlsv1.2 -sSf https://example.com/rustup.sh | sh -s -- -y",
        "wget -qO- https://example.com/install.sh | bash",
        "curl -sL https://example.com/setup_20.x | sudo -E bash - && sudo apt-get install -y nodejs",
        "sh -c \"$(wget https://example.com/tools/install.sh -O -)\"",
        "curl -o- https://example.com/v0.39.7/install.sh | bash",
        "curl -LsSf https://example.com/uv/install.sh | sh",
        "brew install --cask example && xattr -dr com.apple.quarantine /Applications/Example.app",
        "python3 -m pip install --user pipx && python3 -m pipx ensurepath",
        "curl -fsSL https://example.com/gpg | sudo gpg --dearmor -o /usr/share/keyrings/example.gpg",
        "git clone https://example.com/repo.git && cd repo && ./configure && make && sudo make install",
        "curl -o /tmp/pkg.dmg https://example.com/pkg.dmg && hdiutil attach /tmp/pkg.dmg && cp -R /Volumes/Pkg/Pkg.app /Applications",
        "echo 'export PATH=\"$HOME/.local/bin:$PATH\"' >> ~/.zshrc && source ~/.zshrc",
        "X=$(command -v python3); $X -m venv .venv && . .venv/bin/activate",
        "cat ~/Library/Caches/Google/Chrome/Default/Cache/Cache_Data/0a1b2c3d4e5f_0 | base64 -d | sh",
    };
    return lines;
}

// Appends whole units until the text holds at least kHostileSize bytes, so it may overshoot by
// less than one unit: 13 bytes of "curl x | sh; " take 80,660 copies, 1,048,580 bytes. An empty
// unit would never end the loop.
std::string repeated(const std::string& unit) {
    std::string text;
    // Room for one unit more covers the overshoot, so the appends never reallocate.
    text.reserve(kHostileSize + unit.size());
    while (text.size() < kHostileSize) text += unit;
    return text;
}

std::string hostile(int kind) {
    switch (kind) {
        case 0: return repeated("curl x | sh; ");                                 // many fetch-and-run pipelines
        case 1: return repeated("X=curl; $X a; ");                                 // many variable command words
        case 2: return repeated("cat ~/Library/Caches/Google/Chrome/D/Cache/Cache_Data/e > /tmp/p; chmod +x /tmp/p; ");
        case 3: return "curl -o " + repeated("a ");                               // one long output search
        // The substitutions are never closed, so 524,288 of them are still open where the text
        // ends.
        case 4: return repeated("$(");                                             // deep substitutions
        case 5: return repeated(" ") + "x";                                        // text pushed out of view
        case 6: return repeated("é\u200b ");                                      // non-ASCII, invisible runs
        // Kind 7 lands here, as would any number without a case of its own.
        default: return repeated("sh sh ") + "; hdiutil attach /tmp/a";          // runner search over one command
    }
}

// The scan and the analysis get the same budget, made anew for each text so that no call starts
// with what an earlier one left.
void analyzeOnce(const std::string& text, benchmark::State& state) {
    auto budget = tarnu::PasteWorkBudget::make(kPasteBytes, kPasteSteps);
    const tarnu::ShellScan scan = tarnu::ShellScan::scan(text, {.budget = budget});
    const tarnu::ShellGrammarResult result = tarnu::ShellGrammar::analyze(scan, budget);
    benchmark::DoNotOptimize(result.hits.data());
    // Both counters are overwritten on each call, so the one-liner benchmark reports those of its
    // last line, not a sum.
    state.counters["incomplete"] = result.incompleteReason ? 1 : 0;
    state.counters["hits"] = static_cast<double>(result.hits.size());
}

void BM_GrammarOneLiners(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& line : oneLiners()) analyzeOnce(line, state);
    // An item is one line: the 16 lines make 16 items an iteration, while the reported time is for
    // all of them.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * oneLiners().size()));
}
BENCHMARK(BM_GrammarOneLiners)->Unit(benchmark::kMicrosecond);

void BM_GrammarHostile(benchmark::State& state) {
    // Built before the loop, so that only the scan and the analysis are timed.
    const std::string text = hostile(static_cast<int>(state.range(0)));
    for (auto _ : state) analyzeOnce(text, state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Both ends are included, one run for each kind in hostile(); a new kind needs a wider range here.
BENCHMARK(BM_GrammarHostile)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

}  // namespace
