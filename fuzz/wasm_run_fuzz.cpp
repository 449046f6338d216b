// The interpreter running a validated module: every function import is a
// host function answering zeros, the store is small, and the start function
// and then every exported function (called with zero arguments) run on a
// little fuel each, so that any module ends quickly.
#include <vector>

#include "fuzz/fuzz_input.h"
#include "helpers/wasm/wasm.h"

namespace {

constexpr std::uint64_t fuelPerCall = 10'000;

std::vector<tarnu::wasm::Value> zeros(const std::vector<tarnu::wasm::ValType>& types) {
    std::vector<tarnu::wasm::Value> values;
    for (const auto type : types) values.push_back(tarnu::wasm::Value{type, 0});
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu::wasm;
    static Engine engine;
    const auto module = Module::compile(engine, std::span(data, size));
    if (!module) return 0;
    Linker linker;
    for (const ImportInfo& import : module->imports()) {
        if (import.kind != ExternKind::function) continue;
        const FuncType& type = module->functionType(import.index);
        linker.define(import.module, import.name, type,
                      [results = type.results](Caller&, std::span<const Value>, std::span<Value> out)
                          -> std::expected<void, Error> {
                          for (std::size_t i = 0; i < out.size() && i < results.size(); ++i)
                              out[i] = Value{results[i], 0};
                          return {};
                      });
    }
    Store store(engine, StoreLimits{.memoryBytes = 2 * 65536, .tableElements = 1024, .instances = 1,
                                    .tables = 4, .memories = 1});
    store.setEpochDeadline(1u << 30);
    if (!store.setFuel(fuelPerCall)) return 0;
    const auto instance = linker.instantiate(store, *module);
    if (!instance) return 0;
    for (const ExportInfo& exported : module->exports()) {
        if (exported.kind != ExternKind::function) continue;
        const auto function = instance->function(exported.name);
        if (!function) continue;
        if (!store.setFuel(fuelPerCall)) return 0;
        const std::vector<Value> args = zeros(function->type().params);
        function->call(args);
    }
    return 0;
}
