// The hook managers' configuration readers: lefthook's and the pre-commit
// tool's YAML files, and the simple-git-hooks table as its own file and as
// a member of a package file, all on the same text.
#include "fuzz/fuzz_input.h"
#include "repo/git/hook_manager_configs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    HookManagerConfigs::lefthook(t);
    HookManagerConfigs::preCommit(t);
    HookManagerConfigs::simpleGitHooks(t, true);
    HookManagerConfigs::simpleGitHooks(t, false);
    return 0;
}
