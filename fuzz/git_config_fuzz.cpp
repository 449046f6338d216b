// The git configuration text: the lenient reader with the command-running
// settings of each entry, the home expansion of include values, the
// one-at-a-time reader, the strict check, and the core.hooksPath reader with
// its placing of the folder (always absolute and normalised).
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
    const auto setting = GitConfig::hooksSetting(t);
    if (setting.worktree && !GitConfig::worktreeFolder(*setting.worktree, "/w/app/.git").starts_with('/')) __builtin_trap();
    if (setting.hooksPath) {
        if (const auto folder = GitConfig::hooksFolder(*setting.hooksPath, "/w/app", "/home/u")) {
            if (!folder->starts_with('/') || folder->find("//") != std::string::npos ||
                folder->find("/../") != std::string::npos || folder->ends_with("/..") ||
                folder->find("/./") != std::string::npos)
                __builtin_trap();
        }
    }
    GitConfig::isStrict(t);
    GitConfig::pointerValue(t);
    return 0;
}
