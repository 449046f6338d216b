// The trigger matcher over one typed line (the first trigger and every
// trigger, with the hooks each git command runs; also in a shell that
// exported LEFTHOOK_CONFIG), and the subshell flattening it starts with.
#include "fuzz/fuzz_input.h"
#include "rules/project-files/repo_triggers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    RepoTriggers::match(t);
    for (const RepoTrigger& found : RepoTriggers::matchAll(t)) {
        RepoTriggers::runsHook(found, "pre-commit");
        RepoTriggers::runsHook(found, "pre-push");
    }
    RepoTriggers::matchAll(t, {.lefthookConfig = "ci/lh.yml"});
    RepoTriggers::flattenSubshells(t);
    return 0;
}
