// The trigger matcher over one typed line, and the subshell flattening it
// starts with.
#include "fuzz/fuzz_input.h"
#include "rules/project-files/repo_triggers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    RepoTriggers::match(t);
    RepoTriggers::flattenSubshells(t);
    return 0;
}
