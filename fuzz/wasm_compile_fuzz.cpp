// The interpreter's decoder and validator.
#include "fuzz/fuzz_input.h"
#include "helpers/wasm/wasm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu::wasm;
    static const Engine engine;
    const auto module = Module::compile(engine, std::span(data, size));
    if (!module) return 0;
    // The loop drops every result: it is there to look up the type of each function index an
    // accepted module reports.
    for (std::uint32_t i = 0; i < module->functionCount(); ++i) module->functionType(i);
    return 0;
}
