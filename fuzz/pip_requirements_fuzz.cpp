// pip's reading of a requirements file's text, and of the same text split
// into the words of an install's command line.
#include "fuzz/fuzz_input.h"
#include "rules/project-files/pip_requirements.h"
#include "rules/shell/command_word.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    for (const PipRequirements::Named& named : PipRequirements::file(t).named) {
        PipRequirements::isLocal(named.value);
        PipRequirements::isLocalLink(named.value);
    }
    // As the trigger matcher reads an install: each item a view of the words.
    PipRequirements::eachInstallArgument(CommandWord::words(t), 0,
                                         [](PipRequirements::Named::Kind, std::string_view value) {
                                             PipRequirements::isLocal(value);
                                             PipRequirements::isLocalLink(value);
                                             return false;
                                         });
    return 0;
}
