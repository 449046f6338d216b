// The paste analyzer: the first byte picks what is known of comments and
// whether the text comes from a script.
#include <optional>

#include "fuzz/fuzz_input.h"
#include "rules/analysis/paste_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const auto [pick, rest] = fuzz::split(data, size);
    const std::optional<bool> comments = pick % 3 == 0 ? std::nullopt : std::optional<bool>(pick % 3 == 1);
    PasteAnalyzer::analyze(rest, comments, (pick & 4) != 0);
    return 0;
}
