// The git configuration text: the lenient reader with the command-running
// settings of each entry, the home expansion of include values, the
// one-at-a-time reader and the strict check.
#include "fuzz/fuzz_input.h"
#include "repo/git/git_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    for (const GitConfig::Entry& entry : GitConfig::parse(t, ".git/config")) {
        if (GitConfig::isInclude(entry.key) && entry.value.starts_with("~/")) GitConfig::expandHome(entry.value);
        GitConfig::runsCommand(entry.key, entry.value);
        if (const auto key = GitConfig::commandKey(entry.key)) GitConfig::command(entry.value, *key);
    }
    GitConfig::parseEach(t, [](std::string_view, std::string_view) {});
    GitConfig::isStrict(t);
    GitConfig::pointerValue(t);
    return 0;
}
