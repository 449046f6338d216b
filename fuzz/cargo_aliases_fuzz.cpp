// The cargo settings reader over one settings file's text: the command
// aliases of its `[alias]` table, and the programs it makes cargo run.
#include "fuzz/fuzz_input.h"
#include "repo/collectors/cargo_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    CargoConfig::aliases(t);
    CargoConfig::programs(t);
    return 0;
}
