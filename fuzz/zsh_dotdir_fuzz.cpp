// The lines of ~/.zshenv that place zsh's start-up folder: the plain
// ZDOTDIR assignment with the home and config-home parameters.
#include "fuzz/fuzz_input.h"
#include "paste/integration/shell_config_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string text(fuzz::text(data, size));
    zshDotDir("/h", std::nullopt, text);
    zshDotDir("/h", std::nullopt, text, std::string("/cfg"));
    zshDotDir("/h", std::nullopt, text, std::string());
    return 0;
}
