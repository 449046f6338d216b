// The settings tree over arbitrary text: the first byte picks the format
// (YAML, TOML, JSON), the rest is the text. Every node is walked under the
// tree's budget; the TOML guard's answers are checked against the parse.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "rules/formats/config_tree.h"
#include "rules/formats/toml_guard.h"

namespace {

using namespace tarnu::ConfigTree;

std::size_t deepest = 0;

void visit(Walk& walk, const Node* node, std::size_t depth) {
    node = walk.resolve(node);
    if (!node || depth > maxDepth) return;
    if (depth > deepest) deepest = depth;
    (void)walk.scalar(node);
    for (const Node* item : walk.items(node)) visit(walk, item, depth + 1);
    for (const auto& [key, value] : walk.entries(node)) {
        (void)walk.get(node, key);
        visit(walk, value, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const auto [pick, rest] = fuzz::split(data, size);
    const Format format = pick % 3 == 0 ? Format::yaml : pick % 3 == 1 ? Format::toml : Format::json;
    const Tree tree = parse(rest, format);
    // No tree holds more than the budget, whatever the format, nor more
    // nodes than a JSON text's count before decoding.
    if (tree.nodes.size() > maxNodes) std::abort();
    if (format == Format::json && tree.nodes.size() > jsonCount(rest, SIZE_MAX).nodes) std::abort();
    Walk walk(tree);
    deepest = 0;
    visit(walk, walk.root(), 0);
    // The tree of a TOML text is never deeper, nor larger, than the guard
    // counted it: the guard's counts are what keep deep and large texts
    // from the library.
    if (format == Format::toml && tree.unread.empty()) {
        const TomlGuard::Check guard = TomlGuard::check(rest, maxDepth, maxNodes);
        if (tree.nodes.size() > guard.nodes || (!walk.exhausted() && deepest > guard.depth)) std::abort();
    }
    return 0;
}
