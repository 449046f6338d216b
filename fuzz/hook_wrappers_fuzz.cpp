// The recogniser of the hook files that hook managers write: the wrappers,
// husky's runners and stubs, and the files a hook sources beside it.
#include "fuzz/fuzz_input.h"
#include "repo/git/hook_wrappers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    if (const auto wrapper = HookWrappers::recognise(t)) {
        // What is read out of a wrapper comes from its text.
        if (wrapper->command.size() > t.size() || wrapper->config.size() > t.size()) __builtin_trap();
        // A template has two places for lefthook's program branch; every
        // program and interpreter is an absolute path.
        if (wrapper->programs.size() > 2) __builtin_trap();
        for (const std::string& program : wrapper->programs)
            if (!program.starts_with('/')) __builtin_trap();
        if (!wrapper->interpreter.empty() && !wrapper->interpreter.starts_with('/')) __builtin_trap();
    }
    HookWrappers::runner(t);
    HookWrappers::isHuskyStub(t);
    if (HookWrappers::helpersBeside(t).size() > HookWrappers::sourcedKept) __builtin_trap();
    return 0;
}
