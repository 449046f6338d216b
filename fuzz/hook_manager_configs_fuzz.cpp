// The hook managers' configuration readers: the configuration tree of each
// format (YAML, TOML, JSON with comments) under lefthook's reader, the
// pre-commit tool's readers (a configuration, a repository's hook list),
// lefthook's remotes, and the simple-git-hooks table as its own file
// and as a member of a package file, all on the same text. What a reading
// hands out stays linear in the text however many aliases it holds; a
// reading past that stops the program.
#include <algorithm>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "repo/git/hook_manager_configs.h"

namespace {

using namespace tarnu;

void require(bool holds) {
    if (!holds) std::abort();
}

std::size_t bytesOf(const HookManagerConfigs::Reading& r) {
    std::size_t n = 0;
    for (const auto& c : r.commands) {
        n += c.command.size() + c.hook.size();
        for (const auto& hook : c.hooks) n += hook.size();
    }
    for (const auto& ref : r.references) n += ref.path.size() + ref.hook.size() + ref.runner.value_or("").size();
    for (const auto& d : r.dependencies) n += d.word.size() + d.language.size();
    for (const auto& remote : r.remotes) {
        n += remote.gitUrl.size() + remote.ref.size();
        for (const auto& config : remote.configs) n += config.size();
    }
    return n;
}

// Every text a reading hands out is charged to the walk's budgets, both
// linear in the text; each command adds at most git's hook names, each once.
void bounded(const HookManagerConfigs::Reading& r, std::size_t size) {
    require(bytesOf(r) <= 300 * size + 4 * 1024 * 1024);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view t = fuzz::text(data, size);
    const auto yaml = HookManagerConfigs::lefthook(t, ConfigTree::Format::yaml);
    bounded(yaml, size);
    bounded(HookManagerConfigs::lefthook(t, ConfigTree::Format::toml), size);
    bounded(HookManagerConfigs::lefthook(t, ConfigTree::Format::json), size);
    for (const auto& remote : yaml.remotes) HookManagerConfigs::remoteFolder(remote);
    const auto preCommit = HookManagerConfigs::preCommit(t);
    bounded(preCommit, size);
    const auto hookList = HookManagerConfigs::preCommitHooks(t, "vendor/hooks");
    bounded(hookList, size);
    for (const auto& c : hookList.commands) require(c.offset <= size);
    // At most the languages whose install makes the repository (python,
    // node and thirteen that build it), each once.
    require(hookList.installs.size() <= 15 && preCommit.installs.empty());
    // With a hook named (`try-repo REPO HOOK`), a part of what every hook
    // installs.
    const auto oneHook = HookManagerConfigs::preCommitHooks(t, "vendor/hooks", std::string("x"));
    bounded(oneHook, size);
    for (const auto& language : oneHook.installs)
        require(std::ranges::find(hookList.installs, language) != hookList.installs.end());
    // A file keeps at most 4,096 dependency words, each at its place.
    for (const auto* r : {&preCommit, &hookList, &oneHook}) {
        require(r->dependencies.size() <= 4096);
        for (const auto& d : r->dependencies) require(d.offset <= size);
    }
    // An offset always lies inside the text.
    for (const auto& c : yaml.commands) require(c.offset <= size);
    for (const auto& c : preCommit.commands) require(c.offset <= size);
    HookManagerConfigs::simpleGitHooks(t, true);
    HookManagerConfigs::simpleGitHooks(t, false);
    return 0;
}
